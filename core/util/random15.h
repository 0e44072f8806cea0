// The 15-bit linear congruential generator: x = x * 214013 + 2531011, value (x >> 16) & 0x7FFF.
// One object per user of it; not thread-safe.
#pragma once

#include <cstdint>

class Random15 {
 public:
  explicit Random15(uint32_t seed) : state_(seed) {}

  // Returns the next value, 0 to 32767.
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  // Returns floor(value / 32768 * count) for the next value: an index below `count` (0 when count <= 0),
  // computed in 64 bits.
  int64_t NextIndex(int64_t count) {
    int64_t value = Next();
    if (count <= 0) return 0;
    return value * count / 32768;
  }

 private:
  uint32_t state_;
};
