/*
 * Provides a counting semaphore shared between processes by placing a sem_t in a mapped file.
 * Create builds the file and becomes its owner, Open maps an existing one, and both give the
 * object a pointer through which posts and waits act on the shared count. The object that owns the
 * name removes the file on destruction, while closing merely gives up the mapping and the
 * ownership. Posts and waits report failure through their result and last_error_; setting up and
 * unlinking throw.
 */
#include "compat/ipc/named_semaphore.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <limits>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/object_file.h"

namespace compat {
namespace {

// now(CLOCK_MONOTONIC) + timeout, saturating at the far end of time_t.
timespec MonotonicDeadline(std::chrono::milliseconds timeout) {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long ms = timeout.count();
  long long seconds = ms / 1000;
  // With 1500 ms and a clock at .7 s, seconds is 1 and nanos is 1,200,000,000; the carry makes
  // that 2 s and 200,000,000 ns. The carry is needed because the wait rejects a tv_nsec of a full
  // second or more.
  long nanos = static_cast<long>((ms % 1000) * 1000000) + now.tv_nsec;
  if (nanos >= 1000000000) {
    nanos -= 1000000000;
    ++seconds;
  }
  timespec deadline {};
  const long long max_seconds = static_cast<long long>(std::numeric_limits<time_t>::max()) / 2;
  // Compares against the room left instead of adding first, since the sum itself could overflow.
  deadline.tv_sec = seconds > max_seconds - now.tv_sec ? static_cast<time_t>(max_seconds)
                                                       : static_cast<time_t>(now.tv_sec + seconds);
  deadline.tv_nsec = nanos;
  return deadline;
}

}  // namespace

// The source loses both the pointer and the ownership, so one object alone unmaps the memory and
// removes the file.
NamedSemaphore::NamedSemaphore(NamedSemaphore&& other) noexcept
    : sem_(std::exchange(other.sem_, nullptr)),
      maximum_(other.maximum_),
      owner_(std::exchange(other.owner_, false)),
      last_error_(other.last_error_),
      os_name_(std::move(other.os_name_)) {}

NamedSemaphore& NamedSemaphore::operator=(NamedSemaphore&& other) noexcept {
  if (this != &other) {
    NamedSemaphore released(std::move(*this));  // gives up what this held at scope end
    sem_ = std::exchange(other.sem_, nullptr);
    maximum_ = other.maximum_;
    owner_ = std::exchange(other.owner_, false);
    last_error_ = other.last_error_;
    os_name_ = std::move(other.os_name_);
  }
  return *this;
}

NamedSemaphore::~NamedSemaphore() {
  // Has to come before Close, which clears owner_.
  if (owner_ && !os_name_.empty()) ::unlink(os_name_.c_str());
  owner_ = false;
  Close();
}

NamedSemaphore NamedSemaphore::Create(std::string_view name, unsigned initial, unsigned maximum) {
  // The bound by SEM_VALUE_MAX also keeps the maximum within int, as the comparison in Post needs.
  if (maximum == 0 || initial > maximum || maximum > SEM_VALUE_MAX)
    throw InvalidArgument("bad semaphore counts");
  NamedSemaphore semaphore;
  semaphore.os_name_ = ObjectFilePath(name, ".sem").string();
  // The callback cannot return a failure, so it leaves the errno here for the test after the
  // mapping is made.
  int error = 0;
  void* data = CreateMappedObject(semaphore.os_name_, sizeof(sem_t), [&](void* memory) {
    // The 1 asks for a semaphore shared between processes; with 0 it would serve only threads of
    // this one.
    if (::sem_init(static_cast<sem_t*>(memory), 1, initial) != 0) error = errno;
  });
  // By now the file already stands under its final name, so both mapping and name are undone by
  // hand. The destructor would do neither, as sem_ and owner_ are not set yet.
  if (error != 0) {
    ::munmap(data, sizeof(sem_t));
    ::unlink(semaphore.os_name_.c_str());
    throw SystemError("cannot create " + semaphore.os_name_, error);
  }
  semaphore.sem_ = static_cast<sem_t*>(data);
  semaphore.maximum_ = maximum;
  semaphore.owner_ = true;
  return semaphore;
}

NamedSemaphore NamedSemaphore::Open(std::string_view name, unsigned maximum) {
  if (maximum == 0 || maximum > SEM_VALUE_MAX) throw InvalidArgument("bad semaphore maximum");
  NamedSemaphore semaphore;
  semaphore.os_name_ = ObjectFilePath(name, ".sem").string();
  std::size_t size = 0;
  void* data = OpenMappedObject(semaphore.os_name_, size);
  // Unmapped here with the size really mapped, because Close would use sizeof(sem_t).
  if (size != sizeof(sem_t)) {
    ::munmap(data, size);
    throw SystemError(semaphore.os_name_ + " is not a semaphore", EINVAL);
  }
  semaphore.sem_ = static_cast<sem_t*>(data);
  // The maximum is not stored in the file; each process applies the one it passed in.
  semaphore.maximum_ = maximum;
  return semaphore;
}

PostResult NamedSemaphore::Post() {
  if (!sem_) {
    last_error_ = EINVAL;
    return PostResult::kFailed;
  }
  int value = 0;
  if (::sem_getvalue(sem_, &value) != 0) {
    last_error_ = errno;
    return PostResult::kFailed;
  }
  // With a maximum of 1, a post at value 0 raises it to 1, and another is refused until a waiter
  // has taken the count.
  if (value >= static_cast<int>(maximum_)) return PostResult::kAtMaximum;
  if (::sem_post(sem_) != 0) {
    last_error_ = errno;
    return PostResult::kFailed;
  }
  return PostResult::kPosted;
}

WaitResult NamedSemaphore::Wait(std::chrono::milliseconds timeout) {
  if (!sem_) {
    last_error_ = EINVAL;
    return WaitResult::kFailed;
  }
  // Zero and negative timeouts become a single attempt, so no deadline in the past is ever
  // computed.
  if (timeout <= std::chrono::milliseconds::zero()) return TryWait();
  if (timeout == kInfinite) {
    while (::sem_wait(sem_) != 0) {
      if (errno != EINTR) {
        last_error_ = errno;
        return WaitResult::kFailed;
      }
    }
    return WaitResult::kSignalled;
  }
  // An absolute deadline makes every retry after EINTR wait only for the time left.
  const timespec deadline = MonotonicDeadline(timeout);
  while (::sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno == EINTR) continue;
    if (errno == ETIMEDOUT) return WaitResult::kTimedOut;
    last_error_ = errno;
    return WaitResult::kFailed;
  }
  return WaitResult::kSignalled;
}

