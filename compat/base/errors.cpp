/*
 * Formats errno values through strerror; SystemError("open", ENOENT) reads "open: No such file or
 * directory" with glibc.
 */
#include "compat/base/errors.h"

#include <cstring>

namespace compat {

std::string ErrnoText(int error) { return std::strerror(error); }

SystemError::SystemError(const std::string& what, int error)
    : std::runtime_error(what + ": " + ErrnoText(error)), errno_(error) {}

}  // namespace compat
