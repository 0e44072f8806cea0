// A virtual clock for the Oru library's waits: time moves only when something sleeps on it (or a test
// advances it), so ready polls, pauses and time-outs against an emulated player take no real time.
#pragma once

#include <atomic>
#include <cstdint>

#include "orulib/device/timeval.h"

namespace oru_test {

class VirtualClock : public oru::OruClock {
 public:
  oru::TimeVal Now() override;
  // Advances the clock by `ms` and returns at once.
  void Sleep(uint32_t ms) override { Advance(ms); }
  void Advance(uint32_t ms) { micros_.fetch_add(int64_t{ms} * 1000, std::memory_order_relaxed); }
  // Milliseconds since the clock was made.
  int64_t ElapsedMs() const { return (micros_.load(std::memory_order_relaxed) - kStart) / 1000; }

 private:
  static constexpr int64_t kStart = int64_t{1000} * 1000000;  // 1000 s, away from 0
  std::atomic<int64_t> micros_{kStart};
};

// Installs a virtual clock for the life of the object.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock() { oru::SetOruClock(&clock_); }
  ~ScopedVirtualClock() { oru::SetOruClock(nullptr); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& Clock() { return clock_; }

 private:
  VirtualClock clock_;
};

}  // namespace oru_test
