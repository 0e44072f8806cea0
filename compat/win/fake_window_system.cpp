/*
 * Plays a window system inside one process, with windows, classes and records in one Impl under
 * one mutex, and a message queue per thread from its loop table. A post, a cross-thread send or a
 * timer tick becomes a closure in the queue of the window's thread; when that thread runs its
 * loop, Dispatch looks the window up again and calls its procedure. Timers follow the clock that
 * AdvanceTime moves, while send timeouts use real time.
 */
#include "compat/win/fake_window_system.h"

#include <unistd.h>

#include <algorithm>

#include "compat/win/message_queue.h"

namespace compat {
namespace {

// Longest single wait of a cross-thread send between checks: nothing signals the sender when the
// window goes away.
constexpr auto kLivenessSlice = std::chrono::milliseconds(5);

}  // namespace

struct FakeWindowSystem::Impl {
  // Find hands out copies; the shared pointers keep a copy's procedure and queue usable after the
  // window is erased.
  struct Window {
    std::string class_name;
    Hwnd parent;
    ProcessId process;
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<MessageQueue> queue;
    bool hung = false;
  };

  std::atomic<std::int64_t> now{0};
  LoopTable loops{[this] { return now.load(); }, false};
  mutable std::mutex mutex;
  std::map<std::pair<ProcessId, std::string>, std::shared_ptr<WindowProc>> classes;
  // Handles only rise and a parent must exist first, so a parent comes before its children here;
  // the one-pass walks in DestroyWindow and EnumChildWindows depend on this.
  std::map<Hwnd, Window> windows;
  std::map<std::thread::id, ProcessId> thread_process;
  std::vector<Record> records;
  Hwnd next_handle = 0x100;

  // The caller holds the mutex. A thread that never called SetThreadProcess counts as process 1.
  ProcessId CurrentProcessLocked() const {
    auto found = thread_process.find(std::this_thread::get_id());
    return found == thread_process.end() ? 1 : found->second;
  }
  // A copy of a live window's fields; false when there is none.
  bool Find(Hwnd window, Window& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = windows.find(window);
    if (found == windows.end()) return false;
    out = found->second;
    return true;
  }
  // A message queued before its window went finds nothing here and runs nothing. The procedure
  // runs with the mutex released, so it may call back into this class, and `target` keeps it alive
  // if it destroys its own window.
  SendResult Dispatch(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
    Window target;
    if (!Find(window, target)) return {SendStatus::kNoWindow, 0};
    if (!target.proc || !*target.proc) return {SendStatus::kAnswered, 0};
    return {SendStatus::kAnswered, (*target.proc)(window, message, wparam, lparam)};
  }
};

FakeWindowSystem::FakeWindowSystem() : impl_(std::make_unique<Impl>()) {}
// The hooks hold a bare Impl pointer, so they are cleared while Impl still exists.
FakeWindowSystem::~FakeWindowSystem() { impl_->loops.ClearCloseHooks(); }

std::vector<FakeWindowSystem::Record> FakeWindowSystem::Records() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->records;
}

void FakeWindowSystem::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->records.clear();
}

void FakeWindowSystem::SetThreadProcess(ProcessId process) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->thread_process[std::this_thread::get_id()] = process;
}

// Messages still queued for these windows find nothing in Dispatch, and a waiting send notices at
// its next check. Windows of other processes stay, even children of a killed one.
void FakeWindowSystem::KillProcess(ProcessId process) {
  std::vector<std::pair<Hwnd, std::shared_ptr<MessageQueue>>> gone;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->windows.begin(); it != impl_->windows.end();) {
      if (it->second.process == process) {
        gone.emplace_back(it->first, it->second.queue);
        it = impl_->windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [handle, queue] : gone) queue->KillTimers(handle);
}

void FakeWindowSystem::SetHung(Hwnd window, bool hung) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->windows.find(window);
  if (found != impl_->windows.end()) found->second.hung = hung;
}

void FakeWindowSystem::AdvanceTime(std::chrono::milliseconds step) {
  // The clock moves before the queues are told, so a loop that wakes reads the new time.
  impl_->now += step.count();
  for (auto& queue : impl_->loops.All()) queue->Notify();
}

std::chrono::milliseconds FakeWindowSystem::Now() const {
  return std::chrono::milliseconds(impl_->now.load());
}

