#include "compat/shell/host_platform.h"

#include <dlfcn.h>

namespace compat {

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
  return platform;
}

bool AdoptHostPlatform(const HostPlatform& platform) {
  if (platform.size != sizeof(HostPlatform) || platform.windows == nullptr || !platform.ui || !platform.opener ||
      platform.malloc == nullptr || !platform.dragDrop || !platform.modalScripts || !platform.notifyLending) {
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
  return true;
}

bool AdoptPlatformOfHostProgram() {
  auto get = reinterpret_cast<HostPlatformFunction>(::dlsym(RTLD_DEFAULT, kHostPlatformSymbol));
  if (get == nullptr) return false;
  const HostPlatform* platform = get();
  return platform != nullptr && AdoptHostPlatform(*platform);
}

}  // namespace compat
