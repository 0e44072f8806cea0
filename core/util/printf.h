// printf-style formatting into a std::string.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// What std::snprintf makes of `format` and `values`, whole; empty when formatting fails.
template <typename... Values>
std::string Printf(const char* format, Values... values) {
  const int size = std::snprintf(nullptr, 0, format, values...);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, values...);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// The plural ending of a count in a message: "" for 1, else "s".
inline std::string Plural(long long count) { return count == 1 ? "" : "s"; }
