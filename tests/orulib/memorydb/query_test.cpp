/*
 * Checks how queries select records and how a recordset walks, reads and changes them. A recordset
 * presents pool records in number order, with cached copies in place of changed ones, and then the
 * new records that exist only in the cache. A query's restrictions filter that walk, and they are
 * consulted while walking, not frozen when the query is executed. Edits go through AddNew or a Set
 * call and then Update, and other sets on the same database see the result.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "orulib/memorydb/cache_record.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "orulib/memorydb/query.h"
#include "testsupport/oru/image_builder.h"

namespace oru {
namespace {

using testing::ImageBuilder;
using testing::LoadDb;
using testing::Walk;
using Strings = std::vector<std::string>;

// The values of n rise with the record number, so expected results can be listed in walk order.
// The two extremes are there to expose comparisons that overflow.
ImageBuilder Numbers() {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("name", kDbText).Field("n", kDbInt32);
  b.Row({1, "min", INT_MIN}).Row({2, "minus", -1}).Row({3, "zero", 0}).Row({4, "five", 5}).Row({5, "max", INT_MAX});
  return b;
}

// Works only on databases with a "name" field. The result checks are EXPECT rather than ASSERT
// because a gtest ASSERT needs a function that returns void.
Strings RunQuery(MemoryDB& db, void (*add)(Query&)) {
  RefPtr<Query> q;
  EXPECT_EQ(db.CreateQuery(&q), 0);
  add(*q);
  RefPtr<Recordset> rs;
  EXPECT_EQ(q->Execute(&rs), 0);
  Strings out;
  // No move comes before the first read: after Execute the set already stands on the first match,
  // or at its end if there is none.
  for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(rs->GetString("name"));
  return out;
}

// Comparing by subtraction would fail here: INT_MIN - 5 wraps to 2147483643 in 32 bits, and "min"
// would wrongly count as greater than 5.
TEST(Query, IntegerOperatorsCompareSignedValuesWithoutWrapping) {
  auto db = LoadDb(Numbers());
  struct Case {
    QueryOp op;
    int32_t value;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {QueryOp::LessThan, 5, {"min", "minus", "zero"}},
      {QueryOp::Equal, 5, {"five"}},
      {QueryOp::GreaterThan, 5, {"max"}},
      {QueryOp::LessOrEqual, 0, {"min", "minus", "zero"}},
      {QueryOp::GreaterOrEqual, -1, {"minus", "zero", "five", "max"}},
      {QueryOp::NotEqual, 0, {"min", "minus", "five", "max"}},
      {QueryOp::GreaterThan, INT_MIN, {"minus", "zero", "five", "max"}},
      {QueryOp::LessThan, INT_MAX, {"min", "minus", "zero", "five"}},
  };
  for (const Case& c : cases) {
    RefPtr<Query> q;
    db->CreateQuery(&q);
    q->AddIntRestriction("n", c.op, c.value);
    RefPtr<Recordset> rs;
    ASSERT_EQ(q->Execute(&rs), 0);
    // The operator number and the value go into the message, since the failing row of the table is
    // not visible otherwise.
    EXPECT_EQ(Walk(*rs, "name"), c.expected) << static_cast<int>(c.op) << " " << c.value;
  }
}

// Equality is exact, so "BETA" finds nothing, while the ordering operators use the collated order.
// There "Beta" comes just before "beta", which is why LessOrEqual "Beta" returns the first and
// leaves out the second.
TEST(Query, TextOperatorsFollowCollationAndEqualMeansIdentical) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("name", kDbText);
  b.Row({1, "alpha"}).Row({2, "Beta"}).Row({3, "beta"}).Row({4, "gamma"});
  auto db = LoadDb(b);
  struct Case {
    QueryOp op;
    const char* value;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {QueryOp::Equal, "beta", {"beta"}},
      {QueryOp::Equal, "BETA", {}},
      {QueryOp::NotEqual, "beta", {"alpha", "Beta", "gamma"}},
      {QueryOp::LessThan, "b", {"alpha"}},  // "Beta" sorts after "alpha" and after "b", unlike strcmp
      {QueryOp::GreaterOrEqual, "Gamma", {"gamma"}},
      {QueryOp::LessOrEqual, "Beta", {"alpha", "Beta"}},
      {QueryOp::GreaterThan, "c", {"gamma"}},
  };
  for (const Case& c : cases) {
    RefPtr<Query> q;
    db->CreateQuery(&q);
    q->AddTextRestriction("name", c.op, c.value);
    RefPtr<Recordset> rs;
    ASSERT_EQ(q->Execute(&rs), 0);
    EXPECT_EQ(Walk(*rs, "name"), c.expected) << static_cast<int>(c.op) << " " << c.value;
  }
}

TEST(Query, RestrictionsCombineAndUnknownFieldsAreIgnored) {
  auto db = LoadDb(Numbers());
  EXPECT_EQ(RunQuery(*db, [](Query&) {}), (Strings{"min", "minus", "zero", "five", "max"}));
  // A restriction on an unknown field drops out instead of matching nothing, so all five records
  // come back.
  EXPECT_EQ(RunQuery(*db, [](Query& q) { q.AddIntRestriction("missing", QueryOp::Equal, 42); }),
            (Strings{"min", "minus", "zero", "five", "max"}));
  // Restrictions are joined by "and". The first leaves minus, zero, five and max, the second
  // removes zero, and the third removes max, whose fid is 5.
  EXPECT_EQ(RunQuery(*db,
                [](Query& q) {
                  q.AddIntRestriction("n", QueryOp::GreaterOrEqual, -1);
                  q.AddTextRestriction("name", QueryOp::NotEqual, "zero");
                  q.AddIntRestriction("fid", QueryOp::LessThan, 5);
                }),
            (Strings{"minus", "five"}));
}

TEST(Query, ARestrictionAddedAfterAMatchIsResolvedToo) {
  auto db = LoadDb(Numbers());
  RefPtr<Query> q;
  db->CreateQuery(&q);
  q->AddIntRestriction("n", QueryOp::GreaterThan, -1);
  RefPtr<Recordset> rs;
  q->Execute(&rs);
  EXPECT_EQ(Walk(*rs, "name"), (Strings{"zero", "five", "max"}));
  // The recordset is already open and has been walked to its end. It still follows the query: the
  // next walk starts from the front and drops "five", whose fid is 4.
  q->AddIntRestriction("fid", QueryOp::NotEqual, 4);
  EXPECT_EQ(Walk(*rs, "name"), (Strings{"zero", "max"}));
  // Without restrictions the same set shows all five records again.
  q->Clear();
  EXPECT_EQ(Walk(*rs, "name").size(), 5u);
}

TEST(MemoryRS, WalksPoolRecordsWithChangedOnesInPlaceThenNewOnes) {
  ImageBuilder b = Numbers();
  // Record 2 is deleted in the pool but has a cached copy, so it appears at its old place with the
  // new values. Records 7 and 6 are new; they are added in reverse to show that the walk goes by
  // number. The unused number 5 does no harm.
  b.Deleted({0, 2}).Cached(2, {3, "zero (changed)", 0}).Cached(7, {8, "new 7", 8}).Cached(6, {7, "new 6", 7});
  auto db = LoadDb(b);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  // Record 0 is deleted without a copy: the walk begins at the first live record.
  EXPECT_EQ(rs->GetString("name"), "minus");
  EXPECT_EQ(Walk(*rs, "name"), (Strings{"minus", "zero (changed)", "five", "max", "new 6", "new 7"}));
}

TEST(MemoryRS, ReadsFieldsOfEveryTypeFromThePools) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed)
      .Field("title", kDbText)
      .Field("blob", kDbBinary)
      .Field("u8", kDbUInt8)
      .Field("i16", kDbInt16)
      .Field("num", kDbText);
  // The values are chosen for their edges: 200 would be negative if the byte were read as signed,
  // the blob has a NUL in the middle and needs its explicit length, and the last text has blanks
  // before and letters after the number.
  b.Row({0, "t", std::string("a\0b", 3), 200, -300, "  -42xyz"});
  auto db = LoadDb(b);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  EXPECT_EQ(rs->GetString("fid"), "");  // a type-0 pool value 0 reads as an empty text
  EXPECT_EQ(rs->GetInt("fid"), 0);
  EXPECT_EQ(rs->GetString("blob"), std::string("a\0b", 3));
  EXPECT_EQ(rs->GetString("u8"), "200");
  EXPECT_EQ(rs->GetString("i16"), "-300");
  EXPECT_EQ(rs->GetInt("i16"), -300);
  EXPECT_EQ(rs->GetInt64("i16"), -300);
  // Reading a text field as a number skips leading blanks and stops at the first character that is
  // not a digit, so "  -42xyz" gives -42.
  EXPECT_EQ(rs->GetInt("num"), -42);
  EXPECT_EQ(rs->GetInt("blob"), 0);
  // Preset to 9 so that the check can tell a length set to 0 from one left untouched.
  uint32_t length = 9;
  EXPECT_EQ(rs->GetBinary("title", &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rs->GetBinary("missing", &length), nullptr);
  EXPECT_EQ(rs->GetString("missing"), "");
  EXPECT_EQ(rs->GetInt("missing"), 0);
  int32_t type = 0;
  // These are the public type codes, not the storage types: the 32-bit, 8-bit and 16-bit integers
  // all report 1, texts 3 and binaries 4.
  const std::vector<int32_t> types = {1, 3, 4, 1, 1, 3};
  for (int32_t k = 0; k < 6; ++k) {
    ASSERT_EQ(rs->GetFieldTypeByIndex(k, &type), 0);
    EXPECT_EQ(type, types[k]);
  }
  // Six fields have the indexes 0 to 5, so 6 is the first bad one.
  EXPECT_EQ(rs->GetFieldTypeByIndex(6, &type), ORU_E_BAD_INDEX);
  EXPECT_EQ(rs->GetFieldType("missing", &type), ORU_E_NOT_FOUND);
  EXPECT_EQ(rs->GetFieldName(1), "title");
  EXPECT_EQ(rs->GetFieldName(6), "");
  EXPECT_EQ(rs->SetString("missing", "x"), ORU_E_NOT_FOUND);
  // The field exists and is an integer; the 64-bit setter is simply not supported, unlike the
  // 64-bit getter.
  EXPECT_EQ(rs->SetInt64("fid", 1), ORU_E_NOTIMPL);
  EXPECT_EQ(rs->GetText(), "");
  // The same value 0 from a changed record reads "0".
  rs->SetString("title", "changed");
  EXPECT_EQ(rs->GetString("fid"), "0");
}

TEST(MemoryRS, AddNewSetAndUpdateMakeOneCacheRecordVisitedAfterThePool) {
  auto db = LoadDb(Numbers());
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  // The new record takes number 5, the first after pool records 0 to 4. The Set calls below fill
  // this one record and add no others.
  ASSERT_EQ(rs->AddNew(), 0);
  EXPECT_FALSE(rs->IsEOF());
  ASSERT_EQ(rs->SetInt("fid", 6), 0);
  ASSERT_EQ(rs->SetInt("n", 66), 0);
  ASSERT_EQ(rs->SetString("name", "six"), 0);
  ASSERT_EQ(rs->Update(), 0);
  ASSERT_EQ(db->CacheRecords().size(), 1u);
  EXPECT_EQ(db->CacheRecords().begin()->first, 5);
  // A non-zero image length shows that Update has serialised the values.
  EXPECT_GT(db->CacheRecords().begin()->second->ImageLength(), 0u);
  RefPtr<Recordset> all;
  db->OpenRecordset(&all);
  EXPECT_EQ(Walk(*all, "name"), (Strings{"min", "minus", "zero", "five", "max", "six"}));
  RefPtr<Recordset> one;
  // GetRecord looks up the key, not the record number: the fid is 6, the number 5.
  ASSERT_EQ(db->GetRecord(&one, 6), 0);
  EXPECT_EQ(one->GetInt("n"), 66);
}

TEST(MemoryRS, DeleteAllMarksEveryRecordAndEndsAtEof) {
  ImageBuilder b = Numbers();
  b.Cached(5, {6, "new", 6});
  auto db = LoadDb(b);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  // With true the whole database is cleared: pool records get their deletion bit, and cached
  // record 5, which has no pool record, is dropped.
  ASSERT_EQ(rs->Delete(true), 0);
  EXPECT_TRUE(rs->IsEOF());
  for (int32_t r = 0; r < 5; ++r) EXPECT_TRUE(db->IsDeleted(r));
  EXPECT_TRUE(db->CacheRecords().empty());
  EXPECT_EQ(rs->Delete(false), ORU_E_SHORT);
  // Nothing is changed through a set past its end.
  EXPECT_EQ(rs->SetInt("fid", 1), ORU_E_SHORT);
  EXPECT_TRUE(db->CacheRecords().empty());
  RefPtr<Recordset> all;
  db->OpenRecordset(&all);
  EXPECT_TRUE(all->IsEOF());
}

TEST(MemoryRS, DeleteKeepsTheCursorInPlace) {
  auto db = LoadDb(Numbers());
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  rs->MoveNext();
  ASSERT_EQ(rs->Delete(false), 0);
  EXPECT_TRUE(db->IsDeleted(1));
  // The cursor still stands on deleted record 1, so this move reaches record 2. If Delete had
  // advanced by itself, "zero" would be skipped.
  rs->MoveNext();
  EXPECT_EQ(rs->GetString("name"), "zero");
  RefPtr<Recordset> all;
  db->OpenRecordset(&all);
  EXPECT_EQ(Walk(*all, "name"), (Strings{"min", "zero", "five", "max"}));
}

TEST(MemoryRS, WithAnEmptyPoolTheCacheIsStillWalked) {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed).Field("name", kDbText);
  auto db = LoadDb(b);
  // The first pass opens a set on nothing and finds its end at once. The second already sees the
  // record that the first one added, so it does not start at the end.
  for (int i = 0; i < 2; ++i) {
    RefPtr<Recordset> rs;
    db->OpenRecordset(&rs);
    EXPECT_EQ(rs->IsEOF(), i == 0);
    ASSERT_EQ(rs->AddNew(), 0);
    rs->SetInt("fid", 100 + i);
    rs->SetString("name", i == 0 ? "first" : "second");
    ASSERT_EQ(rs->Update(), 0);
  }
  RefPtr<Recordset> all;
  db->OpenRecordset(&all);
  EXPECT_EQ(Walk(*all, "name"), (Strings{"first", "second"}));
  // A query sees them: a duplicate check by key finds the first record.
  RefPtr<Query> q;
  db->CreateQuery(&q);
  q->AddIntRestriction("fid", QueryOp::Equal, 100);
  RefPtr<Recordset> found;
  q->Execute(&found);
  ASSERT_FALSE(found->IsEOF());
  EXPECT_EQ(found->GetString("name"), "first");
  // And deleting through the set finds its record.
  ASSERT_EQ(found->Delete(false), 0);
  EXPECT_EQ(db->CacheRecords().size(), 1u);
  // This set was opened before the deletion and still reflects it, so a recordset is a live view
  // and not a snapshot.
  EXPECT_EQ(Walk(*all, "name"), (Strings{"second"}));
}

}  // namespace
}  // namespace oru
