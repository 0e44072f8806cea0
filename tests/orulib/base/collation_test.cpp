#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orulib/base/text.h"

namespace oru {
namespace {

std::string U8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

// Every row the collation rule spells out: character -> key.
TEST(CollationKeyTest, ListedRows) {
  const std::vector<std::pair<uint16_t, uint16_t>> rows = {
      // Latin letters with diacritics to their base letter.
      {0xC0, 'a'}, {0xC1, 'a'}, {0xC2, 'a'}, {0xC3, 'a'}, {0xC4, 'a'}, {0xC5, 'a'}, {0xE0, 'a'}, {0xE5, 'a'},
      {0x100, 'a'}, {0x101, 'a'}, {0x104, 'a'}, {0x105, 'a'}, {0x1CD, 'a'}, {0x1CE, 'a'}, {0xC7, 'c'},
      {0xE7, 'c'}, {0x106, 'c'}, {0x10C, 'c'}, {0x10D, 'c'}, {0xD8, 'o'}, {0xF8, 'o'}, {0x110, 'd'},
      {0x111, 'd'}, {0x141, 'l'}, {0x142, 'l'}, {0xFF, 'y'}, {0x178, 'y'},
      // Greek and Cyrillic to the unaccented small letter.
      {0x386, 0x3B1}, {0x3AC, 0x3B1}, {0x390, 0x3B9}, {0x401, 0x435}, {0x451, 0x435}, {0x419, 0x438},
      {0x439, 0x438}, {0x40E, 0x443}, {0x4C1, 0x436},
      // Capitals without an ASCII base to their small form, which maps to itself.
      {0xC6, 0xE6}, {0xE6, 0xE6}, {0xD0, 0xF0}, {0xF0, 0xF0}, {0xDE, 0xFE}, {0xFE, 0xFE}, {0x132, 0x133},
      {0x14A, 0x14B}, {0x152, 0x153}, {0x1C4, 0x1F3}, {0x1C5, 0x1F3}, {0x1C6, 0x1F3}, {0x1F1, 0x1F3},
      {0x1F2, 0x1F3}, {0x391, 0x3B1}, {0x3A9, 0x3C9}, {0x410, 0x430}, {0x42F, 0x44F}, {0xDF, 0xDF},
      {0x138, 0x138},
      // Variant letters to the plain small letter.
      {0x3C2, 0x3C3}, {0x3D0, 0x3B2}, {0x3D1, 0x3B8}, {0x3D2, 0x3C5}, {0x3D3, 0x3C5}, {0x3D4, 0x3C5},
      {0x3D5, 0x3C6}, {0x3D6, 0x3C0}, {0x492, 0x433}, {0x493, 0x433}, {0x49A, 0x43A}, {0x49B, 0x43A},
      {0x48E, 0x440},
      // IPA letters.
      {0x250, 'a'}, {0x251, 'a'}, {0x252, 'a'}, {0x254, 'c'}, {0x259, 'e'}, {0x280, 0x280}, {0x283, 0x283},
      {0x292, 0x292}, {0x294, 0x294}, {0x264, 0x3B3}, {0x278, 0x3C6}, {0x19B, 0x3BB},
      // Below U+00C0: ASCII letters and digits folded, everything else ignored.
      {'A', 'a'}, {'z', 'z'}, {'7', '7'}, {'-', 0}, {' ', 0}, {0xA9, 0}, {0xBF, 0},
      // Full-width forms.
      {0xFF10, '0'}, {0xFF19, '9'}, {0xFF21, 'a'}, {0xFF3A, 'z'}, {0xFF41, 'a'}, {0xFF5A, 'z'},
      {0xFF61, 0x3002}, {0xFF71, 0x30A2}, {0xFF9D, 0x30F3},
      // Ranges outside the tables.
      {0x2000, 0}, {0x2014, 0}, {0x27FF, 0}, {0x0501, 0x0501}, {0x3042, 0x3042}, {0xFFA0, 0xFFA0},
  };
  for (const auto& [c, key] : rows) EXPECT_EQ(CollationKey(c), key) << std::hex << "U+" << c;
}

TEST(CollationKeyTest, ZeroRangesAndNothingElse) {
  const std::vector<std::pair<uint16_t, uint16_t>> zero = {
      {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x0220, 0x0221}, {0x0234, 0x024F}, {0x02AE, 0x0385},
      {0x0387, 0x0387}, {0x038B, 0x038B}, {0x038D, 0x038D}, {0x03A2, 0x03A2}, {0x03CF, 0x03CF},
      {0x03D7, 0x03D9}, {0x03F4, 0x03FF}, {0x0482, 0x048B}, {0x04C5, 0x04C6}, {0x04C9, 0x04CA},
      {0x04CD, 0x04CF}, {0x04F6, 0x04F7}, {0x04FA, 0x0500}};
  auto listed = [&](uint16_t c) {
    for (const auto& [a, b] : zero) {
      if (c >= a && c <= b) return true;
    }
    return false;
  };
  for (uint32_t c = 0xC0; c <= 0x500; ++c) {
    EXPECT_EQ(CollationKey(static_cast<uint16_t>(c)) == 0, listed(static_cast<uint16_t>(c))) << std::hex << c;
  }
  const std::vector<std::pair<uint16_t, uint16_t>> wide_zero = {
      {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF60}};
  for (uint32_t c = 0xFF01; c <= 0xFF9F; ++c) {
    bool z = false;
    for (const auto& [a, b] : wide_zero) z = z || (c >= a && c <= b);
    EXPECT_EQ(CollationKey(static_cast<uint16_t>(c)) == 0, z) << std::hex << c;
  }
}

TEST(CollateTest, CollatedAndTieBreak) {
  const std::string arger = U8(0xC4) + "rger";
  int32_t first = 99;
  EXPECT_EQ(CollateUTF8(arger.c_str(), "arger", &first), 0);
  EXPECT_EQ(first, 0xC4 - 0x61);
  EXPECT_EQ(CompareCollated(arger.c_str(), "arger"), 0xC4 - 0x61);

  EXPECT_EQ(CollateUTF8("The-Band", "theband", &first), 0);
  EXPECT_EQ(CompareCollated("The-Band", "theband"), 'T' - 't');

  EXPECT_LT(CollateUTF8("apple", "Banana", nullptr), 0);
  EXPECT_GT(CollateUTF8("b", "A", nullptr), 0);
  EXPECT_LT(CollateUTF8("ab", "abc", nullptr), 0);  // the shorter text ends first
  EXPECT_EQ(CollateUTF8("", "", &first), 0);
  EXPECT_EQ(first, 0);

  // Different texts never compare equal; equal texts always do.
  EXPECT_NE(CompareCollated("abc", "abc!"), 0);
  EXPECT_LT(CompareCollated("abc", "abc!"), 0);
  EXPECT_NE(CompareCollated("a-b", "a b"), 0);
  EXPECT_EQ(CompareCollated("same", "same"), 0);
  EXPECT_EQ(CompareCollated(arger.c_str(), arger.c_str()), 0);

  // A malformed byte counts as 0xFFFF; a character above U+FFFF as its low 16 bits.
  EXPECT_GT(CollateUTF8("\xFF", "z", nullptr), 0);
  EXPECT_EQ(CollateUTF8("\xF0\x90\x80\x81", U8(0x0001).c_str(), nullptr), 0);  // both ignored

  // Full-width letters sort with their ASCII forms.
  EXPECT_EQ(CollateUTF8((U8(0xFF21) + "b").c_str(), "ab", nullptr), 0);
}

// The collation written the plain way, every character through the decoder and CollationKey: the
// comparison must give the same answers whatever shortcuts it takes.
int32_t ReferenceUnit(const char** cursor) {
  const int32_t c = DecodeUTF8Char(cursor);
  return c < 0 ? 0xFFFF : (c & 0xFFFF);
}

int32_t ReferenceCollate(const char* a, const char* b, int32_t* first) {
  int32_t raw = 0;
  for (;;) {
    int32_t ca, ka = 0;
    while ((ca = ReferenceUnit(&a)) != 0 && (ka = CollationKey(static_cast<uint16_t>(ca))) == 0) {
    }
    int32_t cb, kb = 0;
    while ((cb = ReferenceUnit(&b)) != 0 && (kb = CollationKey(static_cast<uint16_t>(cb))) == 0) {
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

// Random texts from pieces that matter to the rule: letters of both cases, digits, ignored ASCII,
// Latin letters with keys, ignored punctuation above U+2000, full-width forms, CJK, a character
// above U+FFFF (whose low 16 bits are 0, ending the text as the terminator does), malformed bytes.
// Pairs often share a prefix, as sorted titles do.
TEST(CollateTest, AsciiShortcutsAgreeWithTheFullPathOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "a", "A", "z", "Z", "m", "0", "9", " ", "-", ".", "'", "~", "\x7f", "\x01",
      U8(0xC0), U8(0xE9), U8(0xC6), U8(0xDF), U8(0x0153), U8(0x04C0), U8(0x0500), U8(0x0501),
      U8(0x2013), U8(0x27FF), U8(0xFF21), U8(0xFF41), U8(0xFF9F), U8(0x3042), U8(0xFFFF),
      "\xF0\x90\x80\x80", "\xF0\x90\x80\x81", "\xFF", "\x80", "\xC3", "\xE3\x81"};
  std::mt19937 random(20240611);
  auto text = [&](std::size_t max_pieces) {
    std::string out;
    const std::size_t n = random() % (max_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) out += pieces[random() % pieces.size()];
    return out;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string a = text(8);
    std::string b = random() % 2 ? a + text(4) : text(8);
    if (random() % 3 == 0) {
      const std::string common = text(6);
      a = common + a;
      b = common + b;
    }
    int32_t first = 7, expected_first = 7;
    const int32_t got = CollateUTF8(a.c_str(), b.c_str(), &first);
    const int32_t expected = ReferenceCollate(a.c_str(), b.c_str(), &expected_first);
    ASSERT_EQ(got, expected) << "\"" << a << "\" vs \"" << b << "\"";
    ASSERT_EQ(first, expected_first) << "\"" << a << "\" vs \"" << b << "\"";
  }
}

}  // namespace
}  // namespace oru
