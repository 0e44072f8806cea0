// The desktop's icons for the pictures the extension's icon extractor gives its items.
#pragma once

#include <string>

namespace shell_window {

// The icon theme's name for an item's small picture ("type .mp3", "type .mp3 link", "folder",
// "bitmap 508 cell 17"): the kind of item the picture shows, "text-x-generic" for a picture of no known
// kind, "" for none.
std::string IconName(const std::string& picture);

}  // namespace shell_window
