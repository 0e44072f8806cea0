/*
 * Checks the serialised image of a single record and the value conversions around it. A
 * CacheRecord starts either blank or from image bytes; setters change its values, Serialise lays
 * them out as an image, and parsing reads them back. The damaged images show that parsing keeps
 * the fields before the fault and leaves the later ones at zero. The last tests follow values
 * through Update and Save, where narrowing to the stored width and records without an image become
 * visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "testsupport/oru/image_builder.h"

namespace oru {
namespace {

using testing::ImageBuilder;

// The 8 and 3 are the schema number and version the database is made with; the load is lenient, so
// a differing version would not fail.
RefPtr<MemoryDB> Load(const ImageBuilder& b) {
  auto db = MakeRef<MemoryDB>(8, 3);
  auto stream = b.Build().Stream();
  EXPECT_EQ(db->Load(stream.get(), false), 0);
  return db;
}

// Fields (uint8, int32, text, binary, int16), the layout of the record-image example.
ImageBuilder ExampleSchema() {
  ImageBuilder b;
  b.Field("u8", kDbUInt8).Field("i32", kDbInt32).Field("text", kDbText).Field("blob", kDbBinary).Field("i16", kDbInt16);
  return b;
}

TEST(RecordImage, TheDocumentedExampleMatchesByteForByte) {
  auto db = Load(ExampleSchema());
  // No bytes and length 0 make a blank record whose values come from the setters alone.
  auto record = MakeRef<CacheRecord>(db.get(), 0, nullptr, 0);
  ASSERT_EQ(record->SetInt(0, 0x7F), 0);
  ASSERT_EQ(record->SetInt(1, 0x01020304), 0);
  ASSERT_EQ(record->SetString(2, "hi"), 0);
  ASSERT_EQ(record->SetBinary(3, "xyz", 3), 0);
  ASSERT_EQ(record->SetInt(4, -2), 0);
  ASSERT_EQ(record->Serialise(), 0);
  // Padding depends on the type. The int32 and the block length start at multiples of 4, here 4
  // and 12, but the int16 follows the block directly at the odd offset 19. Code that reads it must
  // not assume alignment.
  const std::vector<uint8_t> expected = {0x7F, 0, 0, 0,                      // uint8, 3 pad bytes
                                         0x04, 0x03, 0x02, 0x01,             // int32
                                         'h', 'i', 0,                        // text ends at offset 11
                                         0,                                  // 1 pad byte
                                         3, 0, 0, 0, 'x', 'y', 'z',          // binary
                                         0xFE, 0xFF};                        // int16 -2
  ASSERT_EQ(record->ImageLength(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(record->Image(), record->Image() + 21), expected);
  // The test helper's independent layout agrees.
  EXPECT_EQ(testing::RecordImage({3, 0, 1, 2, 4}, {0x7F, 0x01020304, "hi", "xyz", -2}), expected);
  // Values still read the same from the image they now point into.
  EXPECT_EQ(record->GetString(2), "hi");
  uint32_t length = 0;
  const uint8_t* block = record->GetBinary(3, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), length), "xyz");
  EXPECT_EQ(record->GetInt(4), -2);
}

// The extra byte gives even an empty image a real allocation, and the size check keeps memcpy away
// from the null pointer an empty vector may return. The real length travels separately, so the
// spare byte is not part of the image.
std::unique_ptr<uint8_t[]> Copy(const std::vector<uint8_t>& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// Fields are read in order, so a fault in the block must cost only the block and the int16 behind
// it. The limit is inclusive: a block of 120000 bytes parses, one of 120001 does not.
TEST(RecordImage, ParseStopsAtABadBlockLengthOrTheImageEndKeepingEarlierFields) {
  auto db = Load(ExampleSchema());
  struct Case {
    const char* name;
    int32_t block_length;
    size_t cut;  // bytes cut from the end of the image
    OruResult parse;
    // The expected last field: -2 if parsing got that far, otherwise 0.
    int32_t i16;
    bool text_kept;
  };
  const std::vector<Case> cases = {
      {"block at the limit", 120000, 0, 0, -2, true},
      {"block one past the limit", 120001, 0, ORU_E_BAD_FORMAT, 0, true},
      {"negative block length", -1, 0, ORU_E_BAD_FORMAT, 0, true},
      {"image ends inside the int16", 3, 1, ORU_E_BAD_FORMAT, 0, true},
      {"image ends inside the block", 3, 3, ORU_E_BAD_FORMAT, 0, true},
  };
  for (const Case& c : cases) {
    const std::string block(c.block_length > 0 ? static_cast<size_t>(c.block_length) : 0, 'b');
    std::vector<uint8_t> image = testing::RecordImage({3, 0, 1, 2, 4}, {9, 77, "hi", block, -2});
    // A negative length cannot be built from a real block, so an image with an empty block is
    // patched. The text ends at offset 11 and one pad byte follows, which puts the block length at
    // 12; four 0xFF bytes there read as -1.
    if (c.block_length < 0) {
      image = testing::RecordImage({3, 0, 1, 2, 4}, {9, 77, "hi", "", -2});
      std::memset(image.data() + 12, 0xFF, 4);
    }
    // The full image is 21 bytes when the block has 3. Cutting 1 leaves half of the int16, and
    // cutting 3 leaves two of the three block bytes.
    image.resize(image.size() - c.cut);
    auto record = MakeRef<CacheRecord>(db.get(), 0, Copy(image), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(record->Parse(), c.parse) << c.name;
    EXPECT_EQ(record->GetInt(0), 9) << c.name;
    EXPECT_EQ(record->GetInt(1), 77) << c.name;
    EXPECT_EQ(record->GetString(2), "hi") << c.name;
    EXPECT_EQ(record->GetInt(4), c.i16) << c.name;
  }
  // A length-0 image (a never-committed record) loads with zero values; a text without its NUL is none.
  auto empty = MakeRef<CacheRecord>(db.get(), 0, Copy({}), 0);
  EXPECT_EQ(empty->GetString(2), "");
  EXPECT_EQ(empty->GetInt(1), 0);
  // The length of 10 ends right after "hi", so no NUL lies within the image. The integer before it
  // is still read.
  auto unterminated = MakeRef<CacheRecord>(db.get(), 0, Copy({1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}), 10);
  EXPECT_EQ(unterminated->GetInt(1), 2);
  EXPECT_EQ(unterminated->GetString(2), "");
}

TEST(CacheRecordValues, ConversionsBetweenFieldTypes) {
  ImageBuilder b = ExampleSchema();
  b.Field("more", kDbText);
  auto db = Load(b);
  auto record = MakeRef<CacheRecord>(db.get(), 0, nullptr, 0);
  EXPECT_EQ(record->SetInt(5, -17), 0);  // text field gets the decimal text
  EXPECT_EQ(record->GetString(5), "-17");
  // A record does not parse its text as a number and gives 0, whereas a recordset reading a text
  // from the pool does parse it.
  EXPECT_EQ(record->GetInt(5), 0);
  EXPECT_EQ(record->SetString(1, "0x10"), 0);  // integer field parses hex
  EXPECT_EQ(record->GetInt(1), 16);
  EXPECT_EQ(record->SetString(1, "42"), 0);
  EXPECT_EQ(record->GetString(1), "42");
  EXPECT_EQ(record->SetString(3, std::string("a\0b", 3)), 0);  // binary keeps every byte
  EXPECT_EQ(record->GetBinaryLength(3), 3u);
  EXPECT_EQ(record->SetBinary(2, "x", 1), ORU_E_FIELD_TYPE);
  // The schema has six fields, so both 9 and -1 are outside it and are reported as not found.
  EXPECT_EQ(record->SetInt(9, 1), ORU_E_NOT_FOUND);
  EXPECT_EQ(record->SetInt(-1, 1), ORU_E_NOT_FOUND);
  // On a field that is not binary the length is left untouched. The recordset's GetBinary behaves
  // differently and sets it to 0.
  uint32_t length = 1234;
  EXPECT_EQ(record->GetBinary(1, &length), nullptr);
  EXPECT_EQ(length, 1234u);
  // A type-0 value 0 reads "0" from a record (the pool reader gives "" for it).
  EXPECT_EQ(record->SetInt(1, 0), 0);
  EXPECT_EQ(record->GetString(1), "0");
}

TEST(CacheRecordValues, Uint8ValuesNarrowOnlyWhenStored) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText).Field("rating", kDbUInt8);
  b.Row({1, "a", 5});
  auto db = Load(b);
  RefPtr<Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(&rs), 0);
  // 300 does not fit 8 bits and becomes 300 - 256 = 44, but only once it is written to the pool or
  // to an image. Until then the record object returns the full 300.
  ASSERT_EQ(rs->SetInt("rating", 300), 0);
  EXPECT_EQ(rs->GetInt("rating"), 300);  // from the record object
  ASSERT_EQ(rs->Update(), 0);            // written in place
  // A change to the rating alone goes straight into the pool, and the temporary copy is gone after
  // Update.
  EXPECT_TRUE(db->CacheRecords().empty());
  EXPECT_EQ(rs->GetInt("rating"), 44);  // from the pool
  // Through a record image: a new record parsed back from its image.
  auto record = MakeRef<CacheRecord>(db.get(), 5, nullptr, 0);
  record->SetInt(2, 300);
  // Serialising is the step that narrows; the parsed copy below can only see the one stored byte.
  record->Serialise();
  const std::vector<uint8_t> image(record->Image(), record->Image() + record->ImageLength());
  auto parsed = MakeRef<CacheRecord>(db.get(), 5, Copy(image), static_cast<uint32_t>(image.size()));
  EXPECT_EQ(parsed->GetInt(2), 44);
}

TEST(CacheRecordValues, NeverCommittedCacheRecordsSaveWithImageLengthZeroAndLoadAsZeros) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText);
  b.Row({1, "a"});
  auto db = Load(b);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  ASSERT_EQ(rs->AddNew(), 0);
  // Without Update no image is made, so the save writes the record with length 0 and the 77 is
  // lost. After loading, the record still exists, but its fid is 0.
  ASSERT_EQ(rs->SetInt("fid", 77), 0);  // never updated
  BufferStream out;
  ASSERT_EQ(db->Save(&out), 0);
  auto again = MakeRef<MemoryDB>(8, 3);
  out.Seek(0);
  ASSERT_EQ(again->Load(&out, false), 0);
  ASSERT_EQ(again->CacheRecords().size(), 1u);
  const CacheRecord& record = *again->CacheRecords().begin()->second;
  EXPECT_EQ(record.ImageLength(), 0u);
  EXPECT_EQ(record.GetInt(0), 0);
  EXPECT_EQ(record.GetString(1), "");
}

}  // namespace
}  // namespace oru
