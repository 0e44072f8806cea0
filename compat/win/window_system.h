// Windows, window messages, message loops and timers.
//
// Windows are named by small 32-bit handles that travel in 32-bit record fields. A window belongs to
// the thread that created it: its procedure runs only on that thread, from the thread's message loop
// (posted messages, timers, sends from other threads and processes) or directly (a send from the
// owning thread itself). Windows of other processes of the same user are found through a per-user
// registry and reached by post and send; every message's sender is checked to be the same user.
//
// The process-wide instance is TheWindowSystem(); tests hand in a FakeWindowSystem (fake_window_system.h)
// with ScopedWindowSystem, or make a private real instance with CreateRealWindowSystem().
//
// Between processes, frames go through a post ring per receiving thread, or as datagrams where no ring
// can be had; FERROW_POST_RINGS=0 in a process's environment keeps its frames to datagrams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace compat {

// A window handle; 0 names no window. Handles rise and are never reused.
using Hwnd = std::uint32_t;
inline constexpr Hwnd kNoWindow = 0;

// Message numbers used across the code base.
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmTimer = 0x0113;
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t kVkF5 = 0x74;

// A window procedure: (window, message, wParam, lParam) -> answer. Runs on the owning thread.
// wParam is 32 bits unsigned and lParam 32 bits signed: both travel unchanged between processes
// (0xC03F0001 arrives as the int32 with those bits).
using WindowProc = std::function<std::int32_t(Hwnd, std::uint32_t, std::uint32_t, std::int32_t)>;
using Task = std::function<void()>;

// The identity of one thread's message loop (for PostTask).
using LoopId = std::uint64_t;

// Asked now and then while a send waits for its answer, with the process that owns the receiving window
// (WindowSystem::WindowProcess; 0 when it cannot be told): true ends the wait (kGivenUp). Runs on the
// sending thread.
using GiveUpTest = std::function<bool(std::int32_t owner_process)>;

enum class SendStatus {
  kAnswered,  // the handler ran; value is its answer
  kTimedOut,  // no answer within the time-out (the receiver may still run the handler later)
  kNoWindow,  // the handle names no window, or its owner died before answering
  kFailed,    // the message could not be delivered, or the handler ended with an exception
  kGivenUp,   // the caller's give-up test ended the wait (the receiver may still run the handler later)
};

struct SendResult {
  SendStatus status = SendStatus::kFailed;
  std::int32_t value = 0;  // the handler's answer; meaningful only for kAnswered
  bool Answered() const { return status == SendStatus::kAnswered; }
};

// The event loop of a toolkit that shares a thread with that thread's message loop. The message loop
// calls `pump` when it pumps (dispatches what the toolkit has waiting, without blocking; returns how
// many ran) and `wait` when it waits (blocks in the toolkit's loop at most `timeout_ms`, -1 without
// limit, and returns whether the toolkit handled something); `wake`, from any thread, ends a `wait`
// early because work arrived.
struct SharedLoop {
  std::function<std::size_t()> pump;
  std::function<bool(int timeout_ms)> wait;
  std::function<void()> wake;
};

class WindowSystem {
 public:
  // A send time-out of this length or longer waits without limit.
  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

  virtual ~WindowSystem() = default;

  // Registers a window class of this process with its default procedure (may be empty). Returns false
  // when the class is registered already or the name is empty, over 256 bytes or holds a control
  // character.
  virtual bool RegisterClass(const std::string& class_name, WindowProc proc) = 0;

