/*
 * Recognizes playlist formats by extension and pulls the entry out of a single line.
 * ParsePlaylistLine keeps no state between lines, so an entry must stand on one line with its
 * marker. It looks for markers in a lower-case copy and cuts the path from the original text.
 */
#include "explorer/transfer/playlist_files.h"

#include <cstring>

#include "core/util/path_parts.h"
#include "core/util/trim.h"
#include "core/util/utf8.h"

namespace {

// ASCII lower case only: byte positions stay those of the line.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// One left-to-right pass: "&amp;apos;" stays the text "&apos;".
std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else if (text.compare(i, 6, "&apos;") == 0) {
      out += '\'';
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

PlaylistEntry Plain(std::string_view path) { return PlaylistEntry{std::string(TrimText(path)), std::nullopt}; }

}  // namespace

PlaylistFormat PlaylistFormatOf(std::string_view path) {
  const std::string ext = utf8::ToLower(SplitPath(path).extension);
  if (ext == ".m3u") return PlaylistFormat::kM3u;
  if (ext == ".pls") return PlaylistFormat::kPls;
  if (ext == ".bpl") return PlaylistFormat::kBpl;
  if (ext == ".b4s") return PlaylistFormat::kB4s;
  if (ext == ".wpl") return PlaylistFormat::kWpl;
  if (ext == ".rmp") return PlaylistFormat::kRmp;
  return PlaylistFormat::kNone;
}

std::optional<PlaylistEntry> ParsePlaylistLine(PlaylistFormat format, std::string_view line) {
  line = TrimText(line);
  // For .m3u this also drops the "#EXTM3U" and "#EXTINF" lines.
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Offsets found in `lower` are used on `line`, which works only while both have the same length;
  // the path keeps its case.
  const std::string lower = AsciiLower(line);
  switch (format) {
    case PlaylistFormat::kM3u: return Plain(line);
    case PlaylistFormat::kPls: {
      if (lower.compare(0, 4, "file") != 0) return std::nullopt;
      const std::size_t equals = line.find('=');
      // "File1=a.mp3" gives "a.mp3". Without '=' the entry has an empty path, which the expansion
      // logs as invalid rather than passing over the line.
      return Plain(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
    }
    case PlaylistFormat::kBpl:
    case PlaylistFormat::kB4s: {
      constexpr std::string_view kMarker = "playstring=\"file:";
      const std::size_t at = lower.find(kMarker);
      if (at == std::string::npos) return std::nullopt;
      std::string_view path = line.substr(at + kMarker.size());
      path = path.substr(0, path.find_last_not_of(kAsciiBlanks) + 1);  // npos + 1 == 0
      // From `playstring="file:a.mp3">` the text `a.mp3">` is left, and dropping two characters
      // gives "a.mp3". Shorter rests are emptied, since remove_suffix must not exceed the size.
      path.remove_suffix(path.size() < 2 ? path.size() : 2);            // the closing quote and bracket
      return Plain(path);
    }
    case PlaylistFormat::kWpl: {
      constexpr std::string_view kMarker = "media src=";
      const std::size_t at = lower.find(kMarker);
      if (at == std::string::npos) return std::nullopt;
      const std::size_t begin = at + kMarker.size() + 1;  // after the opening quote
      // A line that ends right after the marker puts `begin` one past its size, where substr would
      // throw; that case and a missing closing quote give an empty path.
      const std::size_t end = begin <= line.size() ? line.find('"', begin) : std::string_view::npos;
      const std::string path = end == std::string_view::npos ? std::string() : DecodeEntities(line.substr(begin, end - begin));
      return PlaylistEntry{std::string(TrimText(path)), path};
    }
    case PlaylistFormat::kRmp: {
      constexpr std::string_view kOpen = "<filename>";
      const std::size_t at = lower.find(kOpen);
      if (at == std::string::npos) return std::nullopt;
      const std::size_t begin = at + kOpen.size();
      const std::size_t end = lower.find("</filename>", begin);
      // Entities are decoded after the cut: "<filename>a&amp;b.mp3</filename>" gives "a&b.mp3".
      const std::string path = DecodeEntities(line.substr(begin, end == std::string::npos ? std::string_view::npos : end - begin));
      return PlaylistEntry{std::string(TrimText(path)), "\n" + path};
    }
    case PlaylistFormat::kNone: break;
  }
  return std::nullopt;
}
