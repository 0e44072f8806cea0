/*
 * Checks the base text helpers against literal inputs and results: decoding, truncation and
 * conversion of UTF-8, file name shortening, number parsing, bounded formatting and semicolon
 * lists. Bytes outside ASCII, broken sequences included, are mostly spelled as number lists
 * through one small helper, so the expected bytes do not depend on the encoding of the source. The
 * tests share no state and can run in any order.
 */
#include "orulib/base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oru {
namespace {

// Takes ints because values above 0x7F would be a narrowing error in a braced list of signed
// chars. Character literals convert too, so 'C' and 0xC3 can stand in one list.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(DecodeUTF8CharTest, Table) {
  struct Case {
    std::string text;
    int32_t value;
    int advance;
  };
  // Well-formed and over-long sequences are consumed whole, but a broken one moves the cursor by a
  // single byte, so the next byte is decoded afresh. For E2 82 AC the value is 2<<12 | 2<<6 | 0x2C
  // = 0x20AC.
  const std::vector<Case> cases = {
      {"A", 0x41, 1},
      {"", 0, 0},
      {Bytes({0xC3, 0xA9}), 0xE9, 2},
      {Bytes({0xE2, 0x82, 0xAC}), 0x20AC, 3},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 0x200000, 5},
      {Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), 0x4000000, 6},
      {Bytes({0xC0, 0x80}), -1, 2},                    // over-long zero
      {Bytes({0xE0, 0x80, 0xAF}), -1, 3},              // over-long "/"
      {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), -1, 4},        // over-long U+FFFF
      {Bytes({0x80, 0x41}), -1, 1},                    // continuation byte in lead position
      {Bytes({0xFF}), -1, 1},                          // unknown lead byte
      {Bytes({0xC3, 0x41}), -1, 1},                    // broken sequence
      {Bytes({0xE2, 0x82}), -1, 1},                    // cut by the terminating zero
  };
  for (const auto& c : cases) {
    // The decoder moves this pointer itself, so its distance from the start is the number of bytes
    // consumed. It stays put on the terminating zero.
    const char* cursor = c.text.c_str();
    EXPECT_EQ(DecodeUTF8Char(&cursor), c.value) << testing::PrintToString(c.text);
    EXPECT_EQ(cursor - c.text.c_str(), c.advance) << testing::PrintToString(c.text);
  }
}

TEST(UTF8TruncationTest, CutsOnCharacterBoundaries) {
  const std::string cafe = Bytes({0x61, 0xC3, 0xA9});
  // Two bytes would end between C3 and A9, so only the "a" counts.
  EXPECT_EQ(UTF8SafeLength(cafe, 2), 1u);
  EXPECT_EQ(UTF8SafeLength(cafe, 3), 3u);
  EXPECT_EQ(UTF8SafeLength(cafe, 10), 3u);
  EXPECT_EQ(UTF8SafeLength(cafe, 0), 0u);

  // The filler shows that the terminator was written by the call. The size includes it, which
  // leaves 2 bytes for a 3-byte text.
  char buffer[3] = {'x', 'x', 'x'};
  CopyTruncatedUTF8(buffer, cafe.c_str(), sizeof buffer);
  EXPECT_STREQ(buffer, "a");
  char big[8];
  CopyTruncatedUTF8(big, cafe.c_str(), sizeof big);
  EXPECT_EQ(std::string(big), cafe);

  std::string out;
  // The two limits count differently: 3 here includes a terminator, while 2 below is plain text
  // bytes and may split a character.
  AssignTruncatedUTF8(out, cafe.c_str(), 3);
  EXPECT_EQ(out, "a");
  AssignBounded(out, cafe.c_str(), 2);
  EXPECT_EQ(out, Bytes({0x61, 0xC3}));
}

