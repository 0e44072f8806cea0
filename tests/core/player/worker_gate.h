// A gate that blocking tag workers wait on, and a count of the workers that finished.
//
// A worker that runs past its time limit is left behind by the product and may run on after the test
// has returned: it is handed the gate (and any other state it touches) by shared ownership, never a
// reference into the test's frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace watched_test {

// A tag read or write of these tests takes milliseconds: one that takes longer than this waited for
// something it should not have, however busy the machine.
inline constexpr std::chrono::minutes kWorkerFarTooLate{2};

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int finished = 0;

  void Open() {
    std::lock_guard<std::mutex> g(mutex);
    open = true;
    changed.notify_all();
  }
  void WaitOpen() {
    std::unique_lock<std::mutex> g(mutex);
    changed.wait(g, [&] { return open; });
  }
  void Finish() {
    std::lock_guard<std::mutex> g(mutex);
    ++finished;
    changed.notify_all();
  }
  bool WaitFinished(int n) {
    std::unique_lock<std::mutex> g(mutex);
    return changed.wait_for(g, kWorkerFarTooLate, [&] { return finished >= n; });  // a failure bound
  }
};

// A gate for workers to capture by value.
inline std::shared_ptr<Gate> MakeGate() { return std::make_shared<Gate>(); }

}  // namespace watched_test
