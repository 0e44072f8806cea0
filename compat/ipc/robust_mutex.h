// A named cross-process lock that a crashed holder releases: a process-shared robust mutex in a file
// "<logical>.mtx" of the user's private runtime folder (ObjectFilePath), which no other user can make or
// replace.
//
// Taking and releasing a free lock is a compare-and-swap in the shared page, with no system call. When
// a holder's thread or process ends while holding it, the kernel marks the lock and wakes a waiter; the
// next Lock takes it and says so (kLockedAfterDeadHolder). Whatever the dead holder guarded may be half
// written: the caller's protocol must cope with that, as it would after a lost flock holder.
//
// A dead holder's lock is always made consistent again, never left unrecoverable: glibc's trylock of an
// unrecoverable robust mutex fails but leaves it locked by the caller without listing it among the
// thread's robust locks, and a later unlock of it writes through null list links.
#pragma once

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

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
  // Releases the calling thread's hold (a Lock through this object) and unmaps; an owner also unlinks
  // the name. While another thread of this process holds it through this object, the page stays mapped:
  // that thread's list of robust locks names it, and the kernel frees the lock through it at the
  // thread's end.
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
  // Releases the lock the calling thread took through this object; anything else does nothing.
  void Unlock();
  // True while a live thread (this one included) holds the lock. A lock whose holder died reads as free,
  // from then on too (this call makes it consistent and lets it go): fit for a lock that tells whether
  // its holder lives. No system call while it is held or free; never blocks.
  bool Held();

  // Removes the name (owner); an error other than "not there" throws SystemError.
  void Unlink();

 private:
  void Close();

  pthread_mutex_t* mutex_ = nullptr;
  std::size_t size_ = 0;
  // The thread of this process that holds the lock through this object; none when no thread does.
  std::atomic<std::thread::id> holder_{};
  bool owner_ = false;
  std::string os_name_;
};

}  // namespace compat
