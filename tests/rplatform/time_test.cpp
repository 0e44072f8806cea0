#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rplatform/objects.h"
#include "rplatform/runtime_time.h"
#include "rplatform/status.h"
#include "rplatform/syslog.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

constexpr int64_t kOneMs = 1000000;
constexpr int64_t kSecond = 1000 * kOneMs;

struct Fired {
  uint32_t id;
  uint32_t kind;
  int64_t fire;
  int64_t wall_fire;
  int64_t interval;
  int64_t due;
};

class TimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    time_ = Builtin<IRTime>("IRTime");
    ASSERT_NE(time_, nullptr);
    queue_ = platform_->NewMessageQueue();
  }
  void TearDown() override {
    Drain();
    platform_->DeleteMessageQueue(queue_);
    RuntimeTest::TearDown();
  }

  int64_t Clock() {
    int64_t clock = 0;
    time_->GetTime(&clock);
    return clock;
  }

  // The timer records posted so far, in posting order; each is freed.
  std::vector<Fired> Drain() {
    std::vector<Fired> fired;
    while (ORMessage* m = queue_->TryReceive(0)) {
      auto* record = reinterpret_cast<RTimerRecord*>(m->payload);
      fired.push_back({record->Id(), record->Kind(), record->FireTime(), record->WallFireTime(), record->Interval(),
                       record->DueTime()});
      record->Free();
      queue_->MessageDone(m);
    }
    return fired;
  }

  uint32_t Timer(uint32_t kind, int64_t interval) {
    uint32_t id = 0;
    EXPECT_EQ(time_->CreateTimer(kind, &interval, queue_, 0x1, &id), 0);
    return id;
  }

  IRTime* time_ = nullptr;
  ORMessageQueueImpl* queue_ = nullptr;
};

TEST_F(TimeTest, TheClockMovesInWholePeriodsAndCatchesUpMissedTicks) {
  int64_t period = 0;
  time_->GetTickPeriod(&period);
  EXPECT_EQ(period, 50 * kOneMs);
  EXPECT_EQ(Clock(), 0);
  const std::pair<int64_t, int64_t> ticks[] = {
      {50, 50},
      {210, 200},  // 160 ms later: three periods, 10 ms left over
      {230, 250},  // an early tick moves the clock ahead of real time by up to one period ...
      {250, 250},  // ... and the next early one is swallowed
      {100, 250},  // a tick from the past is ignored
      {300, 300},
  };
  for (const auto& [tick, clock] : ticks) {
    TickAt(tick);
    EXPECT_EQ(Clock(), clock * kOneMs) << "tick at " << tick;
  }
}

TEST_F(TimeTest, WallTimeIsZeroUntilSetThenFollowsTheClockAndIsLogged) {
  TickAt(50);
  int64_t wall = -1;
  time_->GetWallTime(&wall);
  EXPECT_EQ(wall, 0);
  const int64_t set = 5 * kSecond + 7 * kOneMs;
  ASSERT_EQ(time_->SetWallTime(&set), 0);
  TickAt(100);
  time_->GetWallTime(&wall);
  EXPECT_EQ(wall, set + 50 * kOneMs);
  // The change is logged with event 0x640001: new 5 s 7 ms, clock 0 s 50 ms, each number alone.
  // 7 ms << 6 | 2 is 0x01C2.
  EXPECT_EQ(TakeRingBytes(Builtin<ISysLog>("ISysLog")),
            std::string("\x00\x64\x00\x01" "\0\0\0\x05" "\x01\xC2" "\x00\x09" "5\0" "7\0" "0\0" "50\0" "\0\0\0", 24));
}

TEST_F(TimeTest, TimersDueWithinOneLongTickAllFireThenAndPeriodicOnesComeBack) {
  const uint32_t a = Timer(7, 60 * kOneMs);   // periodic, first due at 60
  const uint32_t b = Timer(2, 80 * kOneMs);   // one-shot, due at 80
  const uint32_t c = Timer(7, 500 * kOneMs);  // not due yet
  // One tick 160 ms late: the clock steps through 50, 100 and 150, firing what is due at each step.
  TickAt(160);
  std::vector<Fired> fired = Drain();
  ASSERT_EQ(fired.size(), 2u);
  // Both were due at the step to 100; the latest due fires first.
  EXPECT_EQ(fired[0].id, b);
  EXPECT_EQ(fired[0].kind, 2u);
  EXPECT_EQ(fired[0].due, 80 * kOneMs);
  EXPECT_EQ(fired[0].fire, 100 * kOneMs);
  EXPECT_EQ(fired[1].id, a);
  EXPECT_EQ(fired[1].due, 60 * kOneMs);
  EXPECT_EQ(fired[1].fire, 100 * kOneMs);
  // The one-shot timer is gone; the periodic one is due again one interval after it fired (160).
  uint32_t missing = b;
  EXPECT_EQ(time_->CancelTimer(&missing), kRTimeNoSuchTimer);
  TickAt(210);
  fired = Drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].id, a);
  EXPECT_EQ(fired[0].fire, 200 * kOneMs);
  EXPECT_EQ(fired[0].due, 160 * kOneMs);
  EXPECT_EQ(fired[0].interval, 60 * kOneMs);
  TickAt(260);
  EXPECT_TRUE(Drain().empty());
  uint32_t id = a;
  EXPECT_EQ(time_->CancelTimer(&id), 0);
  EXPECT_EQ(time_->CancelTimer(&id), kRTimeNoSuchTimer);
  id = c;
  EXPECT_EQ(time_->CancelTimer(&id), 0);
  TickAt(1000);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(TimeTest, TimerRecordsCarryTheirTimes) {
  const int64_t wall = 100 * kSecond;
  time_->SetWallTime(&wall);
  const uint32_t id = Timer(5, 100 * kOneMs);
  TickAt(50);
  TickAt(100);
  std::vector<Fired> fired = Drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].id, id);
  EXPECT_EQ(fired[0].kind, 5u);
  EXPECT_EQ(fired[0].fire, 100 * kOneMs);
  EXPECT_EQ(fired[0].wall_fire, wall + 100 * kOneMs);
  EXPECT_EQ(fired[0].interval, 100 * kOneMs);
  EXPECT_EQ(fired[0].due, 100 * kOneMs);
}

