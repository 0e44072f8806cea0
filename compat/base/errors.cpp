#include "compat/base/errors.h"

#include <cstring>

namespace compat {

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace compat
