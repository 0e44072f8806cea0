// The platform that a host program shares with the libraries it loads.
//
// Every module (a program, each extension library) links its own copy of this layer, so each would
// have its own window system, boxes, dialog scripts and front, menu picker, drop-target registrations,
// lent records, shell allocator and input state. On a desktop these belong to the system, one per
// process. A host program therefore exports the function named kHostPlatformSymbol, which gives its own
// services, and a library adopts them when it is loaded (AdoptPlatformOfHostProgram): windows the
// library makes are windows of the host's loop, its boxes and popup menus are the host's, its drags see
// the host's drop targets, its change notices reach the host's sink, item lists it hands out are freed
// by the host's allocator, and the pointer and keys it reads are the host's. A program that exports
// nothing leaves each library with its own.
#pragma once

#include <cstdint>
#include <memory>

#include "compat/process/process.h"
#include "compat/shell/change_notify.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/shell_malloc.h"
#include "compat/ui/dialog.h"
#include "compat/ui/menu.h"
#include "compat/ui/notify.h"
#include "compat/ui/ui_services.h"
#include "compat/win/input.h"
#include "compat/win/window_system.h"

namespace compat {

struct HostPlatform {
  std::uint32_t size = sizeof(HostPlatform);  // a module of another layout adopts nothing
  WindowSystem* windows = nullptr;
  std::shared_ptr<UiServices> ui;
  std::shared_ptr<Opener> opener;
  IMalloc* malloc = nullptr;
  std::shared_ptr<DragDropState> dragDrop;
  std::shared_ptr<ModalScriptQueue> modalScripts;
  std::shared_ptr<ModalFront> modalFront;  // may be null: dialogs without a script end with Cancel
  std::shared_ptr<NotifyLending> notifyLending;
  ProcessWide<ChangeNotifySink>* changeNotifications = nullptr;  // the sink the host has when a notice comes
  MenuPickers* menuPickers = nullptr;  // the picker the host's front has when a menu is tracked
  InputStates input = nullptr;         // the pointer and keys as the host sets them
};

// The name of the host program's export: extern "C" const compat::HostPlatform* <name>().
inline constexpr const char* kHostPlatformSymbol = "ferrow_host_platform";
using HostPlatformFunction = const HostPlatform* (*)();

// This module's services as they are now (what a host exports; the window system must stay installed).
HostPlatform CurrentHostPlatform();
// Installs the services of `platform` in this module for good; false (nothing installed) when it is of
// another size or lacks one. Not for use while other threads use the services.
bool AdoptHostPlatform(const HostPlatform& platform);
// Adopts what the program's export gives; false when the program exports none.
bool AdoptPlatformOfHostProgram();

}  // namespace compat
