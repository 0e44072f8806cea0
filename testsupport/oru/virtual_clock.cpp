/*
 * Splits the microsecond counter into a TimeVal: 1500 ms after the start reads 1001 s, 500000 us.
 */
#include "testsupport/oru/virtual_clock.h"

namespace oru_test {

oru::TimeVal VirtualClock::Now() {
  const int64_t micros = micros_.load(std::memory_order_relaxed);
  oru::TimeVal t;
  t.seconds = static_cast<int32_t>(micros / 1000000);
  t.microseconds = static_cast<int32_t>(micros % 1000000);
  return t;
}

}  // namespace oru_test
