/*
 * Sleeps and deadlines run on a replaceable clock, by default the monotonic one, so wall-time
 * changes don't move them. CurrentTime and the Now functions read the real-time clock directly and
 * ignore a replacement. Deadline::Start stores an end time that HasTimeLeft compares with the
 * current clock, so swapping clocks between them mixes time bases.
 */
#include "orulib/device/timeval.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace oru {
namespace {

TimeVal ReadClock(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  TimeVal t;
  t.seconds = static_cast<int32_t>(ts.tv_sec);
  t.microseconds = static_cast<int32_t>(ts.tv_nsec / 1000);
  return t;
}

class SystemClock : public OruClock {
 public:
  TimeVal Now() override { return ReadClock(CLOCK_MONOTONIC); }
  void Sleep(uint32_t ms) override {
    // nanosleep writes the unslept remainder back into left, so an interrupted wait resumes
    // instead of restarting.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

SystemClock theSystemClock;
std::atomic<OruClock*> theClock{nullptr};

}  // namespace

OruClock& CurrentOruClock() {
  OruClock* clock = theClock.load(std::memory_order_acquire);
  return clock ? *clock : theSystemClock;
}

// Keeps only the pointer, so the clock must outlive its use; null restores the system clock.
void SetOruClock(OruClock* clock) { theClock.store(clock, std::memory_order_release); }

void OruSleep(uint32_t ms) { CurrentOruClock().Sleep(ms); }

void TimeVal::Normalize() {
  if (microseconds < 0) {
    // Rounds up to whole seconds: -1 borrows 1 and leaves 999999; -1000000 borrows 1 and leaves 0.
    const int32_t borrow = (999999 - microseconds) / 1000000;
    seconds -= borrow;
    microseconds += borrow * 1000000;
  } else if (microseconds >= 1000000) {
    seconds += microseconds / 1000000;
    microseconds %= 1000000;
  }
}

int64_t TimeVal::ToMilliseconds() const { return int64_t{seconds} * 1000 + microseconds / 1000; }

TimeVal CurrentTime() { return ReadClock(CLOCK_REALTIME); }

int64_t NowMilliseconds() {
  TimeVal t = CurrentTime();
  t.Normalize();
  return t.ToMilliseconds();
}

int64_t NowMicroseconds() {
  TimeVal t = CurrentTime();
  t.Normalize();
  return int64_t{t.seconds} * 1000000 + t.microseconds;
}

void Deadline::Start(uint32_t ms) {
  timeout_ms = ms;
  deadline = CurrentOruClock().Now();
  deadline.seconds += static_cast<int32_t>(ms / 1000);
  deadline.microseconds += static_cast<int32_t>(ms % 1000) * 1000;
  deadline.Normalize();
  no_limit = false;
}

// The exact deadline instant still counts as time left.
bool Deadline::HasTimeLeft() const { return no_limit || CurrentOruClock().Now() <= deadline; }

}  // namespace oru
