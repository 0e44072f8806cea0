/*
 * Other threads append work under mutex_ and then wake the owning thread, which takes items off
 * the front and runs them with no lock held. Between items the owner runs due timers and, with
 * nothing to do, blocks in one of four places: a shared toolkit loop, a doorbell, a poll, or the
 * condition variable. The inbox's drain runs under its own drain_mutex_ and may push, so
 * drain_mutex_ is taken before mutex_ and never while mutex_ is held. A table at the end gives
 * each thread its queue: the thread keeps the strong reference, the table a weak one.
 */
#include "compat/win/message_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace compat {
namespace {

// Milliseconds from now until `until`, rounded up, for a poll or a futex wait; -1 for no limit.
int TimeoutMs(std::chrono::steady_clock::time_point until) {
  // Tested first, since the clamp below would turn "no limit" into a finite wait of 1 << 30 ms.
  if (until == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = until - std::chrono::steady_clock::now();
  // With 0.3 ms left this gives 1, not 0, so the caller does not spin until the deadline; a
  // deadline already past gives 0.
  return static_cast<int>(
      std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 1 << 30));
}

}  // namespace

MessageQueue::MessageQueue(Clock clock, bool real_time)
    : clock_(std::move(clock)), real_time_(real_time) {}

MessageQueue::~MessageQueue() {
  // The thread uses this object and polls the inbox descriptor, so it ends before the descriptors
  // are closed.
  StopInboxThread();
  if (inbox_fd_ >= 0) ::close(inbox_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void MessageQueue::SetInbox(int fd, Task drain, std::shared_ptr<Doorbell> bell) {
  if (fd < 0) {
    // Forgets the drain (its owner is going); the descriptor is closed with the queue.
    StopInboxThread();
    // DrainInbox holds this mutex while the drain runs, so once this returns no drain is running
    // and none can start. The drain itself must not call this: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(drain_mutex_);
    drain_ = {};
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ownership of `fd` passed with the call, so a refused descriptor is closed here.
    if (closed_ || inbox_fd_ >= 0) {
      ::close(fd);
      return;
    }
    if (!bell) {
      wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0) {
        ::close(fd);
        return;
      }
    }
    inbox_fd_ = fd;
    bell_ = std::move(bell);
  }
  {
    std::lock_guard<std::mutex> lock(drain_mutex_);
    drain_ = std::move(drain);
  }
  UpdateInboxThread();
}

void MessageQueue::DrainInbox() {
  // Held across the call, so that the owner and the inbox thread never run the drain at the same
  // time.
  std::lock_guard<std::mutex> lock(drain_mutex_);
  if (drain_) drain_();
}

void MessageQueue::UpdateInboxThread() {
  bool want;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The extra thread is needed only while the owner blocks in the shared loop's wait, where it
    // does not watch the inbox itself.
    want = inbox_fd_ >= 0 && !closed_ && shared_ && shared_->wait;
  }
  if (!want) {
    StopInboxThread();
    return;
  }
  if (inbox_thread_.joinable()) return;
  std::shared_ptr<Doorbell> bell;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bell = bell_;
  }
  if (bell) {
    inbox_thread_stopping_ = false;
    // A reference of its own: StopInboxThread must still be able to ring after CloseInboxLocked
    // has reset bell_.
    inbox_thread_bell_ = bell;
    inbox_thread_ = std::thread([this, bell] {
      for (;;) {
        // Draining comes before the first sleep, so what reached the inbox before the thread
        // started is not left lying.
        DrainInbox();
        if (inbox_thread_stopping_.load()) return;
        bell->Sleep(-1);
      }
    });
    return;
  }
  inbox_thread_stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inbox_thread_stop_ < 0) return;
  // The thread works on copies, because the members may be set to -1 under a lock it does not
  // take.
  const int fd = inbox_fd_;
  const int stop = inbox_thread_stop_;
  inbox_thread_ = std::thread([this, fd, stop] {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents) DrainInbox();
    }
  });
}

