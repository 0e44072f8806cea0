/*
 * Checks that a rebuild folds cached changes into the pool and produces compact, sorted storage.
 * Live pool records come first and cached ones after them, both renumbered from 0; text pools are
 * then sorted by the compare function of their field, with identical texts stored once. PoolTexts
 * shows the storage order and Titles the record order, so a test can see that sorting moves texts
 * without changing which record owns them. The comparison of names with leading articles is tested
 * directly as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/memorydb/articles.h"
#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "testsupport/oru/image_builder.h"

namespace oru {
namespace {

using testing::ImageBuilder;
using testing::LoadDb;
using Strings = std::vector<std::string>;

// The texts of a pool in their stored order.
Strings PoolTexts(const MemoryDB& db, int32_t k) {
  Strings out;
  const StringPool& pool = *db.Pool(k).text;
  // Each step skips one text and its NUL: for "a" and "bc" the positions are 0 and 2, and 5 ends
  // the loop. This relies on the pool ending in a NUL.
  for (uint32_t at = 0; at < pool.Size(); at += static_cast<uint32_t>(std::strlen(pool.bytes.data() + at)) + 1) {
    out.emplace_back(pool.bytes.data() + at);
  }
  return out;
}

// Goes through the offsets record by record, so a shared text is repeated. The title must be field
// 1.
Strings Titles(MemoryDB& db) {
  Strings out;
  for (uint32_t r = 0; r < db.PoolCount(); ++r) out.emplace_back(db.PoolText(1, static_cast<int32_t>(r)));
  return out;
}

// Record 1 is deleted for good, while record 3 is deleted only in favour of its cached copy. Old
// numbers 0, 2, 3 and 4 become 0, 1, 2 and 3.
TEST(Rebuild, RenumbersLivePoolRecordsThenCacheRecords) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText);
  b.Row({10, "old 0"}).Row({11, "old 1"}).Row({12, "old 2"}).Row({13, "old 3"});
  b.Deleted({1, 3}).Cached(3, {13, "old 3 changed"}).Cached(4, {14, "new"});
  auto db = LoadDb(b);
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  EXPECT_EQ(db->PoolCount(), 4u);
  EXPECT_EQ(Titles(*db), (Strings{"old 0", "old 2", "old 3 changed", "new"}));
  EXPECT_TRUE(db->CacheRecords().empty());
  EXPECT_FALSE(db->HasBitmap());
  // The next number is not lowered to 4 with the smaller pool; it stays as it was before the
  // rebuild.
  EXPECT_EQ(db->PeekNextRecordNumber(), 5u);
  EXPECT_EQ(db->Pool(0).index, (std::vector<int32_t>{0, 1, 2, 3}));
  RefPtr<Recordset> rs;
  ASSERT_EQ(db->GetRecord(&rs, 14), 0);
  EXPECT_EQ(rs->GetString("title"), "new");
}

TEST(Rebuild, TextPoolsAreSortedAndShareOnlyIdenticalTexts) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Field("title", kDbText).UnsortedTexts();
  for (const char* t : {"beta", "ABCD", "AB/CD", "alpha", "abcd", "ABCD", "Beta", ""}) b.Row({1, t});
  auto db = LoadDb(b);
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  const Strings texts = PoolTexts(*db, 1);
  ASSERT_EQ(texts.size(), 7u);  // the two "ABCD" share one entry
  // Strictly less, not just ordered: texts that differ only in case or punctuation, such as
  // "ABCD", "abcd" and "AB/CD", must not compare equal, or they could be merged.
  for (size_t i = 1; i < texts.size(); ++i) {
    EXPECT_LT(CompareCollated(texts[i - 1].c_str(), texts[i].c_str()), 0) << texts[i - 1] << " / " << texts[i];
  }
  EXPECT_EQ(Titles(*db), (Strings{"beta", "ABCD", "AB/CD", "alpha", "abcd", "ABCD", "Beta", ""}));
  // Records 1 and 5 both hold "ABCD" and so point to the same place in the pool.
  EXPECT_EQ(db->Pool(1).text->offsets[1], db->Pool(1).text->offsets[5]);
  // A second rebuild changes nothing.
  BufferStream first, second;
  db->Save(&first);
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  db->Save(&second);
  EXPECT_EQ(testing::ImageFromStream(first).WithoutStamps(), testing::ImageFromStream(second).WithoutStamps());
}

TEST(Rebuild, ArtistOrderSetsLeadingArticlesAside) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Field("artist", kDbText);
  for (const char* t : {"The Beatles", "Beatles", "a Band", "Band", "the Beatles", "Les Rita", "Zappa", "the "}) {
    b.Row({1, t});
  }
  auto db = LoadDb(b);
  // The compare function has to be set before the rebuild, which sorts with it. Names with equal
  // rests stay together, the one without an article first: "Band", then "a Band".
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  EXPECT_EQ(PoolTexts(*db, 1),
            (Strings{"the ", "Band", "a Band", "Beatles", "The Beatles", "the Beatles", "Les Rita", "Zappa"}));
}

// When the rests are equal, the result is the difference of the article numbers, with none
// counting as 0. The exact results 4 and 1 therefore pin positions in the article list, and
// reordering that list breaks this test.
TEST(Articles, CompareAndPrefix) {
  EXPECT_TRUE(StartsWithNoCase("THE end", "the "));
  EXPECT_TRUE(StartsWithNoCase("x", ""));
  EXPECT_FALSE(StartsWithNoCase("th", "the "));
  EXPECT_LT(CompareIgnoringArticles("Name", "the Name"), 0);
  EXPECT_LT(CompareIgnoringArticles("Name", "a Name"), 0);
  EXPECT_GT(CompareIgnoringArticles("l'Amour", "Amour"), 0);  // "l'" is set aside though no space follows
  EXPECT_EQ(CompareIgnoringArticles("l'Amour", "l'Amour"), 0);
  EXPECT_GT(CompareIgnoringArticles("Die Zeit", "Abba"), 0);
  EXPECT_EQ(CompareIgnoringArticles("the ", ""), 4);  // only an article: empty rest, article 4 against none
  EXPECT_EQ(CompareIgnoringArticles("Einen Tag", "Eine Tag"), 1);  // articles 14 and 13
}

TEST(Rebuild, IndexesOrderSignedAndUnsignedValues) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("small", kDbInt16, kDbIndexed).Field("byte", kDbUInt8, kDbIndexed);
  // A wrong sign would reverse an order: -1 read as unsigned 16 bits is 65535, and 255 read as a
  // signed byte is -1. No rebuild is called, so these indexes come from the load.
  b.Row({5, 1, 255}).Row({-5, -1, 1});
  auto db = LoadDb(b);
  EXPECT_EQ(db->Pool(0).index, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(db->Pool(1).index, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(db->Pool(2).index, (std::vector<int32_t>{1, 0}));
}

TEST(Rebuild, EverythingDeletedLeavesAnEmptyPool) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText).Field("blob", kDbBinary);
  b.Row({1, "a", "x"}).Row({2, "b", "y"}).Deleted({0, 1});
  auto db = LoadDb(b);
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  EXPECT_EQ(db->PoolCount(), 0u);
  EXPECT_EQ(db->DataSize(), 0u);
  BufferStream out;
  ASSERT_EQ(db->Save(&out), 0);
  auto again = MakeRef<MemoryDB>(8, 3);
  out.Seek(0);
  ASSERT_EQ(again->Load(&out, true), 0);
  EXPECT_EQ(again->PoolCount(), 0u);
  // The number survives the save and load, so the numbers of the two deleted records are not
  // handed out again.
  EXPECT_EQ(again->PeekNextRecordNumber(), 2u);
}

// Keeps the reported pairs in call order and answers with an error code, to show that a rebuild
// does not stop for it.
class RecordingProgress : public OruSimpleProgress {
 public:
  OruResult Progress(uint64_t done, uint64_t total) override {
    calls.emplace_back(done, total);
    return -1;  // ignored
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
};

TEST(Rebuild, ReportsProgressPerFieldAndAtTheEnd) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Field("title", kDbText).Row({1, "a"});
  auto db = LoadDb(b);
  RecordingProgress progress;
  ASSERT_EQ(db->Rebuild(&progress), 0);
  // The total is the number of fields plus one, here 3. Each field is reported before it is done,
  // as 0 and 1, and the end as 3, so 2 does not occur.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {1, 3}, {3, 3}}));
}

TEST(Rebuild, ATextPoolOverTheOffsetRangeFailsAndLeavesTheDatabaseAsItWas) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText).Row({1, "a"});
  auto db = LoadDb(b);
  // 16 such texts fit in 16,777,215 bytes, 17 do not.
  constexpr size_t kText = (1u << 20) - 100;
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(rs->AddNew(), 0);
    rs->SetInt("fid", 100 + i);
    // A different letter for each record keeps the texts distinct; identical ones would share one
    // entry and the limit would not be reached.
    rs->SetString("title", std::string(kText, static_cast<char>('a' + i)));
    ASSERT_EQ(rs->Update(), 0);
  }
  const uint32_t size_before = db->DataSize();
  EXPECT_EQ(db->Rebuild(nullptr), ORU_E_DB_SIZE_LIMIT);
  EXPECT_EQ(db->PoolCount(), 1u);
  EXPECT_EQ(db->CacheRecords().size(), 17u);
  EXPECT_EQ(db->DataSize(), size_before);
  // The last added record is still found by its key 100 + 16, so the failed rebuild has not
  // disturbed the lookup.
  ASSERT_EQ(db->GetRecord(&rs, 116), 0);
  EXPECT_EQ(rs->GetString("title").size(), kText);
  // One record fewer fits.
  db->DeleteRecord(17);
  EXPECT_EQ(db->Rebuild(nullptr), 0);
  EXPECT_EQ(db->PoolCount(), 17u);
}

}  // namespace
}  // namespace oru
