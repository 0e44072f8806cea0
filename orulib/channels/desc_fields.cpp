/*
 * Converts between strings and the fixed-size fields of device blocks, for texts and for raw
 * identifiers. Reading stops at the field's end, so a text that fills its field needs no
 * terminator, while writing always leaves room for one.
 */
#include "orulib/channels/desc_fields.h"

#include <algorithm>
#include <cstring>

#include "compat/base/hex_digit.h"
#include "orulib/base/text.h"

namespace oru {

std::string FieldBytes(const uint8_t* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, size));
}

std::string FieldText(const uint8_t* field, size_t size, bool utf8) {
  std::string text = FieldBytes(field, size);
  return utf8 ? text : UTF8FromLatin(text);
}

void PutFieldText(uint8_t* field, size_t size, const std::string& text, bool utf8) {
  // Without this, size - 1 below would wrap around to a huge length.
  if (size == 0) return;
  std::memset(field, 0, size);
  if (utf8) {
    CopyTruncatedUTF8(reinterpret_cast<char*>(field), text.c_str(), size);
    return;
  }
  const std::string latin = LatinFromUTF8(text);
  // The last byte stays zero from the memset, and strnlen also stops at a zero inside the text.
  std::memcpy(field, latin.data(), strnlen(latin.c_str(), std::min(latin.size(), size - 1)));
}

std::string HexFromBytes(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

void BytesFromHex(const std::string& text, uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint32_t value = 0;
    for (size_t at = 2 * i; at < text.size() && at < 2 * i + 2; ++at) {
      const int digit = compat::HexDigit(text[at]);
      // Digits before the break still count: "5g" gives 05.
      if (digit < 0) break;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
}

}  // namespace oru
