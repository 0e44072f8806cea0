// An in-process WindowSystem for unit tests: every window lives in this process, every message is
// recorded, timers run on a clock the test moves, and "processes" can be killed.
//
// Threads of the test stand for processes: a thread's windows belong to the fake process set with
// SetThreadProcess (1 by default). Killing a fake process makes its windows non-windows at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/win/window_system.h"

namespace compat {

class FakeWindowSystem : public WindowSystem {
 public:
  using ProcessId = std::uint32_t;

  enum class Kind { kPosted, kSent };
  struct Record {
    Kind kind;
    Hwnd window;
    std::uint32_t message;
    std::uint32_t wparam;
    std::int32_t lparam;
    bool operator==(const Record&) const = default;
  };

  FakeWindowSystem();
  ~FakeWindowSystem() override;

  // Every post and send so far (also those to windows that did not exist), in call order.
  std::vector<Record> Records() const;
  void ClearRecords();

  // The fake process of the calling thread's later windows.
  void SetThreadProcess(ProcessId process);
  // Ends a fake process: its windows stop being windows; waiting sends to them end with kNoWindow.
  void KillProcess(ProcessId process);
  // Sends to a hung window time out at once (as a window whose thread never answers); posts queue.
  void SetHung(Hwnd window, bool hung);

  // Moves the fake clock on; timers that fall due are queued (each at most once per call) for their
  // loops. The caller then pumps the owning thread.
  void AdvanceTime(std::chrono::milliseconds step);
  std::chrono::milliseconds Now() const;

  bool RegisterClass(const std::string& class_name, WindowProc proc) override;
  Hwnd CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc = {}) override;
  bool DestroyWindow(Hwnd window) override;
  Hwnd FindWindow(const std::string& class_name) override;
  std::vector<Hwnd> EnumTopLevelWindows(const std::string& class_name = {}) override;
  std::vector<Hwnd> EnumChildWindows(Hwnd parent, const std::string& class_name = {}) override;
  bool IsWindow(Hwnd window) override;
  std::string GetClassName(Hwnd window) override;
  Hwnd GetParent(Hwnd window) override;
  bool PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                   std::int32_t lparam) override;
  SendResult SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                         std::int32_t lparam, std::chrono::milliseconds timeout,
                         const GiveUpTest& give_up = {}) override;
  // This process for every live window: the fake processes all live in it.
  std::int32_t WindowProcess(Hwnd window) override;
  int RunMessageLoop() override;
  void PostQuitMessage(int exit_code) override;
  std::size_t PumpMessages() override;
  bool WaitForMessage(std::chrono::milliseconds timeout) override;
  bool QuitWaiting() override;
  bool SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) override;
  bool KillTimer(Hwnd window, std::uint32_t id) override;
  LoopId CurrentLoop() override;
  bool PostTask(LoopId loop, Task task) override;
  LoopId WindowLoop(Hwnd window) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace compat
