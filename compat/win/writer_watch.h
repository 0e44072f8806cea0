// The processes that write into the post rings of this window system's mailboxes, each watched through a
// process descriptor, so that the rings of one that ends are let go when it ends rather than when the next
// ring is handed over. The window system's receiver thread polls the descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <sys/types.h>
#include <vector>

namespace compat {

class WriterWatch {
 public:
  // The most processes watched through a descriptor.
  static constexpr std::size_t kMostWatched = 256;
  // How often the processes past them are looked at.
  static constexpr std::chrono::milliseconds kLookPeriod{250};

  WriterWatch();
  ~WriterWatch();
  WriterWatch(const WriterWatch&) = delete;
  WriterWatch& operator=(const WriterWatch&) = delete;

  // Watches the process `pid` until it ends. Any thread.
  void Watch(pid_t pid);
  // Appends what to poll to `fds`: a descriptor readable when the watched set changed, then one per
  // watched process. Returns how long the poll may wait, in milliseconds (-1: no limit) before the
  // processes past the watched ones are looked at. Receiver thread.
  int AppendPollSet(std::vector<pollfd>& fds);
  // Given the polled descriptors AppendPollSet appended (from `first` on), forgets the processes that
  // ended, and looks at the others when it is time; returns whether any ended. Receiver thread.
  bool ForgetEnded(const std::vector<pollfd>& fds, std::size_t first);

 private:
  // Looks at the processes past the watched ones: forgets those that ended, watches others in the places
  // freed. The caller holds mutex_. Whether any ended.
  bool LookAtUnwatched();

  std::mutex mutex_;
  std::map<pid_t, int> watched_;  // process -> its descriptor
  std::set<pid_t> unwatched_;     // past kMostWatched, or without a descriptor
  std::chrono::steady_clock::time_point next_look_;
  int changed_;                   // an eventfd
};

}  // namespace compat
