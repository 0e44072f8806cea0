#include "compat/win/writer_watch.h"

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
    if (watched_.count(pid) != 0 || watched_.size() >= kMostWatched) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A process that has ended already is looked at with the rest at the next ring handed over.
    if (fd < 0) return;
    watched_.emplace(pid, fd);
  }
  const std::uint64_t one = 1;
  if (::write(changed_, &one, sizeof one) < 0) {
    // Only a counter at its limit refuses, and then the receiver is woken already.
  }
}

void WriterWatch::AppendPollSet(std::vector<pollfd>& fds) {
  std::lock_guard<std::mutex> lock(mutex_);
  fds.push_back({changed_, POLLIN, 0});
  for (const auto& [pid, fd] : watched_) fds.push_back({fd, POLLIN, 0});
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
  return ended;
}

}  // namespace compat
