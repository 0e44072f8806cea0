#include "compat/win/post_keeper.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {
namespace {

// The pauses of a writer whose room socket woke the keeper without anything moving: from 1 ms, doubling
// up to a second.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{1000};
// How often a writer whose owner's process cannot be watched is tried, so that its owner's end is seen.
constexpr std::chrono::milliseconds kUnwatchedLook{1000};

int MakeEventFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw SystemError("cannot make an event descriptor", errno);
  return fd;
}

}  // namespace

PostKeeper::PostKeeper() : generation_(ForkGeneration()), wake_(MakeEventFd()) {}

PostKeeper::~PostKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (thread_ && generation_ != ForkGeneration()) {
    // A forked child's copy: the thread is its parent's.
    (void)thread_.release();
  } else if (thread_) {
    Poke();
    thread_->join();
    // What has room now still goes; the rest is lost with this process's window system.
    for (const Kept& kept : kept_) kept.writer->PushKept();
  }
  for (const Kept& kept : kept_)
    if (kept.owner_end >= 0) ::close(kept.owner_end);
  ::close(wake_);
}

void PostKeeper::Poke() {
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // Only a counter at its limit refuses, and then the thread is woken already.
  }
}

void PostKeeper::AdoptAfterFork() {
  // The parent's thread, writers and wake-up descriptor are not this process's.
  (void)thread_.release();
  for (const Kept& kept : kept_)
    if (kept.owner_end >= 0) ::close(kept.owner_end);
  kept_.clear();
  ::close(wake_);
  wake_ = MakeEventFd();
  generation_ = ForkGeneration();
}

void PostKeeper::Keep(std::shared_ptr<MailboxWriter> writer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != ForkGeneration()) AdoptAfterFork();
    if (std::none_of(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.writer == writer; }))
      kept_.push_back(Kept{std::move(writer)});
    if (!thread_) thread_ = std::make_unique<std::thread>([this] { Run(); });
  }
  Poke();
}

void PostKeeper::RoomMade() { Poke(); }

void PostKeeper::Run() {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  using Clock = std::chrono::steady_clock;
  struct Tried {
    std::shared_ptr<MailboxWriter> writer;
    bool kept;
    bool moved;
    int room;
  };
  std::vector<Tried> tried;
  std::vector<std::shared_ptr<MailboxWriter>> unlooked;
  std::vector<std::pair<std::int32_t, int>> owners;  // per writer of `unlooked`: its process and descriptor
  std::vector<pollfd> fds;
  std::vector<std::pair<const MailboxWriter*, bool>> polled;  // per descriptor after the first: writer, owner end
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Every writer not in a pause tries what it keeps, without the lock, so that Keep never waits on it.
    const Clock::time_point now = Clock::now();
    tried.clear();
    for (const Kept& kept : kept_)
      if (kept.retry_at <= now) tried.push_back({kept.writer, true, false, -1});
    lock.unlock();
    for (Tried& each : tried) {
      const std::size_t before = each.writer->KeptCount();
      each.kept = each.writer->PushKept();
      each.moved = !each.kept || each.writer->KeptCount() < before;
      if (each.kept) each.room = each.writer->RoomFd();
    }
    lock.lock();
    for (const Tried& each : tried) {
      const auto found =
          std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.writer == each.writer; });
      if (found == kept_.end()) continue;
      // Looked at under this lock, so a writer that keeps a frame meanwhile stays.
      if (!each.kept && !found->writer->HasKept()) {
        if (found->owner_end >= 0) ::close(found->owner_end);
        kept_.erase(found);
        continue;
      }
      found->room = each.room;
      if (each.moved) {
        found->pause = std::chrono::milliseconds::zero();
        found->retry_at = Clock::time_point::min();
      } else if (found->room_woke) {
        found->pause = found->pause.count() == 0 ? kFirstPause : std::min(found->pause * 2, kLongestPause);
        found->retry_at = Clock::now() + found->pause;
      } else {
        // Back to waiting on its room descriptor (or notice).
        found->retry_at = Clock::time_point::min();
      }
      found->room_woke = false;
    }
    // The owners' processes, watched from the first time their frames are kept: the process that holds
    // the owner's lock, still holding it once its descriptor is open.
    unlooked.clear();
    for (Kept& kept : kept_) {
      if (kept.owner_looked) continue;
      kept.owner_looked = true;
      unlooked.push_back(kept.writer);
    }
    bool look_now = false;
    if (!unlooked.empty()) {
      lock.unlock();
      owners.clear();
      for (const auto& writer : unlooked) {
        const std::int32_t pid = writer->OwnerProcess();
        int fd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        const bool holds = writer->OwnerHolds();
        if (fd >= 0 && !holds) {
          ::close(fd);
          fd = -1;
        }
        owners.emplace_back(holds ? 1 : 0, fd);
      }
      lock.lock();
      for (std::size_t i = 0; i < unlooked.size(); ++i) {
        const auto found =
            std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.writer == unlooked[i]; });
        if (found == kept_.end()) {
          if (owners[i].second >= 0) ::close(owners[i].second);
          continue;
        }
        found->owner_end = owners[i].second;
        found->owner_ended = owners[i].first == 0;
        // An owner that ended already: its frames fail at the next try.
        look_now = look_now || found->owner_ended;
      }
    }
    if (stop_) break;
    fds.assign({{wake_, POLLIN, 0}});
    polled.assign({{nullptr, false}});
    Clock::duration wait = Clock::duration::max();
    for (const Kept& kept : kept_) {
      if (kept.owner_end >= 0) {
        fds.push_back({kept.owner_end, POLLIN, 0});
        polled.emplace_back(kept.writer.get(), true);
      } else if (!kept.owner_ended) {
        // An owner that cannot be watched is looked at now and then.
        wait = std::min<Clock::duration>(wait, kUnwatchedLook);
      }
      if (kept.retry_at != Clock::time_point::min()) {
        wait = std::min<Clock::duration>(wait, kept.retry_at - Clock::now());
      } else if (kept.room >= 0) {
        fds.push_back({kept.room, POLLOUT, 0});
        polled.emplace_back(kept.writer.get(), false);
      }
    }
    int timeout = -1;
    if (look_now) {
      timeout = 0;
    } else if (wait != Clock::duration::max()) {
      timeout = static_cast<int>(std::clamp<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0, kLongestPause.count()));
    }
    lock.unlock();
    int ready;
    do {
      ready = ::poll(fds.data(), fds.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    lock.lock();
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing waiting: read at an earlier wake.
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const auto [writer, owner_end] = polled[i];
      for (Kept& kept : kept_) {
        if (kept.writer.get() != writer) continue;
        if (!owner_end) {
          kept.room_woke = true;
        } else if (kept.owner_end == fds[i].fd) {
          // The owner ended: its frames fail at the next try.
          ::close(kept.owner_end);
          kept.owner_end = -1;
          kept.owner_ended = true;
          kept.retry_at = Clock::time_point::min();
        }
      }
    }
  }
}

}  // namespace compat
