/*
 * Checks the binary layout and value rules of KernelId, an id made of four 32-bit words and a
 * name. Its bytes must be predictable, so unused name bytes and padding are zero after
 * construction and after every change of name. Equality takes in all the words and the exact name,
 * while the hash uses the first word alone and the number the first two.
 */
#include "core/device/kernel_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(const KernelId& id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }

TEST(KernelId, ConstructedEmptyAndGoldenBytes) {
  // The size is 16 bytes of words, 257 of name and 3 of padding.
  EXPECT_EQ(Bytes(KernelId()), std::string(276, '\0'));
  EXPECT_TRUE(KernelId().IsEmpty());

  const KernelId first(0x01020304);
  std::string expected(276, '\0');
  expected[0] = 0x04, expected[1] = 0x03, expected[2] = 0x02, expected[3] = 0x01;  // little-endian
  EXPECT_EQ(Bytes(first), expected);

  const KernelId full(1, -1, 0x7F, 2, "Song");
  expected = std::string(276, '\0');
  const unsigned char words[16] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(expected.data(), words, 16);
  std::memcpy(expected.data() + 16, "Song", 4);
  EXPECT_EQ(Bytes(full), expected);
}

TEST(KernelId, EqualityComparesWordsAndNameCaseSensitively) {
  EXPECT_EQ(KernelId(1, 2, 3, 4, "Name"), KernelId(1, 2, 3, 4, "Name"));
  EXPECT_NE(KernelId(1, 2, 3, 4, "Name"), KernelId(1, 2, 3, 4, "name"));
  EXPECT_NE(KernelId(1, 2, 3, 4, "\xC3\x89t\xC3\xA9"), KernelId(1, 2, 3, 4, "\xC3\xA9t\xC3\xA9"));
  for (int word = 0; word < 4; ++word) {
    KernelId changed(1, 2, 3, 4, "Name");
    // Flips a single bit in the second byte of one word, so a comparison that looked only at low
    // bytes would miss it.
    changed.Id[word] ^= 0x100;
    EXPECT_NE(changed, KernelId(1, 2, 3, 4, "Name")) << word;
  }
  EXPECT_EQ(KernelId(5), KernelId(5, 0, 0, 0, ""));
}

TEST(KernelId, ShortNameOverLongLeavesOnlyZerosBehindTheTerminator) {
  KernelId target(7, 0, 0, 0, std::string(256, 'L'));
  const KernelId source(8, 0, 0, 0, "ab");
  target = source;
  EXPECT_EQ(Bytes(target), Bytes(source));
  // The two letters leave 255 of the 257 name bytes, and none may still hold an L from the longer
  // name.
  EXPECT_EQ(std::string(target.Name + 2, 255), std::string(255, '\0'));

  target.SetName(std::string(200, 'M'));
  target.SetName("c");
  EXPECT_EQ(std::string(target.Name + 1, 256), std::string(256, '\0'));
  EXPECT_EQ(target.NameView(), "c");
}

TEST(KernelId, LongNameIsCutAtACharacterBoundary) {
  KernelId id;
  id.SetName(std::string(300, 'n'));
  EXPECT_EQ(id.NameView(), std::string(256, 'n'));
  EXPECT_EQ(id.Name[256], 0);

  // 255 ASCII bytes then a two-byte character: it would end at byte 257, so it is left out.
  id.SetName(std::string(255, 'a') + "\xC3\xA9" + "z");
  EXPECT_EQ(id.NameView(), std::string(255, 'a'));
  EXPECT_EQ(id.Name[255], 0);
}

TEST(KernelId, HashAndNumber) {
  EXPECT_EQ(KernelId(-1).Hash(), 0xFFFFFFFFu);
  EXPECT_EQ(KernelId(42, 99, 0, 0, "x").Hash(), 42u);
  // The second word forms the upper half and the first the lower half, so words 1 and 2 give 2 *
  // 2^32 + 1.
  EXPECT_EQ(KernelId(1, 2, 0, 0).Number(), 0x0000000200000001ull);
  // Both halves are taken as unsigned: two words of -1 give 2^64 - 1, not a negative number.
  EXPECT_EQ(KernelId(-1, -1, 0, 0).NumberText(), "18446744073709551615");
  EXPECT_EQ(KernelId(5, 0, 7, 7).NumberText(), "5");
}

TEST(KernelId, UnterminatedNameFromOutsideIsReadWithinTheField) {
  KernelId id;
  std::memset(id.Name, 'q', sizeof id.Name);  // as if another process wrote garbage
  std::memset(id.Padding, 'p', sizeof id.Padding);
  // Without a terminator the view covers all 257 bytes of the field and must stop before the
  // padding.
  EXPECT_EQ(id.NameView().size(), 257u);
  KernelId same = id;
  EXPECT_EQ(same, id);
}

}  // namespace
