/*
 * Narrows time_t to 32 bits by clamping at the int32 limits, and widens it back without loss.
 */
#include "core/util/time32.h"

#include <limits>

int32_t ToTime32(std::time_t t, bool* saturated) {
  constexpr std::time_t kMin = std::numeric_limits<int32_t>::min();
  constexpr std::time_t kMax = std::numeric_limits<int32_t>::max();
  // 2147483648 is flagged and becomes 2147483647; 2147483647 itself passes unflagged.
  const bool out = t < kMin || t > kMax;
  if (saturated) *saturated = out;
  if (t < kMin) return std::numeric_limits<int32_t>::min();
  if (t > kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

std::time_t FromTime32(int32_t seconds) {
  static_assert(sizeof(std::time_t) >= 8, "time_t must hold every 32-bit time");
  return static_cast<std::time_t>(seconds);
}
