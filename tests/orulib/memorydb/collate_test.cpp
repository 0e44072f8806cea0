/*
 * Checks two kinds of query result over small in-memory databases: a collated set with one row per
 * distinct text and its count, and an ordered set that walks records along a field. The tests
 * build an image, mark rows deleted or cached, load it, run the query through Execute and read the
 * result with Collated or Walk. Both sets take their order from the image's pools and indexes, so
 * changed records keep their old place and added ones wait for Rebuild.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orulib/memorydb/collate_rs.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/query.h"
#include "testsupport/oru/image_builder.h"

namespace oru {
namespace {

using testing::ImageBuilder;
using testing::LoadDb;
using testing::Walk;
using Strings = std::vector<std::string>;
using Groups = std::vector<std::pair<std::string, int32_t>>;

// The numbers beside the rows are record numbers, which Deleted and Cached take. By year the
// records run 1, 2, 4, 3, 0, so index order cannot be mistaken for record order.
ImageBuilder Albums() {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("album", kDbText).Field("year", kDbInt16, kDbIndexed).Field("blob", kDbBinary);
  b.Row({1, "Blue", 1990, ""})      // 0
      .Row({2, "Abbey", 1969, ""})  // 1
      .Row({3, "Blue", 1971, ""})   // 2
      .Row({4, "Clouds", 1980, ""}) // 3
      .Row({5, "Abbey", 1975, ""}); // 4
  return b;
}

// A null collate or order leaves that part out of the query. The set is returned on failure too,
// because tests check that a refused field still yields a usable empty one.
RefPtr<Recordset> Execute(MemoryDB& db, const char* collate, const char* order,
                          void (*restrict)(Query&) = nullptr, OruResult expected = 0) {
  RefPtr<Query> q;
  db.CreateQuery(&q);
  if (collate) q->AddCollateField(collate);
  if (order) q->AddOrderField(order);
  if (restrict) restrict(*q);
  RefPtr<Recordset> rs;
  EXPECT_EQ(q->Execute(&rs), expected);
  return rs;
}

// Reads from the current position and leaves the set at its end, so a caller must call MoveFirst
// before using it again.
Groups Collated(Recordset& rs) {
  Groups out;
  for (; !rs.IsEOF(); rs.MoveNext()) out.emplace_back(rs.GetStringByIndex(0), rs.GetInt("count"));
  return out;
}

TEST(CollateRecordset, ListsDistinctTextsInPoolOrderWithTheirCounts) {
  auto db = LoadDb(Albums());
  auto rs = Execute(*db, "album", nullptr);
  EXPECT_EQ(Collated(*rs), (Groups{{"Abbey", 2}, {"Blue", 2}, {"Clouds", 1}}));
  rs->MoveFirst();
  EXPECT_EQ(rs->GetString("album"), "Abbey");
  EXPECT_EQ(rs->FindField("count"), 1);
  EXPECT_EQ(rs->FindField("album"), 0);
  EXPECT_EQ(rs->FindField("year"), -1);
  EXPECT_EQ(rs->GetFieldName(1), "count");
  int32_t type = 0;
  EXPECT_EQ(rs->GetFieldTypeByIndex(0, &type), 0);
  EXPECT_EQ(type, kFieldTypeText);
  // The count column can be found by name and read by index, but has no field type to report.
  EXPECT_EQ(rs->GetFieldTypeByIndex(1, &type), ORU_E_BAD_INDEX);
  EXPECT_EQ(rs->SetString("album", "x"), ORU_E_NOTIMPL);
  EXPECT_EQ(rs->Delete(false), ORU_E_NOTIMPL);
  EXPECT_EQ(rs->AddNew(), ORU_E_NOTIMPL);
}

TEST(CollateRecordset, CountsOnlyRecordsThatPassTheQueryAndSkipsDeletedOnes) {
  ImageBuilder b = Albums();
  // Record 4 is marked deleted but has a cached copy, so it still counts as live; records 0 and 2
  // have none and are gone.
  b.Deleted({0, 2, 4}).Cached(4, {5, "Other", 2005, ""});
  auto db = LoadDb(b);
  // "Blue" is carried only by deleted records without copies; record 4 counts under its old text.
  EXPECT_EQ(Collated(*Execute(*db, "album", nullptr)), (Groups{{"Abbey", 2}, {"Clouds", 1}}));
  // Record 1 is from 1969 and drops out, which leaves record 4 as the one "Abbey".
  auto recent = Execute(*db, "album", nullptr,
                        [](Query& q) { q.AddIntRestriction("year", QueryOp::GreaterThan, 1970); });
  EXPECT_EQ(Collated(*recent), (Groups{{"Abbey", 1}, {"Clouds", 1}}));
  auto none = Execute(*db, "album", nullptr,
                      [](Query& q) { q.AddIntRestriction("year", QueryOp::GreaterThan, 3000); });
  EXPECT_TRUE(none->IsEOF());
  // Past the end the getters give an empty text and 0 instead of failing.
  EXPECT_EQ(none->GetString("album"), "");
  EXPECT_EQ(none->GetInt("count"), 0);
}

TEST(CollateRecordset, ACollationEqualGroupIsReportedOnceWithTheSummedCount) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Field("genre", kDbText);
  // Collation ignores case and the dots here, so "rock", "Rock" twice and "R.O.C.K" form one group
  // of 1 + 2 + 1 = 4.
  b.Row({1, "rock"}).Row({2, "Rock"}).Row({3, "Rock"}).Row({4, "pop"}).Row({5, "R.O.C.K"});
  auto db = LoadDb(b);
  const Groups groups = Collated(*Execute(*db, "genre", nullptr));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::pair<std::string, int32_t>{"pop", 1}));
  // Just the count is checked, so the test does not depend on which spelling stands for the group.
  EXPECT_EQ(groups[1].second, 4);
}

TEST(CollateRecordset, CountIsColumnOneEvenWhenTheFieldIsNamedCount) {
  ImageBuilder b;
  b.Field("fid", kDbInt32).Field("count", kDbText).Row({1, "12"}).Row({2, "12"});
  auto db = LoadDb(b);
  auto rs = Execute(*db, "count", nullptr);
  // The name "count" goes to the count column before the field, so the text can be reached by
  // index 0 alone. Read as a number, the text "12" gives 12, while the count is 2.
  EXPECT_EQ(rs->FindField("count"), 1);
  EXPECT_EQ(rs->GetStringByIndex(0), "12");
  EXPECT_EQ(rs->GetIntByIndex(0), 12);
  EXPECT_EQ(rs->GetIntByIndex(1), 2);
}

TEST(CollateRecordset, AFieldThatIsMissingOrNotTextGivesNotFoundAndAnEmptySet) {
  auto db = LoadDb(Albums());
  // "year" is indexed but is not text, so an index does not make a field fit for collating.
  for (const char* field : {"year", "blob", "missing"}) {
    auto rs = Execute(*db, field, nullptr, nullptr, ORU_E_NOT_FOUND);
    ASSERT_NE(rs, nullptr) << field;
    EXPECT_TRUE(rs->IsEOF()) << field;
    rs->MoveFirst();
    EXPECT_TRUE(rs->IsEOF()) << field;
  }
}

TEST(OrderedRecordset, IntegerFieldsFollowTheirIndex) {
  ImageBuilder b = Albums();
  b.Deleted({1, 3}).Cached(3, {4, "Clouds (remaster)", 2020, ""});
  auto db = LoadDb(b);
  // Record 1 (1969) is gone; record 3 keeps its old place (1980) with its changed values.
  auto rs = Execute(*db, nullptr, "year");
  // The order is 1971, 1975, 1980, 1990. Record 3 shows its cached title but stands where 1980 was
  // indexed, although its cached year is 2020.
  EXPECT_EQ(Walk(*rs, "album"), (Strings{"Blue", "Abbey", "Clouds (remaster)", "Blue"}));
  auto recent = Execute(*db, nullptr, "year", [](Query& q) { q.AddTextRestriction("album", QueryOp::Equal, "Blue"); });
  EXPECT_EQ(Walk(*recent, "year"), (Strings{"1971", "1990"}));
}

TEST(OrderedRecordset, TextFieldsFollowThePoolThenRecordNumbers) {
  auto db = LoadDb(Albums());
  auto rs = Execute(*db, nullptr, "album");
  // "Abbey" gives records 1 and 4, "Blue" 0 and 2, "Clouds" 3; equal texts are ordered by record
  // number.
  EXPECT_EQ(Walk(*rs, "fid"), (Strings{"2", "5", "1", "3", "4"}));
  // Deleting all in order walks the same sequence.
  ASSERT_EQ(rs->MoveFirst(), 0);
  ASSERT_EQ(rs->Delete(true), 0);
  for (int32_t r = 0; r < 5; ++r) EXPECT_TRUE(db->IsDeleted(r));
}

TEST(OrderedRecordset, RecordsAddedSinceTheRebuildAreInNeitherKindOfSet) {
  auto db = LoadDb(Albums());
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  rs->AddNew();
  rs->SetInt("fid", 6);
  rs->SetString("album", "Abbey");
  rs->SetInt("year", 1900);
  ASSERT_EQ(rs->Update(), 0);
  // The new record would come first by year and its text is already in the pool, yet neither set
  // shows it until Rebuild has made new indexes.
  EXPECT_EQ(Walk(*Execute(*db, nullptr, "year"), "fid").size(), 5u);
  EXPECT_EQ(Walk(*Execute(*db, nullptr, "album"), "fid").size(), 5u);
  EXPECT_EQ(Collated(*Execute(*db, "album", nullptr)), (Groups{{"Abbey", 2}, {"Blue", 2}, {"Clouds", 1}}));
  ASSERT_EQ(db->Rebuild(nullptr), 0);
  EXPECT_EQ(Walk(*Execute(*db, nullptr, "year"), "fid").front(), "6");
  EXPECT_EQ(Collated(*Execute(*db, "album", nullptr)).front(), (std::pair<std::string, int32_t>{"Abbey", 3}));
}

TEST(OrderedRecordset, BinaryUnindexedOrMissingFieldsGiveNotFoundAndAnEmptySet) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("plain", kDbInt32).Field("blob", kDbBinary).Row({1, 2, "x"});
  auto db = LoadDb(b);
  for (const char* field : {"plain", "blob", "missing"}) {
    auto rs = Execute(*db, nullptr, field, nullptr, ORU_E_NOT_FOUND);
    EXPECT_TRUE(rs->IsEOF()) << field;
  }
  // The indexed field of the same image works, so the failures above are due to the fields and not
  // to the data.
  EXPECT_FALSE(Execute(*db, nullptr, "fid")->IsEOF());
}

}  // namespace
}  // namespace oru
