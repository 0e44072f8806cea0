/*
 * Builds database images in memory, some of them deliberately broken, and checks what a load makes
 * of them and what a save writes back. An ImageBuilder describes the fields, rows, deletion bits
 * and cached records, and Build turns that into an Image whose named offsets let a test patch a
 * single value. LoadInto then feeds the bytes to a database from NewDb, and ExpectEmpty states
 * what a refused load has to leave behind. Round trips compare images with the stamps taken out,
 * since two saves may stamp differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "testsupport/oru/image_builder.h"

namespace oru {
namespace {

using testing::Image;
using testing::ImageBuilder;
using testing::PlayerSchema;

// The arguments are the schema number 8 and the schema version 3. An image with number 9 is
// refused below, while one with version 4 is refused only by a strict load.
RefPtr<MemoryDB> NewDb() { return MakeRef<MemoryDB>(8, 3); }

// The stream is local and goes away on return, so the checks that follow read what the database
// itself holds.
OruResult LoadInto(MemoryDB& db, const Image& image, bool strict = false) {
  auto stream = image.Stream();
  return db.Load(stream.get(), strict);
}

// Checks fields, records, numbering, cache and bitmap together, so a load that fails halfway
// cannot pass while keeping part of what it had read.
void ExpectEmpty(const MemoryDB& db) {
  EXPECT_EQ(db.FieldCount(), 0);
  EXPECT_EQ(db.PoolCount(), 0u);
  EXPECT_EQ(db.PeekNextRecordNumber(), 0u);
  EXPECT_TRUE(db.CacheRecords().empty());
  EXPECT_FALSE(db.HasBitmap());
  EXPECT_EQ(db.DataSize(), 0u);
}

// Pool records are numbered from 0 in row order. Record 1 is marked deleted but has a cached copy,
// which makes it a changed record, and cached record 3 lies past the pool, which makes it a new
// one. The next free number is therefore 4. The expected sizes, indexes and patch offsets in the
// tests below depend on these exact values.
ImageBuilder Sample() {
  ImageBuilder b = PlayerSchema();
  b.Row({11, "Alpha", "The Band", "First", "xyz", 5, 1999})
      .Row({12, "Beta", "Band", "First", "", 255, -2})
      .Row({13, "Gamma", "Other", "Second", "0123456789", 0, 2001})
      .Deleted({1})
      .Cached(1, {12, "Beta (live)", "Band", "Live", "ab", 4, 2002})
      .Cached(3, {14, "Delta", "Other", "Second", "", 1, 1980});
  return b;
}

TEST(MemoryDbLoad, ReadsSchemaPoolsCacheAndBitmap) {
  auto db = NewDb();
  ASSERT_EQ(LoadInto(*db, Sample().Build()), 0);
  ASSERT_EQ(db->FieldCount(), 7);
  EXPECT_EQ(db->Field(0).name, "fid");
  EXPECT_EQ(db->Field(6).name, "year");
  EXPECT_EQ(db->FindField("album"), 3);
  // Field lookup is case sensitive and answers -1 when nothing matches.
  EXPECT_EQ(db->FindField("Album"), -1);
  EXPECT_EQ(db->PoolCount(), 3u);
  EXPECT_EQ(db->PeekNextRecordNumber(), 4u);
  EXPECT_EQ(db->CacheRecords().size(), 2u);
  EXPECT_FALSE(db->IsDeleted(0));
  EXPECT_TRUE(db->IsDeleted(1));
  // Numbers outside the pool, here -1 and 3, count as deleted. Record 3 does exist, but only in
  // the cache, which this call does not consult.
  EXPECT_TRUE(db->IsDeleted(-1));
  EXPECT_TRUE(db->IsDeleted(3));
  // The field comes first and the record second: field 0 of record 2 is the fid 13.
  EXPECT_EQ(db->PoolInt(0, 2), 13);
  EXPECT_STREQ(db->PoolText(2, 0), "The Band");
  EXPECT_EQ(db->PoolInt(5, 1), 255);
  EXPECT_EQ(db->PoolInt(6, 1), -2);
  uint32_t length = 0;
  // Binary values carry their length separately, so the text is built from pointer and length
  // rather than from a terminator.
  const uint8_t* block = db->PoolBinary(4, 2, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), length), "0123456789");
  const CacheRecord& cached = *db->CacheRecords().at(1);
  EXPECT_EQ(cached.GetString(1), "Beta (live)");
  EXPECT_EQ(cached.GetInt(6), 2002);
  // The year index is built at load: -2, 1999, 2001.
  EXPECT_EQ(db->Pool(6).index, (std::vector<int32_t>{1, 0, 2}));
  // An index lists record numbers in ascending order of their values. The fids 11, 12 and 13 are
  // already ascending, so the list is 0, 1, 2.
  EXPECT_EQ(db->Pool(0).index, (std::vector<int32_t>{0, 1, 2}));
}

TEST(MemoryDbLoad, SaveThenLoadThenSaveGivesTheSameBytesButTheStamps) {
  auto db = NewDb();
  const Image original = Sample().Build();
  ASSERT_EQ(LoadInto(*db, original), 0);
  BufferStream first;
  ASSERT_EQ(db->Save(&first), 0);
  const Image saved = testing::ImageFromStream(first);
  EXPECT_EQ(saved.WithoutStamps(), original.WithoutStamps());
  // Both stamps of one save must match; a mismatch is what the "torn stamps" case below has
  // refused.
  EXPECT_EQ(saved.Get32("stamp"), saved.Get32("trailing_stamp"));

  auto again = NewDb();
  // Saving leaves the stream at its end, so it is rewound before it is read back. The load is
  // strict, which also shows that the saved version is still 3.
  first.Seek(0);
  ASSERT_EQ(again->Load(&first, true), 0);
  BufferStream second;
  ASSERT_EQ(again->Save(&second), 0);
  EXPECT_EQ(testing::ImageFromStream(second).WithoutStamps(), saved.WithoutStamps());
}

TEST(MemoryDbLoad, AnImageWithoutPoolRecordsStillCarriesItsFields) {
  auto db = NewDb();
  ImageBuilder b = PlayerSchema();
  const Image image = b.Build();
  ASSERT_EQ(LoadInto(*db, image), 0);
  EXPECT_EQ(db->FieldCount(), 7);
  EXPECT_EQ(db->PoolCount(), 0u);
  // No column data between the pool count and the bitmap length.
  EXPECT_EQ(image.at.at("bitmap_length"), image.at.at("pool_count") + 4);
  EXPECT_EQ(db->DataSize(), 0u);
  BufferStream out;
  ASSERT_EQ(db->Save(&out), 0);
  EXPECT_EQ(testing::ImageFromStream(out).WithoutStamps(), image.WithoutStamps());
}

// Here the image claims records but declares no fields, so there is no column data to support the
// count.
TEST(MemoryDbLoad, APoolCountThatNoColumnBacksIsRefused) {
  Image image;
  image.bytes = testing::RecordsWithoutFieldsImage();
  auto db = NewDb();
  EXPECT_EQ(LoadInto(*db, image), ORU_E_BAD_FORMAT);
  ExpectEmpty(*db);
  // Without fields and without records the image is a good empty database.
  ImageBuilder empty;
  auto none = NewDb();
  EXPECT_EQ(LoadInto(*none, empty.Build()), 0);
  ExpectEmpty(*none);
}

TEST(MemoryDbLoad, NamesAreSplitAtSpacesAndTheLastEmptyPieceIsIgnored) {
  auto db = NewDb();
  ImageBuilder b;
  // The fields get empty names because the raw names text supplies them. "one two " splits into
  // "one", "two" and an empty last piece, which must not count as a third name.
  b.Field("", kDbInt32).Field("", kDbText).NamesText("one two ");
  ASSERT_EQ(LoadInto(*db, b.Build()), 0);
  EXPECT_EQ(db->Field(0).name, "one");
  EXPECT_EQ(db->Field(1).name, "two");
  // Fewer names than fields leaves the rest unnamed; more are ignored.
  auto short_names = NewDb();
  // This replaces the earlier names text in the same builder, so the second field now finds no
  // name of its own.
  b.NamesText("one ");
  ASSERT_EQ(LoadInto(*short_names, b.Build()), 0);
  EXPECT_EQ(short_names->Field(1).name, "");
}

// The image has version 4 and the database expects 3. A lenient load adopts 4, a strict one
// refuses and ends empty; the schema number 8 agrees in both cases.
TEST(MemoryDbLoad, SchemaVersionIsTakenOverUnlessStrict) {
  ImageBuilder b = PlayerSchema();
  b.Schema(8, 4).Row({1, "a", "b", "c", "", 0, 0});
  auto lenient = NewDb();
  ASSERT_EQ(LoadInto(*lenient, b.Build(), false), 0);
  EXPECT_EQ(lenient->SchemaVersion(), 4u);
  auto strict = NewDb();
  EXPECT_EQ(LoadInto(*strict, b.Build(), true), ORU_E_BAD_FORMAT);
  ExpectEmpty(*strict);
}

TEST(MemoryDbLoad, BitmapLengthsOtherThanThePoolsAreReadLeniently) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed);
  // Ten records need two bitmap bytes. The single byte 0x02 set below marks record 1, while the
  // bit of record 9 would sit in the second byte, which is absent.
  for (int i = 0; i < 10; ++i) b.Row({i});
  // Too short: the missing byte reads as clear bits.
  b.Bitmap({0x02});
  auto db = NewDb();
  ASSERT_EQ(LoadInto(*db, b.Build()), 0);
  EXPECT_TRUE(db->IsDeleted(1));
  EXPECT_FALSE(db->IsDeleted(9));
  // Exactly 100000 bytes is accepted, 100001 refused.
  b.Bitmap(std::vector<uint8_t>(100000, 0));
  auto big = NewDb();
  EXPECT_EQ(LoadInto(*big, b.Build()), 0);
  // Each Bitmap call replaces the previous one, so the same ten rows are tried with a different
  // length each time.
  b.Bitmap(std::vector<uint8_t>(100001, 0));
  auto too_big = NewDb();
  EXPECT_EQ(LoadInto(*too_big, b.Build()), ORU_E_BAD_FORMAT);
  ExpectEmpty(*too_big);
}

TEST(MemoryDbLoad, NoBitmapMeansNothingDeletedAndSavesLengthZero) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Row({1}).Row({2});
  auto db = NewDb();
  const Image image = b.Build();
  ASSERT_EQ(LoadInto(*db, image), 0);
  EXPECT_FALSE(db->IsDeleted(0));
  EXPECT_FALSE(db->IsDeleted(1));
  // Record 2 is past the two-record pool and so reads as deleted even without a bitmap.
  EXPECT_TRUE(db->IsDeleted(2));
  BufferStream out;
  ASSERT_EQ(db->Save(&out), 0);
  const Image saved = testing::ImageFromStream(out);
  // The offset is taken from the original image and used on the saved one. This works because both
  // have the same layout, as the next check confirms.
  EXPECT_EQ(saved.bytes[image.at.at("bitmap_length")], 0);
  EXPECT_EQ(saved.WithoutStamps(), image.WithoutStamps());
}

// Each case breaks one thing of an otherwise good image.
struct Refusal {
  const char* name;
  OruResult expected;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*patch)(Image&);
};

// ORU_E_SHORT is expected where a count or length asks for more bytes than the image has,
// ORU_E_BAD_FORMAT where the values break a rule whatever the size. Several cases sit exactly on
// the edge: cached number 4 equals the next number 4, and a text offset equal to the pool size is
// one past the last valid byte.
TEST(MemoryDbLoad, RefusesWhatCannotBeReadSafelyAndEndsEmpty) {
  // Put32 takes an optional byte distance, so 4 reaches the second entry of an offset table. The
  // blob offsets are 0, 3, 3 and 13: 20 in the second entry exceeds the one after it, and the
  // entry at byte 12 is the data size. Cases with a huge pool count raise the next number as well,
  // or the simpler check of count against next number would refuse them first. With 0x3FFFFFFF
  // records a 4-byte column takes 0xFFFFFFFC bytes, so adding the other columns no longer fits 32
  // bits.
  const std::vector<Refusal> cases = {
      {"format", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("format", 3); }},
      {"schema number", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("schema_number", 9); }},
      {"unknown type", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("field_type.1", 5); }},
      {"torn stamps", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("trailing_stamp", 1); }},
      {"oversized bitmap", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("bitmap_length", 100001); }},
      {"pool count past the next number", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("next", 2); }},
      {"pool count above the signed range", ORU_E_BAD_FORMAT,
       [](Image& i) { i.Put32("pool_count", 0x80000000u); i.Put32("next", 0x80000000u); }},
      {"pool count whose columns overflow 32 bits", ORU_E_BAD_FORMAT,
       [](Image& i) { i.Put32("pool_count", 0x3FFFFFFFu); i.Put32("next", 0x3FFFFFFFu); }},
      {"pool count past the image", ORU_E_SHORT,
       [](Image& i) { i.Put32("pool_count", 1000); i.Put32("next", 1000); }},
      {"cache record at or past the next number", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("cache.1", 4); }},
      {"negative cache record number", ORU_E_BAD_FORMAT, [](Image& i) { i.Put32("cache.0", 0xFFFFFFFFu); }},
      {"text offset past the pool", ORU_E_BAD_FORMAT,
       [](Image& i) { i.Put32("text_offsets.1", 0x00FFFFFFu, 4); }},
      {"text offset at the pool end", ORU_E_BAD_FORMAT,
       [](Image& i) { i.Put32("text_offsets.1", i.Get32("column.1"), 4); }},
      {"text pool without final NUL", ORU_E_BAD_FORMAT,
       [](Image& i) { i.bytes[i.at.at("text_bytes.2") + i.Get32("column.2") - 1] = 'x'; }},
      {"binary offsets out of order", ORU_E_BAD_FORMAT,
       [](Image& i) { i.Put32("binary_offsets.4", 20, 4); }},
      {"binary data size past the image", ORU_E_SHORT,
       [](Image& i) { i.Put32("binary_offsets.4", 0x7FFFFFFF, 12); }},
      {"field count past the image", ORU_E_SHORT, [](Image& i) { i.Put32("field_count", 0xFFFFFFFFu); }},
      {"names length past the image", ORU_E_SHORT, [](Image& i) { i.Put32("names_length", 0xFFFFFFF0u); }},
      {"cache count past the image", ORU_E_SHORT, [](Image& i) { i.Put32("cache_count", 0x20000000u); }},
      {"cache image length past the image", ORU_E_SHORT,
       [](Image& i) { i.Put32("cache_length.0", 0xFFFFFFFFu); }},
      {"truncated", ORU_E_SHORT, [](Image& i) { i.bytes.pop_back(); }},
      {"empty", ORU_E_SHORT, [](Image& i) { i.bytes.clear(); }},
  };
  for (const Refusal& c : cases) {
    // The image is rebuilt for each case so that patches do not add up.
    Image image = Sample().Build();
    c.patch(image);
    auto db = NewDb();
    EXPECT_EQ(LoadInto(*db, image), c.expected) << c.name;
    ExpectEmpty(*db);
  }
}

// A stream whose reads fail after some bytes.
class FailingStream : public Stream {
 public:
  // The first call delivers at most 8 bytes and reports success, and each later call fails. The
  // error thus arrives when the load is already under way.
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    *count = 0;
    if (served_) return ORU_E_DEVICE_GONE;
    served_ = true;
    const uint32_t n = std::min<uint32_t>(length, 8);
    std::memset(buffer, 0, n);
    static_cast<uint8_t*>(buffer)[0] = 2;
    *count = n;
    return 0;
  }
  OruResult Write(const void*, uint32_t, uint32_t*) override { return ORU_E_DEVICE_GONE; }

 private:
  // Set by the first read and not reset, so the stream stays broken for later use.
  bool served_ = false;
};

// The database is filled first, so the check after the failed load shows that the old content is
// gone too and not kept as a fallback.
TEST(MemoryDbLoad, StreamFailuresArePassedOnAndASecondLoadStartsEmpty) {
  auto db = NewDb();
  ASSERT_EQ(LoadInto(*db, Sample().Build()), 0);
  FailingStream failing;
  EXPECT_EQ(db->Load(&failing, false), ORU_E_DEVICE_GONE);
  ExpectEmpty(*db);
  // Even an empty database has something to write, so the write error reaches the caller.
  EXPECT_EQ(db->Save(&failing), ORU_E_DEVICE_GONE);
}

TEST(MemoryDbLoad, DataSizeCountsColumnsAndCacheImages) {
  auto db = NewDb();
  ASSERT_EQ(LoadInto(*db, Sample().Build()), 0);
  // fid 12, three text pools (sizes + offsets), blob data 13, rating 3, year 6, two cache images.
  const uint32_t texts = (6 + 5 + 6) + 12 + (9 + 5 + 6) + 12 + (6 + 7) + 12;
  const uint32_t cache = db->CacheRecords().at(1)->ImageLength() + db->CacheRecords().at(3)->ImageLength();
  // Texts count their NUL, and equal ones are stored once: the albums take 6 bytes for "First" and
  // 7 for "Second" over three records. Each text pool adds 4 bytes of offset per record. The pools
  // come to 12 + 86 + 13 + 3 + 6 = 120 bytes; neither the blob offsets nor the bitmap are counted.
  EXPECT_EQ(db->DataSize(), 12 + texts + 13 + 3 + 6 + cache);
}

}  // namespace
}  // namespace oru
