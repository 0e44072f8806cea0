/*
 * Keeps a clock that moves in whole tick periods and posts records to message queues when timers
 * fall due. Tick steps clock_ and runs ProcessDueTimers after each step, which takes due timers
 * off the end of the sorted list, posts their records and returns repeating ones through Insert.
 * Wall time is clock_ plus wall_offset_, so setting it does not move the clock. lock_ guards this
 * state; Insert, SecondStart and ProcessDueTimers expect it to be held. Times are in nanoseconds.
 */
#include "rplatform/runtime_time.h"

#include <atomic>

#include "rplatform/log_shorthands.h"
#include "rplatform/objects.h"
#include "rplatform/os/clock.h"
#include "rplatform/status.h"

namespace oru {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMillisecond = 1000000;

std::atomic<uint32_t> g_next_timer_id{1};

bool IsLeap(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Holds copies of the timer's values, because a one-shot Timer is deleted right after its record
// is posted. Free must be the last call on a record.
class TimerRecord : public RTimerRecord {
 public:
  TimerRecord(int64_t fire, int64_t wall_fire, uint32_t kind, uint32_t id, int64_t interval, int64_t due)
      : fire_(fire), wall_fire_(wall_fire), kind_(kind), id_(id), interval_(interval), due_(due) {}
  void Free() override { delete this; }
  int64_t FireTime() override { return fire_; }
  int64_t WallFireTime() override { return wall_fire_; }
  uint32_t Kind() override { return kind_; }
  uint32_t Id() override { return id_; }
  int64_t Interval() override { return interval_; }
  int64_t DueTime() override { return due_; }

 private:
  int64_t fire_, wall_fire_;
  uint32_t kind_, id_;
  int64_t interval_, due_;
};

}  // namespace

IRTimeImpl::IRTimeImpl() = default;

IRTimeImpl::~IRTimeImpl() {
  if (attached_) DisableTick();
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = 0; i < timers_.Count(); ++i) delete timers_[i];
}

bool IRTimeImpl::AttachToTick() {
  int64_t period = 0;
  int64_t now = 0;
  if (!AttachTickRoutine(&IRTimeImpl::TickRoutine, this, &period, &now)) return false;
  {
    // Filled in before EnableTick, so the first tick has a period and a starting point to measure
    // from.
    std::lock_guard<std::mutex> hold(lock_);
    period_ = period;
    last_tick_ = now;
  }
  attached_ = true;
  EnableTick();
  return true;
}

void IRTimeImpl::TickRoutine(void* context, const int64_t* now) { static_cast<IRTimeImpl*>(context)->Tick(*now); }

// Keeps clock_ + balance_ equal to the time the ticks have measured. With a 50 ms period and
// balance 0, a tick 170 ms after the last makes the balance 120: the clock steps three times and
// 20 ms remain. When the balance falls to minus one period or lower, the clock skips this tick.
void IRTimeImpl::Tick(int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  if (now < last_tick_) return;
  const int64_t elapsed = now - last_tick_;
  last_tick_ = now;
  balance_ += elapsed - period_;
  if (balance_ > -period_) {
    clock_ += period_;
    ProcessDueTimers();
    while (balance_ > period_) {
      clock_ += period_;
      ProcessDueTimers();
      balance_ -= period_;
    }
  } else {
    balance_ += period_;
  }
}

void IRTimeImpl::ProcessDueTimers() {
  // Due timers are gathered before any is put back, so a repeating timer fires at most once per
  // clock step.
  RTList<Timer*> due(8, true);
  while (timers_.Count() > 0 && timers_[timers_.Count() - 1]->due <= clock_) {
    due.Append(timers_[timers_.Count() - 1]);
    timers_.RemoveRange(timers_.Count() - 1, 1);
  }
  // The latest due fires first.
  for (int32_t i = due.Count() - 1; i >= 0; --i) {
    Timer* timer = due[i];
    auto* record = new TimerRecord(clock_, clock_ + wall_offset_, timer->kind, timer->id, timer->interval, timer->due);
    // When Post fails the record is still owned here and is freed. Post runs under lock_, which is
    // not recursive, so nothing it reaches may call this object's locking methods.
    if (timer->queue->Post(timer->type_bits, reinterpret_cast<uintptr_t>(record)) != 0) record->Free();
    // The next interval counts from the firing, not the old due time: with 50 ms steps, a 70 ms
    // timer started at 0 fires at 100 and is next due at 170.
    timer->due = clock_;
    if (timer->kind == kOneShot) {
      delete timer;
    } else {
      Insert(timer);
    }
  }
}

// On entry due holds the time the interval counts from. Among equal due times the newcomer goes
// farthest from the end, so it fires first.
void IRTimeImpl::Insert(Timer* timer) {
  timer->due += timer->interval;
  // Past every timer due at or before it, from the end: after the first one due later.
  int32_t i = timers_.Count();
  while (i > 0 && timers_[i - 1]->due <= timer->due) --i;
  timers_.InsertAt(i, timer);
}

// Clock 5.2 s with offset 0.9 s is wall 6.1 s, so this gives 5.1 s and a second timer falls due at
// 6.1 s, wall 7.0 s.
int64_t IRTimeImpl::SecondStart() const { return (clock_ + wall_offset_) / kSecond * kSecond - wall_offset_; }

int32_t IRTimeImpl::GetTime(int64_t* time) {
  std::lock_guard<std::mutex> hold(lock_);
  *time = clock_;
  return 0;
}

int32_t IRTimeImpl::GetTickPeriod(int64_t* period) {
  std::lock_guard<std::mutex> hold(lock_);
  *period = period_;
  return 0;
}

