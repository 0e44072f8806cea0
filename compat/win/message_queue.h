// The message queue behind one thread's message loop: queued work in order, a quit marker, timers on a
// clock that the owner of the queue supplies, and an optional inbox that the owning thread itself waits
// on and reads, so that what arrives there needs no other thread to hand it over: a descriptor it polls,
// or a doorbell it sleeps on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "compat/win/doorbell.h"
#include "compat/win/window_system.h"

namespace compat {

class MessageQueue {
 public:
  // Returns the clock's time in milliseconds.
  using Clock = std::function<std::int64_t()>;
  // True when the clock is the real monotonic clock, so that waits can end at the next timer.
  MessageQueue(Clock clock, bool real_time);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  ~MessageQueue();  // closes the inbox

  // Queues work for the owning thread; false once the queue is closed. Any thread.
  bool Push(Task task);
  // Queues the quit marker. Any thread.
  void PushQuit(int exit_code);
  // Starts or restarts a timer; `fire` runs on the owning thread each time it falls due.
  void SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms, Task fire);
  bool KillTimer(Hwnd window, std::uint32_t id);
  void KillTimers(Hwnd window);
  // Ends the queue: later pushes fail, waiting work is dropped, and the close hook runs once.
  void Close();
  // Sets what runs (on the closing thread) when the queue is closed; empty: nothing.
  void SetCloseHook(Task hook);
  bool Closed() const;
  // Wakes a waiting owner (after the clock moved on).
  void Notify();
  // Waits in and pumps a shared toolkit loop from now on (null: none).
  void Share(std::shared_ptr<SharedLoop> loop);
  // Gives the queue an inbox (once; the queue owns `fd` and closes it when it closes): when `fd` is
  // readable, `drain` runs and queues what it read. The owning thread waits on it in Wait; while the
  // queue shares a toolkit loop, a thread of the queue's own waits on it instead. `drain` must not block.
  // A negative `fd` forgets the drain (the inbox is then no longer read).
  // With a `bell`, the waiting thread sleeps on the bell instead of polling `fd`: whoever puts something
  // in the inbox rings it, and `drain` looks at what rang (Doorbell::Take) itself.
  void SetInbox(int fd, Task drain, std::shared_ptr<Doorbell> bell = nullptr);

  // Owning thread only. Runs the work queued now and the timers due now; stops before a quit marker.
  std::size_t Pump();
  // Owning thread only. Waits until work, a due timer or a quit marker is there, or the time-out ends.
  bool Wait(std::chrono::milliseconds timeout);
  // Whether Pump has come to the quit marker. Any thread.
  bool AtQuit() const;
  // Owning thread only. Runs work and timers until the quit marker; returns its code.
  int Run();

 private:
  struct Item {
    Task task;  // empty: the quit marker
    int exit_code = 0;
  };
  struct Timer {
    std::uint32_t period_ms;
    std::int64_t due;
    std::shared_ptr<Task> fire;
  };
  bool ReadyLocked(std::int64_t now) const;
  // Runs every timer due now once and schedules its next time; returns how many ran.
  std::size_t RunDueTimers();
  // Wakes the owner's wait: the condition, the inbox poll and the shared loop.
  void WakeOwner();
  // Waits for the inbox, a wake or `until` without the lock held; runs the drain when the inbox is
  // readable.
  void PollInbox(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  // The same for an inbox with a doorbell: drains, then sleeps on the bell unless work is there.
  void SleepOnBell(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  // Closes the inbox's descriptors and bell (the caller holds the lock).
  void CloseInboxLocked();
  // Runs the inbox's drain unless the inbox is gone.
  void DrainInbox();
  // Starts or stops the thread that waits on the inbox for a shared loop. The caller holds no lock.
  void UpdateInboxThread();
  void StopInboxThread();

  Clock clock_;
  bool real_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  std::map<std::pair<Hwnd, std::uint32_t>, Timer> timers_;
  bool closed_ = false;
  Task close_hook_;
  std::shared_ptr<SharedLoop> shared_;

  // The inbox: its descriptor (-1: none), its drain, its bell or the eventfd that ends a poll, whether
  // the owner polls now (it then closes the descriptors when the queue closes), whether it is blocked in
  // the poll (only then does a push ring or write to the eventfd), and the thread that waits in its place
  // for a shared loop.
  int inbox_fd_ = -1;
  int wake_fd_ = -1;
  std::shared_ptr<Doorbell> bell_;
  std::atomic<bool> inbox_thread_stopping_{false};
  bool polling_ = false;
  bool in_poll_ = false;
  std::mutex drain_mutex_;
  Task drain_;
  std::thread inbox_thread_;
  int inbox_thread_stop_ = -1;              // -1 when the thread sleeps on a bell
  std::shared_ptr<Doorbell> inbox_thread_bell_;
};

// The loops of one window system, one per thread that asks for one. A thread's loop is closed when
// the thread ends.
class LoopTable {
 public:
  LoopTable(MessageQueue::Clock clock, bool real_time);
  ~LoopTable();
  LoopTable(const LoopTable&) = delete;
  LoopTable& operator=(const LoopTable&) = delete;

  // The calling thread's loop, made on first use.
  std::shared_ptr<MessageQueue> Current();
  LoopId CurrentId();
  // The loop with that id, null when it is gone.
  std::shared_ptr<MessageQueue> Find(LoopId id);
  // The id of a queue of this table, 0 when unknown.
  LoopId IdOf(const MessageQueue* queue);
  // Every live loop.
  std::vector<std::shared_ptr<MessageQueue>> All();
  // Clears the close hooks of every loop (before the window system that set them goes away).
  void ClearCloseHooks();

 private:
  std::pair<LoopId, std::shared_ptr<MessageQueue>> CurrentEntry();

  MessageQueue::Clock clock_;
  bool real_time_;
  std::uint64_t serial_;
  std::mutex mutex_;
  LoopId next_id_ = 1;
  std::map<LoopId, std::weak_ptr<MessageQueue>> loops_;
};

}  // namespace compat
