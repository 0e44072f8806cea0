// Conversions between time_t and the 32-bit "seconds since 1970" of records and files.
#pragma once

#include <cstdint>
#include <ctime>

// The 32-bit form of `t`. A time outside the int32 range saturates to INT32_MIN or INT32_MAX; then
// *saturated (when given) is set to true, otherwise to false.
int32_t ToTime32(std::time_t t, bool* saturated = nullptr);

// The time_t of a 32-bit value; always exact (time_t is 64 bits on every target of the port).
std::time_t FromTime32(int32_t seconds);
