// UTF-8, UTF-16 and Latin-1 conversions and the file-name helpers.
#include <cstring>

#include "orulib/base/text.h"

namespace oru {

// The lead byte gives the number of continuation bytes, the first value bits and the smallest
// value that needs this length; each continuation byte then adds six bits. E2 82 AC starts with 2,
// becomes 0x82 and ends as 0x20AC. Surrogate values and values above 0x10FFFF are returned like
// others, so callers that care must test for them.
int32_t DecodeUTF8Char(const char** cursor) {
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  const unsigned char lead = p[0];
  if (lead == 0) return 0;
  if (lead < 0x80) {
    *cursor += 1;
    return lead;
  }
  int extra;
  uint32_t value;
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else if ((lead & 0xFC) == 0xF8) {
    extra = 4, value = lead & 0x03, minimum = 0x200000;
  } else if ((lead & 0xFE) == 0xFC) {
    extra = 5, value = lead & 0x01, minimum = 0x4000000;
  } else {
    *cursor += 1;  // continuation byte in lead position, or 0xFE / 0xFF
    return -1;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {  // also stops at the terminating zero
      *cursor += 1;
      // Only the lead byte is consumed, so a valid character right after a broken sequence is not
      // lost; continuation bytes left over are each reported as -1 in turn.
      return -1;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  *cursor += 1 + extra;
  // Rejects over-long forms after stepping over the whole sequence. C0 80 would decode to 0, which
  // callers take for the end of the text.
  if (value < minimum) return -1;
  // The longest form carries 31 bits, so the value cannot turn negative and be mistaken for an
  // error.
  return static_cast<int32_t>(value);
}

// For the bytes 61 E2 82 AC and n = 3, the byte at the cut is a continuation byte, so the cut
// moves back to 1 and the three-byte character is dropped whole.
size_t UTF8SafeLength(std::string_view text, size_t n) {
  if (text.size() <= n) return text.size();
  // Step back over continuation bytes at the cut; the cut then falls before their lead byte.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void CopyTruncatedUTF8(char* buffer, const char* text, size_t size) {
  if (size == 0) return;
  // strnlen looks at size bytes, one more than can be kept: that extra byte shows whether the text
  // is too long and whether the cut would split a character.
  const size_t length = UTF8SafeLength(std::string_view(text, strnlen(text, size)), size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

void AssignTruncatedUTF8(std::string& out, const char* text, size_t size) {
  if (size == 0) {
    out.clear();
    return;
  }
  out.assign(text, UTF8SafeLength(std::string_view(text, strnlen(text, size)), size - 1));
}

void AssignBounded(std::string& out, const char* text, size_t n) { out.assign(text, strnlen(text, n)); }

std::u16string UTF16FromUTF8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const char* cursor = text.c_str();
  for (;;) {
    const int32_t c = DecodeUTF8Char(&cursor);
    if (c == 0) break;
    // The decoder also yields values above 0x10FFFF, which have no surrogate pair.
    if (c < 0 || c >= 0x110000) {
      out.push_back(u'\xFFFD');
    } else if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten,
      // 0x200, give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

namespace {

// Does not check the range; its callers pass at most 0x10FFFF, the largest value a surrogate pair
// can give.
void AppendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string UTF8FromUTF16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  bool swap = false;
  if (!text.empty() && text[0] == 0xFEFF) {
    i = 1;
  } else if (!text.empty() && text[0] == 0xFFFE) {
    i = 1;
    swap = true;
  }
  auto unit = [&](size_t k) -> uint32_t {
    const uint32_t u = text[k];
    return swap ? (((u & 0xFF) << 8) | (u >> 8)) : u;
  };
  for (; i < text.size(); ++i) {
    const uint32_t u = unit(i);
    if (IsHigh(u) && i + 1 < text.size() && IsLow(unit(i + 1))) {
      const uint32_t low = unit(++i);
      // Adding 0x40 before the shift adds the pair's 0x10000 offset: for D83D DE00, 0x3D + 0x40 is
      // 0x7D, shifted 0x1F400, and with 0x200 it is 0x1F600.
      AppendUTF8(out, (((u & 0x3FF) + 0x40) << 10) | (low & 0x3FF));
    } else {
      AppendUTF8(out, u);  // an unpaired surrogate is encoded as it is
    }
  }
  return out;
}

std::string LatinFromUTF8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const char* cursor = text.c_str();
  for (;;) {
    const int32_t c = DecodeUTF8Char(&cursor);
    if (c == 0) break;
    out.push_back(c < 0 || c > 0xFF ? '\xBF' : static_cast<char>(c));
  }
  return out;
}

std::string UTF8FromLatin(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  // The unsigned loop variable matters: a signed byte such as E9 would widen to a huge value
  // instead of becoming C3 A9.
  for (unsigned char b : text) AppendUTF8(out, b);
  return out;
}

int ClassifyUTF8(const std::string& text) {
  int result = 0;
  const char* cursor = text.c_str();
  for (;;) {
    const int32_t c = DecodeUTF8Char(&cursor);
    if (c == 0) break;
    if (c < 0) return 3;
    if (c > 0xFF) {
      // Does not return yet, since a malformed sequence further on must still give 3; a later
      // Latin-1 character cannot lower the 2.
      result = 2;
    } else if (c >= 0x80 && result == 0) {
      result = 1;
    }
  }
  return result;
}

// Unlike UTF8FromUTF16, this gives a leading byte-order mark no special meaning and replaces
// unpaired surrogates.
std::string AnsiFromWide(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t u = text[i];
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00u));
    } else if (IsHigh(u) || IsLow(u)) {
      AppendUTF8(out, 0xFFFD);
    } else {
      AppendUTF8(out, u);
    }
  }
  return out;
}

// Malformed bytes become U+FFFD in the first step, and surrogates that were encoded singly in the
// UTF-8 in the second.
std::string AnsiFromUTF8(const std::string& text) { return AnsiFromWide(UTF16FromUTF8(text)); }

void ShortenKeepingExtension(char* buffer, const char* text, size_t size) {
  if (size == 0) return;
  const size_t length = strlen(text);
  const char* dot = strrchr(text, '.');
  if (length < size || dot == nullptr || size < 2) {
    const size_t n = length < size - 1 ? length : size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return;
  }
  size_t ext = strlen(dot);
  // Keeps at least one byte for the start of the name, however long the extension is.
  if (ext > size - 2) ext = size - 2;
  // With size 10, "holiday_song.mp3" has an extension of 4 bytes, leaving 5 for the head:
  // "holid.mp3" plus the terminator.
  const size_t head = size - 1 - ext;  // < length, since length >= size
  memcpy(buffer, text, head);
  memcpy(buffer + head, dot, ext);
  buffer[head + ext] = '\0';
}

void ShortenKeepingExtensionUTF8(char* buffer, const char* text, size_t size) {
  if (size == 0) return;
  const size_t length = strlen(text);
  const char* dot = strrchr(text, '.');
  if (length < size || dot == nullptr || size < 2) {
    CopyTruncatedUTF8(buffer, text, size);
    return;
  }
  const size_t ext = UTF8SafeLength(dot, size - 2);
  // The head is measured after the extension has been cut, so bytes freed there go to the head.
  // Either cut may fall short of its limit, so the result can be shorter than size - 1.
  const size_t head = UTF8SafeLength(std::string_view(text, length), size - 1 - ext);
  memcpy(buffer, text, head);
  memcpy(buffer + head, dot, ext);
  buffer[head + ext] = '\0';
}

std::string FileExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = path.substr(dot + 1);
  // A separator after the last dot means the dot belongs to a directory: "a.b/c" has no extension.
  if (ext.find_first_of("/\\") != std::string::npos) return std::string();
  return ext;
}

}  // namespace oru
