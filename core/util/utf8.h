// UTF-8 text helpers: stepping, cutting, case mapping and comparison that never split a character.
//
// Text is UTF-8 in std::string. A byte that does not start a well-formed sequence (stray continuation
// byte, overlong form, surrogate, value above U+10FFFF, truncated sequence) counts as one character of
// its own: it is never split, dropped or merged with its neighbours. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Number of bytes of the character that starts at `pos` (1 to 4); 1 for an invalid byte; 0 when
// `pos` is at or beyond the end of `s`.
std::size_t CharLength(std::string_view s, std::size_t pos);

// The largest character boundary of `s` that is <= maxBytes (s.size() when the whole text fits).
std::size_t CutPoint(std::string_view s, std::size_t maxBytes);

// Copies at most destBytes - 1 bytes of `src` into `dest`, cut at a character boundary, and sets
// every remaining byte of dest[0 .. destBytes) to 0, so the result is terminated and byte-exact.
// Nothing is written when destBytes is 0.
void CopyBounded(char* dest, std::size_t destBytes, std::string_view src);

// Unicode simple lower/upper case mapping of every character; invalid bytes are kept as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Case-sensitive comparison by code point (an invalid byte orders by its byte value, which is
// the same order as comparing the unsigned bytes). Returns <0, 0 or >0.
int Compare(std::string_view a, std::string_view b);

// Case-blind comparison: both sides folded by the simple lower-case mapping, then compared by
// code point; an invalid byte orders after every code point, by its byte value. Returns <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);

// UTF-16 conversions. An invalid byte b becomes the lone surrogate U+DC00 + b, and such a lone
// surrogate (U+DC80 to U+DCFF) becomes the byte again, so text survives the round trip unchanged.
// Any other lone surrogate becomes U+FFFD.
std::u16string ToUtf16(std::string_view s);
std::string FromUtf16(std::u16string_view s);

}  // namespace utf8
