// The host's window: the player's folder tree on the left, the shown folder's view on the right, its
// status bar below; context menus, double-click and files dropped from the desktop. The window asks
// the host for everything it shows and does (folder_host.h).
#pragma once

#include <string>

#include "tools/ferrow-shell/window/folder_host.h"

namespace shell_window {

// Opens the window on the folder at `path` and runs until it is closed. False when no window can
// be shown (no desktop front in this build).
bool Run(FolderHost& host, const std::string& title, const std::string& path);

}  // namespace shell_window
