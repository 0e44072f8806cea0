/*
 * Starts, drives and closes the Manager's hidden window. The constructor makes the request channel
 * and the service on top of it; Create then makes the window, and OnCreate builds the driver, its
 * device and the web server before it starts the timer and shows the icons. From then on work
 * arrives as messages in WindowProc, which passes requests to the service and the rest to the tray
 * and close handlers. DriverPresentCache and ConnectedCache hold what the icons last showed, and
 * handlers here overwrite them to force a redraw. OnClose takes everything down once, guarded by
 * closed_.
 */
#include "manager/app/manager_window.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "manager/app/web_options.h"
#include "manager/web/edition_web.h"
#include "manager/web/http_server.h"
#include "manager/web/download_handlers.h"

namespace {

void Report(const std::string& text) { std::cerr << theEdition.ManagerTitle << ": " << text << std::endl; }

}  // namespace

// The service is given pointers into channel_, so the channel has to be made first. channel_ is
// also declared ahead of service_ and is therefore destroyed after it.
QuorvixManagerWnd::QuorvixManagerWnd(const ManagerProfile& profile) : profile_(profile) {
  // Adding the program to a firewall has no equivalent here; the channel comes first.
  channel_ = RequestChannelObjects::Create(theEdition, Report);
  // The mapping is shared memory: clients read the same pages, so nothing is flushed.
  service_ = std::make_unique<RequestService>(channel_.Record(), &channel_.Taken, &channel_.Complete,
                                              &channel_.Extended, nullptr, theEdition.ManagerTitle);
  service_->SetFamilyCode(profile_.FamilyCode);
  ReadRegistryDword("Zev_InstallResult", InstallResult);
}

// Members are destroyed in reverse order of declaration, which would end web_settings_ before
// WebServer, although the server was given a raw pointer to it. The explicit reset prevents that.
QuorvixManagerWnd::~QuorvixManagerWnd() {
  // The web server's threads end before the device they use.
  WebServer.reset();
}

bool QuorvixManagerWnd::Create() {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  window_ = windows.CreateWindow(theEdition.WindowClassName, compat::kNoWindow,
                                 [this](compat::Hwnd, uint32_t message, uint32_t wparam, int32_t lparam) {
                                   return WindowProc(message, wparam, lparam);
                                 });
  if (window_ == compat::kNoWindow) return false;
  // Posting instead of calling lets the current message finish first; the request then comes back
  // through WindowProc as kKernelRequestMessage.
  service_->SetDeferredHandler([this] {
    compat::TheWindowSystem().PostMessage(window_, kKernelRequestMessage, 0, 0);
  });
  OnCreate();
  return true;
}

int32_t QuorvixManagerWnd::WindowProc(uint32_t message, uint32_t wparam, int32_t lparam) {
  // The number is only known at run time, so it cannot be a case label. It is 0 until OnCreate
  // registers it, and the second test keeps a message 0 from matching.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The taskbar was made again: the icons come back.
    DriverPresentCache = 0;
    // With a driver present the cached 0 differs from the computed 1, so UpdateTrayIcon passes its
    // early return, deletes the icons and adds them anew.
    UpdateTrayIcon(kTrayAdd);
  }
  switch (message) {
    case compat::kWmClose:
      OnClose(true);
      return 0;
    case compat::kWmTimer:
      OnTimer(wparam);
      return 0;
    case kTrayNotifyMessage:
      OnTrayNotify(wparam, lparam);
      return 0;
    // An item picked from the open menu comes with lparam 0. That matches no icon, since every
    // icon id has kDeviceSupportBit set, so LastMenuIconId stays the icon whose menu was opened.
    case compat::kWmCommand: {
      const uint32_t id = wparam & 0xFFFF;
      if (id == kIdAppExit) {
        OnAppExit();
        return static_cast<int32_t>(close_outcome_);
      }
      // The tray tool names the icon whose menu item it picks, without opening the menu.
      if (ModelOfIcon(static_cast<uint32_t>(lparam)) != nullptr) LastMenuIconId = static_cast<uint32_t>(lparam);
      if (id >= 500 && id <= 599) OnTrayCommand(id);
      return 0;
    }
    case kTrayStateMessage:
      return TrayState(wparam);
    case kKernelRequestMessage:
      OnKernelRequest();
      return 0;
    case kManagerExitMessage:
      // Does not return, so control never runs on into the position case below.
      OnForceExit();
    case kKernelStatusMessage:
      OnPlaybackPosition(wparam);
      return 0;
    case kKernelStatusEndMessage:
      OnPlaybackStopped();
      return 0;
    default:
      return 0;
  }
}

