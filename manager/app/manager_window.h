// QuorvixManagerWnd: the Manager's hidden main window. It owns the request channel and its service,
// the driver and the one device that serves the Explorer, the web server, the tray icons with their
// menu and the option sheets, and the 1000 ms timer, and it runs the orderly close. What differs from
// build to build comes from its ManagerProfile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/menu.h"
#include "compat/ui/taskbar.h"
#include "compat/win/window_system.h"
#include "manager/app/kernel_driver.h"
#include "manager/app/manager_profile.h"
#include "manager/app/request_service.h"

class HttpServer;
class KernelDevice;
class WebSettings;

// Window messages and command ids of the Manager window.
inline constexpr uint32_t kTrayNotifyMessage = 101;
inline constexpr uint32_t kKernelRequestMessage = compat::kWmUser + 100;  // 1124
inline constexpr uint32_t kManagerExitMessage = compat::kWmUser + 200;    // 1224
inline constexpr uint32_t kIdAppExit = 57665;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kTrayTimerId = 15;
inline constexpr uint32_t kTrayTimerPeriodMs = 1000;
inline constexpr uint32_t kDeviceSupportBit = 0x20000000;
inline constexpr const char* kTaskbarCreatedName = "TaskbarCreated";
// Tray commands.
inline constexpr uint32_t kTrayConnect = 501;
inline constexpr uint32_t kTrayDisconnect = 502;
inline constexpr uint32_t kTrayOpen = 503;
inline constexpr uint32_t kTrayBrowse = 504;
inline constexpr uint32_t kTrayAbout = 506;
inline constexpr uint32_t kTrayOptions = 524;
// Tray update modes.
inline constexpr int kTrayAdd = 0;
inline constexpr int kTrayModify = 1;
// Sent by the tray tool: the answer is the window's state that wParam names.
inline constexpr uint32_t kTrayStateMessage = compat::kWmUser + 210;  // 1234
inline constexpr uint32_t kTrayStateWebPort = 1;    // the port the web server listens on, 0 when none
inline constexpr uint32_t kTrayStateUserReach = 2;  // the compat::UserReach of the window's sheets and boxes
inline constexpr uint32_t kTrayStateBrowse = 3;     // the last Browse: the exit status of its opener, or:
inline constexpr int32_t kBrowseOpening = -1;       //   the opener still runs
inline constexpr int32_t kBrowseNotStarted = -2;    //   it could not be started (or no Browse yet)

// What the Exit item came to: the answer to its WM_COMMAND.
enum class CloseOutcome : int32_t {
  kClosed = 0,    // the Manager closes
  kKept = 1,      // the user chose to keep it
  kNotAsked = 2,  // its question could not be put to the user (CurrentUserReach is not kPresent)
};

// Why a sheet or question of the Manager cannot reach its user, and how to answer it: a sentence that
// starts with the Manager's title, without a full stop.
std::string UnreachedUserText(compat::UserReach reach);

// One tray icon as the notification area shows it (id, tip and picture).
using TrayIcon = compat::NotifyIconData;

class QuorvixManagerWnd {
 public:
  // Creates the request channel (the caller holds the edition's single-instance lock) and reads
  // Zev_InstallResult. The profile must outlive the window.
  explicit QuorvixManagerWnd(const ManagerProfile& profile = BuildManagerProfile());
  ~QuorvixManagerWnd();
  QuorvixManagerWnd(const QuorvixManagerWnd&) = delete;
  QuorvixManagerWnd& operator=(const QuorvixManagerWnd&) = delete;

  // Creates the hidden window of class theEdition.WindowClassName (registered by the caller) on the
  // calling thread and runs OnCreate. False when the window cannot be made.
  bool Create();
  compat::Hwnd Window() const { return window_; }

  int32_t WindowProc(uint32_t message, uint32_t wparam, int32_t lparam);

  void OnCreate();
  void OnKernelRequest() { service_->OnRequestMessage(); }
  void OnTimer(uint32_t id);
  void OnPlaybackPosition(uint32_t wparam);
  void OnPlaybackStopped() { LastStatusIndex = -1; }
  void OnAppExit();
  // Ends the process at once with exit code 1, after removing the icons and the channel's names.
  [[noreturn]] void OnForceExit();
  // The orderly close; `ask` puts the close confirmation question first (when the setting allows it).
  // False when the user chose to keep the Manager running.
  bool OnClose(bool ask);
  // Whether the orderly close has run.
  bool Closed() const { return closed_; }
  // A mouse message on an icon: the double click opens the model's folder, the right button shows
  // the icon's menu; a command picked there arrives as WM_COMMAND.
  void OnTrayNotify(uint32_t icon_id, int32_t mouse_message);
  // A tray command for the model of the icon whose menu was opened last.
  void OnTrayCommand(uint32_t id);
  // kTrayAdd or kTrayModify; changes the icons only when the driver or connection state changed.
  void UpdateTrayIcon(int mode);
  // Deletes the icon of every model of the profile, shown or not.
  void RemoveTrayIcon();
  // The menu of a model's icon, its items grayed as `connected` and `serving` (the web server listens)
  // say (the tray tool prints it too).
  static compat::Menu TrayMenu(const TrayModel& model, bool connected, bool serving);

  RequestService& Service() { return *service_; }
  const ManagerProfile& Profile() const { return profile_; }
  std::vector<TrayIcon> TrayIcons() const { return compat::NotifyAreaIcons(window_); }
  // The port the web server listens on, 0 when it does not listen.
  int WebPort() const;
  uint32_t TaskbarCreatedMessage() const { return taskbar_created_; }

  uint32_t InstallResult = 0;
  std::unique_ptr<KernelDriver> DeviceDriver;
  KernelDevice* ServedDevice = nullptr;
  std::unique_ptr<HttpServer> WebServer;
  int32_t DriverPresentCache = 0;
  int32_t ConnectedCache = 0;
  uint32_t LastMenuIconId = 0;
  int32_t LastStatusIndex = 0;

 private:
  const TrayModel* ModelOfIcon(uint32_t icon_id) const;
  bool DeviceOpen();
  // Whether the attached player is of the model; a busy device keeps what the icon shows.
  bool ModelConnected(const TrayModel& model);
  void Connect(const TrayModel& model);
  void Disconnect(const TrayModel* model);
  void OpenModelFolder(const TrayModel& model);
  void Browse();
  void ShowAbout();
  void ShowOptions();
  // Whether the sheet `caption` can be put to the user now; otherwise says on the console why not.
  bool SheetReachesUser(const std::string& caption);
  // The answer to kTrayStateMessage.
  int32_t TrayState(uint32_t which) const;
  // Runs the device operation under the device's lock; false (after telling the user) when the
  // lock was not had or the operation failed.
  template <typename F>
  bool WithDevice(F operation);

  const ManagerProfile& profile_;
  RequestChannelObjects channel_;
  std::unique_ptr<RequestService> service_;
  std::unique_ptr<WebSettings> web_settings_;
  compat::Hwnd window_ = compat::kNoWindow;
  uint32_t taskbar_created_ = 0;
  bool closed_ = false;
  CloseOutcome close_outcome_ = CloseOutcome::kKept;
  bool sheet_open_ = false;
  // A Connect's box about a player of another model is open: a Connect meanwhile shows no second one.
  bool wrong_player_told_ = false;
  // The outcome of the last Browse (kTrayStateBrowse), set from the thread that waits for its opener.
  std::shared_ptr<std::atomic<int32_t>> browse_outcome_;
};
