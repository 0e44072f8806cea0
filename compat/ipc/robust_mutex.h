// A named cross-process lock that a crashed holder releases: a process-shared robust mutex in a file
// "<logical>.mtx" of the user's private runtime folder (ObjectFilePath), which no other user can make or
// replace.
//
// Taking and releasing a free lock is a compare-and-swap in the shared page, with no system call. When
// a holder's thread or process ends while holding it, the kernel marks the lock and wakes a waiter; the
// next Lock takes it and says so (kLockedAfterDeadHolder). Whatever the dead holder guarded may be half
// written: the caller's protocol must cope with that, as it would after a lost flock holder.
#pragma once

#include <chrono>
#include <pthread.h>
#include <string>
#include <string_view>

namespace compat {

class NamedRobustMutex {
 public:
  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();
  enum class LockResult { kLocked, kLockedAfterDeadHolder, kTimedOut };

  NamedRobustMutex() = default;  // holds nothing
  NamedRobustMutex(NamedRobustMutex&& other) noexcept;
  NamedRobustMutex& operator=(NamedRobustMutex&& other) noexcept;
  NamedRobustMutex(const NamedRobustMutex&) = delete;
  NamedRobustMutex& operator=(const NamedRobustMutex&) = delete;
  // Releases the calling thread's hold and unmaps; an owner also unlinks the name. Another thread of
  // this process must not hold the lock then: the kernel could no longer free it at that thread's end.
  ~NamedRobustMutex();

  // Creates as owner: a new, unlocked mutex file of mode 0600 put in place of a stale one of the name.
  // The caller must hold the owner's single-instance lock. Throws SystemError or InvalidArgument.
  static NamedRobustMutex Create(std::string_view name);
  // Opens an existing mutex. Throws SystemError (ENOENT when there is none, EACCES when it is not the
  // user's own private file or has the wrong size) or InvalidArgument.
  static NamedRobustMutex Open(std::string_view name);

  bool IsOpen() const { return mutex_ != nullptr; }
  bool IsOwner() const { return owner_; }
  const std::string& OsName() const { return os_name_; }

  // Takes the lock for the calling thread, waiting at most `timeout` on the monotonic clock (kInfinite:
  // without limit). A second Lock by the holding thread throws SystemError (EDEADLK), as does any failure.
  LockResult Lock(std::chrono::milliseconds timeout);
  // Releases the lock the calling thread holds.
  void Unlock();
  // True while a live thread (this one included) holds the lock. A lock whose holder died reads as free
  // from then on and can no longer be taken (Lock throws ENOTRECOVERABLE): fit for a lock that tells
  // whether its holder lives. No system call; never blocks.
  bool Held();

  // Removes the name (owner); an error other than "not there" throws SystemError.
  void Unlink();

 private:
  void Close();

  pthread_mutex_t* mutex_ = nullptr;
  std::size_t size_ = 0;
  bool owner_ = false;
  std::string os_name_;
};

}  // namespace compat
