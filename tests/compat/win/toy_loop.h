// A toolkit loop for the tests of loops that share a thread with one: it blocks until woken or its
// time-out ends, and can be told it handled an event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/win/window_system.h"

namespace compat_test {

class ToyLoop {
 public:
  std::shared_ptr<compat::SharedLoop> Make() {
    auto loop = std::make_shared<compat::SharedLoop>();
    loop->pump = [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      ++pumps_;
      return std::size_t{0};
    };
    loop->wait = [this](int timeout_ms) {
      std::unique_lock<std::mutex> hold(mutex_);
      timeouts_.push_back(timeout_ms);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 60000 : timeout_ms);
      wake_.wait_until(hold, until, [this] { return woken_ || event_; });
      const bool handled = event_;
      woken_ = event_ = false;
      return handled;
    };
    loop->wake = [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      woken_ = true;
      wake_.notify_all();
    };
    return loop;
  }
  void Event() {
    std::lock_guard<std::mutex> hold(mutex_);
    event_ = true;
    wake_.notify_all();
  }
  std::vector<int> Timeouts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return timeouts_;
  }
  int Pumps() {
    std::lock_guard<std::mutex> hold(mutex_);
    return pumps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool event_ = false;
  int pumps_ = 0;
  std::vector<int> timeouts_;
};

}  // namespace compat_test
