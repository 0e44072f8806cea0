// Splitting a host path into its folder, file name and extension.
#pragma once

#include <string>
#include <string_view>

struct PathParts {
  std::string folder;     // everything up to and including the last '/'; empty when there is none
  std::string name;       // the file name without its extension
  std::string extension;  // from the last '.' of the file name, the dot included; empty when none
};

// The conventional split: folder + name + extension == path. A dot inside a folder name does not
// start an extension; a file name that begins with its only dot (".profile") is all extension.
// '/' and '.' never occur inside a UTF-8 multibyte character, so no character is split.
PathParts SplitPath(std::string_view path);
