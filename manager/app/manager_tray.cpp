// The tray side of the Manager window: the icons, their menu and the tray commands.
#include <unistd.h>

#include <iostream>

#include "compat/process/process.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/library_class_ids.h"
#include "core/util/manager_answer.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/utf8.h"
#include "manager/app/manager_window.h"
#include "manager/app/option_pages.h"
#include "manager/app/web_options.h"
#include "manager/web/http_server.h"

namespace {

constexpr std::size_t kTipBytes = 63;

uint32_t IconId(const TrayModel& model) { return kDeviceSupportBit | model.Bit; }

// The shell host beside the Manager's program, else the build tree's, else the one on $PATH.
std::string ShellHostPath(const std::string& name) {
  const std::string own = ModuleFileName(nullptr);
  const std::string folder = own.substr(0, own.find_last_of('/') + 1);
  for (const std::string& candidate : {folder + name, folder + "../tools/" + name + "/" + name}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Never a bare name: that would run a file of the current folder.
  const std::string found = compat::FindOnPath(name);
  return found.empty() ? folder + name : found;
}

// The box of a Connect on an icon whose model the connected player is not: the player, the icon that
// connects it, and what becomes of it now that it is closed.
std::string WrongPlayerText(const std::vector<TrayModel>& models, const std::string& expected, const std::string& actual) {
  const std::string text = "The device currently connected is not a " + expected + ".\nIt is a '" + actual + "'.\n";
  for (const TrayModel& model : models) {
    if (!PlayerMatchesModel(actual, model.Key)) continue;
    return text + "Please use the appropriate systray icon to connect.\nThe '" + actual +
           "' is disconnected now; an open folder window of it connects it again at once.";
  }
  return text + OtherManagerText(actual, theEdition.ManagerTitle, theEdition.ManagerExe) + "\nThe '" + actual +
         "' is disconnected now.";
}

}  // namespace

bool QuorvixManagerWnd::DeviceOpen() {
  if (ServedDevice == nullptr) return false;
  // The tray never waits for the device: a busy device keeps the last state.
  if (!ServedDevice->Lock().try_lock()) return ConnectedCache > 0;
  bool open = false;
  try {
    open = ServedDevice->IsOpen() > 0;
  } catch (const std::exception&) {
    // A device that cannot answer shows as closed until the tray timer asks again.
  }
  ServedDevice->Lock().unlock();
  return open;
}

bool QuorvixManagerWnd::ModelConnected(const TrayModel& model) {
  if (ServedDevice == nullptr) return false;
  if (!ServedDevice->Lock().try_lock()) {
    for (const TrayIcon& icon : TrayIcons()) {
      if (icon.id == IconId(model)) return icon.icon == model.Icons().first;
    }
    return false;
  }
  bool matches = false;
  try {
    matches = ServedDevice->MatchesModelName(model.Key.c_str()) != 0;
  } catch (const std::exception&) {
    // A device that cannot answer shows as not connected until the tray timer asks again.
  }
  ServedDevice->Lock().unlock();
  return matches;
}

void QuorvixManagerWnd::UpdateTrayIcon(int mode) {
  const int32_t driver_present = DeviceDriver ? 1 : 0;
  const int32_t connected = DeviceOpen() ? 1 : 0;
  if (driver_present == DriverPresentCache && connected == ConnectedCache) return;
  if (driver_present != DriverPresentCache) {
    RemoveTrayIcon();
    mode = kTrayAdd;
  }
  DriverPresentCache = driver_present;
  ConnectedCache = connected;
  if (!DeviceDriver || ServedDevice == nullptr) return;
  for (const TrayModel& model : profile_.Models) {
    if ((InstallResult & model.Bit) == 0) continue;
    TrayIcon icon;
    icon.window = window_;
    icon.id = IconId(model);
    icon.callbackMessage = kTrayNotifyMessage;
    const std::string tip = theEdition.ManagerTitle + " - " + model.DisplayName;
    icon.tip = tip.substr(0, utf8::CutPoint(tip, kTipBytes));
    const auto [connected_icon, idle_icon] = model.Icons();
    icon.icon = ModelConnected(model) ? connected_icon : idle_icon;
    // A failure is not noticed: the next forced refresh tries again (modify adds nothing).
    compat::ShellNotifyIcon(mode == kTrayAdd ? compat::kNimAdd : compat::kNimModify, icon);
  }
}

void QuorvixManagerWnd::RemoveTrayIcon() {
  for (const TrayModel& model : profile_.Models) {
    compat::ShellNotifyIcon(compat::kNimDelete, TrayIcon{window_, IconId(model), 0, 0, {}});
  }
}

const TrayModel* QuorvixManagerWnd::ModelOfIcon(uint32_t icon_id) const {
  for (const TrayModel& model : profile_.Models) {
    if (IconId(model) == icon_id) return &model;
  }
  return nullptr;
}

compat::Menu QuorvixManagerWnd::TrayMenu(const TrayModel& model, bool connected, bool serving) {
  compat::Menu menu;
  menu.Append(kTrayConnect, "Connect " + model.DisplayName);
  menu.Append(kTrayDisconnect, "Disconnect " + model.DisplayName);
  menu.AppendSeparator();
  menu.Append(kTrayOpen, "Open " + theEdition.ExplorerTitle + " " + model.Key + "...");
  if (model.Browse) menu.Append(kTrayBrowse, "Browse " + theEdition.ServerTitle + " " + model.Key + "...");
  menu.AppendSeparator();
  menu.Append(kTrayOptions, theEdition.ManagerTitle + " Options...");
  menu.Append(kTrayAbout, "About " + theEdition.ManagerTitle + "...");
  menu.AppendSeparator();
  menu.Append(kIdAppExit, "Exit " + theEdition.ManagerTitle);
  menu.Enable(kTrayConnect, !connected);
  for (uint32_t id : {kTrayDisconnect, kTrayOpen}) menu.Enable(id, connected);
  menu.Enable(kTrayBrowse, connected && serving);
  return menu;
}

int32_t QuorvixManagerWnd::TrayState(uint32_t which) const {
  switch (which) {
    case kTrayStateWebPort: return WebPort();
    case kTrayStateUserReach: return static_cast<int32_t>(compat::CurrentUserReach());
    case kTrayStateBrowse: return browse_outcome_ ? browse_outcome_->load() : kBrowseNotStarted;
    default: return 0;
  }
}

std::string UnreachedUserText(compat::UserReach reach) {
  if (reach == compat::UserReach::kAway) {
    return theEdition.ManagerTitle +
           " runs in the background of its terminal: bring it to the foreground there (fg) to answer, or start "
           "it on a desktop";
  }
  return theEdition.ManagerTitle +
         " has no terminal or desktop to ask on: start it on a terminal, in the foreground, or on a desktop";
}

bool QuorvixManagerWnd::SheetReachesUser(const std::string& caption) {
  const compat::UserReach reach = compat::CurrentUserReach();
  if (reach == compat::UserReach::kPresent) return true;
  std::cerr << theEdition.ManagerTitle << ": " << caption << " not shown: " << UnreachedUserText(reach) << "."
            << std::endl;
  return false;
}

void QuorvixManagerWnd::OnTrayNotify(uint32_t icon_id, int32_t mouse_message) {
  const TrayModel* model = ModelOfIcon(icon_id);
  if (model == nullptr) return;
  if (mouse_message == static_cast<int32_t>(kWmLButtonDblClk)) {
    OpenModelFolder(*model);
  } else if (mouse_message == static_cast<int32_t>(kWmRButtonDown)) {
    LastMenuIconId = icon_id;
    const compat::Menu menu = TrayMenu(*model, ModelConnected(*model), WebPort() != 0);
    // The picked item reaches the window as WM_COMMAND, as from a tracked menu.
    const int command = compat::TrackPopupMenu(menu, window_);
    if (command != 0) compat::TheWindowSystem().PostMessage(window_, compat::kWmCommand, command, 0);
  }
}

void QuorvixManagerWnd::OnTrayCommand(uint32_t id) {
  if ((id == kTrayConnect || id == kTrayDisconnect) && service_->Busy()) {
    // Picked while a request or another Connect works the player (its progress window pumps messages):
    // the item comes again once that has ended, never inside it.
    const uint32_t icon = LastMenuIconId;
    service_->WhenFree([this, id, icon] {
      compat::TheWindowSystem().PostMessage(window_, compat::kWmCommand, id, static_cast<int32_t>(icon));
    });
    return;
  }
  const TrayModel* model = ModelOfIcon(LastMenuIconId);
  switch (id) {
    case kTrayConnect:
      if (model != nullptr && ServedDevice != nullptr) Connect(*model);
      break;
    case kTrayDisconnect:
      Disconnect(model);
      break;
    case kTrayOpen:
      if (model != nullptr) OpenModelFolder(*model);
      break;
    case kTrayBrowse:
      Browse();
      break;
    case kTrayAbout:
      ShowAbout();
      break;
    case kTrayOptions:
      ShowOptions();
      break;
    default:
      break;
  }
  UpdateTrayIcon(kTrayModify);
}

template <typename F>
bool QuorvixManagerWnd::WithDevice(F operation) {
  DeviceLockHolder hold(ServedDevice->Lock(), kDeviceLockWait);
  if (!hold.Held()) {
    ShowMessage(request_channel::kReplyBusyDetail, compat::kMbIconInformation);
    return false;
  }
  try {
    // The progress window pumps messages: a request that comes meanwhile waits for the operation's end,
    // never reading a player half connected or half closed.
    const RequestService::HeldRequests held(*service_);
    operation(*ServedDevice);
    return true;
  } catch (const std::exception& e) {
    ShowMessage(e.what(), compat::kMbIconError);
    return false;
  }
}

void QuorvixManagerWnd::Connect(const TrayModel& model) {
  // A big player takes a while: the tools that wait on this window meanwhile see that it works.
  const ConnectingMark connecting;
  service_->Hold().End();
  // The box of the last Connect still tells it: the player is the same, so is what it says.
  if (wrong_player_told_) return;
  FixedText expected, actual;
  int32_t verified = 1;
  const bool done = WithDevice([&](KernelDevice& device) {
    verified = device.VerifyDevice(KernelId(model.ModelNumber), expected, actual);
    if (verified != 0) device.OpenDevice(0);
  });
  if (done && verified == 0) {
    // Told without holding the device; the wrong player is closed afterwards.
    wrong_player_told_ = true;
    ShowMessage(WrongPlayerText(profile_.Models, expected.str(), actual.str()), compat::kMbIconInformation);
    wrong_player_told_ = false;
    WithDevice([](KernelDevice& device) { device.CloseDevice(); });
  }
  ConnectedCache = -1;
  UpdateTrayIcon(kTrayModify);
  RefreshExplorerViews();
}

void QuorvixManagerWnd::Disconnect(const TrayModel* model) {
  // Until the user connects or opens the player anew, the open folder windows do not connect again.
  service_->Hold().Begin();
  if (model != nullptr && ServedDevice != nullptr) WithDevice([](KernelDevice& device) { device.CloseDevice(); });
  ConnectedCache = -1;
  UpdateTrayIcon(kTrayModify);
  ClearExplorerViews();
}

void QuorvixManagerWnd::OpenModelFolder(const TrayModel& model) {
  service_->Hold().End();
  const std::string host = ShellHostPath(profile_.ShellHost);
  if (!ShellOpen(host, "--model " + model.Key)) {
    std::cerr << theEdition.ManagerTitle << ": " << host << " could not be started." << std::endl;
  }
}

void QuorvixManagerWnd::Browse() {
  const std::string address = "http://127.0.0.1:" + std::to_string(EffectiveWebPort()) + "/";
  // The opener's end is watched: one that finds no browser is told here and to the tray tool.
  auto outcome = std::make_shared<std::atomic<int32_t>>(kBrowseOpening);
  browse_outcome_ = outcome;
  const std::string title = theEdition.ManagerTitle;
  const bool started = ShellOpenDocumentWatched(address, [outcome, address, title](int status) {
    outcome->store(status);
    if (status != 0) {
      std::cerr << title << ": no browser opened " << address << ": the desktop's opener ended with " << status << "."
                << std::endl;
    }
  });
  if (!started) {
    outcome->store(kBrowseNotStarted);
    std::cerr << title << ": no browser opened " << address << ": the desktop's opener could not be started."
              << std::endl;
  }
}

void QuorvixManagerWnd::ShowAbout() {
  const std::string caption = theEdition.ManagerTitle + " Options";
  if (ServedDevice == nullptr || sheet_open_ || !SheetReachesUser(caption)) return;
  sheet_open_ = true;
  compat::PropertySheet sheet(caption, GetMessageOwnerWnd());
  sheet.SetApplyButton(false);
  CManagerOptionAbout about(ServedDevice);
  sheet.AddPage(&about);
  sheet.DoModal();
  sheet_open_ = false;
}

void QuorvixManagerWnd::ShowOptions() {
  // One sheet at a time: the tray stays usable while a sheet waits for its user.
  const std::string caption = theEdition.ManagerTitle + " Options";
  if (sheet_open_ || !SheetReachesUser(caption)) return;
  sheet_open_ = true;
  compat::PropertySheet sheet(caption, GetMessageOwnerWnd());
  sheet.SetApplyButton(false);
  COptionGeneral general;
  sheet.AddPage(&general);
  std::unique_ptr<COptionDevOru> devices;
  if ((InstallResult & kDeviceSupportBit) != 0) {
    devices = std::make_unique<COptionDevOru>();
    sheet.AddPage(devices.get());
  }
  std::unique_ptr<SkerrinOptionsDlg> web;
  if (WebServer) {
    web = std::make_unique<SkerrinOptionsDlg>(*WebServer, "Skr_PortF");
    sheet.AddPage(web.get());
  }
  std::unique_ptr<CManagerOptionAbout> about;
  if (ServedDevice != nullptr) {
    about = std::make_unique<CManagerOptionAbout>(ServedDevice);
    sheet.AddPage(about.get());
  }
  sheet.DoModal();
  sheet_open_ = false;
}
