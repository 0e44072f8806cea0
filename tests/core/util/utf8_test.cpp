#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Utf8CharLength, WellFormedAndInvalidSequences) {
  struct Case {
    std::string text;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"a", 1},
      {"\xC3\xA9", 2},                  // é
      {"\xE2\x82\xAC", 3},              // €
      {"\xF0\x9F\x8E\xB5", 4},          // musical note
      {"\x80", 1},                      // stray continuation byte
      {"\xC3", 1},                      // truncated at the end
      {"\xC3" "a", 1},                  // lead byte followed by ASCII
      {"\xC0\x80", 1},                  // overlong NUL
      {"\xE0\x80\x80", 1},              // overlong three-byte form
      {"\xED\xA0\x80", 1},              // UTF-16 surrogate
      {"\xF4\x90\x80\x80", 1},          // above U+10FFFF
      {"\xF5\x80\x80\x80", 1},          // lead byte that never occurs
      {"\xFF", 1},
      {"\xE2\x82", 1},                  // truncated three-byte sequence
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::CharLength(c.text, 0), c.expected) << testing::PrintToString(c.text);
  EXPECT_EQ(utf8::CharLength("abc", 3), 0u);
  EXPECT_EQ(utf8::CharLength("abc", 10), 0u);
}

TEST(Utf8CutPoint, NeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // 1 + 2 + 3 + 4 bytes
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t max = 0; max < std::size(expected); ++max) EXPECT_EQ(utf8::CutPoint(text, max), expected[max]) << max;
  // Invalid bytes are characters of their own and may be cut between.
  EXPECT_EQ(utf8::CutPoint("\x80\x80\x80", 2), 2u);
  EXPECT_EQ(utf8::CutPoint("\xC3\xC3\xA9", 2), 1u);
}

TEST(Utf8CopyBounded, CutsAtBoundaryTerminatesAndZeroPads) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  utf8::CopyBounded(buffer, sizeof buffer, "abcde\xE2\x82\xAC");  // the euro sign would need bytes 5..7
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abcde\0\0\0", 8));

  std::memset(buffer, 'x', sizeof buffer);
  utf8::CopyBounded(buffer, sizeof buffer, "ab");
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("ab\0\0\0\0\0\0", 8));

  std::memset(buffer, 'x', sizeof buffer);
  utf8::CopyBounded(buffer, 1, "abc");
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'x');  // nothing beyond destBytes is touched
  utf8::CopyBounded(buffer, 0, "abc");
  EXPECT_EQ(buffer[0], 0);

  // An invalid byte is copied as it is.
  utf8::CopyBounded(buffer, sizeof buffer, "a\xFF" "b");
  EXPECT_EQ(std::string(buffer), "a\xFF" "b");
}

TEST(Utf8Case, SimpleMappingBeyondAscii) {
  struct Case {
    std::string upper, lower;
  };
  const std::vector<Case> cases = {
      {"ABC XYZ 123", "abc xyz 123"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ / àéî
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ / σοφ
      {"\xD0\x9C\xD0\xA3\xD0\x97", "\xD0\xBC\xD1\x83\xD0\xB7"},  // МУЗ / муз
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::ToLower(c.upper), c.lower);
    EXPECT_EQ(utf8::ToUpper(c.lower), c.upper);
  }
  EXPECT_EQ(utf8::ToUpper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
  // Characters without case and invalid bytes are kept, nothing dropped or merged.
  EXPECT_EQ(utf8::ToLower("A\xFF" "B\xC3" "C\xE2\x82\xAC"), "a\xFF" "b\xC3" "c\xE2\x82\xAC");
  EXPECT_EQ(utf8::ToUpper("\x80x\xED\xA0\x80"), "\x80X\xED\xA0\x80");
  EXPECT_EQ(utf8::ToLower(""), "");
}

TEST(Utf8Compare, ByCodePointCaseSensitive) {
  EXPECT_EQ(utf8::Compare("abc", "abc"), 0);
  EXPECT_LT(utf8::Compare("ab", "abc"), 0);
  EXPECT_GT(utf8::Compare("abc", "ab"), 0);
  EXPECT_NE(utf8::Compare("ABC", "abc"), 0);
  EXPECT_LT(utf8::Compare("z", "\xC3\xA9"), 0);                 // U+007A < U+00E9 (signed char must not matter)
  EXPECT_LT(utf8::Compare("\xC3\xA9", "\xE2\x82\xAC"), 0);      // U+00E9 < U+20AC
  EXPECT_LT(utf8::Compare("\xEF\xBF\xBD", "\xF0\x9F\x8E\xB5"), 0);  // U+FFFD < U+1F3B5
  EXPECT_EQ(utf8::Compare(std::string("a\0b", 3), std::string("a\0b", 3)), 0);
}

TEST(Utf8CompareNoCase, FoldsUnicodeLetters) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"Hello", "hELLO", 0},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0},      // ÉTÉ / été
      {"\xCE\xA3", "\xCF\x83", 0},                        // Σ / σ
      {"abc", "ABD", -1},
      {"ABD", "abc", 1},
      {"A", "[", 1},                                      // letters fold down: a after [
      {"_x", "\xC3\x89", -1},                             // ASCII beside a letter that is not
      {"ab", "AB c", -1},
      {"Z", "\xC3\xA9", -1},                              // z before é
      {"a\xFF", "A\xFF", 0},                              // same invalid byte
      {"a\xFE", "A\xFF", -1},
      {"\xF0\x9F\x8E\xB5", "\xFF", -1},                   // invalid bytes after every code point
      {"", "", 0},
      {"", "a", -1},
  };
  for (const Case& c : cases) {
    const int r = utf8::CompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
}

TEST(Utf8Utf16, ConvertsAndKeepsInvalidBytesThroughTheRoundTrip) {
  EXPECT_EQ(utf8::ToUtf16("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"), (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83C, 0xDFB5}));
  EXPECT_EQ(utf8::FromUtf16(std::u16string{u'A', 0x00E9, 0x20AC, 0xD83C, 0xDFB5}), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");

  const std::string withInvalid = "x\xFF\x80y\xC3\xED\xA0\x80";
  const std::u16string wide = utf8::ToUtf16(withInvalid);
  EXPECT_EQ(wide[1], 0xDCFF);
  EXPECT_EQ(utf8::FromUtf16(wide), withInvalid);

  // Lone surrogates that do not stand for a byte become U+FFFD.
  EXPECT_EQ(utf8::FromUtf16(std::u16string{0xD800, u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(utf8::FromUtf16(std::u16string{0xDC10}), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8::FromUtf16(std::u16string{0xD83C}), "\xEF\xBF\xBD");
}

}  // namespace
