// A byte count on the command line of the disk-image tools: a number (decimal, 0x hexadecimal) with an
// optional k, M or G.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace oru {

inline bool ParseSize(const char* text, uint64_t* out) {
  char* end = nullptr;
  uint64_t value = std::strtoull(text, &end, 0);
  if (end == text) return false;
  switch (*end) {
    case 'k': case 'K': value <<= 10, ++end; break;
    case 'm': case 'M': value <<= 20, ++end; break;
    case 'g': case 'G': value <<= 30, ++end; break;
    default: break;
  }
  *out = value;
  return *end == '\0';
}

}  // namespace oru