void MessageQueue::StopInboxThread() {
  if (!inbox_thread_.joinable()) return;
  // An open stop descriptor means that the thread polls; otherwise it sleeps on the bell, and the
  // flag must be set before the ring so that the woken thread sees it.
  if (inbox_thread_stop_ >= 0) {
    const std::uint64_t one = 1;
    if (::write(inbox_thread_stop_, &one, sizeof one) < 0) {
    }
  } else {
    // The thread sleeps on the bell.
    inbox_thread_stopping_ = true;
    inbox_thread_bell_->Ring(Doorbell::kLocal);
  }
  // A thread cannot join itself.
  if (inbox_thread_.get_id() == std::this_thread::get_id()) {
    inbox_thread_.detach();
  } else {
    inbox_thread_.join();
  }
  if (inbox_thread_stop_ >= 0) ::close(inbox_thread_stop_);
  inbox_thread_stop_ = -1;
  inbox_thread_bell_.reset();
}

bool MessageQueue::Push(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // An empty task is what marks a quit, so pushing one would act as PushQuit(0).
    items_.push_back(Item{std::move(task), 0});
  }
  WakeOwner();
  return true;
}

void MessageQueue::PushQuit(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    items_.push_back(Item{Task(), exit_code});
  }
  WakeOwner();
}

void MessageQueue::SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms, Task fire) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same window and id replace the old timer and start its period again: at clock 1000 with
    // a period of 50 it falls due at 1050.
    timers_[{window, id}] =
        Timer{period_ms, clock_() + period_ms, std::make_shared<Task>(std::move(fire))};
  }
  // The owner may be asleep until a later deadline and has to work out a new one.
  WakeOwner();
}

bool MessageQueue::KillTimer(Hwnd window, std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.erase({window, id}) != 0;
}

void MessageQueue::KillTimers(Hwnd window) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == window)
      it = timers_.erase(it);
    else
      ++it;
  }
}

void MessageQueue::Close() {
  // Declared outside the locked block: destroying a task can run code that calls back into this
  // queue, which would deadlock under mutex_.
  std::deque<Item> dropped;
  std::map<std::pair<Hwnd, std::uint32_t>, Timer> timers;
  Task hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first Close finds the hook, and SetCloseHook stores none afterwards, so it runs at
    // most once.
    if (!closed_) hook.swap(close_hook_);
    closed_ = true;
    dropped.swap(items_);
    timers.swap(timers_);
  }
  WakeOwner();
  StopInboxThread();
  Task drain;
  {
    // Waits for a drain in progress; later calls of DrainInbox then find nothing to run.
    std::lock_guard<std::mutex> lock(drain_mutex_);
    drain.swap(drain_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A poll of the owner ends at the wake above and looks at closed_ before it polls again.
    if (!polling_) CloseInboxLocked();
  }
  if (hook) hook();
  // The dropped work is destroyed here, outside the lock.
}

void MessageQueue::SetCloseHook(Task hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) close_hook_ = std::move(hook);
}

bool MessageQueue::AtQuit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !items_.empty() && !items_.front().task;
}

bool MessageQueue::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// Wait holds mutex_ from reading the clock until it blocks or marks itself as polling. Passing
// through the mutex therefore keeps the wake from falling between the two and being missed.
void MessageQueue::Notify() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  WakeOwner();
}

void MessageQueue::Share(std::shared_ptr<SharedLoop> loop) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_ = std::move(loop);
  }
  // Called without the lock: it takes mutex_ itself and may join a thread whose drain is pushing.
  UpdateInboxThread();
}

void MessageQueue::WakeOwner() {
  std::shared_ptr<SharedLoop> shared;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared = shared_;
    // Done under the lock, since the owner clears in_poll_ before the descriptors can be closed;
    // the eventfd or bell is thus still there.
    if (in_poll_) {
      if (bell_) {
        bell_->Ring(Doorbell::kLocal);
      } else {
        const std::uint64_t one = 1;
        if (::write(wake_fd_, &one, sizeof one) < 0) {
        }
      }
    }
  }
  wake_.notify_all();
  if (shared && shared->wake) shared->wake();
}

bool MessageQueue::ReadyLocked(std::int64_t now) const {
  if (!items_.empty()) return true;
  for (const auto& [key, timer] : timers_)
    if (timer.due <= now) return true;
  return false;
}

std::size_t MessageQueue::RunDueTimers() {
  std::vector<std::shared_ptr<Task>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = clock_();
    for (auto& [key, timer] : timers_) {
      if (timer.due <= now) {
        // A late timer fires once, not once per missed period.
        timer.due = now + timer.period_ms;
        due.push_back(timer.fire);
      }
    }
  }
  // Run without the lock so that a callback can set or kill timers. The shared pointer keeps a
  // callback alive even when it kills its own timer.
  for (auto& fire : due) (*fire)();
  return due.size();
}

