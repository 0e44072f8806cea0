/*
 * Provides a mutex between processes that survives the death of its holder, using a robust pthread
 * mutex in a mapped file. Create initialises the file and owns its name; Open maps an existing
 * one. Beside the shared mutex, each object records in holder_ which thread locked it through that
 * object. Lock sets this record, and Unlock and Close consult it to decide whether there is a hold
 * to release.
 */
#include "compat/ipc/robust_mutex.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/object_file.h"

namespace compat {

// The record of the holder moves along with the mapping, so a thread that locked through the
// source can unlock through the new object.
NamedRobustMutex::NamedRobustMutex(NamedRobustMutex&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      holder_(other.holder_.exchange(std::thread::id())),
      owner_(std::exchange(other.owner_, false)),
      os_name_(std::move(other.os_name_)) {}

NamedRobustMutex& NamedRobustMutex::operator=(NamedRobustMutex&& other) noexcept {
  if (this != &other) {
    Close();
    mutex_ = std::exchange(other.mutex_, nullptr);
    size_ = std::exchange(other.size_, 0);
    holder_.store(other.holder_.exchange(std::thread::id()));
    owner_ = std::exchange(other.owner_, false);
    os_name_ = std::move(other.os_name_);
  }
  return *this;
}

NamedRobustMutex::~NamedRobustMutex() { Close(); }

void NamedRobustMutex::Close() {
  // Removing the name stops further opens, while processes that already have the file mapped go on
  // using it.
  if (owner_) ::unlink(os_name_.c_str());
  owner_ = false;
  if (mutex_ != nullptr) {
    const std::thread::id holder = holder_.load();
    // The kernel frees a dead holder's lock through this mapping: the calling thread's hold ends before
    // it goes, and another thread's hold keeps it. Only a hold taken through this object is released.
    if (holder == std::this_thread::get_id()) {
      Unlock();
    } else if (holder != std::thread::id()) {
      // Clearing the pointer skips the munmap below, so the mapping deliberately stays for as long
      // as the process lives.
      mutex_ = nullptr;
    }
    if (mutex_ != nullptr) ::munmap(mutex_, size_);
  }
  mutex_ = nullptr;
  size_ = 0;
}

NamedRobustMutex NamedRobustMutex::Create(std::string_view name) {
  NamedRobustMutex made;
  made.os_name_ = ObjectFilePath(name, ".mtx").string();
  int error = 0;
  void* data = CreateMappedObject(made.os_name_, sizeof(pthread_mutex_t), [&](void* memory) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Without this attribute, use from a second process would be undefined.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // Makes the next locker get EOWNERDEAD after a holder's death instead of waiting forever.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // A second lock by the holder fails instead of hanging.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    error = pthread_mutex_init(static_cast<pthread_mutex_t*>(memory), &attributes);
    pthread_mutexattr_destroy(&attributes);
  });
  made.mutex_ = static_cast<pthread_mutex_t*>(data);
  made.size_ = sizeof(pthread_mutex_t);
  made.owner_ = true;
  // Thrown only after the fields are filled in, so that the destructor of `made` unmaps the memory
  // and removes the file.
  if (error != 0) throw SystemError("cannot set up " + made.os_name_, error);
  return made;
}

NamedRobustMutex NamedRobustMutex::Open(std::string_view name) {
  NamedRobustMutex opened;
  opened.os_name_ = ObjectFilePath(name, ".mtx").string();
  void* data = OpenMappedObject(opened.os_name_, opened.size_);
  opened.mutex_ = static_cast<pthread_mutex_t*>(data);
  // The destructor cleans up here as well: size_ already has the length really mapped, and owner_
  // is false, so the file stays.
  if (opened.size_ != sizeof(pthread_mutex_t)) throw SystemError("not a mutex: " + opened.os_name_, EACCES);
  return opened;
}

NamedRobustMutex::LockResult NamedRobustMutex::Lock(std::chrono::milliseconds timeout) {
  if (mutex_ == nullptr) throw SystemError("lock of a closed mutex", EINVAL);
  int result;
  if (timeout == kInfinite) {
    result = pthread_mutex_lock(mutex_);
  } else {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    // A negative timeout becomes zero; the deadline is then the present moment, and a free mutex
    // is still taken.
    const auto wait = std::max(timeout, std::chrono::milliseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // For 2500 ms with the clock at .6 s, this adds 2 s and 500,000,000 ns, giving 1,100,000,000
    // ns; the carry turns that into 3 s and 100,000,000 ns.
    until.tv_sec += static_cast<time_t>(seconds.count());
    until.tv_nsec += static_cast<long>(std::chrono::nanoseconds(wait - seconds).count());
    if (until.tv_nsec >= 1000000000L) {
      ++until.tv_sec;
      until.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &until);
  }
  switch (result) {
    case 0:
      holder_.store(std::this_thread::get_id());
      return LockResult::kLocked;
    case ETIMEDOUT: return LockResult::kTimedOut;
    case EOWNERDEAD:
      // The holder died holding it: this thread holds it now, and the lock stays usable.
      if (int error = pthread_mutex_consistent(mutex_); error != 0) {
        // Unlocking a mutex that was not made consistent leaves it permanently unusable: later
        // attempts fail with ENOTRECOVERABLE.
        pthread_mutex_unlock(mutex_);
        throw SystemError("cannot recover " + os_name_, error);
      }
      holder_.store(std::this_thread::get_id());
      // A result of its own tells the caller that the dead holder may have left the protected data
      // half changed.
      return LockResult::kLockedAfterDeadHolder;
    // Also reached when the holding thread locks again, which yields EDEADLK.
    default: throw SystemError("cannot lock " + os_name_, result);
  }
}

void NamedRobustMutex::Unlock() {
  // A call from a thread that did not lock through this object is ignored, so Unlock may be called
  // without a hold.
  if (mutex_ == nullptr || holder_.load() != std::this_thread::get_id()) return;
  // Cleared while the mutex is still held. Done after the unlock, it could wipe out the id of a
  // thread that had just locked through this object.
  holder_.store(std::thread::id());
  pthread_mutex_unlock(mutex_);
}

// Finds out by trying to take the mutex and letting it go at once, without touching holder_. The
// answer describes that moment only and may be outdated when the caller acts on it. A hold by the
// calling thread counts as held too.
bool NamedRobustMutex::Held() {
  if (mutex_ == nullptr) return false;
  switch (pthread_mutex_trylock(mutex_)) {
    case 0:
      pthread_mutex_unlock(mutex_);
      return false;
    case EBUSY:
    case EDEADLK: return true;
    case EOWNERDEAD:
      // Its holder died: made usable again and let go, it reads as free from then on.
      pthread_mutex_consistent(mutex_);
      pthread_mutex_unlock(mutex_);
      return false;
    default: return false;
  }
}

void NamedRobustMutex::Unlink() {
  // Given up first, so that Close will not later unlink a newer object created under the same
  // name.
  owner_ = false;
  if (os_name_.empty()) return;
  if (::unlink(os_name_.c_str()) != 0 && errno != ENOENT) throw SystemError("cannot remove " + os_name_, errno);
}

}  // namespace compat