TEST(UTF16Test, SurrogatesAndReplacement) {
  // 0x1F600 - 0x10000 = 0xF600; its top ten bits, 0x3D, give D83D and its low ten, 0x200, give
  // DE00.
  EXPECT_EQ(UTF16FromUTF8(Bytes({0xF0, 0x9F, 0x98, 0x80})), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(UTF16FromUTF8("ab"), u"ab");
  EXPECT_EQ(UTF16FromUTF8(Bytes({0x61, 0xC0, 0x80, 0x62})), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(UTF16FromUTF8(Bytes({0xF4, 0x90, 0x80, 0x80})), (std::u16string{0xFFFD}));  // 0x110000

  EXPECT_EQ(UTF8FromUTF16({0xD83D, 0xDE00}), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(UTF8FromUTF16({0xFEFF, u'h', u'i'}), "hi");
  EXPECT_EQ(UTF8FromUTF16({0xFFFE, 0x6800, 0xE900}), Bytes({0x68, 0xC3, 0xA9}));  // byte-swapped
  EXPECT_EQ(UTF8FromUTF16({0xD800, u'a'}), Bytes({0xED, 0xA0, 0x80, 0x61}));     // unpaired, as it is
  EXPECT_EQ(UTF8FromUTF16({0x20AC}), Bytes({0xE2, 0x82, 0xAC}));
}

TEST(LatinTest, ConversionsAndSubstitute) {
  EXPECT_EQ(LatinFromUTF8(Bytes({'C', 'a', 'f', 0xC3, 0xA9})), Bytes({'C', 'a', 'f', 0xE9}));
  // One substitute stands for the whole character, not one for each of its three bytes.
  EXPECT_EQ(LatinFromUTF8(Bytes({0xE2, 0x82, 0xAC})), Bytes({0xBF}));
  EXPECT_EQ(LatinFromUTF8(Bytes({0xFF, 'x'})), Bytes({0xBF, 'x'}));
  EXPECT_EQ(UTF8FromLatin(Bytes({'a', 0xE9, 0xFF})), Bytes({'a', 0xC3, 0xA9, 0xC3, 0xBF}));
}

TEST(ClassifyUTF8Test, Classes) {
  EXPECT_EQ(ClassifyUTF8("plain"), 0);
  EXPECT_EQ(ClassifyUTF8(Bytes({'a', 0xC3, 0xA9})), 1);
  // The longest sequence decides here: a three-byte one gives 2 even beside a two-byte one.
  EXPECT_EQ(ClassifyUTF8(Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})), 2);
  EXPECT_EQ(ClassifyUTF8(Bytes({'a', 0xC3})), 3);
}

TEST(AnsiTest, IsUTF8WithReplacement) {
  EXPECT_EQ(AnsiFromWide({u'a', 0xE9}), Bytes({'a', 0xC3, 0xA9}));
  // A lone surrogate becomes U+FFFD here, whereas UTF8FromUTF16 encodes it as it is.
  EXPECT_EQ(AnsiFromWide({0xDC00}), Bytes({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(AnsiFromUTF8(Bytes({0xF0, 0x9F, 0x98, 0x80})), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(AnsiFromUTF8(Bytes({0xC0, 0x80})), Bytes({0xEF, 0xBF, 0xBD}));
}

TEST(FileNameTest, ShortenKeepingExtension) {
  char buffer[10];
  // Ten bytes hold 9 characters and the terminator; ".mp3" takes 4, which leaves 5 for the stem.
  ShortenKeepingExtension(buffer, "averylongname.mp3", sizeof buffer);
  EXPECT_STREQ(buffer, "avery.mp3");
  ShortenKeepingExtension(buffer, "short.mp3", sizeof buffer);
  EXPECT_STREQ(buffer, "short.mp3");
  ShortenKeepingExtension(buffer, "averylongnamewithoutdot", sizeof buffer);
  EXPECT_STREQ(buffer, "averylong");
  char tiny[4];
  // The extension alone would overflow, so one stem character is kept and the extension is cut
  // instead.
  ShortenKeepingExtension(tiny, "name.longext", sizeof tiny);
  EXPECT_STREQ(tiny, "n.l");

  // "é" (2 bytes) must not be cut in the UTF-8 twin.
  const std::string name = Bytes({'a', 'b', 'c', 0xC3, 0xA9, 'x', 'y', 'z', '.', 'm', 'p', '3'});
  char eight[8];
  ShortenKeepingExtensionUTF8(eight, name.c_str(), sizeof eight);
  EXPECT_EQ(std::string(eight), "abc.mp3");
  // Of 8 usable bytes 4 go to ".mp3"; the other 4 would split "é", so the stem ends at "abc" and a
  // byte stays unused.
  char nine[9];
  ShortenKeepingExtensionUTF8(nine, name.c_str(), sizeof nine);
  EXPECT_EQ(std::string(nine), "abc.mp3");
  char ten[10];
  ShortenKeepingExtensionUTF8(ten, name.c_str(), sizeof ten);
  EXPECT_EQ(std::string(ten), Bytes({'a', 'b', 'c', 0xC3, 0xA9, '.', 'm', 'p', '3'}));
}

TEST(FileNameTest, FileExtension) {
  EXPECT_EQ(FileExtension("song.mp3"), "mp3");
  EXPECT_EQ(FileExtension("a.tar.gz"), "gz");
  EXPECT_EQ(FileExtension("noext"), "");
  // A dot before the last path separator, of either kind, belongs to a directory.
  EXPECT_EQ(FileExtension("dir.d/file"), "");
  EXPECT_EQ(FileExtension("dir.d\\file"), "");
  EXPECT_EQ(FileExtension("trailing."), "");
}

TEST(NumberTest, ThirtyTwoBitUnsignedLongRules) {
  EXPECT_EQ(ParseUInt("123"), 123u);
  EXPECT_EQ(ParseUInt("0x1F"), 31u);
  EXPECT_EQ(ParseUInt("0X1F"), 0u);  // only a lower-case prefix selects hexadecimal
  EXPECT_EQ(ParseUInt("4294967295"), 4294967295u);
  EXPECT_EQ(ParseUInt("4294967296"), 4294967295u);
  EXPECT_EQ(ParseUInt("99999999999999999999999"), 4294967295u);
  // The negative value wraps modulo 2^32, while the too large ones above saturate; both end at the
  // same number.
  EXPECT_EQ(ParseUInt("-1"), 4294967295u);
  EXPECT_EQ(ParseUInt("  42z"), 42u);
  EXPECT_EQ(ParseUInt("z"), 0u);
  const char* text = "- 5";
  const char* end = nullptr;
  EXPECT_EQ(StrToUL32(text, &end, 10), 0u);
  // With no digits found, the end pointer returns to the start, before the sign already read.
  EXPECT_EQ(end, text);
  EXPECT_EQ(StrToL32("4294967295", nullptr, 10), 2147483647);
  EXPECT_EQ(StrToL32("-4294967295", nullptr, 10), INT32_MIN);
  EXPECT_EQ(StrToL32("0x10", nullptr, 16), 16);
}

TEST(FormatTest, StringPrintf) {
  EXPECT_EQ(StringPrintf("%s-%d", "a", 7), "a-7");
  const std::string exact(127, 'x');
  EXPECT_EQ(StringPrintf("%s", exact.c_str()), exact);
  const std::string longer(5000, 'y');
  EXPECT_EQ(StringPrintf("%s", longer.c_str()), longer);
  const std::string huge(70000, 'z');
  // The limit is 65536 characters, so the "!" is lost along with the tail.
  const std::string cut = StringPrintf("%s!", huge.c_str());
  EXPECT_EQ(cut.size(), 65536u);
  EXPECT_EQ(cut, std::string(65536, 'z'));
  // A leading 8, then each argument as two digits: 01, 02, 30, 04.
  EXPECT_EQ(FormatRnsPrefix(1, 2, 30, 4), "801023004");
}

TEST(SemicolonListTest, Operations) {
  std::string list;
  SemicolonListAdd(list, "mp3");
  EXPECT_EQ(list, ";mp3;");
  SemicolonListAdd(list, "mp3");
  EXPECT_EQ(list, ";mp3;");
  list = ";mp3;wma;";
  SemicolonListRemove(list, "mp3");
  EXPECT_EQ(list, ";wma;");
  SemicolonListRemove(list, "absent");
  EXPECT_EQ(list, ";wma;");

  struct Case {
    const char* in;
    const char* normal;
  };
  // An empty list is a single ";", and a delimiter already present is not doubled.
  for (const Case& c : {Case{"", ";"}, Case{"a", ";a;"}, Case{";a", ";a;"}, Case{"a;", ";a;"}, Case{";", ";"}}) {
    std::string l = c.in;
    SemicolonListNormalize(l);
    EXPECT_EQ(l, c.normal) << c.in;
  }
  EXPECT_FALSE(SemicolonListContains("", "a"));
  EXPECT_TRUE(SemicolonListContains(";utf8;format;", "format"));
  EXPECT_FALSE(SemicolonListContains(";utf8;format;", "form"));
}

}  // namespace
}  // namespace oru
