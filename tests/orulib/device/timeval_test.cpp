/*
 * Checks time values, the replaceable clock and the deadlines measured on it. ManualClock moves
 * only when something sleeps on it, so a deadline can be tested to the millisecond without
 * waiting. ScopedClock installs it for one test and puts the default back, which the system clock
 * test relies on.
 */
#include "orulib/device/timeval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace oru {
namespace {

TEST(TimeValTest, NormalizeTable) {
  struct Case {
    int32_t s, us, want_s, want_us;
  };
  // Microseconds end up from 0 to 999999, and negative amounts borrow whole seconds: 5 s less
  // 1000001 us borrows two and gives 3 s and 999999 us.
  for (const Case& c : {Case{5, 0, 5, 0}, Case{5, 999999, 5, 999999}, Case{5, 1000000, 6, 0},
                        Case{5, 2500000, 7, 500000}, Case{5, -1, 4, 999999}, Case{5, -1000000, 4, 0},
                        Case{5, -1000001, 3, 999999}}) {
    TimeVal t{c.s, c.us};
    t.Normalize();
    EXPECT_EQ(t.seconds, c.want_s) << c.s << "," << c.us;
    EXPECT_EQ(t.microseconds, c.want_us) << c.s << "," << c.us;
  }
}

TEST(TimeValTest, OrderingAndMilliseconds) {
  EXPECT_TRUE((TimeVal{1, 5} <= TimeVal{1, 5}));
  EXPECT_TRUE((TimeVal{1, 5} <= TimeVal{2, 0}));
  EXPECT_FALSE((TimeVal{2, 1} <= TimeVal{2, 0}));
  // Cut, not rounded: 456789 us counts as 456 ms.
  EXPECT_EQ((TimeVal{3, 456789}).ToMilliseconds(), 3456);
  // The system clock's milliseconds, read on both sides.
  const auto system = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = system();
  const int64_t now = NowMilliseconds();
  const int64_t after = system();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// A clock that moves only when told to, or when something sleeps on it.
class ManualClock : public OruClock {
 public:
  TimeVal Now() override { return now_; }
  void Sleep(uint32_t ms) override {
    // The 32-bit sum holds sleeps of up to about 2146 seconds.
    now_.microseconds += static_cast<int32_t>(ms) * 1000;
    now_.Normalize();
  }

 private:
  TimeVal now_{100, 0};
};

class ScopedClock {
 public:
  explicit ScopedClock(OruClock* clock) { SetOruClock(clock); }
  ~ScopedClock() { SetOruClock(nullptr); }
};

TEST(DeadlineTest, ExpiresOnTheInstalledClockAndNoLimitNever) {
  ManualClock clock;
  // Declared after the clock so that it is destroyed first and no removed clock stays installed.
  ScopedClock installed(&clock);
  Deadline unlimited;
  EXPECT_TRUE(unlimited.HasTimeLeft());
  Deadline d;
  // The clock starts at 100 s, so the limit is 101.5 s, reached exactly by the first sleep.
  d.Start(1500);
  OruSleep(1500);
  EXPECT_TRUE(d.HasTimeLeft());  // the deadline itself still counts as in time
  OruSleep(1);
  EXPECT_FALSE(d.HasTimeLeft());
  clock.Sleep(100000);
  EXPECT_TRUE(unlimited.HasTimeLeft());
}

TEST(DeadlineTest, SystemClockIsMonotonicAndSleeps) {
  const TimeVal before = CurrentOruClock().Now();
  OruSleep(2);
  TimeVal after = CurrentOruClock().Now();
  EXPECT_FALSE(after <= before);
  Deadline d;
  d.Start(60000);
  EXPECT_TRUE(d.HasTimeLeft());
}

}  // namespace
}  // namespace oru
