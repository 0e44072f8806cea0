// A toolkit's loop sharing a thread with the message loop: the loop waits in it, pumps it, and work
// from other threads ends its wait.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "compat/win/window_system.h"
#include "tests/compat/isolation.h"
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

TEST_F(SharedLoopTest, WorkFromAnotherThreadEndsTheToolkitWaitAndRunsOnThePump) {
  ASSERT_TRUE(windows_->ShareLoop(toy_.Make()));
  const compat::LoopId loop = windows_->CurrentLoop();
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    windows_->PostTask(loop, [&] { ran = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(windows_->WaitForMessage(compat::WindowSystem::kInfinite));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLoopFarTooLate);
  poster.join();
  EXPECT_FALSE(ran) << "a wait dispatches nothing";
  EXPECT_EQ(windows_->PumpMessages(), 1u);
  EXPECT_TRUE(ran);
  EXPECT_GE(toy_.Pumps(), 1);
  ASSERT_FALSE(toy_.Timeouts().empty());
  EXPECT_EQ(toy_.Timeouts().front(), -1) << "nothing due: the toolkit waits without limit";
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
  ASSERT_TRUE(windows_->SetTimer(window, 7, 40));
  EXPECT_TRUE(windows_->WaitForMessage(kLoopFarTooLate));
  const std::vector<int> timeouts = toy_.Timeouts();
  ASSERT_FALSE(timeouts.empty());
  EXPECT_GE(timeouts.front(), 0);
  EXPECT_LE(timeouts.front(), 40);
  windows_->PumpMessages();
  EXPECT_EQ(fired, 1);
  windows_->KillTimer(window, 7);

  // An event the toolkit handled ends the wait at once, with nothing of the window system's waiting.
  std::thread clicker([&] {
    std::this_thread::sleep_for(30ms);
    toy_.Event();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(windows_->WaitForMessage(2 * kLoopFarTooLate));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLoopFarTooLate) << "the wait ran to its limit";
  clicker.join();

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
    const auto post_from_child = [&](std::uint32_t value) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        auto other = compat::CreateRealWindowSystem();
        ::_exit(other->PostMessage(window, kHello, value, 0) ? 0 : 1);
      }
      int status = -1;
      ::waitpid(pid, &status, 0);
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
