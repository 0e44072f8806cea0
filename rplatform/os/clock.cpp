/*
 * Provides the runtime's high-resolution time and its periodic tick. Time comes from the function
 * given in the options, or from the system's monotonic clock when there is none. Ticks come from a
 * registry thread or from InjectTick; both pass through Deliver, which calls the attached routine
 * only while ticks are enabled. One mutex guards the time source and the thread's stop event,
 * another the tick routine.
 */
#include "rplatform/os/clock.h"

#include <time.h>

#include <memory>
#include <mutex>

#include "rplatform/os/sync.h"
#include "rplatform/os/thread_registry.h"
#include "rplatform/status.h"

namespace oru {
namespace {

struct ClockState {
  std::mutex lock;
  std::function<int64_t()> now;
  bool manual = false;
  // The tick: routine, context and the enabled flag change only under tick_lock, which a delivery holds.
  std::mutex tick_lock;
  TickRoutine routine = nullptr;
  void* context = nullptr;
  bool enabled = false;
  std::shared_ptr<WEvent> stop;  // the running thread's stop event
};

ClockState& State() {
  static ClockState* state = new ClockState;
  return *state;
}

int64_t Monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The lock is held during the call, so once DisableTick returns no delivery is running. For the
// same reason the routine must not attach, enable or disable: these take the same non-recursive
// mutex.
void Deliver(int64_t now) {
  ClockState& s = State();
  std::lock_guard<std::mutex> hold(s.tick_lock);
  if (s.enabled && s.routine) s.routine(s.context, &now);
}

void TickLoop(uintptr_t argument) {
  std::unique_ptr<std::shared_ptr<WEvent>> stop(reinterpret_cast<std::shared_ptr<WEvent>*>(argument));
  while ((*stop)->Wait(kTickPeriodNs) == kWTimedOut) Deliver(HighResNow());
}

// TickLoop deletes the argument as well, so only one of the two may run for a given thread.
void ForgetTickThread(uintptr_t argument) { delete reinterpret_cast<std::shared_ptr<WEvent>*>(argument); }

}  // namespace

void StartHighResClock(const ClockOptions& options) {
  ClockState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.now = options.now;
  s.manual = options.manual_ticks;
}

int64_t HighResNow() {
  ClockState& s = State();
  std::function<int64_t()> now;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Copied so that the time function runs without the lock.
    now = s.now;
  }
  return now ? now() : Monotonic();
}

int64_t HighResResolution() {
  timespec ts{};
  clock_getres(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int32_t StartTimeCriticalThread() {
  ClockState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Manual ticks need no thread, and a second start adds none; both count as success.
  if (s.manual || s.stop) return 0;
  auto stop = std::make_shared<WEvent>();
  // The thread gets its own shared pointer, so the event survives until both it and the clock
  // state have let go.
  auto* argument = new std::shared_ptr<WEvent>(stop);
  if (RegistryCreateThread(TickLoop, reinterpret_cast<uintptr_t>(argument), 0, 96, 0, "Win32TimeCriticalThread",
                           ForgetTickThread) == 0) {
    delete argument;
    return kRStatusFailure;
  }
  s.stop = stop;
  return 0;
}

void StopTimeCriticalThread() {
  ClockState& s = State();
  std::shared_ptr<WEvent> stop;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    stop.swap(s.stop);
  }
  // Only signals: the thread may still be finishing a delivery when this returns.
  if (stop) stop->Set();
}

// Attaching does not enable the tick; that takes EnableTick, before or after.
int AttachTickRoutine(TickRoutine routine, void* context, int64_t* period, int64_t* now) {
  if (!routine) return 0;
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> hold(s.tick_lock);
    s.routine = routine;
    s.context = context;
  }
  if (period) *period = kTickPeriodNs;
  if (now) *now = HighResNow();
  return 1;
}

void EnableTick() {
  ClockState& s = State();
  std::lock_guard<std::mutex> hold(s.tick_lock);
  s.enabled = true;
}

void DisableTick() {
  ClockState& s = State();
  std::lock_guard<std::mutex> hold(s.tick_lock);
  s.enabled = false;
}

void InjectTick(int64_t now) { Deliver(now); }

}  // namespace oru
