/*
 * Checks the fixed-size text fields FixedText and FixedPath at byte level, since they are compared
 * and copied as raw memory. Assign is the way in: it cuts at the capacity without splitting a
 * UTF-8 character and clears the rest of the field. View, Compare and CompareNoCase are the way
 * out, and they must stay inside the field even when its bytes hold no terminator.
 */
#include "core/device/fixed_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

template <class T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Gives the little-endian bytes of a capacity below 32768: 256 becomes 00 01 00 00 and 260 becomes
// 04 01 00 00.
std::string CapacityBytes(int32_t capacity) {
  std::string b(4, '\0');
  b[0] = static_cast<char>(capacity & 0xFF);
  b[1] = static_cast<char>(capacity >> 8);
  return b;
}

TEST(FixedText, ConstructedEmptyWithItsCapacity) {
  // The 258 text bytes are followed by 2 bytes of padding, which must be zero too, so that the
  // capacity starts at offset 260.
  EXPECT_EQ(Bytes(FixedText()), std::string(260, '\0') + CapacityBytes(256));
  EXPECT_EQ(Bytes(FixedPath()), std::string(264, '\0') + CapacityBytes(260));
  EXPECT_STREQ(FixedText().c_str(), "");
}

TEST(FixedText, AssignCutsAtCapacityAndStaysTerminated) {
  FixedText text;
  text.Assign(std::string(300, 'x'));
  EXPECT_EQ(std::strlen(text.c_str()), 256u);
  EXPECT_EQ(text.View(), std::string(256, 'x'));
  EXPECT_EQ(text.Text[256], 0);
  EXPECT_EQ(text.Text[257], 0);
  EXPECT_EQ(text.Capacity, 256);

  FixedPath path;
  path.Assign(std::string(300, 'y'));
  EXPECT_EQ(path.View(), std::string(260, 'y'));
  EXPECT_EQ(path.Text[260], 0);
  EXPECT_EQ(path.Text[261], 0);

  // Exactly the capacity fits whole.
  EXPECT_TRUE(FixedText::Fits(std::string(256, 'a')));
  EXPECT_FALSE(FixedText::Fits(std::string(257, 'a')));
  text.Assign(std::string(256, 'a'));
  EXPECT_EQ(text.View(), std::string(256, 'a'));
}

TEST(FixedText, AssignNeverSplitsAMultibyteCharacter) {
  struct Case {
    std::string source;
    std::string kept;
  };
  const std::string a254(254, 'a');
  // In the last row the literal is split after FF because a hex escape would otherwise take the
  // following c as another digit.
  const Case cases[] = {
      {a254 + "\xC3\xA9", a254 + "\xC3\xA9"},                        // ends exactly at 256
      {a254 + "b" + "\xC3\xA9", a254 + "b"},                         // é would take bytes 255 and 256
      {a254 + "\xE2\x82\xAC", a254},                                 // € would end at 257
      {a254 + "\xF0\x9F\x8E\xB5", a254},
      {a254 + "b\xFF" "c", a254 + "b\xFF"},                          // an invalid byte is a character
  };
  for (const Case& c : cases) {
    FixedText text;
    text.Assign(c.source);
    EXPECT_EQ(text.View(), c.kept);
    EXPECT_EQ(Bytes(text).substr(c.kept.size(), 258 - c.kept.size()), std::string(258 - c.kept.size(), '\0'));
  }
}

TEST(FixedText, ReassignZeroPadsAndCopiesAreByteExact) {
  FixedText a, b;
  a.Assign(std::string(200, 'z'));
  a.Assign("short");
  b.Assign("short");
  // Fails if the second Assign leaves any of the 200 old letters behind the new terminator.
  EXPECT_EQ(Bytes(a), Bytes(b));
  FixedText c;
  c = a;
  EXPECT_EQ(Bytes(c), Bytes(a));
}

TEST(FixedText, CompareAndCompareNoCase) {
  FixedText text;
  text.Assign("\xC3\x89t\xC3\xA9 Song");
  EXPECT_EQ(text.Compare("\xC3\x89t\xC3\xA9 Song"), 0);
  EXPECT_NE(text.Compare("\xC3\xA9t\xC3\xA9 song"), 0);
  EXPECT_EQ(text.CompareNoCase("\xC3\xA9T\xC3\x89 SONG"), 0);
  // Once case is ignored the first difference is s against t, so the stored text sorts first.
  EXPECT_LT(text.CompareNoCase("\xC3\xA9t\xC3\xA9 t"), 0);
  EXPECT_GT(text.Compare(""), 0);
}

TEST(FixedText, BytesFromOutsideAreReadWithinTheField) {
  FixedText text;
  std::memset(text.Text, 'w', sizeof text.Text);
  // With no terminator the view ends at the field's 258 bytes, two more than Assign would ever
  // store.
  EXPECT_EQ(text.View().size(), 258u);
  EXPECT_EQ(text.Compare(std::string(258, 'w')), 0);
}

}  // namespace
