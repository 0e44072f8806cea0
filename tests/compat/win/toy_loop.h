// A toolkit loop for the tests of loops that share a thread with one: it blocks until woken or its
// time-out ends, can be told it handled an event, and records each wait: its time-out and how it ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "compat/win/window_system.h"

namespace compat_test {

class ToyLoop {
 public:
  enum class End { kWoken, kEvent, kTimedOut };

  // A wait without limit ends only when woken or at an event: this cap ends one whose wake was lost, past
  // the tests' own bounds, so that the loss fails them instead of being covered by the cap.
  static constexpr int kWithoutLimitCapMs = 5 * 60 * 1000;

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
      if (!woken_ && !event_) {
        ++asleep_;
        asleep_changed_.notify_all();
      }
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? kWithoutLimitCapMs : timeout_ms);
      const bool roused = wake_.wait_until(hold, until, [this] { return woken_ || event_; });
      const bool handled = event_;
      ends_.push_back(handled ? End::kEvent : roused ? End::kWoken : End::kTimedOut);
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
  // Waits until `count` waits have gone to sleep (nothing ended them as they began), so that what comes
  // next finds the loop asleep in the toolkit; false when they have not within `bound`.
  bool WaitAsleep(int count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(mutex_);
    return asleep_changed_.wait_for(hold, bound, [&] { return asleep_ >= count; });
  }
  std::vector<int> Timeouts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return timeouts_;
  }
  // How each wait that returned ended, in order.
  std::vector<End> Ends() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ends_;
  }
  int Pumps() {
    std::lock_guard<std::mutex> hold(mutex_);
    return pumps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable asleep_changed_;
  bool woken_ = false;
  bool event_ = false;
  int pumps_ = 0;
  int asleep_ = 0;
  std::vector<int> timeouts_;
  std::vector<End> ends_;
};

inline void PrintTo(ToyLoop::End end, std::ostream* out) {
  *out << (end == ToyLoop::End::kWoken ? "woken" : end == ToyLoop::End::kEvent ? "event" : "timed out");
}

}  // namespace compat_test
