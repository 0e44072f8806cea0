// Fixed-size fields of the players' blocks (device description, preferences and file descriptors): texts
// zero-terminated within their field, raw identifiers as hexadecimal text. Numbers are little-endian
// (ReadLE32 / WriteLE32 of orulib/protocol/frames.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oru {

// The field's bytes up to its first zero byte or its end, as they are.
std::string FieldBytes(const uint8_t* field, size_t size);
// The field's text in UTF-8: as it is when `utf8`, else converted from Latin-1.
std::string FieldText(const uint8_t* field, size_t size, bool utf8);
// Zero-fills the field and copies `text` (UTF-8) into it, terminated: cut on a character boundary when
// `utf8`, else converted to Latin-1 and cut at size - 1 bytes.
void PutFieldText(uint8_t* field, size_t size, const std::string& text, bool utf8);

// Two lowercase hexadecimal digits per byte, in order.
std::string HexFromBytes(const uint8_t* bytes, size_t size);
// Byte i is the hexadecimal number that starts at character 2i and ends at the first character that is not
// a hexadecimal digit or after two digits (0 when it starts with none); bytes past the text are 0. So "abc"
// gives AB 0C and zeros.
void BytesFromHex(const std::string& text, uint8_t* bytes, size_t size);

}  // namespace oru
