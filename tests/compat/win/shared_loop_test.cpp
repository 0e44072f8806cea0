// A toolkit's loop sharing a thread with the message loop: the loop waits in it, pumps it, and work
// from other threads ends its wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "compat/win/window_system.h"
#include "tests/compat/isolation.h"
#include "tests/compat/win/peer_process.h"
#include "tests/compat/win/toy_loop.h"

namespace {

using namespace std::chrono_literals;
using compat_test::ToyLoop;

// Later than this only through a fault, however busy the machine: what it bounds takes milliseconds alone.
constexpr auto kLoopFarTooLate = 120s;

class SharedLoopTest : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"shared"};
  std::unique_ptr<compat::WindowSystem> windows_ = compat::CreateRealWindowSystem();
  ToyLoop toy_;
};

// The work is posted once the loop sleeps in the toolkit's wait: the post's wake, not the toolkit's
// time-out, ends that wait.
TEST_F(SharedLoopTest, WorkFromAnotherThreadEndsTheToolkitWaitAndRunsOnThePump) {
  ASSERT_TRUE(windows_->ShareLoop(toy_.Make()));
  const compat::LoopId loop = windows_->CurrentLoop();
  bool ran = false;
  std::thread poster([&] {
    EXPECT_TRUE(toy_.WaitAsleep(1, kLoopFarTooLate)) << "the loop never slept in the toolkit";
    windows_->PostTask(loop, [&] { ran = true; });
  });
  EXPECT_TRUE(windows_->WaitForMessage(compat::WindowSystem::kInfinite));
  poster.join();
  EXPECT_FALSE(ran) << "a wait dispatches nothing";
  EXPECT_EQ(windows_->PumpMessages(), 1u);
  EXPECT_TRUE(ran);
  EXPECT_GE(toy_.Pumps(), 1);
  const std::vector<int> timeouts = toy_.Timeouts();
  ASSERT_FALSE(timeouts.empty());
  EXPECT_EQ(timeouts.front(), -1) << "nothing due: the toolkit waits without limit";
  const std::vector<ToyLoop::End> ends = toy_.Ends();
  EXPECT_EQ(std::count(ends.begin(), ends.end(), ToyLoop::End::kTimedOut), 0) << "the post's wake was lost";
  windows_->ShareLoop(nullptr);
}

TEST_F(SharedLoopTest, TheToolkitWaitsOnlyUntilTheNextTimerAndItsEventsEndTheWait) {
  ASSERT_TRUE(windows_->ShareLoop(toy_.Make()));
  ASSERT_TRUE(windows_->RegisterClass("SharedLoopTimer", {}));
  int fired = 0;
  const compat::Hwnd window = windows_->CreateWindow("SharedLoopTimer", compat::kNoWindow,
                                                     [&](compat::Hwnd, std::uint32_t message, std::uint32_t, std::int32_t) {
                                                       if (message == compat::kWmTimer) ++fired;
                                                       return 0;
                                                     });
  // A timer minutes off, never due before the wait begins: the toolkit is given the time to it, not an
  // endless wait. An event the toolkit handles (once it sleeps) ends the wait at once, with nothing of the
  // window system's waiting: a wait without limit that returns false ended only that way.
  constexpr auto kTimerMs = static_cast<std::uint32_t>(std::chrono::milliseconds(kLoopFarTooLate).count());
  ASSERT_TRUE(windows_->SetTimer(window, 7, kTimerMs));
  std::thread clicker([&] {
    EXPECT_TRUE(toy_.WaitAsleep(1, kLoopFarTooLate)) << "the loop never slept in the toolkit";
    toy_.Event();
  });
  EXPECT_FALSE(windows_->WaitForMessage(compat::WindowSystem::kInfinite));
  clicker.join();
  const std::vector<int> timeouts = toy_.Timeouts();
  ASSERT_FALSE(timeouts.empty());
  for (const int timeout : timeouts) {
    EXPECT_GT(timeout, 0);
    EXPECT_LE(timeout, static_cast<int>(kTimerMs));
  }
  const std::vector<ToyLoop::End> ends = toy_.Ends();
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), ToyLoop::End::kEvent) << "the event did not end the wait";
  EXPECT_EQ(std::count(ends.begin(), ends.end(), ToyLoop::End::kTimedOut), 0);
  windows_->PumpMessages();
  EXPECT_EQ(fired, 0);

  // Restarted short, the timer ends the wait once due (the toolkit's wait, if it began first, no later
  // than the period) and fires on the pump.
  ASSERT_TRUE(windows_->SetTimer(window, 7, 40));
  EXPECT_TRUE(windows_->WaitForMessage(kLoopFarTooLate));
  const std::vector<int> after = toy_.Timeouts();
  for (std::size_t i = timeouts.size(); i < after.size(); ++i) {
    EXPECT_GE(after[i], 0);
    EXPECT_LE(after[i], 40);
  }
  windows_->PumpMessages();
  EXPECT_EQ(fired, 1);
  windows_->KillTimer(window, 7);

  // Without the shared loop the wait is the window system's own again.
  windows_->ShareLoop(nullptr);
  const std::size_t waits = toy_.Timeouts().size();
  EXPECT_FALSE(windows_->WaitForMessage(20ms));
  EXPECT_EQ(toy_.Timeouts().size(), waits);
  windows_->DestroyWindow(window);
}

// A thread whose loop waits in a toolkit's cannot wait on its socket itself: a message from another
// process still ends the toolkit's wait and runs on the pump, whether the window came before the sharing
// or after it, and after the sharing ends the loop reads its socket again.
TEST_F(SharedLoopTest, AMessageFromAnotherProcessEndsTheToolkitWaitAndRunsOnThePump) {
  constexpr std::uint32_t kHello = compat::kWmUser + 5;
  for (const bool share_first : {true, false}) {
    SCOPED_TRACE(share_first ? "shared, then the window" : "the window, then shared");
    auto windows = compat::CreateRealWindowSystem();
    ASSERT_TRUE(windows->RegisterClass("Toy", {}));
    std::vector<std::uint32_t> got;
    const auto proc = [&](compat::Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t) {
      if (message == kHello) got.push_back(wparam);
      return 0;
    };
    if (share_first) {
      ASSERT_TRUE(windows->ShareLoop(toy_.Make()));
    }
    const compat::Hwnd window = windows->CreateWindow("Toy", compat::kNoWindow, proc);
    ASSERT_NE(window, compat::kNoWindow);
    if (!share_first) {
      ASSERT_TRUE(windows->ShareLoop(toy_.Make()));
    }
    // The poster is a program of its own: a child forked from this process, which has threads, could find
    // the allocator's lock held by one of them.
    const auto post_from_child = [&](std::uint32_t value) {
      peer_test::Child poster({FERROW_WIN_PEER, "--post", std::to_string(window), std::to_string(value)}, {});
      const int status = poster.Wait();
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // The arrival itself ends the wait (a wait that ran out would fail here).
    const auto wait_for = [&](std::size_t count) {
      while (got.size() < count) {
        if (!windows->WaitForMessage(kLoopFarTooLate)) return false;
        windows->PumpMessages();
      }
      return true;
    };
    ASSERT_TRUE(post_from_child(1));
    ASSERT_TRUE(wait_for(1));
    windows->ShareLoop(nullptr);
    ASSERT_TRUE(post_from_child(2));
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 2}));
    windows->DestroyWindow(window);
  }
}

}  // namespace
