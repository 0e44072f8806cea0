#include "compat/shell/host_platform.h"

#include <dlfcn.h>

namespace compat {

namespace {

// Hands the notices to the sink the host has at the time.
class HostChangeNotices : public ChangeNotifySink {
 public:
  explicit HostChangeNotices(ProcessWide<ChangeNotifySink>* host) : host_(host) {}
  void Notify(const ChangeNotice& notice) override {
    if (const std::shared_ptr<ChangeNotifySink> sink = host_->Get()) sink->Notify(notice);
  }

 private:
  ProcessWide<ChangeNotifySink>* host_;
};

}  // namespace

HostPlatform CurrentHostPlatform() {
  HostPlatform platform;
  platform.windows = &TheWindowSystem();
  platform.ui = CurrentUiServices();
  platform.opener = CurrentOpener();
  platform.malloc = &ShellMalloc();
  platform.dragDrop = CurrentDragDropState();
  platform.modalScripts = CurrentModalScripts();
  platform.modalFront = CurrentModalFront();
  platform.notifyLending = CurrentNotifyLending();
  platform.changeNotifications = &ChangeNotifications();
  platform.menuPickers = &ModuleMenuPickers();
  platform.input = &CurrentInputState;
  return platform;
}

bool AdoptHostPlatform(const HostPlatform& platform) {
  if (platform.size != sizeof(HostPlatform) || platform.windows == nullptr || !platform.ui || !platform.opener ||
      platform.malloc == nullptr || !platform.dragDrop || !platform.modalScripts || !platform.notifyLending ||
      platform.changeNotifications == nullptr || platform.menuPickers == nullptr || platform.input == nullptr) {
    return false;
  }
  SetWindowSystem(platform.windows);
  SetCurrentUiServices(platform.ui);
  SetCurrentOpener(platform.opener);
  InstallShellMalloc(platform.malloc);
  SetDragDropState(platform.dragDrop);
  SetModalScripts(platform.modalScripts);
  SetModalFront(platform.modalFront);
  SetNotifyLending(platform.notifyLending);
  if (platform.menuPickers != &ModuleMenuPickers()) ShareMenuPickers(platform.menuPickers);
  if (platform.input != &CurrentInputState) ShareInputStates(platform.input);
  if (platform.changeNotifications != &ChangeNotifications())
    ChangeNotifications().Set(std::make_shared<HostChangeNotices>(platform.changeNotifications));
  return true;
}

bool AdoptPlatformOfHostProgram() {
  auto get = reinterpret_cast<HostPlatformFunction>(::dlsym(RTLD_DEFAULT, kHostPlatformSymbol));
  if (get == nullptr) return false;
  const HostPlatform* platform = get();
  return platform != nullptr && AdoptHostPlatform(*platform);
}

}  // namespace compat