bool FakeWindowSystem::RegisterClass(const std::string& class_name, WindowProc proc) {
  if (!ValidClassName(class_name)) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A second registration of a name in the same process returns false and the first procedure
  // stays; another process may use the same name.
  return impl_->classes
      .emplace(std::make_pair(impl_->CurrentProcessLocked(), class_name),
               std::make_shared<WindowProc>(std::move(proc)))
      .second;
}

// The class must be registered by the calling thread's process even when `proc` is given, which
// then replaces the class's procedure for this window alone. A refused call uses up no handle.
Hwnd FakeWindowSystem::CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc) {
  auto queue = impl_->loops.Current();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const ProcessId process = impl_->CurrentProcessLocked();
  auto found = impl_->classes.find({process, class_name});
  if (found == impl_->classes.end()) return kNoWindow;
  if (parent != kNoWindow && !impl_->windows.count(parent)) return kNoWindow;
  Hwnd handle = impl_->next_handle++;
  // The windows of a thread go when the thread ends.
  Impl* impl = impl_.get();
  // Kept as a bare pointer: a shared one inside the queue's own hook would keep the queue alive
  // for ever.
  const MessageQueue* owner = queue.get();
  queue->SetCloseHook([impl, owner] {
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (auto it = impl->windows.begin(); it != impl->windows.end();) {
      if (it->second.queue.get() == owner)
        it = impl->windows.erase(it);
      else
        ++it;
    }
  });
  impl_->windows[handle] = Impl::Window{
      class_name, parent, process, proc ? std::make_shared<WindowProc>(std::move(proc)) : found->second,
      queue, false};
  return handle;
}

// Any thread of the owning process may call this; descendants that belong to other processes stay.
bool FakeWindowSystem::DestroyWindow(Hwnd window) {
  std::vector<std::pair<Hwnd, std::shared_ptr<MessageQueue>>> gone;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->windows.find(window);
    if (found == impl_->windows.end() || found->second.process != impl_->CurrentProcessLocked())
      return false;
    const ProcessId process = found->second.process;
    // One pass reaches deeper levels too: with 0x101 a child of 0x100 and 0x102 a child of 0x101,
    // destroying 0x100 adds 0x101, then 0x102.
    std::set<Hwnd> doomed{window};
    for (auto& [handle, entry] : impl_->windows)
      if (entry.process == process && doomed.count(entry.parent)) doomed.insert(handle);
    for (Hwnd handle : doomed) {
      auto it = impl_->windows.find(handle);
      gone.emplace_back(handle, it->second.queue);
      impl_->windows.erase(it);
    }
  }
  for (auto& [handle, queue] : gone) queue->KillTimers(handle);
  return true;
}

Hwnd FakeWindowSystem::FindWindow(const std::string& class_name) {
  auto found = EnumTopLevelWindows(class_name);
  return found.empty() ? kNoWindow : found.front();
}

std::vector<Hwnd> FakeWindowSystem::EnumTopLevelWindows(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Hwnd> result;
  for (auto& [handle, entry] : impl_->windows)
    if (entry.parent == kNoWindow && (class_name.empty() || entry.class_name == class_name))
      result.push_back(handle);
  return result;
}

std::vector<Hwnd> FakeWindowSystem::EnumChildWindows(Hwnd parent, const std::string& class_name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Hwnd> result;
  if (parent == kNoWindow) return result;
  std::set<Hwnd> inside{parent};
  for (auto& [handle, entry] : impl_->windows) {
    if (!inside.count(entry.parent)) continue;
    // Added before the class test, so that children of a window of another class are still
    // reached.
    inside.insert(handle);
    if (class_name.empty() || entry.class_name == class_name) result.push_back(handle);
  }
  return result;
}

bool FakeWindowSystem::IsWindow(Hwnd window) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->windows.count(window) != 0;
}

std::string FakeWindowSystem::GetClassName(Hwnd window) {
  Impl::Window entry;
  return impl_->Find(window, entry) ? entry.class_name : std::string();
}

Hwnd FakeWindowSystem::GetParent(Hwnd window) {
  Impl::Window entry;
  return impl_->Find(window, entry) ? entry.parent : kNoWindow;
}

bool FakeWindowSystem::PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                   std::int32_t lparam) {
  Impl::Window target;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->records.push_back({Kind::kPosted, window, message, wparam, lparam});
  }
  if (!impl_->Find(window, target)) return false;
  Impl* impl = impl_.get();
  // The closure holds only the handle, and Dispatch's answer is dropped: true means queued, not
  // handled.
  return target.queue->Push(
      [impl, window, message, wparam, lparam] { impl->Dispatch(window, message, wparam, lparam); });
}

