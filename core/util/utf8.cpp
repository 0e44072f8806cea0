#include "core/util/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

// Decodes the character at `pos` (pos < s.size()). Returns its code point, or kInvalid for a byte
// that does not start a well-formed sequence; *length gets the bytes taken (1 when invalid).
uint32_t Decode(std::string_view s, std::size_t pos, std::size_t* length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  *length = 1;
  if (lead < 0x80) return lead;
  std::size_t need;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kInvalid;
  }
  if (s.size() - pos <= need) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char c = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return kInvalid;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  *length = need + 1;
  return cp;
}

void Encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The built-in "C.UTF-8" character-type locale, independent of the locales installed; created once.
locale_t Utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Maps one code point; an invalid code, or no usable locale, leaves it as it is.
// ASCII is mapped here: "C.UTF-8" maps its letters alone, and a lookup in the locale costs more than a compare.
uint32_t MapCase(uint32_t cp, bool upper) {
  if (cp < 0x80) {
    if (upper && cp >= 'a' && cp <= 'z') return cp - 32;
    if (!upper && cp >= 'A' && cp <= 'Z') return cp + 32;
    return cp;
  }
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(0)) return cp;
  const wint_t mapped = upper ? towupper_l(static_cast<wint_t>(cp), loc) : towlower_l(static_cast<wint_t>(cp), loc);
  const uint32_t result = static_cast<uint32_t>(mapped);
  // Only a valid scalar value may come back into the text.
  if (result > 0x10FFFF || (result >= 0xD800 && result <= 0xDFFF)) return cp;
  return result;
}

std::string MapText(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len;
    const uint32_t cp = Decode(s, pos, &len);
    if (cp == kInvalid) {
      out.push_back(s[pos]);
    } else {
      Encode(MapCase(cp, upper), out);
    }
    pos += len;
  }
  return out;
}

}  // namespace

std::size_t CharLength(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::size_t len;
  Decode(s, pos, &len);
  return len;
}

std::size_t CutPoint(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t len = CharLength(s, pos);
    if (pos + len > maxBytes) break;
    pos += len;
  }
  return pos;
}

void CopyBounded(char* dest, std::size_t destBytes, std::string_view src) {
  if (destBytes == 0) return;
  const std::size_t n = CutPoint(src, destBytes - 1);
  if (n > 0) std::memcpy(dest, src.data(), n);
  std::memset(dest + n, 0, destBytes - n);
}

std::string ToLower(std::string_view s) { return MapText(s, false); }
std::string ToUpper(std::string_view s) { return MapText(s, true); }

int Compare(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code-point order; invalid bytes order by their value.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if ((ca | cb) < 0x80) {
      const uint32_t x = MapCase(ca, false), y = MapCase(cb, false);
      if (x != y) return x < y ? -1 : 1;
      ++i, ++j;
      continue;
    }
    std::size_t la, lb;
    uint32_t x = Decode(a, i, &la), y = Decode(b, j, &lb);
    // Invalid bytes order after every code point, by their byte value.
    x = x == kInvalid ? 0x110000u + static_cast<unsigned char>(a[i]) : MapCase(x, false);
    y = y == kInvalid ? 0x110000u + static_cast<unsigned char>(b[j]) : MapCase(y, false);
    if (x != y) return x < y ? -1 : 1;
    i += la;
    j += lb;
  }
  const bool aDone = i >= a.size(), bDone = j >= b.size();
  if (aDone && bDone) return 0;
  return aDone ? -1 : 1;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len;
    const uint32_t cp = Decode(s, pos, &len);
    if (cp == kInvalid) {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[pos])));
    } else if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    pos += len;
  }
  return out;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const uint32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      Encode(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u), out);
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));  // an invalid byte kept by ToUtf16
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      Encode(0xFFFD, out);
    } else {
      Encode(u, out);
    }
  }
  return out;
}

}  // namespace utf8