WaitResult NamedSemaphore::TryWait() {
  if (!sem_) {
    last_error_ = EINVAL;
    return WaitResult::kFailed;
  }
  while (::sem_trywait(sem_) != 0) {
    if (errno == EINTR) continue;
    // No count available is reported as a time-out, so callers of Wait see the same result for a
    // zero timeout as for one that ran out.
    if (errno == EAGAIN) return WaitResult::kTimedOut;
    last_error_ = errno;
    return WaitResult::kFailed;
  }
  return WaitResult::kSignalled;
}

int NamedSemaphore::Value() const {
  int value = 0;
  if (!sem_ || ::sem_getvalue(sem_, &value) != 0) return -1;
  return value;
}

void NamedSemaphore::Close() {
  // Only this process's mapping goes. The semaphore is not destroyed, since other processes may
  // still be using it through theirs.
  if (sem_) ::munmap(sem_, sizeof(sem_t));
  sem_ = nullptr;
  owner_ = false;
}

void NamedSemaphore::Unlink() {
  // Dropped before the removal, so the destructor does not try again, even when this throws. The
  // mapping stays usable without the name.
  owner_ = false;
  if (os_name_.empty()) return;
  if (::unlink(os_name_.c_str()) != 0 && errno != ENOENT)
    throw SystemError("cannot remove " + os_name_, errno);
}

}  // namespace compat
