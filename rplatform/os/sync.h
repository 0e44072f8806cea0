// The runtime's lowest synchronisation layer: a lock that its owning thread may take again (recursive), and
// a manual-reset event. Every call answers a small number: 1 success, 2 no handle (a null object was
// given), 3 timed out or busy, 0 other failure.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <pthread.h>

namespace oru {

inline constexpr int kWOk = 1;
inline constexpr int kWNoHandle = 2;
inline constexpr int kWTimedOut = 3;
inline constexpr int kWFailed = 0;

class WMutex {
 public:
  WMutex();
  ~WMutex();
  WMutex(const WMutex&) = delete;
  WMutex& operator=(const WMutex&) = delete;

  int Lock();
  // 3 when another thread holds the lock; the holder itself takes it again.
  int TryLock();
  // 0 when the calling thread does not hold the lock.
  int Unlock();

  // For std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  pthread_mutex_t mutex_;
  std::atomic<const void*> owner_{nullptr};  // a token of the holding thread
  int depth_ = 0;                            // the holder's count
};

int WLock(WMutex* mutex);
int WTryLock(WMutex* mutex);
int WUnlock(WMutex* mutex);

// Manual-reset event: stays signalled until reset.
class WEvent {
 public:
  explicit WEvent(bool signalled = false) : signalled_(signalled) {}
  WEvent(const WEvent&) = delete;
  WEvent& operator=(const WEvent&) = delete;

  int Set();
  int Reset();
  // Waits until signalled. `timeout_ns` 0 waits without limit; otherwise the whole milliseconds of it
  // (truncated, so less than 1 ms only polls). 1 signalled, 3 timed out.
  int Wait(int64_t timeout_ns);
  bool IsSet();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

int WSetEvent(WEvent* event);
int WResetEvent(WEvent* event);
int WWaitEvent(WEvent* event, int64_t timeout_ns);

// A runtime time-out passed by address: null and 0 wait without limit (0 returned); otherwise the value,
// of which a wait uses the whole milliseconds.
inline int64_t TimeoutValue(const int64_t* timeout_ns) { return timeout_ns ? *timeout_ns : 0; }

}  // namespace oru