void QuorvixManagerWnd::OnCreate() {
  taskbar_created_ = compat::RegisterWindowMessage(kTaskbarCreatedName);
  if ((InstallResult & kDeviceSupportBit) != 0) {
    DeviceDriver = profile_.CreateDriver ? profile_.CreateDriver() : nullptr;
    if (!DeviceDriver) {
      Report("no device driver is available; requests are answered without a device.");
      std::cout << theEdition.ServerTitle << " will listen on http://localhost:" << EffectiveWebPort()
                << "/ once a device driver is available." << std::endl;
    } else if (DeviceDriver->Initialize() == 0) {
      // Only reported: the driver object stays, so the device and the web server are still created
      // from it.
      Report("the device driver \"" + DeviceDriver->GetDriverName() + "\" could not be initialised.");
    }
    if (DeviceDriver) {
      ServedDevice = DeviceDriver->CreateDevice(KernelId(profile_.DriverIdWord), KernelId(profile_.DeviceIdWord));
      service_->SetDevice(ServedDevice);
    }
    if (DeviceDriver && profile_.WebServer) {

      // Kept in a member because the server's options carry only a raw pointer to it.
      web_settings_ = std::make_unique<EditionWebSettings>();
      HttpServerOptions options;
      options.identity = EditionWebIdentity();
      options.settings = web_settings_.get();
      options.access_log_path = EditionAccessLogPath();
      WebServer = std::make_unique<HttpServer>(ServedDevice, std::move(options));
      AddManagerHandlers(*WebServer);
      uint32_t disabled = 0;
      ReadRegistryDword("Skr_Disable", disabled);
      // A disabled server is still constructed, just not started, so ShowOptions can offer its
      // page while WebPort() answers 0.
      if (disabled == 0) {
        const int port = EffectiveWebPort();
        if (WebServer->Start(port)) {
          std::cout << ServerListensText(port) << std::endl;
        } else {
          // Said on the console and, on a desktop, in a notice: the tray's Browse stays grey meanwhile.
          const std::string text = theEdition.ServerTitle + " could not listen on port " + std::to_string(port) +
                                   " (it is taken); its pages are off until another port is chosen in " +
                                   theEdition.ManagerTitle + " Options.";
          std::cout << text << std::endl;
          compat::CurrentUiServices()->Notice(theEdition.ManagerTitle, text);
        }
      } else {
        std::cout << theEdition.ServerTitle << " is disabled (Skr_Disable)." << std::endl;
      }
    }
  }
  compat::TheWindowSystem().SetTimer(window_, kTrayTimerId, kTrayTimerPeriodMs);
  UpdateTrayIcon(kTrayAdd);
}

int QuorvixManagerWnd::WebPort() const { return WebServer && WebServer->Listening() ? WebServer->Port() : 0; }

void QuorvixManagerWnd::OnTimer(uint32_t id) {
  if (id != kTrayTimerId) return;
  // UpdateTrayIcon compares with 0 or 1, so -1 never matches and the icons are redrawn even when
  // the connection state is unchanged, for instance after one player was swapped for another.
  ConnectedCache = -1;
  UpdateTrayIcon(kTrayModify);
}

