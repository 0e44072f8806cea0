// Collation keys and the collated comparison used to sort track lists.
#include <array>
#include <cstring>

#include "orulib/base/text.h"

namespace oru {
namespace {
#include "orulib/base/collation_table.inc"

// Characters are compared as 16-bit values; a malformed sequence counts as 0xFFFF.
int32_t NextUnit(const char** cursor) {
  const int32_t c = DecodeUTF8Char(cursor);
  if (c < 0) return 0xFFFF;
  return c & 0xFFFF;
}

// CollationKey of the ASCII characters (0 for the terminator).
constexpr auto kAsciiKeys = [] {
  std::array<uint8_t, 128> keys{};
  for (int c = 'a'; c <= 'z'; ++c) keys[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) keys[c] = static_cast<uint8_t>(c + ('a' - 'A'));
  for (int c = '0'; c <= '9'; ++c) keys[c] = static_cast<uint8_t>(c);
  return keys;
}();

// The next character that sorts (its unit, 0 at the end of the text) with its key in `key`; ASCII
// bytes are read without the decoder.
int32_t NextSorted(const char** cursor, int32_t* key) {
  for (;;) {
    const auto byte = static_cast<unsigned char>(**cursor);
    int32_t c;
    if (byte < 0x80) {
      if (byte == 0) break;
      ++*cursor;
      c = byte;
      *key = kAsciiKeys[byte];
    } else {
      c = NextUnit(cursor);
      if (c == 0) break;  // a character whose low 16 bits are 0 ends the text, as the terminator
      *key = CollationKey(static_cast<uint16_t>(c));
    }
    if (*key != 0) return c;
  }
  *key = 0;
  return 0;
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
    // Equal ASCII bytes at both cursors sort alike (or are skipped alike): step over them together.
    while (*a == *b && *a != 0 && static_cast<unsigned char>(*a) < 0x80) ++a, ++b;
    int32_t ka;
    const int32_t ca = NextSorted(&a, &ka);
    int32_t kb;
    const int32_t cb = NextSorted(&b, &kb);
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
