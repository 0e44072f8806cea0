// The stand-in for builds without GTK: every program stays on the console.
#include "compat/ui/gtk/desktop_front.h"

namespace compat {

std::unique_ptr<DesktopSession> StartDesktopFront(const DesktopOptions&) { return nullptr; }

bool DesktopFrontBuilt() { return false; }

}  // namespace compat
