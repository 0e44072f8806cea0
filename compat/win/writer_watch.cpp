/*
 * Keeps a set of process ids and reports when one of them has ended. Watch, on any thread, adds a
 * process and raises the eventfd to wake the receiver; the receiver thread goes round through
 * AppendPollSet, a poll of its own, and ForgetEnded on the same vector. Up to 256 processes have a
 * descriptor that poll reports, the rest are probed about every 250 ms, and mutex_ guards both
 * sets and next_look_.
 */
#include "compat/win/writer_watch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {

WriterWatch::WriterWatch() : changed_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (changed_ < 0) throw SystemError("cannot make an event descriptor", errno);
}

WriterWatch::~WriterWatch() {
  for (auto& [pid, fd] : watched_) ::close(fd);
  ::close(changed_);
}

void WriterWatch::Watch(pid_t pid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_.count(pid) != 0 || unwatched_.count(pid) != 0) return;
    // The limit is tested first, so past it no call is made and errno is stale; the size test in
    // the next branch covers that case.
    const int fd = watched_.size() < kMostWatched ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (fd >= 0) {
      watched_.emplace(pid, fd);
    } else if (errno != ESRCH || watched_.size() >= kMostWatched) {
      // A process that has ended already is looked at with the rest of its rings when they are taken.
      if (unwatched_.empty()) next_look_ = std::chrono::steady_clock::now() + kLookPeriod;
      unwatched_.insert(pid);
    }
  }
  const std::uint64_t one = 1;
  if (::write(changed_, &one, sizeof one) < 0) {
    // Only a counter at its limit refuses, and then the receiver is woken already.
  }
}

int WriterWatch::AppendPollSet(std::vector<pollfd>& fds) {
  std::lock_guard<std::mutex> lock(mutex_);
  fds.push_back({changed_, POLLIN, 0});
  for (const auto& [pid, fd] : watched_) fds.push_back({fd, POLLIN, 0});
  if (unwatched_.empty()) return -1;
  // Rounded up so that poll does not return just before the look is due: 0.4 ms left gives 1, not
  // 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_look_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds::zero(), kLookPeriod).count());
}

bool WriterWatch::ForgetEnded(const std::vector<pollfd>& fds, std::size_t first) {
  if (first < fds.size() && fds[first].revents != 0) {
    std::uint64_t count;
    if (::read(changed_, &count, sizeof count) < 0) {
      // Nothing waiting: another look reset it.
    }
  }
  bool ended = false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = first + 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
      if (it->second != fds[i].fd) continue;
      ::close(it->second);
      watched_.erase(it);
      ended = true;
      break;
    }
  }
  // An ended process frees a descriptor place, so the others are looked at early to fill it.
  if (!unwatched_.empty() && (ended || std::chrono::steady_clock::now() >= next_look_)) ended |= LookAtUnwatched();
  return ended;
}

bool WriterWatch::LookAtUnwatched() {
  bool ended = false;
  for (auto it = unwatched_.begin(); it != unwatched_.end();) {
    const pid_t pid = *it;
    int fd = -1;
    if (watched_.size() < kMostWatched) fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      watched_.emplace(pid, fd);
    } else if (::kill(pid, 0) == 0 || errno != ESRCH) {
      // Still there: a refusal such as EPERM also proves that the process exists, so only ESRCH
      // lets it go.
      ++it;
      continue;
    } else {
      ended = true;
    }
    it = unwatched_.erase(it);
  }
  next_look_ = std::chrono::steady_clock::now() + kLookPeriod;
  return ended;
}

}  // namespace compat
