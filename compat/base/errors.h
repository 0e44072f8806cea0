// Error helpers shared by the platform layer.
#pragma once

#include <string>

namespace compat {

// Returns the system's text for an errno value.
std::string ErrnoText(int error);

}  // namespace compat
