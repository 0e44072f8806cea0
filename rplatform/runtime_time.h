// "IRTime": the runtime clock, advanced in whole 50 ms periods by the tick of Win32TimeCriticalThread, the
// settable wall-clock offset, calendar conversion and timers that post RTimerRecords to message queues.
#pragma once

#include <cstdint>
#include <mutex>

#include "rplatform/interfaces.h"
#include "rplatform/rcore/rt_list.h"

namespace oru {

class IRTimeImpl : public IRTime {
 public:
  IRTimeImpl();
  // Disables the tick; pending timers are freed without being delivered.
  ~IRTimeImpl() override;

  // Registers the tick routine and enables ticks; false when that fails (the period stays 0).
  bool AttachToTick();

  int32_t GetTime(int64_t* time) override;
  int32_t GetTickPeriod(int64_t* period) override;
  // Logs event 0x640001 "%ld.%ld.%ld.%ld" (new seconds, milliseconds, clock seconds, milliseconds).
  int32_t SetWallTime(const int64_t* wall_time) override;
  int32_t GetWallTime(int64_t* wall_time) override;
  // 0x80780003 for a negative time.
  int32_t ToCalendar(const int64_t* time, CalendarRecord* calendar) override;
  // Years 1970-2099, the day not checked against the month; 0x80780003 outside the ranges.
  int32_t FromCalendar(const CalendarRecord* calendar, int64_t* time) override;
  // 0x80780003 for type bits 0, a null queue or interval pointer.
  int32_t CreateTimer(uint32_t kind, const int64_t* interval, ORMessageQueueImpl* queue, uint32_t type_bits,
                      uint32_t* id) override;
  // 0x80780004 when no timer has the id; a record already posted stays in its queue.
  int32_t CancelTimer(const uint32_t* id) override;
  int32_t GetHighResTime(int64_t* time) override;
  int32_t GetResolution(int64_t* resolution) override;

  // One tick at high-resolution time `now` (the tick routine's body).
  void Tick(int64_t now);

 private:
  struct Timer {
    uint32_t kind;
    int64_t interval;
    ORMessageQueueImpl* queue;
    uint32_t type_bits;
    uint32_t id;
    int64_t due;
  };

  static void TickRoutine(void* context, const int64_t* now);
  // The start of the current wall second, in clock time: where a second timer counts its interval from.
  int64_t SecondStart() const;
  void Insert(Timer* timer);
  void ProcessDueTimers();

  std::mutex lock_;
  bool attached_ = false;
  int64_t period_ = 0;
  int64_t wall_offset_ = 0;
  int64_t clock_ = 0;
  int64_t balance_ = 0;
  int64_t last_tick_ = 0;
  RTList<Timer*> timers_{40, true};  // descending by due time: the earliest at the end
};

}  // namespace oru
