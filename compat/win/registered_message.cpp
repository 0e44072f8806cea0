/*
 * Hashes a name byte by byte with wrapping 32-bit arithmetic, then keeps 14 bits above 0xC000, so
 * no result passes 0xFFFF.
 */
#include "compat/win/window_system.h"

namespace compat {

std::uint32_t RegisterWindowMessage(std::string_view name) {
  // FNV-1a over the lower-cased name.
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    const unsigned char byte = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    hash = (hash ^ byte) * 16777619u;
  }
  return 0xC000u + hash % 0x4000u;
}

}  // namespace compat