  // Creates a window of a registered class, owned by the calling thread; `proc` (when not empty)
  // replaces the class procedure for this window. `parent` is kNoWindow for a top-level window, else
  // any live window (also of another process). Returns the new handle, kNoWindow on failure.
  virtual Hwnd CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc = {}) = 0;

  // Destroys a window of this process and every descendant of this process; pending messages to them
  // are dropped. Any thread may call. Returns false when the handle names no window of this process.
  virtual bool DestroyWindow(Hwnd window) = 0;

  // The oldest live top-level window whose class is exactly `class_name` (any process), or kNoWindow.
  virtual Hwnd FindWindow(const std::string& class_name) = 0;
  // Live top-level windows (empty class: of any class), oldest first.
  virtual std::vector<Hwnd> EnumTopLevelWindows(const std::string& class_name = {}) = 0;
  // Live descendants of `parent` at every depth (empty class: of any class), oldest first.
  virtual std::vector<Hwnd> EnumChildWindows(Hwnd parent, const std::string& class_name = {}) = 0;

  // True while the window exists and its owning process lives.
  virtual bool IsWindow(Hwnd window) = 0;
  // The process that owns the window, as the system itself knows it (the registry's word is not taken
  // alone): this process for its own windows; 0 when the handle names no live window or its owner's
  // process cannot be told.
  virtual std::int32_t WindowProcess(Hwnd window) = 0;
  // The window's class name, "" when it names no window.
  virtual std::string GetClassName(Hwnd window) = 0;
  // The window's parent, kNoWindow for a top-level window or no window.
  virtual Hwnd GetParent(Hwnd window) = 0;

  // Queues the message for the window's owning thread and returns at once, never waiting on the
  // receiver: a message to a process that reads nothing for now (stopped, hung) is kept for it, up to a
  // bound, and goes in order once it reads. Returns false when the handle names no window or the message
  // cannot be queued (past the bound: dropped, said once on standard error).
  virtual bool PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                           std::int32_t lparam) = 0;
  // Runs the window's procedure and returns its answer: directly when the calling thread owns the
  // window, else on the owning thread's loop while this thread waits at most `timeout`, and only as long
  // as `give_up` (when given) does not end the wait.
  virtual SendResult SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                 std::int32_t lparam, std::chrono::milliseconds timeout,
                                 const GiveUpTest& give_up = {}) = 0;

  // Message loop of the calling thread.
  // Dispatches messages, timers and tasks until PostQuitMessage; returns the quit code.
  virtual int RunMessageLoop() = 0;
  // Asks the calling thread's RunMessageLoop to return `exit_code` once the work queued before it is done.
  virtual void PostQuitMessage(int exit_code) = 0;
  // Dispatches everything already waiting for the calling thread (due timers included) without
  // waiting; returns how many items ran.
  virtual std::size_t PumpMessages() = 0;
  // Waits until something is waiting for the calling thread or `timeout` passes; dispatches nothing.
  // Returns true when something is waiting.
  virtual bool WaitForMessage(std::chrono::milliseconds timeout) = 0;
  // Whether the calling thread's next item is the quit of PostQuitMessage, which PumpMessages leaves for
  // RunMessageLoop: a modal loop (a box, dialog or sheet waiting for its user) ends then.
  virtual bool QuitWaiting() = 0;

  // Lets the calling thread's loop wait in `loop` and pump it (null: waits on its own again). A wait
  // that the shared loop ends after handling something returns early. Returns false when this window
  // system cannot share its loops.
  virtual bool ShareLoop(std::shared_ptr<SharedLoop>) { return false; }

  // Sends WM_TIMER (wParam = id, lParam 0) to the window every `period_ms` from its owning thread's
  // loop; a second SetTimer with the same window and id restarts it. Returns false when the handle
  // names no window of this process or the period is 0.
  virtual bool SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) = 0;
  // Stops a timer; returns false when there was none.
  virtual bool KillTimer(Hwnd window, std::uint32_t id) = 0;

  // The calling thread's loop.
  virtual LoopId CurrentLoop() = 0;
  // Runs `task` on that loop's thread; any thread may call. Returns false when the loop is gone.
  virtual bool PostTask(LoopId loop, Task task) = 0;
  // The loop of the thread that owns a window of this process, 0 when there is none.
  virtual LoopId WindowLoop(Hwnd window) = 0;
};

// The process-wide instance: the injected one, else the real one (made on first use).
WindowSystem& TheWindowSystem();
// Injects an instance (not owned; nullptr restores the real one). Not for use while other threads use
// the window system.
void SetWindowSystem(WindowSystem* system);

// Injects an instance for the life of the object.
class ScopedWindowSystem {
 public:
  explicit ScopedWindowSystem(WindowSystem& system) { SetWindowSystem(&system); }
  ~ScopedWindowSystem() { SetWindowSystem(nullptr); }
  ScopedWindowSystem(const ScopedWindowSystem&) = delete;
  ScopedWindowSystem& operator=(const ScopedWindowSystem&) = delete;
};

// The number of a registered window message: 0xC000 to 0xFFFF, derived from the name alone (ASCII
// case ignored), so every process of every user gets the same number for a name without asking
// anyone. Two different names may share a number; the code base registers a handful.
std::uint32_t RegisterWindowMessage(std::string_view name);

// A separate real instance on the runtime folder and name prefix of this moment (each instance has
// its own socket and registry view; tests use one per case). Throws SystemError / InvalidArgument.
std::unique_ptr<WindowSystem> CreateRealWindowSystem();

// A class name a window may carry: 1 to 256 characters, none of them a control character.
inline bool ValidClassName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace compat
