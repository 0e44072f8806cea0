/*
 * Implements the recursive lock on a pthread mutex, and the event on a standard mutex with a
 * condition variable. The lock also records which thread holds it and how often, so that Unlock
 * can refuse any other thread by itself. The free W functions add only the null check that answers
 * 2.
 */
#include "rplatform/os/sync.h"

#include <cerrno>
#include <chrono>

#include "orulib/base/log.h"

namespace oru {

WMutex::WMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&mutex_, &attributes) != 0) AssertFailed(__FILE__, __LINE__, nullptr);
  pthread_mutexattr_destroy(&attributes);
}

WMutex::~WMutex() { pthread_mutex_destroy(&mutex_); }

namespace {

// Distinct for every live thread.
const void* ThreadToken() {
  // The address is what identifies the thread; the content of the variable is never read.
  static thread_local char token;
  return &token;
}

}  // namespace

int WMutex::Lock() {
  if (pthread_mutex_lock(&mutex_) != 0) return kWFailed;
  owner_.store(ThreadToken());
  // A plain int is enough, because the count changes only while the pthread mutex is held.
  ++depth_;
  return kWOk;
}

int WMutex::TryLock() {
  const int rc = pthread_mutex_trylock(&mutex_);
  if (rc != 0) return rc == EBUSY ? kWTimedOut : kWFailed;
  owner_.store(ThreadToken());
  ++depth_;
  return kWOk;
}

int WMutex::Unlock() {
  // A thread that does not hold the lock is refused before the lock is touched.
  if (owner_.load() != ThreadToken()) return kWFailed;
  // The owner is cleared while the mutex is still held; done after the unlock, it could wipe the
  // token of the next holder. After two Lock calls the first Unlock leaves depth 1 and the owner
  // in place.
  if (--depth_ == 0) owner_.store(nullptr);
  return pthread_mutex_unlock(&mutex_) == 0 ? kWOk : kWFailed;
}

int WLock(WMutex* mutex) { return mutex ? mutex->Lock() : kWNoHandle; }
int WTryLock(WMutex* mutex) { return mutex ? mutex->TryLock() : kWNoHandle; }
int WUnlock(WMutex* mutex) { return mutex ? mutex->Unlock() : kWNoHandle; }

int WEvent::Set() {
  std::lock_guard<std::mutex> hold(mutex_);
  signalled_ = true;
  changed_.notify_all();
  return kWOk;
}

int WEvent::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  signalled_ = false;
  return kWOk;
}

bool WEvent::IsSet() {
  std::lock_guard<std::mutex> hold(mutex_);
  return signalled_;
}

int WEvent::Wait(int64_t timeout_ns) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (timeout_ns == 0) {
    changed_.wait(hold, [this] { return signalled_; });
    return kWOk;
  }
  // 1999999 ns waits 1 ms; 999999 ns becomes 0 ms and only tests the flag.
  const auto limit = std::chrono::milliseconds(timeout_ns / 1000000);
  return changed_.wait_for(hold, limit, [this] { return signalled_; }) ? kWOk : kWTimedOut;
}

int WSetEvent(WEvent* event) { return event ? event->Set() : kWNoHandle; }
int WResetEvent(WEvent* event) { return event ? event->Reset() : kWNoHandle; }
int WWaitEvent(WEvent* event, int64_t timeout_ns) { return event ? event->Wait(timeout_ns) : kWNoHandle; }

}  // namespace oru
