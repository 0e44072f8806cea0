/*
 * Checks how Update stores a changed record and how GetRecord finds it by primary key. A change
 * that fits the loaded image, a text already in the pool or a binary block of unchanged length, is
 * written in place; any other moves the record to the cache and marks its image row deleted.
 * Lookups and walks must therefore prefer the cached copy, and a later change that fits returns
 * the record to the image and clears the mark.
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

using testing::ImageBuilder;
using testing::LoadDb;
using Strings = std::vector<std::string>;

// The rows are records 0, 1 and 2 with keys 10, 20 and 30. GetRecord takes the key, while
// IsDeleted, DeleteRecord and the cache map take the record number.
ImageBuilder Tracks() {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText).Field("blob", kDbBinary);
  b.Row({10, "Alpha", "aaa"}).Row({20, "Beta", "bb"}).Row({30, "AB/CD", ""});
  return b;
}

// Opens a record set and moves it to the record whose fid is `fid`.
RefPtr<Recordset> At(MemoryDB& db, int32_t fid) {
  // A key that is not found is reported as a failure here, but the returned set is then null and
  // must not be used.
  RefPtr<Recordset> rs;
  EXPECT_EQ(db.GetRecord(&rs, fid), 0) << fid;
  return rs;
}

TEST(Commit, ATextAlreadyInThePoolIsWrittenInPlace) {
  auto db = LoadDb(Tracks());
  auto rs = At(*db, 10);
  ASSERT_EQ(rs->SetString("title", "Beta"), 0);
  ASSERT_EQ(rs->Update(), 0);
  EXPECT_TRUE(db->CacheRecords().empty());
  EXPECT_FALSE(db->HasBitmap());
  EXPECT_STREQ(db->PoolText(1, 0), "Beta");
  // Equal offsets mean that records 0 and 1 now share one pool entry, so no text was added.
  EXPECT_EQ(db->Pool(1).text->offsets[0], db->Pool(1).text->offsets[1]);
}

TEST(Commit, ANewTextMovesTheRecordToTheCacheAndBackInPlaceClearsTheMark) {
  auto db = LoadDb(Tracks());
  auto rs = At(*db, 20);
  ASSERT_EQ(rs->SetString("title", "Gamma"), 0);
  ASSERT_EQ(rs->Update(), 0);
  ASSERT_EQ(db->CacheRecords().count(1), 1u);
  // The mark says here that the image row is out of date, not that the record is gone; the lookups
  // below still find it.
  EXPECT_TRUE(db->IsDeleted(1));
  EXPECT_GT(db->CacheRecords().at(1)->ImageLength(), 0u);
  // The changed record is still found by key and walked at its old place.
  auto again = At(*db, 20);
  EXPECT_EQ(again->GetString("title"), "Gamma");
  RefPtr<Recordset> all;
  db->OpenRecordset(&all);
  EXPECT_EQ(testing::Walk(*all, "title"), (Strings{"Alpha", "Gamma", "AB/CD"}));

  // "Alpha" is already in the pool, so the record can go back into the image and its cached copy
  // is dropped.
  ASSERT_EQ(again->SetString("title", "Alpha"), 0);
  ASSERT_EQ(again->Update(), 0);
  EXPECT_TRUE(db->CacheRecords().empty());
  EXPECT_FALSE(db->IsDeleted(1));
  EXPECT_EQ(testing::Walk(*all, "title"), (Strings{"Alpha", "Alpha", "AB/CD"}));
}

TEST(Commit, OnlyByteIdenticalTextsArePutInPlace) {
  auto db = LoadDb(Tracks());
  // "ABCD" and "abcd" collate like "AB/CD" but are other texts: they must not share its entry.
  for (const char* text : {"ABCD", "abcd", "AB/CD "}) {
    auto rs = At(*db, 10);
    ASSERT_EQ(rs->SetString("title", text), 0);
    ASSERT_EQ(rs->Update(), 0);
    auto back = At(*db, 10);
    EXPECT_EQ(back->GetString("title"), text);
    // Each variant must go to the cache, since sharing the entry would make the record read back
    // as "AB/CD".
    EXPECT_EQ(db->CacheRecords().count(0), 1u) << text;
  }
  auto other = At(*db, 30);
  EXPECT_EQ(other->GetString("title"), "AB/CD");
}

TEST(Commit, BinaryBlocksGoInPlaceOnlyWithTheirOldLength) {
  auto db = LoadDb(Tracks());
  auto rs = At(*db, 10);
  // "xyz" is as long as the old "aaa", so the bytes are replaced where they are and the
  // neighbouring "bb" stays intact. The 6-byte "longer" cannot take the place of the 2-byte block.
  ASSERT_EQ(rs->SetBinary("blob", "xyz", 3), 0);
  ASSERT_EQ(rs->Update(), 0);
  EXPECT_TRUE(db->CacheRecords().empty());
  uint32_t length = 0;
  const uint8_t* block = db->PoolBinary(2, 0, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), length), "xyz");
  block = db->PoolBinary(2, 1, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), length), "bb");

  rs = At(*db, 20);
  ASSERT_EQ(rs->SetBinary("blob", "longer", 6), 0);
  ASSERT_EQ(rs->Update(), 0);
  EXPECT_EQ(db->CacheRecords().count(1), 1u);
  EXPECT_TRUE(db->IsDeleted(1));
}

TEST(Commit, UncommittedChangesAreDroppedWhenTheCursorMoves) {
  auto db = LoadDb(Tracks());
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  // The new text is pending in this record set until Update, so its own getter shows it but moving
  // away discards it.
  ASSERT_EQ(rs->SetString("title", "Changed"), 0);
  EXPECT_EQ(rs->GetString("title"), "Changed");
  rs->MoveNext();
  rs->MoveFirst();
  EXPECT_EQ(rs->GetString("title"), "Alpha");
  EXPECT_TRUE(db->CacheRecords().empty());
}

TEST(GetRecord, FindsByPrimaryKeyInTheCacheFirstThenTheIndex) {
  ImageBuilder b = Tracks();
  // Record 2 has a cached copy that replaces its image row. Record 3 lies beyond the three image
  // rows and exists in the cache alone.
  b.Deleted({2}).Cached(2, {30, "AB/CD (changed)", ""}).Cached(3, {40, "New", ""});
  auto db = LoadDb(b);
  EXPECT_EQ(At(*db, 20)->GetString("title"), "Beta");
  EXPECT_EQ(At(*db, 30)->GetString("title"), "AB/CD (changed)");
  EXPECT_EQ(At(*db, 40)->GetString("title"), "New");
  RefPtr<Recordset> rs;
  EXPECT_EQ(db->GetRecord(&rs, 25), ORU_E_NOT_FOUND);
  EXPECT_EQ(rs, nullptr);
  db->DeleteRecord(1);
  EXPECT_EQ(db->GetRecord(&rs, 20), ORU_E_NOT_FOUND);
  db->DeleteRecord(3);  // a cache-only record leaves the cache
  EXPECT_EQ(db->CacheRecords().count(3), 0u);
  EXPECT_EQ(db->GetRecord(&rs, 40), ORU_E_NOT_FOUND);
}

TEST(GetRecord, RefusesAForeignPrimaryKey) {
  // A primary key must be an indexed 32-bit integer; the cases lack the index, the type, or have
  // an indexed integer of the wrong width.
  for (auto [type, flags] : {std::pair{kDbInt32, 0u}, std::pair{kDbText, 0u}, std::pair{kDbInt16, kDbIndexed}}) {
    ImageBuilder b;
    b.Field("key", type, flags).Row({std::string("1")});
    if (type != kDbText) {
      b = ImageBuilder();
      b.Field("key", type, flags).Row({1});
    }
    auto db = LoadDb(b);
    // Makes sure that the image was loaded, so the lookup fails because of its key field and not
    // for lack of data.
    ASSERT_EQ(db->PoolCount(), 1u);
    RefPtr<Recordset> rs;
    EXPECT_EQ(db->GetRecord(&rs, 1), ORU_E_NOT_FOUND) << type;
    EXPECT_EQ(rs, nullptr);
  }
  auto empty = MakeRef<MemoryDB>(8, 3);
  RefPtr<Recordset> rs;
  EXPECT_EQ(empty->GetRecord(&rs, 1), ORU_E_NOT_FOUND);
}

TEST(SingleRecordset, MovesAndDeletes) {
  auto db = LoadDb(Tracks());
  auto rs = At(*db, 20);
  EXPECT_FALSE(rs->IsEOF());
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  rs->MoveFirst();
  EXPECT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->GetString("title"), "Beta");
  EXPECT_EQ(rs->AddNew(), ORU_E_NOTIMPL);
  // Deleting ends the set at once, without a MoveNext, as its single record is gone.
  EXPECT_EQ(rs->Delete(false), 0);
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_TRUE(db->IsDeleted(1));
}

}  // namespace
}  // namespace oru
