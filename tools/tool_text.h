// Text helpers shared by the command-line tools.
#pragma once

#include <cctype>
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

// Where a put stages its copy of `target` ("dir/name" or "name"): a short hidden name in the target's
// folder, so that no volume cuts it to the target's own name and a failed put leaves one known name.
// `tool` names the tool (".kmfstool-part"); a target of that very name gets another.
inline std::string StagingPath(std::string_view target, std::string_view tool) {
  const std::size_t slash = target.find_last_of('/');
  const std::string_view leaf = slash == std::string_view::npos ? target : target.substr(slash + 1);
  std::string name = "." + std::string(tool) + "-part";
  bool same = leaf.size() == name.size();
  for (std::size_t i = 0; same && i < leaf.size(); ++i) {
    same = std::tolower(static_cast<unsigned char>(leaf[i])) == static_cast<unsigned char>(name[i]);
  }
  if (same) name += "2";
  return std::string(target.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + name;
}
