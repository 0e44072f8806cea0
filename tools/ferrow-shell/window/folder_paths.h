// The folders' paths of the window and its host: "/" and the names the views show, separated by "/";
// a "/" or "\" inside a name is written after a "\".
#pragma once

#include <string>
#include <vector>

namespace shell_window {

// Escapes a name as one component of a path.
inline std::string Component(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '/' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The path of the folder `name` in the folder at `path`.
inline std::string Child(const std::string& path, const std::string& name) {
  return (path == "/" ? "/" : path + "/") + Component(name);
}

// The names of a path (see Component).
inline std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && i + 1 < path.size()) {
      name += path[++i];
    } else if (path[i] == '/') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += path[i];
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

}  // namespace shell_window