std::size_t MessageQueue::Pump() {
  std::size_t ran = 0;
  std::size_t budget;
  std::shared_ptr<SharedLoop> shared;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared = shared_;
  }
  if (shared && shared->pump) ran += shared->pump();
  bool read_inbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the shared loop has a wait, the queue's own thread reads the inbox instead.
    read_inbox = inbox_fd_ >= 0 && !closed_ && !(shared && shared->wait);
  }
  // What waits in the inbox is waiting work too.
  if (read_inbox) DrainInbox();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    budget = items_.size();  // work queued while pumping waits for the next pump
  }
  while (budget-- > 0) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked again each round, because a task may itself pump and empty the queue. A quit
      // marker stays at the front, where AtQuit finds it.
      if (items_.empty() || !items_.front().task) break;
      task = std::move(items_.front().task);
      items_.pop_front();
    }
    task();
    ++ran;
  }
  return ran + RunDueTimers();
}

bool MessageQueue::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const bool infinite = timeout == WindowSystem::kInfinite;
  for (;;) {
    const std::int64_t now = clock_();
    if (ReadyLocked(now)) return true;
    if (closed_) return false;
    auto until = infinite ? std::chrono::steady_clock::time_point::max() : start + timeout;
    // A supplied clock that is not real says nothing about when to wake, so its timers set no
    // deadline and the owner relies on Notify.
    if (real_time_) {
      for (const auto& [key, timer] : timers_) {
        // Turns the queue's clock into steady time: at clock 1000, a timer due at 1040 ends the
        // wait 40 ms from now.
        auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timer.due - now);
        if (at < until) until = at;
      }
    }
    if (shared_ && shared_->wait) {
      // The toolkit's loop blocks in its place; a push wakes it through the shared loop's wake.
      const std::shared_ptr<SharedLoop> shared = shared_;
      int timeout_ms = -1;
      if (until != std::chrono::steady_clock::time_point::max()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return ReadyLocked(clock_());
        timeout_ms = static_cast<int>(std::min<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
      }
      lock.unlock();
      const bool handled = shared->wait(timeout_ms);
      lock.lock();
      // The toolkit handled something, so the caller gets control back even if nothing is queued
      // here; false therefore does not prove that the time ran out.
      if (handled) return ReadyLocked(clock_());
      if (!infinite && std::chrono::steady_clock::now() >= start + timeout) return ReadyLocked(clock_());
    } else if (inbox_fd_ >= 0) {
      if (until != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= until)
        return ReadyLocked(clock_());
      if (bell_) {
        SleepOnBell(lock, until);
      } else {
        PollInbox(lock, until);
      }
      if (!infinite && std::chrono::steady_clock::now() >= start + timeout) return ReadyLocked(clock_());
    } else if (until == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      if (std::chrono::steady_clock::now() >= until) return ReadyLocked(clock_());
      wake_.wait_until(lock, until);
      if (!infinite && std::chrono::steady_clock::now() >= start + timeout)
        return ReadyLocked(clock_());
    }
  }
}

