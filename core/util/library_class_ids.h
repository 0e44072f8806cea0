// The namespace class id of each edition-named extension library: the library serves that class, and
// a shell host that is given a class id loads the library that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compat/com/com.h"

// The class id of a library name ("pemmetcb"), std::nullopt when the name has none.
std::optional<compat::Guid> ClassIdForLibrary(std::string_view title);
// The first library name (in table order) whose class id is `id`, std::nullopt when none is.
std::optional<std::string> LibraryForClassId(const compat::Guid& id);
