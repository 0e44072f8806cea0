// Time for protocol waits: wall-clock times, deadlines and pauses. Deadlines and pauses run on the library's
// clock (OruClock): the monotonic system clock unless another is installed, so a change of the system time
// never ends or stretches a wait, and tests and emulated players can run waits on a virtual clock.
#pragma once

#include <cstdint>

namespace oru {

struct TimeVal {
  int32_t seconds = 0;       // since 1970-01-01 UTC (or the monotonic clock's origin for deadlines)
  int32_t microseconds = 0;  // 0 to 999999 once normalised

  // Borrows or carries whole seconds so that the microseconds lie in 0..999999.
  void Normalize();
  int64_t ToMilliseconds() const;
  friend bool operator<=(const TimeVal& a, const TimeVal& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.microseconds <= b.microseconds);
  }
};

// The system time (UTC).
TimeVal CurrentTime();
// CurrentTime in milliseconds since 1970.
int64_t NowMilliseconds();
// CurrentTime in microseconds since 1970.
int64_t NowMicroseconds();

// The clock behind every wait of the library: deadlines, ready polls and pauses.
class OruClock {
 public:
  virtual ~OruClock() = default;
  // Now on a monotonic scale (the origin is the clock's own).
  virtual TimeVal Now() = 0;
  // Lets `ms` milliseconds of this clock pass.
  virtual void Sleep(uint32_t ms) = 0;
};

// The installed clock, or the system's monotonic clock. Any thread.
OruClock& CurrentOruClock();
// Installs `clock` for the whole process (null: the system clock again). The clock must outlive its
// installation; waits already running may still read the previous clock.
void SetOruClock(OruClock* clock);
// Pauses the calling thread for `ms` milliseconds of the installed clock.
void OruSleep(uint32_t ms);

// A time-out in milliseconds that starts counting at Start.
struct Deadline {
  uint32_t timeout_ms = 0;
  bool no_limit = true;
  TimeVal deadline;  // on the library's clock (CurrentOruClock)

  void Start(uint32_t ms);
  // True while the deadline has not passed, or always without a limit.
  bool HasTimeLeft() const;
};

}  // namespace oru
