/*
 * Every wait and hand-over runs under one briefly held mutex, which guards only the bookkeeping:
 * the lock itself is held while holds_ is above 0 and owner_ names the thread. Each path that
 * brings holds_ to 0 also clears owner_ and wakes the waiters. Each step from free to held raises
 * takings_, and YieldToWaiting relies on that count to see that another thread has had its turn.
 */
#include "core/device/device_lock.h"

#include <cassert>

void DeviceLock::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  ++waiting_;
  freed_.wait(guard, [&] { return holds_ == 0 || owner_ == self; });
  --waiting_;
  if (holds_ == 0) ++takings_;
  owner_ = self;
  ++holds_;
}

bool DeviceLock::try_lock() {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (holds_ != 0 && owner_ != self) return false;
  if (holds_ == 0) ++takings_;
  owner_ = self;
  ++holds_;
  return true;
}

bool DeviceLock::try_lock_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ++waiting_;
  const bool free = freed_.wait_until(guard, deadline, [&] { return holds_ == 0 || owner_ == self; });
  --waiting_;
  if (!free) {
    freed_.notify_all();  // a yielding holder may be waiting for this thread
    return false;
  }
  if (holds_ == 0) ++takings_;
  owner_ = self;
  ++holds_;
  return true;
}

void DeviceLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  assert(holds_ > 0 && owner_ == std::this_thread::get_id());
  // With asserts compiled out, an unlock by a thread that holds nothing is ignored.
  if (holds_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--holds_ == 0) {
    owner_ = std::thread::id();
    freed_.notify_all();
  }
}

bool DeviceLock::HeldByCurrentThread() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return holds_ != 0 && owner_ == std::this_thread::get_id();
}

int DeviceLock::ReleaseAll() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (holds_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  const int holds = holds_;
  holds_ = 0;
  owner_ = std::thread::id();
  freed_.notify_all();
  return holds;
}

void DeviceLock::Reacquire(int holds) {
  if (holds <= 0) return;
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  ++waiting_;
  freed_.wait(guard, [&] { return holds_ == 0 || owner_ == self; });
  --waiting_;
  if (holds_ == 0) ++takings_;
  owner_ = self;
  // Added rather than set, so holds taken since ReleaseAll are kept.
  holds_ += holds;
}

void DeviceLock::YieldToWaiting() {
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (waiting_ == 0 || holds_ == 0 || owner_ != self) return;
  const int holds = holds_;
  const uint64_t taken = takings_;
  holds_ = 0;
  owner_ = std::thread::id();
  freed_.notify_all();
  ++waiting_;
  // waiting_ now includes this thread, so 1 means nobody else waits. With one waiter it goes from
  // 1 to 2; this thread resumes once that waiter has raised takings_ and released, or has timed
  // out and left the count at 1.
  freed_.wait(guard, [&] { return holds_ == 0 && (takings_ != taken || waiting_ == 1); });
  --waiting_;
  ++takings_;
  owner_ = self;
  holds_ = holds;
}

uint64_t DeviceLock::Takings() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return takings_;
}
