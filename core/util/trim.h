// Trimming a text's blanks off both ends.
#pragma once

#include <cstddef>
#include <string_view>

// Space, tab, CR, LF, vertical tab and form feed.
inline constexpr std::string_view kAsciiBlanks = " \t\r\n\v\f";

// The text without the characters of `blanks` at its start and its end: a view into `text`, empty when
// `text` holds nothing else.
inline std::string_view TrimText(std::string_view text, std::string_view blanks = kAsciiBlanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
