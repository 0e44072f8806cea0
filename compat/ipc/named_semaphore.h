// Named counting semaphore with an emulated maximum count: a process-shared POSIX semaphore in a file
// "<logical>.sem" of the user's private runtime folder (ObjectFilePath), which no other user can make or
// replace; Open refuses a file that is not the user's own with mode 0600. OsName() is the file's path.
//
// A Windows semaphore refuses a release above its maximum; here Post refuses while the value already
// stands at the maximum. The test and the post are two steps, so the maximum holds exactly only when
// one process posts (as in the request channel, where the server alone posts).
#pragma once

#include <chrono>
#include <semaphore.h>
#include <string>
#include <string_view>

namespace compat {

enum class WaitResult { kSignalled, kTimedOut, kFailed };
enum class PostResult { kPosted, kAtMaximum, kFailed };

class NamedSemaphore {
 public:
  // Waits of this length or longer never end by time.
  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

  NamedSemaphore() = default;  // holds nothing: every operation fails
  NamedSemaphore(NamedSemaphore&& other) noexcept;
  NamedSemaphore& operator=(NamedSemaphore&& other) noexcept;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  // Closes; an owner also unlinks the name.
  ~NamedSemaphore();

  // Creates as owner: a new semaphore file of mode 0600 with the initial count, put in place of a stale
  // semaphore of the name. The caller must hold the owner's single-instance lock. Throws SystemError
  // or InvalidArgument (initial > maximum, maximum 0, bad name).
  static NamedSemaphore Create(std::string_view name, unsigned initial, unsigned maximum = 1);
  // Opens an existing semaphore; `maximum` is the count Post never goes beyond. Throws SystemError
  // (ENOENT when there is none, EACCES when it is not the user's own private file) or InvalidArgument.
  static NamedSemaphore Open(std::string_view name, unsigned maximum = 1);

  bool IsOpen() const { return sem_ != nullptr; }
  bool IsOwner() const { return owner_; }
  const std::string& OsName() const { return os_name_; }

  // Raises the count by one unless it already stands at the maximum.
  PostResult Post();
  // Waits on the monotonic clock; EINTR is retried with the time left; kInfinite waits without limit.
  WaitResult Wait(std::chrono::milliseconds timeout);
  WaitResult WaitForever() { return Wait(kInfinite); }
  // Takes one count when one is there; never blocks.
  WaitResult TryWait();
  // The errno of the last kFailed result (0 before any).
  int LastError() const { return last_error_; }
  // The current count, -1 on failure.
  int Value() const;

  // Closes; an owner no longer unlinks the name.
  void Close();
  // Removes the name (owner); an error other than "not there" throws SystemError.
  void Unlink();

 private:
  sem_t* sem_ = nullptr;
  unsigned maximum_ = 1;
  bool owner_ = false;
  int last_error_ = 0;
  std::string os_name_;
};

}  // namespace compat
