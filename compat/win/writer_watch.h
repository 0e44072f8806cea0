// The processes that write into the post rings of this window system's mailboxes, each watched through a
// process descriptor, so that the rings of one that ends are let go when it ends rather than when the next
// ring is handed over. The window system's receiver thread polls the descriptors.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/types.h>
#include <vector>

namespace compat {

class WriterWatch {
 public:
  // Past this many processes (or where process descriptors cannot be had), a writer's end is seen at the
  // next ring handed over, or with the end of a watched one.
  static constexpr std::size_t kMostWatched = 256;

  WriterWatch();
  ~WriterWatch();
  WriterWatch(const WriterWatch&) = delete;
  WriterWatch& operator=(const WriterWatch&) = delete;

  // Watches the process `pid` until it ends. Any thread.
  void Watch(pid_t pid);
  // Appends what to poll to `fds`: a descriptor readable when the watched set changed, then one per
  // watched process. Receiver thread.
  void AppendPollSet(std::vector<pollfd>& fds);
  // Given the polled descriptors AppendPollSet appended (from `first` on), forgets the processes that
  // ended; returns whether any did. Receiver thread.
  bool ForgetEnded(const std::vector<pollfd>& fds, std::size_t first);

 private:
  std::mutex mutex_;
  std::map<pid_t, int> watched_;  // process -> its descriptor
  int changed_;                   // an eventfd
};

}  // namespace compat