void QuorvixManagerWnd::OnPlaybackPosition(uint32_t wparam) {
  const auto index = static_cast<int32_t>(wparam);
  // Repeated positions cost no redraw: 3, 3, 4 refreshes for the first 3 and for the 4.
  // OnPlaybackStopped sets the index to -1, so the same position counts as new after a stop.
  if (index == LastStatusIndex) return;
  LastStatusIndex = index;
  ConnectedCache = -1;
  UpdateTrayIcon(kTrayModify);
}

// Sent, not posted: OnClose(true) has finished when this returns, so WindowProc can answer the
// Exit command with the close_outcome_ it left.
void QuorvixManagerWnd::OnAppExit() {
  compat::TheWindowSystem().SendMessage(window_, compat::kWmClose, 0, 0, compat::WindowSystem::kInfinite);
}

// std::_Exit runs no destructors and flushes no C streams, so the icons, the channel's names and
// the buffered output are dealt with by hand before it.
void QuorvixManagerWnd::OnForceExit() {
  RemoveTrayIcon();
  channel_.Unlink(Report);
  std::fflush(nullptr);
  std::_Exit(1);
}

bool QuorvixManagerWnd::OnClose(bool ask) {
  if (closed_) return true;
  uint32_t no_confirm = 0;
  ReadRegistryDword("Gen_DisableQuoDokCloseConfirm", no_confirm);
  if (ask && no_confirm == 0) {
    // A user who cannot be asked now (a terminal that has the Manager in the background) keeps it.
    const compat::UserReach reach = compat::CurrentUserReach();
    if (reach == compat::UserReach::kAway) {
      Report("not closed: its question could not be asked: " + UnreachedUserText(reach) + ".");
      close_outcome_ = CloseOutcome::kNotAsked;
      return false;
    }
    const std::string text = "We recommend that you do not close " + theEdition.ManagerTitle + ".\n\n" +
                             theEdition.ExplorerTitle +
                             " needs the Manager to be running to communicate with your player.\n\n"
                             "Do you still want to close " +
                             theEdition.ManagerTitle + "?";
    const int32_t answer = ShowMessage(text, compat::kMbYesNo | compat::kMbIconQuestion);
    // Closed while the question waited (SIGTERM): the box gave up.
    if (closed_) return true;
    // Any answer but Yes keeps the Manager, including a box that ended without a choice.
    if (answer != compat::kIdYes) {
      close_outcome_ = CloseOutcome::kKept;
      return false;
    }
  }
  // Set before the teardown, so a further OnClose returns at the top instead of closing the device
  // or destroying the window twice.
  closed_ = true;
  close_outcome_ = CloseOutcome::kClosed;
  if (DeviceDriver && ServedDevice != nullptr) {
    // When the lock is not had within kDeviceLockWait, the device is left as it is and the close
    // goes on without it.
    DeviceLockHolder hold(ServedDevice->Lock(), kDeviceLockWait);
    if (hold.Held()) {
      // An exception must not leave OnClose here: closed_ is already set, so a second attempt
      // would skip the rest of the teardown.
      try {
        ServedDevice->CloseDevice();
      } catch (const std::exception& e) {
        Report(std::string("closing the device failed: ") + e.what());
      }
    }
    if (WebServer) WebServer->Shutdown();
  }
  // The working folders are emptied only below a real base.
  const std::string base = GetTempFolder();
  if (!base.empty() && base != "/") {
    for (const char* folder : {"tx2pc", "flumera", "rushcast"}) MakeCleanTempFolder(folder);
  }
  // The icons are identified by window_ together with their id, so they go while the window still
  // exists.
  RemoveTrayIcon();
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.KillTimer(window_, kTrayTimerId);
  windows.DestroyWindow(window_);
  channel_.Unlink(Report);
  windows.PostQuitMessage(0);
  return true;
}

