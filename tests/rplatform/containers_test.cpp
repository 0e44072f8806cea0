/*
 * Exercises the core containers and helpers directly, without starting the runtime: the growable
 * list, the chained hash table with its key functions, the bit field setter and the mapped file
 * holder. The list tests watch the front gap and the capacity as well as the contents, since those
 * show which side was moved and whether storage grew. Two long random runs compare the list and
 * the table with standard containers. Where a broken precondition is expected, an assertion
 * counter watches the debug output while the call itself returns a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "orulib/base/log.h"
#include "rplatform/rcore/mapped_file.h"
#include "rplatform/rcore/rbitmask.h"
#include "rplatform/rcore/rhash_table.h"
#include "rplatform/rcore/rt_list.h"

namespace oru {
namespace {

// Counts the assertion reports made while it lives.
class AssertCounter {
 public:
  // The hook captures `this`, so the counter must stay where it is until its destructor takes the
  // hook out. The destructor installs an empty hook and does not bring back an earlier one.
  AssertCounter() {
    SetDebugSinkHookForTesting([this](const std::string& line) {
      if (line.find("ASSERTION FAILED") != std::string::npos) ++count;
    });
  }
  ~AssertCounter() { SetDebugSinkHookForTesting({}); }
  int count = 0;
};

// Reads by logical index, so the front gap never shows in the result.
std::vector<int32_t> Items(const RTList<int32_t>& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

TEST(RTList, RemovingTheFirstElementOpensAFrontGapThatAppendCompactsIntoInsteadOfGrowing) {
  RTList<int32_t> list(5, true);
  for (int32_t v = 1; v <= 5; ++v) ASSERT_TRUE(list.Append(v));
  // Nothing has to move: the front goes from slot 0 to slot 1 and the four remaining elements stay
  // in place.
  ASSERT_TRUE(list.RemoveRange(0, 1));
  EXPECT_EQ(list.Front(), 1);
  EXPECT_EQ(list.Capacity(), 5);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{2, 3, 4, 5}));
  // The tail is full but a front gap exists: the append compacts.
  ASSERT_TRUE(list.Append(6));
  EXPECT_EQ(list.Capacity(), 5);
  EXPECT_EQ(list.Front(), 0);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(RTList, AFullListWithoutFrontGapDoublesOnAppend) {
  RTList<int32_t> list(8, true);
  for (int32_t v = 0; v < 8; ++v) list.Append(v);
  EXPECT_TRUE(list.NoRoom());
  ASSERT_TRUE(list.Append(8));
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Count(), 9);
  EXPECT_EQ(list[8], 8);
}

TEST(RTList, InsertMovesTheShorterSide) {
  RTList<int32_t> list(10, true);
  for (int32_t v = 0; v < 6; ++v) list.Append(v * 10);
  list.RemoveRange(0, 1);  // front gap of 1: {10 20 30 40 50}
  ASSERT_EQ(list.Front(), 1);
  // Index 2 <= 5/2 with a front gap: the leading two move toward the front.
  ASSERT_TRUE(list.InsertAt(2, 25));
  EXPECT_EQ(list.Front(), 0);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{10, 20, 25, 30, 40, 50}));
  // No front gap now: the tail moves.
  ASSERT_TRUE(list.InsertAt(1, 15));
  EXPECT_EQ(list.Front(), 0);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{10, 15, 20, 25, 30, 40, 50}));
  // An index equal to the count, here 7, is allowed and appends.
  ASSERT_TRUE(list.InsertAt(7, 60));
  ASSERT_TRUE(list.InsertAt(0, 5));
  EXPECT_EQ(Items(list), (std::vector<int32_t>{5, 10, 15, 20, 25, 30, 40, 50, 60}));
}

TEST(RTList, RemoveRangeKeepsOrderFromEitherSide) {
  RTList<int32_t> list(8, true);
  for (int32_t v = 0; v < 8; ++v) list.Append(v);
  // One element lies before the range and five after it, so 0 moves two slots up and the front
  // becomes 2.
  ASSERT_TRUE(list.RemoveRange(1, 2));  // fewer before: leading element moves back
  EXPECT_EQ(list.Front(), 2);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{0, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(list.RemoveRange(3, 2));  // fewer after: trailing element moves forward
  EXPECT_EQ(list.Front(), 2);
  EXPECT_EQ(Items(list), (std::vector<int32_t>{0, 3, 4, 7}));
  // Emptying the list also resets the front to 0, which gives the whole capacity back to appends.
  ASSERT_TRUE(list.RemoveRange(0, 4));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Front(), 0);
}

TEST(RTList, ExtendCompactsThenGrows) {
  RTList<int32_t> list(4, true);
  for (int32_t v = 0; v < 4; ++v) list.Append(v);
  list.RemoveRange(0, 2);
  // Two elements plus two new ones fit the capacity of 4 once the front gap of 2 is closed, so
  // nothing is allocated.
  ASSERT_TRUE(list.Extend(2));
  EXPECT_EQ(list.Front(), 0);
  EXPECT_EQ(list.Capacity(), 4);
  // 4 + 5 = 9 elements do not fit in 8, so the capacity doubles twice, from 4 to 16. The checks
  // below read just the two elements that were there before.
  ASSERT_TRUE(list.Extend(5));
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Count(), 9);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], 3);
}

TEST(RTList, BrokenPreconditionsAreReportedAndFailWithoutTouchingTheList) {
  AssertCounter asserts;
  RTList<int32_t> fixed(2, false);
  fixed.Append(1);
  fixed.Append(2);
  EXPECT_FALSE(fixed.Append(3));  // may not grow
  EXPECT_FALSE(fixed.InsertAt(5, 3));
  // Index 1 exists, but 1 + 2 runs past the count of 2, so the whole removal is refused instead of
  // being cut short.
  EXPECT_FALSE(fixed.RemoveRange(1, 2));
  ASSERT_TRUE(fixed.RemoveRange(1, 1));
  EXPECT_FALSE(fixed.RemoveRange(0, -1));
  EXPECT_EQ(fixed[7], 0);  // scratch element, no out-of-bounds access
  EXPECT_EQ(fixed.Count(), 1);
  EXPECT_EQ(fixed[0], 1);
  // One report for each refused append, insert and removal (two of those), and one for the index
  // past the end.
  EXPECT_EQ(asserts.count, 5);
}

TEST(RTList, RandomEditsMatchAReferenceSequence) {
  // A fixed seed repeats the same edits on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  RTList<int32_t> list(2, true);
  std::deque<int32_t> reference;
  for (int step = 0; step < 20000; ++step) {
    // Two of the four values add an element and two remove, so the list stays short and often runs
    // empty, while its front gap keeps changing.
    const int op = static_cast<int>(rng() % 4);
    const auto count = static_cast<int32_t>(reference.size());
    if (op == 0) {
      list.Append(step);
      reference.push_back(step);
    } else if (op == 1) {
      const int32_t at = static_cast<int32_t>(rng() % (count + 1));
      list.InsertAt(at, step);
      reference.insert(reference.begin() + at, step);
    } else if (count > 0) {
      const int32_t at = static_cast<int32_t>(rng() % count);
      // One time in fifty, a removal at the front takes everything. Otherwise it takes 1 to 3
      // elements, limited to what follows `at`: with count 10 and at 9 the remainder is taken by
      // 1, so n is 1.
      const int32_t n = at == 0 && rng() % 50 == 0 ? count : static_cast<int32_t>(rng() % std::min(3, count - at)) + 1;
      ASSERT_TRUE(list.RemoveRange(at, n));
      reference.erase(reference.begin() + at, reference.begin() + at + n);
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(reference.size()));
    // The used slots, from the front over the count, must stay inside the storage after every
    // edit.
    ASSERT_GE(list.Front(), 0);
    ASSERT_LE(list.Front() + list.Count(), list.Capacity());
  }
  for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list[i], reference[static_cast<size_t>(i)]);
}

// Yields just five hash values, which forces long chains however many buckets the table has.
uint32_t FewBuckets(uint32_t key) { return key % 5; }

TEST(RHashTable, RandomInsertsAndRemovesMatchAReferenceSet) {
  std::mt19937 rng(11);
  RHashTable<uint32_t, uint32_t> table(FewBuckets, NumberKeyCompare);
  std::set<uint32_t> reference;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t key = rng() % 3000;
    if (rng() % 3 == 0) {
      EXPECT_EQ(table.Remove(key), reference.erase(key) == 1);
    } else {
      bool found = false;
      uint32_t* value = table.Find(key, true, &found);
      ASSERT_NE(value, nullptr);
      // `insert` reports true for a new key, while `found` is true for an existing one, hence the
      // negation.
      EXPECT_EQ(found, !reference.insert(key).second);
      // Written just when the entry is new. Later visits to the key then check that its value
      // survived the removals and rehashes in between.
      if (!found) *value = key * 2;
      EXPECT_EQ(*value, key * 2);
    }
  }
  EXPECT_EQ(table.Entries(), reference.size());
  // Starts with room for one key, so collecting has to grow the list.
  RTList<uint32_t> keys(1, true);
  ASSERT_TRUE(table.CollectKeys(keys));
  std::set<uint32_t> collected;
  for (int32_t i = 0; i < keys.Count(); ++i) {
    // Chains are sorted: keys of one bucket come in ascending order.
    if (i > 0 && FewBuckets(keys[i]) == FewBuckets(keys[i - 1])) {
      // The strict comparison also catches a key collected twice, which the set below would hide.
      EXPECT_LT(keys[i - 1], keys[i]);
    }
    collected.insert(keys[i]);
  }
  EXPECT_EQ(collected, reference);
}

// Makes the key its own hash, so a test can choose the bucket through the key.
uint32_t Identity(uint32_t key) { return key; }

TEST(RHashTable, DoublesItsBucketsWhenThe25thNodeIsLinked) {
  RHashTable<uint32_t, int32_t> table(NumberKeyHash, NumberKeyCompare);
  // 24 entries in 8 buckets are three per bucket, the most the table holds before it doubles.
  for (uint32_t k = 0; k < 24; ++k) ASSERT_TRUE(table.Insert(k, static_cast<int32_t>(k) + 100));
  EXPECT_EQ(table.BucketCount(), 8);
  ASSERT_TRUE(table.Insert(24, 124));
  EXPECT_EQ(table.BucketCount(), 16);
  EXPECT_EQ(table.Entries(), 25u);
  for (uint32_t k = 0; k < 25; ++k) {
    bool found = false;
    int32_t* v = table.Find(k, false, &found);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(found);
    EXPECT_EQ(*v, static_cast<int32_t>(k) + 100);
  }
}

TEST(RHashTable, ChainsStaySortedAcrossARehash) {
  RHashTable<uint32_t, int32_t> table(Identity, NumberKeyCompare);
  // All keys in bucket 0 of 8; after doubling, multiples of 16 stay and the others move to bucket 8.
  const std::vector<uint32_t> keys = {64, 8, 40, 16, 0, 24, 56, 32, 48, 72, 80, 88,
                                      96, 104, 112, 120, 128, 136, 144, 152, 160, 168, 176, 184, 192};
  // The 25th insert, key 192, sets off the doubling, so the other keys were already chained in
  // bucket 0 and have to be split.
  for (uint32_t k : keys) ASSERT_TRUE(table.Insert(k, 1));
  ASSERT_EQ(table.BucketCount(), 16);
  RTList<uint32_t> collected(4, true);
  ASSERT_TRUE(table.CollectKeys(collected));
  std::vector<uint32_t> got;
  for (int32_t i = 0; i < collected.Count(); ++i) got.push_back(collected[i]);
  // Bucket 0 comes first and bucket 8 after it, each ascending although the keys went in unsorted.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192,
                                        8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184}));
}

TEST(RHashTable, FindWithoutCreateRemoveAndDuplicates) {
  AssertCounter asserts;
  RHashTable<const char*, int32_t> table(TextKeyHash, TextKeyCompare);
  EXPECT_EQ(table.Find("missing", false), nullptr);
  EXPECT_EQ(table.Entries(), 0u);
  // Preset to true so that the check below proves the call wrote false.
  bool found = true;
  int32_t* v = table.Find("alpha", true, &found);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(found);
  EXPECT_EQ(*v, 0);
  *v = 7;
  EXPECT_EQ(*table.Find("alpha", true, &found), 7);
  EXPECT_TRUE(found);
  // Unlike a find that creates, inserting an existing key is a broken precondition: it fails with
  // a report.
  EXPECT_FALSE(table.Insert("alpha", 9));
  EXPECT_EQ(asserts.count, 1);
  EXPECT_TRUE(table.Insert("beta", 2));
  EXPECT_TRUE(table.Remove("alpha"));
  EXPECT_FALSE(table.Remove("alpha"));
  EXPECT_EQ(table.Entries(), 1u);
  table.Clear();
  EXPECT_EQ(table.Entries(), 0u);
  EXPECT_EQ(table.Find("beta", false), nullptr);
}

TEST(HashKeys, TextHashTakesBytesAsSignedValues) {
  EXPECT_EQ(TextKeyHash(""), 0u);
  EXPECT_EQ(TextKeyHash("a"), 97u);
  // Each step multiplies the hash by 65599 and adds the next character, modulo 2^32.
  EXPECT_EQ(TextKeyHash("ab"), 97u * 65599u + 98u);
  // 0xC3 counts as -61 on every platform, so it differs from its 7-bit counterpart 0x43.
  EXPECT_EQ(TextKeyHash("\xC3"), static_cast<uint32_t>(-61));
  EXPECT_NE(TextKeyHash("\xC3"), TextKeyHash("\x43"));
  // 0xA9 is 169, or -87 as a signed byte.
  EXPECT_EQ(TextKeyHash("x\xA9"), 120u * 65599u - 87u);
  EXPECT_EQ(NumberKeyHash(2), 131198u);
  // The comparison is unsigned; as a signed number the first key would be -1 and sort below 1.
  EXPECT_EQ(NumberKeyCompare(0xFFFFFFFFu, 1), 1);
  EXPECT_EQ(NumberKeyCompare(1, 2), -1);
}

TEST(RBitMask, SetsTheFieldAndRefusesValuesOutsideTheMask) {
  AssertCounter asserts;
  uint16_t word = 0xFFFF;
  // The value is shifted up to the lowest bit of the mask: 0x3 becomes 0x30 and replaces the F in
  // that digit.
  EXPECT_TRUE(RBitMaskSetField(&word, 0x00F0, 0x3));
  EXPECT_EQ(word, 0xFF3F);
  EXPECT_TRUE(RBitMaskSetField(&word, 0x0000, 0));
  EXPECT_EQ(word, 0xFF3F);
  // 0x10 needs five bits and the field has four. The word stays as it was, and this is the one
  // report counted below.
  EXPECT_FALSE(RBitMaskSetField(&word, 0x00F0, 0x10));
  EXPECT_EQ(word, 0xFF3F);
  EXPECT_TRUE(RBitMaskSetField(&word, 0x8000, 1));
  EXPECT_EQ(word, 0xFF3F);
  EXPECT_TRUE(RBitMaskSetField(&word, 0x8000, 0));
  EXPECT_EQ(word, 0x7F3F);
  EXPECT_EQ(asserts.count, 1);
}

TEST(MappedFile, CloseReleasesEverythingItHolds) {
  char path[] = "/tmp/ferrow_mapped_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file alive after its name is gone, so no exit from the test
  // leaves it behind.
  unlink(path);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  MappedFileHolder holder;
  holder.view = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(holder.view, MAP_FAILED);
  holder.view_size = 4096;
  holder.file = fd;
  EXPECT_EQ(CloseMappedFile(&holder), 0);
  EXPECT_EQ(holder.view, nullptr);
  EXPECT_EQ(holder.view_size, 0u);
  EXPECT_EQ(holder.file, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // descriptor closed
  // The fields were reset by the first call, so a second close finds nothing to release and still
  // succeeds.
  EXPECT_EQ(CloseMappedFile(&holder), 0);
}

}  // namespace
}  // namespace oru
