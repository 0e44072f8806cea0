#include "manager/app/manager_app.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "compat/ipc/file_lock.h"
#include "compat/ui/ui_services.h"
#include "compat/win/window_system.h"
#include "core/query/device_query.h"
#include "core/util/edition.h"
#include "core/util/messages.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "manager/app/manager_window.h"

namespace {

std::string NotInstalledText() {
  return theEdition.ManagerTitle + " could not start.  No device support options were detected.\n\n" +
         theEdition.ProductName2 +
         " may not have been properly installed.  Please make sure you are installing\n"
         "under the Windows user account in which you will be running " +
         theEdition.ProductName2 + ".\n\n" +
         "If you keep getting this message, please contact our technical support\n"
         "and refer to error code 629 so we can help you get the problem resolved.";
}

// SIGTERM and SIGINT reach the Manager only through this thread, which asks the window's thread for
// an orderly close without the question.
void WatchSignals(const sigset_t signals, compat::LoopId loop, QuorvixManagerWnd* window) {
  std::thread([signals, loop, window] {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) == 0) {
      compat::TheWindowSystem().PostTask(loop, [window] { window->OnClose(false); });
    }
  }).detach();
}

}  // namespace

std::string ManagerLockName() { return "KDPMGR" + theEdition.EditionCode; }

int RegisterManagerWindowClass(const std::string& class_name) {
  // The class procedure does nothing: the window brings its own.
  return compat::TheWindowSystem().RegisterClass(class_name, {}) ? 1 : 0;
}

int ActivatePreviousInstance(const std::string& class_name) {
  // There is no foreground to bring a window to: a running Manager stays as it is.
  if (compat::TheWindowSystem().FindWindow(class_name) != compat::kNoWindow) return 0;
  return RegisterManagerWindowClass(class_name);
}

int ManagerMain(int argc, char** argv, const ManagerDriverFactory& create_driver) {
  // Every thread started from here on leaves SIGTERM and SIGINT to the watcher.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  theEdition.Init(nullptr);
  // The Explorer's searches (RunQuery, NextQueryResult) run on the device here.
  InstallDeviceQueryEngine();

  uint32_t install_result = 0;
  ReadRegistryDword("Zev_InstallResult", install_result);
  if (install_result == 0) {
    ShowMessageTopmost(NotInstalledText(), compat::kMbIconInformation);
    return 1;
  }

  // "-s" is its own argument, followed by the skin file's path; alone it changes nothing.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-s") return RegisterSkinFile(argv[i + 1]) ? 0 : 1;
  }

  std::optional<compat::FileLock> instance_lock;
  try {
    instance_lock = compat::FileLock::TryAcquire(compat::FileLock::NamedPath(ManagerLockName()));
  } catch (const std::exception& e) {
    std::cerr << theEdition.ManagerTitle << ": the instance lock cannot be taken: " << e.what() << std::endl;
    return 1;
  }
  if (!instance_lock) {
    // Another Manager of this edition holds the lock (it may still be starting).
    ActivatePreviousInstance(theEdition.WindowClassName);
    std::cerr << theEdition.ManagerTitle << " is already running." << std::endl;
    return 0;
  }
  if (ActivatePreviousInstance(theEdition.WindowClassName) == 0) return 0;

  try {
    QuorvixManagerWnd window(create_driver);
    if (!window.Create()) {
      std::cerr << theEdition.ManagerTitle << ": the window cannot be created." << std::endl;
      return 1;
    }
    SetMessageOwner(window.Window());

    // The working folders are emptied only below a real base.
    const std::string base = GetTempFolder();
    if (!base.empty() && base != "/") {
      for (const char* folder : {"tx2pc", "flumera", "rushcast", "skin"}) MakeCleanTempFolder(folder);
    }

    compat::WindowSystem& windows = compat::TheWindowSystem();
    WatchSignals(signals, windows.CurrentLoop(), &window);
    std::cout << theEdition.ManagerTitle << " is running." << std::endl;
    return windows.RunMessageLoop();
  } catch (const std::exception& e) {
    std::cerr << theEdition.ManagerTitle << ": " << e.what() << std::endl;
    return 1;
  }
}
