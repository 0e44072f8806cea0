// The namespace class id of each edition-named extension library: the library serves that class, and
// a shell host that is given a class id loads the library that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/com/com.h"

// The class id of a library name ("pemmetcb"), std::nullopt when the name has none.
std::optional<compat::Guid> ClassIdForLibrary(std::string_view title);
// The first library name (in table order) whose class id is `id`, std::nullopt when none is.
std::optional<std::string> LibraryForClassId(const compat::Guid& id);

// The library of a player model of the Manager's tray ("Dovev", any case): the library whose class
// the model's Open shows. std::nullopt for any other name.
std::optional<std::string> LibraryForModel(std::string_view model);
// The tray's model names, in the tray's order.
const std::vector<std::string>& TrayModelNames();
