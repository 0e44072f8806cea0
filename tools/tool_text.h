// Text helpers shared by the command-line tools.
#pragma once

#include <string>
#include <string_view>

// The text with backslashes, tabs and line breaks written as \\, \t, \n and \r, so that a value always
// stays on its own line and field.
inline std::string EscapeToolText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}
