/*
 * Checks the narrowing of std::time_t to 32 bits at and just past both limits, and the way back
 * for values that fit.
 */
#include "core/util/time32.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Time32, ConvertsInRangeAndSaturatesOutside) {
  struct Case {
    std::time_t in;
    int32_t out;
    bool saturated;
  };
  const Case cases[] = {
      {0, 0, false},
      {1700000000, 1700000000, false},
      {-86400, -86400, false},
      {2147483647, std::numeric_limits<int32_t>::max(), false},
      {2147483648LL, std::numeric_limits<int32_t>::max(), true},   // 2038-01-19 03:14:08
      {4102444800LL, std::numeric_limits<int32_t>::max(), true},   // 2100
      {-2147483648LL, std::numeric_limits<int32_t>::min(), false},
      {-2147483649LL, std::numeric_limits<int32_t>::min(), true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so the check fails unless the call writes it in
    // both cases.
    bool saturated = !c.saturated;
    EXPECT_EQ(ToTime32(c.in, &saturated), c.out) << c.in;
    EXPECT_EQ(saturated, c.saturated) << c.in;
    EXPECT_EQ(ToTime32(c.in), c.out);
    // A clamped value has lost its original: 4102444800 became 2147483647.
    if (!c.saturated) {
      EXPECT_EQ(FromTime32(c.out), c.in);
    }
  }
}

}  // namespace
