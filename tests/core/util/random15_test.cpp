/*
 * Pins the sequence for a known seed, then checks that draws stay within 0 to 32767 and indexes
 * below their count.
 */
#include "core/util/random15.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Random15, KnownSequenceAndRange) {
  Random15 r(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int e : expected) EXPECT_EQ(r.Next(), e);

  // a and b share a seed and must stay in step. c may agree by chance, so 90000 differences in
  // 100000 draws suffice.
  Random15 a(123456789), b(123456789), c(987654321);
  int differences = 0;
  int low = 32767, high = 0;
  for (int i = 0; i < 100000; ++i) {
    const int x = a.Next();
    EXPECT_EQ(x, b.Next());
    if (x != c.Next()) ++differences;
    low = std::min(low, x);
    high = std::max(high, x);
    ASSERT_GE(x, 0);
    ASSERT_LE(x, 32767);
  }
  EXPECT_GT(differences, 90000);
  EXPECT_LT(low, 10);
  EXPECT_GT(high, 32757);
}

TEST(Random15, IndexesStayBelowTheCount) {
  Random15 r(7);
  const int64_t counts[] = {1, 2, 3, 1000, 32768, 100000, int64_t{1} << 40};
  for (int64_t count : counts) {
    for (int i = 0; i < 2000; ++i) {
      const int64_t index = r.NextIndex(count);
      ASSERT_GE(index, 0);
      ASSERT_LT(index, count);
    }
  }
  // A zero or negative count gives index 0.
  EXPECT_EQ(r.NextIndex(0), 0);
  EXPECT_EQ(r.NextIndex(-5), 0);
}

}  // namespace
