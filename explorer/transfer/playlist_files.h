// The playlist files a transfer expands (.m3u, .pls, .bpl, .b4s, .wpl, .rmp): which lines name an
// entry and what the entry's path is. Only the lines are read here; the expansion resolves the paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class PlaylistFormat { kNone, kM3u, kPls, kBpl, kB4s, kWpl, kRmp };

// The format of a path by its extension (case-blind); kNone for any other file.
PlaylistFormat PlaylistFormatOf(std::string_view path);

// The entry one line of a playlist names.
struct PlaylistEntry {
  std::string Path;  // as the playlist writes it, trimmed of white space; may be empty
  // A line the expansion log gets before the entry's "Path:" line (.wpl: the path as found; .rmp: a
  // line break, then the path as found); std::nullopt for the other formats.
  std::optional<std::string> LogLine;
};

// The entry of one line, or std::nullopt when the line names none: empty lines, lines beginning with
// '#' and lines without the format's marker. The markers are found without regard to ASCII case:
// .m3u every line; .pls "file" at the start, the path after the first '='; .bpl/.b4s
// `playstring="file:`, the path up to the line's last two characters; .wpl `media src=`, the path
// inside its quotes; .rmp `<filename>`, the path up to `</filename>` (or the line's end). In .wpl
// and .rmp paths "&amp;" and "&apos;" stand for '&' and '\''.
std::optional<PlaylistEntry> ParsePlaylistLine(PlaylistFormat format, std::string_view line);