void MessageQueue::PollInbox(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
  const int timeout_ms = TimeoutMs(until);
  // Two flags, because polling_ lasts through the drain and keeps Close from closing the
  // descriptors in use, while in_poll_ ends with the poll.
  polling_ = in_poll_ = true;
  pollfd fds[2] = {{inbox_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  lock.unlock();
  const int ready = ::poll(fds, 2, timeout_ms);
  // What the drain pushes from here on is seen by the wait's next look at the queue: no wake needed.
  lock.lock();
  in_poll_ = false;
  lock.unlock();
  if (ready > 0 && fds[1].revents) {
    std::uint64_t count;
    // Resets the eventfd's counter; left set, it would end every later poll at once.
    if (::read(fds[1].fd, &count, sizeof count) < 0) {
    }
  }
  if (ready > 0 && fds[0].revents) DrainInbox();
  lock.lock();
  polling_ = false;
  // Close left the descriptors to this poll.
  if (closed_) CloseInboxLocked();
}

void MessageQueue::SleepOnBell(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
  // What rang before is taken and queued first; the bell then sleeps only if that queued nothing.
  lock.unlock();
  DrainInbox();
  lock.lock();
  // If Close ran during the drain, bell_ may already be null, so it must not be used past this
  // point.
  if (closed_ || ReadyLocked(clock_())) return;
  const int timeout_ms = TimeoutMs(until);
  // From here a push rings the bell, which ends the sleep or keeps it from starting.
  polling_ = in_poll_ = true;
  const std::shared_ptr<Doorbell> bell = bell_;
  lock.unlock();
  bell->Sleep(timeout_ms);
  lock.lock();
  in_poll_ = polling_ = false;
  if (closed_) CloseInboxLocked();
}

void MessageQueue::CloseInboxLocked() {
  if (inbox_fd_ >= 0) ::close(inbox_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  inbox_fd_ = wake_fd_ = -1;
  bell_.reset();
}

int MessageQueue::Run() {
  for (;;) {
    Item item;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!items_.empty()) {
        item = std::move(items_.front());
        items_.pop_front();
        have = true;
      }
    }
    if (have) {
      // Unlike Pump, this has taken the marker off the queue.
      if (!item.task) return item.exit_code;
      item.task();
      continue;
    }
    // Waits only if no timer ran. A false from Wait is not enough to stop, since the shared loop
    // may merely have handled an event; only a closed queue ends the loop with 0.
    if (RunDueTimers() == 0 && !Wait(WindowSystem::kInfinite) && Closed()) return 0;
  }
}

}  // namespace compat

namespace compat {
namespace {

// Serials are not reused, so a new table at an old one's address cannot pick up entries that other
// threads still hold for the old one.
std::atomic<std::uint64_t> next_table_serial{1};

// The calling thread's loops, one per table (by serial); closed when the thread ends.
struct ThreadLoops {
  std::map<std::uint64_t, std::pair<LoopId, std::shared_ptr<MessageQueue>>> loops;
  ~ThreadLoops() {
    // Closed, not just released: others may hold the queue, and their pushes must fail from now
    // on.
    for (auto& [serial, entry] : loops) entry.second->Close();
  }
};
thread_local ThreadLoops thread_loops;

}  // namespace

LoopTable::LoopTable(MessageQueue::Clock clock, bool real_time)
    : clock_(std::move(clock)), real_time_(real_time), serial_(next_table_serial++) {}

LoopTable::~LoopTable() {
  for (auto& queue : All()) queue->Close();
  // Reaches only the calling thread's entry; other threads keep their closed queues until they
  // end.
  thread_loops.loops.erase(serial_);
}

std::pair<LoopId, std::shared_ptr<MessageQueue>> LoopTable::CurrentEntry() {
  // Needs no lock, as the map belongs to this thread alone.
  auto found = thread_loops.loops.find(serial_);
  if (found != thread_loops.loops.end()) return found->second;
  auto queue = std::make_shared<MessageQueue>(clock_, real_time_);
  LoopId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids start at 1, which leaves 0 free for IdOf to mean unknown.
    id = next_id_++;
    loops_[id] = queue;
    // Forget loops of threads that have ended.
    for (auto it = loops_.begin(); it != loops_.end();) {
      if (it->second.expired())
        it = loops_.erase(it);
      else
        ++it;
    }
  }
  thread_loops.loops[serial_] = {id, queue};
  return {id, queue};
}

std::shared_ptr<MessageQueue> LoopTable::Current() { return CurrentEntry().second; }

LoopId LoopTable::CurrentId() { return CurrentEntry().first; }

std::shared_ptr<MessageQueue> LoopTable::Find(LoopId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = loops_.find(id);
  if (found == loops_.end()) return nullptr;
  auto queue = found->second.lock();
  // A closed queue counts as gone even while someone still holds it.
  if (queue && queue->Closed()) return nullptr;
  return queue;
}

void LoopTable::ClearCloseHooks() {
  for (auto& queue : All()) queue->SetCloseHook({});
}

LoopId LoopTable::IdOf(const MessageQueue* queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, weak] : loops_) {
    auto live = weak.lock();
    // `queue` must not be null, since an expired entry also yields null and would match.
    if (live.get() == queue) return id;
  }
  return 0;
}

// Returns strong references in a copy, so callers can close queues, and run their hooks, without
// holding the table's mutex.
std::vector<std::shared_ptr<MessageQueue>> LoopTable::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<MessageQueue>> all;
  for (auto& [id, weak] : loops_)
    if (auto queue = weak.lock()) all.push_back(queue);
  return all;
}

}  // namespace compat
