// A gate that blocking tag workers wait on, and a count of the workers that finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace watched_test {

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
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return finished >= n; });  // a failure bound
  }
};

}  // namespace watched_test