std::int32_t FakeWindowSystem::WindowProcess(Hwnd window) {
  return IsWindow(window) ? static_cast<std::int32_t>(::getpid()) : 0;
}

SendResult FakeWindowSystem::SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                         std::int32_t lparam, std::chrono::milliseconds timeout,
                                         const GiveUpTest& give_up) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->records.push_back({Kind::kSent, window, message, wparam, lparam});
  }
  Impl::Window target;
  if (!impl_->Find(window, target)) return {SendStatus::kNoWindow, 0};
  if (target.hung) return {SendStatus::kTimedOut, 0};
  // Waiting here would block the very thread that has to answer, so the procedure is called
  // directly and `timeout` does not apply.
  if (target.queue == impl_->loops.Current()) return impl_->Dispatch(window, message, wparam, lparam);

  // Shared with the queued closure, which may still run after this call gave up: nothing here
  // takes the message back out.
  struct Pending {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
    SendResult result;
  };
  auto pending = std::make_shared<Pending>();
  Impl* impl = impl_.get();
  auto finish = [pending](SendResult result) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->done = true;
    pending->result = result;
    pending->signal.notify_all();
  };
  bool queued = target.queue->Push([impl, finish, window, message, wparam, lparam] {
    try {
      finish(impl->Dispatch(window, message, wparam, lparam));
    } catch (...) {
      // Releases the sender before the exception travels on through the receiving loop; otherwise
      // it would wait for an answer that never comes.
      finish({SendStatus::kFailed, 0});
      throw;
    }
  });
  if (!queued) return {SendStatus::kNoWindow, 0};
  const bool infinite = timeout == kInfinite;
  const auto deadline = infinite ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pending->mutex);
      auto slice = std::min(deadline, std::chrono::steady_clock::now() + kLivenessSlice);
      // With a timeout of 12 ms the waits are about 5, 5 and 2 ms. The answer is looked at first,
      // so it wins over a window gone or a deadline passed.
      if (pending->signal.wait_until(lock, slice, [&] { return pending->done; })) return pending->result;
    }
    if (!IsWindow(window)) return {SendStatus::kNoWindow, 0};
    if (give_up && give_up(WindowProcess(window))) return {SendStatus::kGivenUp, 0};
    if (std::chrono::steady_clock::now() >= deadline) return {SendStatus::kTimedOut, 0};
  }
}

// The loop calls from here to QuitWaiting act on the calling thread's queue, so the thread that
// owns the windows makes them.
int FakeWindowSystem::RunMessageLoop() { return impl_->loops.Current()->Run(); }

void FakeWindowSystem::PostQuitMessage(int exit_code) { impl_->loops.Current()->PushQuit(exit_code); }

std::size_t FakeWindowSystem::PumpMessages() { return impl_->loops.Current()->Pump(); }

bool FakeWindowSystem::WaitForMessage(std::chrono::milliseconds timeout) {
  return impl_->loops.Current()->Wait(timeout);
}

bool FakeWindowSystem::QuitWaiting() { return impl_->loops.Current()->AtQuit(); }

bool FakeWindowSystem::SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) {
  Impl::Window target;
  if (period_ms == 0 || !impl_->Find(window, target)) return false;
  Impl* impl = impl_.get();
  // The timer sits in the queue of the window's thread, whichever thread sets it. Ticks go
  // straight to Dispatch, so Records does not show them.
  target.queue->SetTimer(window, id, period_ms,
                         [impl, window, id] { impl->Dispatch(window, kWmTimer, id, 0); });
  return true;
}

bool FakeWindowSystem::KillTimer(Hwnd window, std::uint32_t id) {
  Impl::Window target;
  return impl_->Find(window, target) && target.queue->KillTimer(window, id);
}

LoopId FakeWindowSystem::CurrentLoop() { return impl_->loops.CurrentId(); }

bool FakeWindowSystem::PostTask(LoopId loop, Task task) {
  auto queue = impl_->loops.Find(loop);
  return queue && queue->Push(std::move(task));
}

LoopId FakeWindowSystem::WindowLoop(Hwnd window) {
  Impl::Window target;
  return impl_->Find(window, target) ? impl_->loops.IdOf(target.queue.get()) : 0;
}

}  // namespace compat