TEST_F(TimeTest, AnIntervalOfZeroFiresOnEveryClockAdvance) {
  Timer(1, 0);
  TickAt(50);
  EXPECT_EQ(Drain().size(), 1u);
  TickAt(210);  // three advances
  EXPECT_EQ(Drain().size(), 3u);
}

TEST_F(TimeTest, SecondTimersAlignToWholeWallSeconds) {
  for (int ms = 50; ms <= 1050; ms += 50) TickAt(ms);
  ASSERT_EQ(Clock(), 1050 * kOneMs);
  const uint32_t id = Timer(0, 123);  // the interval becomes one second
  for (int ms = 1100; ms <= 1950; ms += 50) TickAt(ms);
  EXPECT_TRUE(Drain().empty());
  TickAt(2000);
  std::vector<Fired> fired = Drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].id, id);
  EXPECT_EQ(fired[0].interval, kSecond);
  for (int ms = 2050; ms <= 3000; ms += 50) TickAt(ms);
  EXPECT_EQ(Drain().size(), 1u);
  // A wall time 300 ms into a second moves the timer to the wall seconds: next at clock 3.7 s.
  const int64_t wall = 10 * kSecond + 300 * kOneMs;
  time_->SetWallTime(&wall);
  for (int ms = 3050; ms <= 3650; ms += 50) TickAt(ms);
  EXPECT_TRUE(Drain().empty());
  TickAt(3700);
  fired = Drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].wall_fire, 11 * kSecond);
}

TEST_F(TimeTest, CreateTimerRefusals) {
  int64_t interval = kOneMs;
  uint32_t id = 0;
  EXPECT_EQ(time_->CreateTimer(1, &interval, queue_, 0, &id), kRTimeInvalidArgument);
  EXPECT_EQ(time_->CreateTimer(1, &interval, nullptr, 1, &id), kRTimeInvalidArgument);
  EXPECT_EQ(time_->CreateTimer(1, nullptr, queue_, 1, &id), kRTimeInvalidArgument);
  EXPECT_EQ(time_->CancelTimer(nullptr), kRTimeNoSuchTimer);
}

TEST_F(TimeTest, CalendarConversion) {
  CalendarRecord c{};
  const int64_t leap_day = 951782400LL * kSecond;
  ASSERT_EQ(time_->ToCalendar(&leap_day, &c), 0);
  EXPECT_EQ(c.year, 2000);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.hour + c.minute + c.second + c.millisecond, 0);
  int64_t back = 0;
  ASSERT_EQ(time_->FromCalendar(&c, &back), 0);
  EXPECT_EQ(back, leap_day);

  // Random times from 1970 to 2099 round-trip at millisecond precision.
  std::mt19937_64 random(7);
  const int64_t end = 4102444800LL * 1000;  // 2100-01-01 in ms
  for (int i = 0; i < 2000; ++i) {
    const int64_t t = static_cast<int64_t>(random() % static_cast<uint64_t>(end)) * kOneMs;
    ASSERT_EQ(time_->ToCalendar(&t, &c), 0);
    ASSERT_EQ(time_->FromCalendar(&c, &back), 0);
    ASSERT_EQ(back, t) << c.year << "-" << c.month << "-" << c.day;
  }

  const int64_t negative = -1;
  EXPECT_EQ(time_->ToCalendar(&negative, &c), kRTimeInvalidArgument);
  struct Bad {
    CalendarRecord c;
  };
  for (const CalendarRecord& bad : {CalendarRecord{1969, 12, 31, 0, 0, 0, 0}, CalendarRecord{2000, 1, 1, 24, 0, 0, 0},
                                    CalendarRecord{2100, 1, 1, 0, 0, 0, 0}, CalendarRecord{2000, 13, 1, 0, 0, 0, 0},
                                    CalendarRecord{2000, 1, 0, 0, 0, 0, 0}, CalendarRecord{2000, 1, 1, 0, 60, 0, 0},
                                    CalendarRecord{2000, 1, 1, 0, 0, 60, 0}, CalendarRecord{2000, 1, 1, 0, 0, 0, 1000}}) {
    EXPECT_EQ(time_->FromCalendar(&bad, &back), kRTimeInvalidArgument) << bad.year << " " << bad.hour;
  }
  // The day is not checked against the month: 31 February counts into March.
  const CalendarRecord feb31{2001, 2, 31, 0, 0, 0, 0};
  ASSERT_EQ(time_->FromCalendar(&feb31, &back), 0);
  ASSERT_EQ(time_->ToCalendar(&back, &c), 0);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 3);
}

TEST_F(TimeTest, HighResolutionTimeComesFromTheClockSource) {
  g_fake_now = 123456789;
  int64_t t = 0;
  time_->GetHighResTime(&t);
  EXPECT_EQ(t, 123456789);
  int64_t resolution = 0;
  time_->GetResolution(&resolution);
  EXPECT_GT(resolution, 0);
}

}  // namespace
}  // namespace oru
