// The host without the desktop front: no window.
#include "tools/ferrow-shell/window/folder_window.h"

namespace shell_window {

bool Run(FolderHost&, const std::string&, const std::string&) { return false; }

}  // namespace shell_window
