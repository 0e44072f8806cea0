/*
 * Drives SlateImage over the reference catalogue: 450 bytes, read as 150 three-byte words, with
 * one track (0x10) and one playlist (0x20). SetCurrent has to accept an image before queries give
 * results; after a refusal they answer kSlateInvalid, or kSlateNone from FindRecord. Field reads
 * start from a FID, while an iterator is placed by IterStart with a mode and an index and moved by
 * IterNext until that answers kSlateAbsent. The last test repeats the reads on images cut short at
 * word boundaries.
 */
#include "orulib/channels/slatedb/slate_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_fixtures.h"

namespace oru {
namespace {

using testing::ReferenceCatalogueBytes;

class SlateImageTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests never query a refused
  // image.
  void SetUp() override {
    bytes_ = ReferenceCatalogueBytes();
    ASSERT_EQ(image_.SetCurrent(bytes_.data(), static_cast<uint32_t>(bytes_.size())), kSlateOk);
  }
  // Declared before image_ and so destroyed after it: the address given to SetCurrent stays valid
  // for the image's whole life.
  std::vector<uint8_t> bytes_;
  SlateImage image_;
};

TEST_F(SlateImageTest, FindRecordIgnoresLowBits) {
  EXPECT_EQ(image_.FindRecord(0x10), 112u);
  // The low four bits are dropped to pick a table entry: 0x1F / 16 = 1, the same as for 0x10.
  // Positions count words, so 112 is byte 336.
  EXPECT_EQ(image_.FindRecord(0x1F), 112u);
  EXPECT_EQ(image_.FindRecord(0x13), 112u);
  // The table marks a non-track record with kSlateOtherBit; take the bit off before using the
  // answer as a position.
  EXPECT_EQ(image_.FindRecord(0x20), 140u | kSlateOtherBit);
  // The table has entries for 0x00, 0x10 and 0x20. The first is empty, and 0x30 / 16 = 3 is
  // already past the end.
  EXPECT_EQ(image_.FindRecord(0x00), kSlateNone);
  EXPECT_EQ(image_.FindRecord(0x30), kSlateNone);
  EXPECT_EQ(image_.FindRecord(0xFFFFFFF0), kSlateNone);
  SlateValue v;
  EXPECT_EQ(image_.GetField(0x30, 0, &v), kSlateAbsent);
  EXPECT_EQ(image_.GetField(0x40, 0, &v), kSlateAbsent);
  uint32_t size = 0;
  EXPECT_EQ(image_.GetSize(&size), kSlateOk);
  EXPECT_EQ(size, 450u);
}

TEST_F(SlateImageTest, TrackAndPlaylistFields) {
  struct Case {
    int field;
    const char* text;
    uint32_t integer;
  };
  // A null text selects the integer comparison, so the empty text field 7 must be given as "" and
  // not as nullptr.
  const std::vector<Case> cases = {{0, "Hello", 0}, {1, "Best", 0}, {2, "Band", 0},    {3, "Pop", 0},
                                   {4, nullptr, 1999}, {5, nullptr, 300}, {6, nullptr, 3}, {7, "", 0},
                                   {8, nullptr, 3}, {9, nullptr, 0}, {10, nullptr, 180}, {11, nullptr, 128000},
                                   {12, nullptr, 2}, {13, nullptr, 0}, {14, nullptr, 1}};
  for (const auto& c : cases) {
    SlateValue v;
    ASSERT_EQ(image_.GetField(0x10, c.field, &v), kSlateOk) << c.field;
    if (c.text) {
      EXPECT_EQ(v.text, c.text) << c.field;
    } else {
      EXPECT_EQ(v.integer, c.integer) << c.field;
    }
  }
  SlateValue rid;
  ASSERT_EQ(image_.GetField(0x10, 15, &rid), kSlateOk);
  EXPECT_EQ(rid.bytes, (std::array<uint8_t, 16>{}));
  // The field limit depends on the record's kind: 16 for a track, 4 for the playlist below.
  EXPECT_EQ(image_.GetField(0x10, 16, &rid), kSlateOutOfRange);

  SlateValue v;
  ASSERT_EQ(image_.GetField(0x20, 0, &v), kSlateOk);
  EXPECT_EQ(v.text, "Mix");
  ASSERT_EQ(image_.GetField(0x20, 1, &v), kSlateOk);
  EXPECT_EQ(v.integer, 6u);
  ASSERT_EQ(image_.GetField(0x20, 3, &v), kSlateOk);
  EXPECT_EQ(v.integer, 100u);
  EXPECT_EQ(image_.GetField(0x20, 4, &v), kSlateOutOfRange);
}

TEST_F(SlateImageTest, Iteration) {
  SlateIterator it;
  ASSERT_EQ(image_.IterStart(&it, 1, 0), kSlateOk);
  uint32_t fid = 0;
  ASSERT_EQ(image_.IterKey(it, &fid), kSlateOk);
  EXPECT_EQ(fid, 0x10u);
  SlateValue v;
  ASSERT_EQ(image_.IterValue(it, &v), kSlateOk);
  EXPECT_EQ(v.text, "Hello");
  EXPECT_EQ(image_.IterNext(&it), kSlateAbsent);

  // Mode 2 walks group nodes beginning with the head, whose text comes before the "M" that groups
  // "Mix".
  ASSERT_EQ(image_.IterStart(&it, 2, 6), kSlateOk);
  ASSERT_EQ(image_.IterValue(it, &v), kSlateOk);
  EXPECT_EQ(v.text, "playlist");
  ASSERT_EQ(image_.IterNext(&it), kSlateOk);
  ASSERT_EQ(image_.IterValue(it, &v), kSlateOk);
  EXPECT_EQ(v.text, "M");
  EXPECT_EQ(image_.IterNext(&it), kSlateAbsent);

  ASSERT_EQ(image_.IterStart(&it, 0, 4), kSlateOk);
  ASSERT_EQ(image_.IterValue(it, &v), kSlateOk);
  EXPECT_EQ(v.integer, 1999u);
  EXPECT_EQ(image_.IterKey(it, &fid), kSlateWrongMode);

  EXPECT_EQ(image_.IterStart(&it, 0, 7), kSlateAbsent);  // no other files
  EXPECT_EQ(image_.IterStart(&it, 2, 7), kSlateOk);     // but a head node
  EXPECT_EQ(image_.IterStart(&it, 3, 0), kSlateOutOfRange);
  EXPECT_EQ(image_.IterStart(&it, -1, 0), kSlateOutOfRange);
  EXPECT_EQ(image_.IterStart(&it, 0, 8), kSlateOutOfRange);
}

TEST(SlateImageRefusalTest, WrongMagicVersionOrNoImage) {
  for (int damage : {0, 1, 2}) {
    std::vector<uint8_t> bytes = ReferenceCatalogueBytes();
    if (damage == 0) bytes[0] ^= 1;   // magic
    if (damage == 1) bytes[3] = 2;    // version
    SlateImage image;
    const uint32_t size = damage == 2 ? 3 * 19 : static_cast<uint32_t>(bytes.size());  // shorter than a header
    EXPECT_EQ(image.SetCurrent(bytes.data(), size), kSlateInvalid);
    SlateIterator it;
    SlateValue v;
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(image.GetCurrent(&p), kSlateInvalid);
    EXPECT_EQ(image.GetSize(&n), kSlateInvalid);
    EXPECT_EQ(image.GetField(0x10, 0, &v), kSlateInvalid);
    EXPECT_EQ(image.IterStart(&it, 0, 0), kSlateInvalid);
    EXPECT_EQ(image.FindRecord(0x10), kSlateNone);
  }
  SlateImage none;
  EXPECT_EQ(none.SetCurrent(nullptr, 0), kSlateInvalid);
  const uint8_t* p = nullptr;
  EXPECT_EQ(none.GetCurrent(&p), kSlateInvalid);
}

// Reads through a damaged chain stay inside the image (run under ASan).
TEST(SlateImageRefusalTest, ReadsStayInsideADamagedImage) {
  std::vector<uint8_t> full = ReferenceCatalogueBytes();
  for (size_t cut = 60; cut <= full.size(); cut += 3) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
    SlateImage image;
    // Acceptance needs no more than the 20-word header (60 bytes), so references may point past
    // the cut and each read has to check its own bounds.
    ASSERT_EQ(image.SetCurrent(bytes.data(), static_cast<uint32_t>(bytes.size())), kSlateOk);
    for (int field = 0; field < 16; ++field) {
      SlateValue v;
      image.GetField(0x10, field, &v);
      image.GetField(0x20, field, &v);
    }
    for (int index = 0; index < 8; ++index) {
      for (int mode = 0; mode < 3; ++mode) {
        SlateIterator it;
        int steps = 0;
        // The step cap keeps the loop finite should a chain ever lead back into itself.
        for (int r = image.IterStart(&it, mode, index); r == kSlateOk && steps < 100;
             r = image.IterNext(&it), ++steps) {
          SlateValue v;
          uint32_t fid;
          image.IterValue(it, &v);
          image.IterKey(it, &fid);
        }
      }
    }
  }
}

}  // namespace
}  // namespace oru
