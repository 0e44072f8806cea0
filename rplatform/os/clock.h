// High-resolution time and Win32TimeCriticalThread, the thread that delivers the runtime clock's tick
// every 50 ms.
//
// Both are process-wide and set up with the runtime's operating-system layer. For tests the clock's source
// can be replaced and the thread left out: ticks are then delivered by InjectTick on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

namespace oru {

inline constexpr int64_t kTickPeriodNs = 50000000;

struct ClockOptions {
  // Source of the high-resolution time in nanoseconds; empty means the monotonic clock.
  std::function<int64_t()> now;
  // No tick thread: ticks come only from InjectTick.
  bool manual_ticks = false;
};

// Sets the clock's source (before the tick thread starts).
void StartHighResClock(const ClockOptions& options);
// Nanoseconds of the high-resolution clock, and its resolution.
int64_t HighResNow();
int64_t HighResResolution();

// The routine receives the high-resolution time of the tick.
using TickRoutine = void (*)(void* context, const int64_t* now);

// Starts the tick thread through the thread registry (nothing in manual mode). 0, 0x8007000E or
// 0x80004005.
int32_t StartTimeCriticalThread();
// Tells the tick thread to stop; it ends by itself (the registry's stop waits for it).
void StopTimeCriticalThread();

// Stores the routine and answers the period (50 ms) and the current time: 1, or 0 for a null routine.
int AttachTickRoutine(TickRoutine routine, void* context, int64_t* period, int64_t* now);
// After DisableTick returns the routine is no longer running and is not called again until EnableTick.
void EnableTick();
void DisableTick();
// Delivers one tick at `now` when ticks are enabled (for tests, in manual mode).
void InjectTick(int64_t now);

}  // namespace oru
