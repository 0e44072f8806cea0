// Collation keys and the collated comparison used to sort track lists.
#include <cstring>

#include "orulib/device/text.h"

namespace oru {
namespace {
#include "orulib/device/collation_table.inc"

// Characters are compared as 16-bit values; a malformed sequence counts as 0xFFFF.
int32_t NextUnit(const char** cursor) {
  const int32_t c = DecodeUTF8Char(cursor);
  if (c < 0) return 0xFFFF;
  return c & 0xFFFF;
}

}  // namespace

uint16_t CollationKey(uint16_t c) {
  if (c >= 0xFF01 && c <= 0xFF9F) return kFullWidthKeys[c - 0xFF01];
  if (c >= 0x2000 && c <= 0x27FF) return 0;
  if (c > 0x0500) return c;
  if (c < 0x00C0) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c + ('a' - 'A'));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  return kLatinKeys[c - 0x00C0];
}

int32_t CollateUTF8(const char* a, const char* b, int32_t* first) {
  int32_t raw = 0;
  for (;;) {
    int32_t ca;
    int32_t ka = 0;
    while ((ca = NextUnit(&a)) != 0 && (ka = CollationKey(static_cast<uint16_t>(ca))) == 0) {
    }
    int32_t cb;
    int32_t kb = 0;
    while ((cb = NextUnit(&b)) != 0 && (kb = CollationKey(static_cast<uint16_t>(cb))) == 0) {
    }
    if (ca == 0 || cb == 0) {
      if (raw == 0) raw = ca - cb;
      if (first) *first = raw;
      return ka - kb;
    }
    if (ka != kb) return ka - kb;
    if (raw == 0) raw = ca - cb;
  }
}

int32_t CompareCollated(const char* a, const char* b) {
  int32_t raw = 0;
  const int32_t collated = CollateUTF8(a, b, &raw);
  if (collated != 0) return collated;
  if (raw != 0) return raw;
  // Texts that differ only in ignored characters still differ.
  const int bytes = strcmp(a, b);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

}  // namespace oru
