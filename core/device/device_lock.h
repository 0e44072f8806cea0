// DeviceLock: the device-wide lock that keeps the request thread, the web server's threads and the
// transfer workers from interleaving on one device object.
//
// Recursive (the thread that holds it may take it again) with a timed wait. It is held around one
// operation at a time: the Manager holds it around each dispatched request and the skin-page handler
// waits on it with a time-out. It is never held across a whole transfer, nor across a cross-process
// send: the device's progress notifications release every hold of the sending thread for the time of
// the send (DeviceLockRelease), so that a client thread that owns the progress window can never
// deadlock with the request thread. No request code reaches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class DeviceLock {
 public:
  DeviceLock() = default;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the lock, waiting without limit.
  void lock();
  // Takes the lock when it is free or already held by this thread.
  bool try_lock();
  // Takes the lock, waiting at most `timeout` (monotonic clock). Returns false on time-out.
  bool try_lock_for(std::chrono::milliseconds timeout);
  // Gives up one hold. The calling thread must hold the lock.
  void unlock();

  // True when the calling thread holds the lock.
  bool HeldByCurrentThread() const;
  // Gives up every hold of the calling thread; returns how many there were (0 when it held none).
  int ReleaseAll();
  // Takes the lock `holds` times, waiting without limit (undoes ReleaseAll).
  void Reacquire(int holds);
  // Lets a thread that waits for the lock have it before the calling thread goes on: when one waits,
  // gives up every hold of the calling thread until another thread has taken the lock (or nobody waits
  // any more) and the lock is free again, then takes them back. Does nothing for a thread that holds no
  // lock or when nobody waits. A long holder (a web page) calls it between its steps.
  void YieldToWaiting();
  // How many times the lock went from free to held: a holder that reads it twice knows whether
  // anyone had the device in between.
  uint64_t Takings() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::thread::id owner_;
  int holds_ = 0;
  int waiting_ = 0;  // threads waiting to take the lock
  uint64_t takings_ = 0;
};

// Holds the lock for its lifetime when it can be had within the time-out.
class DeviceLockHolder {
 public:
  DeviceLockHolder(DeviceLock& lock, std::chrono::milliseconds timeout)
      : lock_(lock), held_(lock.try_lock_for(timeout)) {}
  ~DeviceLockHolder() {
    if (held_) lock_.unlock();
  }
  DeviceLockHolder(const DeviceLockHolder&) = delete;
  DeviceLockHolder& operator=(const DeviceLockHolder&) = delete;

  bool Held() const { return held_; }

 private:
  DeviceLock& lock_;
  bool held_;
};

// Releases every hold of the calling thread for its lifetime and takes them again at its end.
class DeviceLockRelease {
 public:
  explicit DeviceLockRelease(DeviceLock& lock) : lock_(lock), holds_(lock.ReleaseAll()) {}
  ~DeviceLockRelease() { lock_.Reacquire(holds_); }
  DeviceLockRelease(const DeviceLockRelease&) = delete;
  DeviceLockRelease& operator=(const DeviceLockRelease&) = delete;

 private:
  DeviceLock& lock_;
  int holds_;
};
