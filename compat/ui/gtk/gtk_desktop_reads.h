// What the desktop front reads of the desktop for the platform: the files on its clipboard and the
// screen with its work area. User-interface thread only.
#pragma once

#include <optional>

#include "compat/ui/taskbar.h"
#include "compat/ui/ui_services.h"

namespace compat::desktop {

// The files of the desktop's clipboard: x-special/gnome-copied-files (a file manager's copy or cut),
// else text/uri-list; the file: addresses among them as paths. Waits for the clipboard's owner while
// the window system goes on.
DesktopClipboardFiles ReadClipboardFiles();

// The primary monitor (else the first) and the panel beside its work area as the taskbar; std::nullopt
// when there is no monitor.
std::optional<DesktopGeometry> ReadDesktopGeometry();

}  // namespace compat::desktop
