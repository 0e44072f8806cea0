// Time for protocol waits: wall-clock times and deadlines. Deadlines run on the monotonic clock, so a change
// of the system time never ends or stretches a wait.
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

// A time-out in milliseconds that starts counting at Start.
struct Deadline {
  uint32_t timeout_ms = 0;
  bool no_limit = true;
  TimeVal deadline;  // on the monotonic clock

  void Start(uint32_t ms);
  // True while the deadline has not passed, or always without a limit.
  bool HasTimeLeft() const;
};

}  // namespace oru