int32_t IRTimeImpl::SetWallTime(const int64_t* wall_time) {
  if (!wall_time) return kRTimeInvalidArgument;
  int64_t clock;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wall_offset_ = *wall_time - clock_;
    clock = clock_;
    // Second timers must move to the new wall seconds; the others keep their due times. Taking
    // them out first keeps the scan from meeting one already put back.
    RTList<Timer*> seconds(8, true);
    for (int32_t i = 0; i < timers_.Count();) {
      if (timers_[i]->kind == kSecondTimer) {
        seconds.Append(timers_[i]);
        timers_.RemoveRange(i, 1);
      } else {
        ++i;
      }
    }
    for (int32_t i = 0; i < seconds.Count(); ++i) {
      seconds[i]->due = SecondStart();
      Insert(seconds[i]);
    }
  }
  RLogShort(0x640001, "%ld.%ld.%ld.%ld", static_cast<int32_t>(*wall_time / kSecond),
            static_cast<int32_t>(*wall_time % kSecond / kMillisecond), static_cast<int32_t>(clock / kSecond),
            static_cast<int32_t>(clock % kSecond / kMillisecond));
  return 0;
}

// Gives 0 while the offset is 0, as it is before a wall time is set.
int32_t IRTimeImpl::GetWallTime(int64_t* wall_time) {
  std::lock_guard<std::mutex> hold(lock_);
  *wall_time = wall_offset_ == 0 ? 0 : clock_ + wall_offset_;
  return 0;
}

int32_t IRTimeImpl::ToCalendar(const int64_t* time, CalendarRecord* calendar) {
  if (!time || !calendar || *time < 0) return kRTimeInvalidArgument;
  const int64_t milliseconds = *time / kMillisecond;
  const int64_t seconds = milliseconds / 1000;
  int64_t days = seconds / 86400;
  uint32_t year = 1970;
  while (days >= (IsLeap(year) ? 366 : 365)) {
    days -= IsLeap(year) ? 366 : 365;
    ++year;
  }
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t month = 0;
  // Day 59 of 1970, counted from 0, loses 31 and 28 and becomes March 1. December needs no test,
  // as whatever remains lies in it.
  for (; month < 11; ++month) {
    const int length = kMonthDays[month] + (month == 1 && IsLeap(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  const int64_t of_day = seconds % 86400;
  calendar->year = static_cast<uint16_t>(year);
  calendar->month = static_cast<uint16_t>(month + 1);
  calendar->day = static_cast<uint16_t>(days + 1);
  calendar->hour = static_cast<uint16_t>(of_day / 3600);
  calendar->minute = static_cast<uint16_t>(of_day / 60 % 60);
  calendar->second = static_cast<uint16_t>(of_day % 60);
  calendar->millisecond = static_cast<uint16_t>(milliseconds % 1000);
  return 0;
}

int32_t IRTimeImpl::FromCalendar(const CalendarRecord* c, int64_t* time) {
  if (!c || !time) return kRTimeInvalidArgument;
  if (c->year < 1970 || c->year > 2099 || c->month < 1 || c->month > 12 || c->day < 1 || c->day > 31 ||
      c->hour > 23 || c->minute > 59 || c->second > 59 || c->millisecond > 999) {
    return kRTimeInvalidArgument;
  }
  static constexpr uint32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t days = 0;
  for (uint32_t year = 1970; year < c->year; ++year) days += IsLeap(year) ? 366 : 365;
  days += kDaysBefore[c->month - 1] + (c->month > 2 && IsLeap(c->year) ? 1 : 0) + c->day;
  // days counts from 1, hence the 86400 taken off. The limit of 2099 keeps the sum within 32 bits.
  // April 31 comes out as May 1.
  const uint32_t seconds = ((days * 24 + c->hour) * 60 + c->minute) * 60 + c->second - 86400;
  *time = (static_cast<int64_t>(seconds) * 1000 + c->millisecond) * kMillisecond;
  return 0;
}

int32_t IRTimeImpl::CreateTimer(uint32_t kind, const int64_t* interval, ORMessageQueueImpl* queue,
                                uint32_t type_bits, uint32_t* id) {
  if (type_bits == 0 || !queue || !interval) return kRTimeInvalidArgument;
  // A zero interval becomes 1 ns, due at the next clock step. The queue is only pointed to, so it
  // must outlive the timer.
  auto* timer = new (std::nothrow) Timer{kind, *interval == 0 ? 1 : *interval, queue, type_bits, 0, 0};
  if (!timer) return kRStatusInvalidArgument;
  timer->id = g_next_timer_id.fetch_add(1);
  if (id) *id = timer->id;
  std::lock_guard<std::mutex> hold(lock_);
  timer->due = clock_;
  if (kind == kSecondTimer) {
    timer->interval = kSecond;
    timer->due = SecondStart();
  }
  Insert(timer);
  return 0;
}

int32_t IRTimeImpl::CancelTimer(const uint32_t* id) {
  if (!id) return kRTimeNoSuchTimer;
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = timers_.Count() - 1; i >= 0; --i) {
    if (timers_[i]->id == *id) {
      delete timers_[i];
      timers_.RemoveRange(i, 1);
      return 0;
    }
  }
  return kRTimeNoSuchTimer;
}

int32_t IRTimeImpl::GetHighResTime(int64_t* time) {
  *time = HighResNow();
  return 0;
}

int32_t IRTimeImpl::GetResolution(int64_t* resolution) {
  *resolution = HighResResolution();
  return 0;
}

}  // namespace oru
