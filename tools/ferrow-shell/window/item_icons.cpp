/*
 * Maps a picture's text to an icon name by testing its forms in turn: empty, folder, file type,
 * then numbered bitmap cell. File types are resolved by GIO's content type guess, bitmap cells by
 * a fixed table. Text that fits none of them falls through to the generic icon at the end.
 */
#include "tools/ferrow-shell/window/item_icons.h"

#include <gio/gio.h>

#include <cstdlib>
#include <map>

namespace shell_window {

std::string IconName(const std::string& picture) {
  if (picture.empty()) return "";
  if (picture == "folder") return "folder";
  // A file type's picture ("type .mp3", "type .mp3 link"): the desktop's generic icon of the type.
  if (picture.rfind("type", 0) == 0) {
    const std::size_t dot = picture.find(" .");
    if (dot == std::string::npos) return "text-x-generic";
    // In "type .mp3 link" the match is at 4 and the next space at 9, which leaves 4 characters,
    // ".mp3". With no further space the count is huge and substr stops at the end.
    const std::string extension = picture.substr(dot + 1, picture.find(' ', dot + 1) - dot - 1);
    gboolean uncertain = FALSE;
    // Guesses from a made-up file name such as "a.mp3", with no content to read.
    gchar* type = g_content_type_guess(("a" + extension).c_str(), nullptr, 0, &uncertain);
    gchar* icon = type != nullptr ? g_content_type_get_generic_icon_name(type) : nullptr;
    const std::string name = icon != nullptr && !uncertain ? icon : "text-x-generic";
    g_free(icon);
    g_free(type);
    return name;
  }
  // The extension's own pictures, by the kind of item each shows.
  static const std::map<int, std::string> kCells = {
      {6, "drive-removable-media"}, {7, "drive-removable-media"}, {8, "folder"}, {9, "folder"}, {10, "folder"},
      {11, "system-search"}, {12, "folder"}, {13, "folder"}, {14, "folder"}, {15, "folder"}, {16, "folder"},
      {17, "folder"}, {18, "audio-x-generic"}, {20, "dialog-information"}, {22, "dialog-information"},
      {23, "folder"}, {24, "help-browser"}, {25, "dialog-information"}, {26, "media-playlist-shuffle"},
      {27, "audio-x-generic"}, {28, "audio-x-generic"}, {29, "audio-x-generic"}, {30, "x-office-address-book"},
      {31, "x-office-address-book"}, {32, "text-x-generic"}, {35, "applications-utilities"}};
  for (const char* bitmap : {"bitmap 508 cell ", "bitmap 503 cell "}) {
    if (picture.rfind(bitmap, 0) != 0) continue;
    const std::string number = picture.substr(std::char_traits<char>::length(bitmap));
    char* end = nullptr;
    const long cell = std::strtol(number.c_str(), &end, 10);
    // The whole rest must be a number: "17" passes, "17x" does not. An empty rest also ends at the
    // terminator, so it is tested apart.
    if (number.empty() || *end != '\0') break;
    const auto found = kCells.find(static_cast<int>(cell));
    return found != kCells.end() ? found->second : "text-x-generic";
  }
  return "text-x-generic";
}

}  // namespace shell_window
