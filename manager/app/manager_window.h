// QuorvixManagerWnd: the Manager's hidden main window. It owns the request channel and its service,
// the driver and the one device that serves the Explorer, the web server, the headless tray icons and
// the 1000 ms timer, and it runs the orderly close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "manager/app/kernel_driver.h"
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
// Tray commands.
inline constexpr uint32_t kTrayConnect = 501;
inline constexpr uint32_t kTrayDisconnect = 502;

// One tray icon as the shell would show it.
struct TrayIcon {
  uint32_t Id = 0;
  std::string Tip;
  int32_t Picture = 0;  // icon resource
};

// A row of the model table: the player models that get a tray icon.
struct TrayModel {
  const char* Key;
  uint32_t Bit;
  int32_t ConnectedIcon;
  int32_t IdleIcon;
  int32_t ModelNumber;
};
const std::vector<TrayModel>& TrayModels();

// Makes the driver of the Manager's device library; null when the program carries none.
using ManagerDriverFactory = std::function<std::unique_ptr<KernelDriver>()>;

class QuorvixManagerWnd {
 public:
  // Creates the request channel (the caller holds the edition's single-instance lock) and reads
  // Zev_InstallResult. With device support, OnCreate makes the driver with `create_driver`.
  explicit QuorvixManagerWnd(ManagerDriverFactory create_driver = {});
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
  void OnTrayNotify(uint32_t icon_id, int32_t mouse_message);
  void OnTrayCommand(uint32_t id);
  void UpdateTrayIcon(int mode);
  void RemoveTrayIcon();

  RequestService& Service() { return *service_; }
  const std::vector<TrayIcon>& TrayIcons() const { return tray_icons_; }
  int WebPort() const { return web_port_; }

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

  ManagerDriverFactory create_driver_;
  RequestChannelObjects channel_;
  std::unique_ptr<RequestService> service_;
  std::unique_ptr<WebSettings> web_settings_;
  std::vector<TrayIcon> tray_icons_;
  compat::Hwnd window_ = compat::kNoWindow;
  int web_port_ = 0;
  bool closed_ = false;
};
