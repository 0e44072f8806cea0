/*
 * Reads integers out of text and compares or searches texts without regard to case. The
 * comparisons work byte by byte when both texts are ASCII and otherwise go through the utf8
 * helpers. No function here keeps state between calls.
 */
#include "core/query/sql_text.h"

#include <cstring>

#include "core/util/utf8.h"

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `pos` is a character boundary of `s`, walking from `from`, a known boundary <= pos.
bool IsBoundary(std::string_view s, std::size_t pos, std::size_t from) {
  // Steps over whole characters; a length of 0 ends the walk early, which gives false unless `pos`
  // was already reached.
  std::size_t at = from;
  while (at < pos) {
    const std::size_t len = utf8::CharLength(s, at);
    if (len == 0) break;
    at += len;
  }
  return at == pos;
}

}  // namespace

uint64_t SqlTextToNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Unsigned arithmetic, so a long digit run wraps instead of overflowing.
    value = value * 10u + static_cast<uint64_t>(text[i] - '0');
  }
  // "-7" becomes 2^64 - 7, whose low 32 bits SqlTextToInt reads as -7.
  return negative ? 0u - value : value;
}

int SqlTextToInt(std::string_view text) {
  return static_cast<int>(static_cast<uint32_t>(SqlTextToNumber(text)));
}

std::string SqlIntToText(int value) { return std::to_string(value); }

bool SqlEqualNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
  }
  return utf8::CompareNoCase(a, b) == 0;
}

bool SqlContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (IsAscii(haystack) && IsAscii(needle)) {
    if (needle.size() > haystack.size()) return false;
    const char first = AsciiLower(needle[0]);
    // The size check above keeps this unsigned subtraction from wrapping. Sizes 5 and 3 give 2, so
    // starts 0, 1 and 2 are tried.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
      if (AsciiLower(haystack[i]) != first) continue;
      std::size_t k = 1;
      while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k])) ++k;
      if (k == needle.size()) return true;
    }
    return false;
  }
  // Offsets below refer to the folded copies, whose byte lengths may differ from the originals.
  const std::string hay = utf8::ToLower(haystack);
  const std::string pin = utf8::ToLower(needle);
  if (pin.empty()) return true;
  std::size_t boundary = 0;  // a known character boundary at or before each candidate
  // Advances by one byte, not by the match length, so an overlapping match is still found after a
  // rejected one.
  for (std::size_t pos = hay.find(pin); pos != std::string::npos; pos = hay.find(pin, pos + 1)) {
    if (!IsBoundary(hay, pos, boundary)) continue;
    // Later walks start here instead of at the beginning of the text.
    boundary = pos;
    if (IsBoundary(hay, pos + pin.size(), pos)) return true;
  }
  return false;
}

std::string SqlFoldKey(std::string_view text) {
  if (IsAscii(text)) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
  }
  return utf8::ToLower(text);
}
