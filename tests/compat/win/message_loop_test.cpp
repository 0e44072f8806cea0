// Message loops, timers, tasks and in-process sends, on the real window system and on the fake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "compat/win/fake_window_system.h"
#include "compat/win/window_system.h"
#include "tests/compat/isolation.h"
#include "tests/compat/win/toy_loop.h"

namespace {

using namespace std::chrono_literals;
using compat::Hwnd;
using compat::SendStatus;
// Later than this only through a fault, however busy the machine: what it bounds takes milliseconds alone.
constexpr auto kMessageFarTooLate = 120s;

enum class LoopSide { kReal, kFake };

class MessageLoopTest : public ::testing::TestWithParam<LoopSide> {
 protected:
  void SetUp() override {
    if (GetParam() == LoopSide::kReal) {
      owned_ = compat::CreateRealWindowSystem();
      system_ = owned_.get();
    } else {
      system_ = &fake_;
    }
  }
  void TearDown() override { owned_.reset(); }

  // Lets `period` pass: real time for the real system, the fake clock for the fake.
  void Pass(std::chrono::milliseconds period) {
    if (GetParam() == LoopSide::kFake)
      fake_.AdvanceTime(period);
    else
      std::this_thread::sleep_for(period);
  }

  compat_test::ScopedPrefix prefix_{"cl"};
  compat::FakeWindowSystem fake_;
  std::unique_ptr<compat::WindowSystem> owned_;
  compat::WindowSystem* system_ = nullptr;
};

// A window on a thread of its own that runs the loop until told to quit.
class LoopThread {
 public:
  // With `toolkit`, the loop waits in that toolkit loop.
  LoopThread(compat::WindowSystem& system, const std::string& class_name, compat::WindowProc proc,
             std::shared_ptr<compat::SharedLoop> toolkit = nullptr)
      : system_(system) {
    std::promise<void> ready;
    thread_ = std::thread([&] {
      if (toolkit) system_.ShareLoop(toolkit);
      system_.RegisterClass(class_name, proc);
      window_ = system_.CreateWindow(class_name, 0);
      loop_ = system_.CurrentLoop();
      thread_id_ = std::this_thread::get_id();
      ready.set_value();
      exit_code_ = system_.RunMessageLoop();
    });
    ready.get_future().wait();
  }
  ~LoopThread() { Stop(); }
  int Stop() {
    if (thread_.joinable()) {
      compat::WindowSystem* system = &system_;
      system_.PostTask(loop_, [system] { system->PostQuitMessage(5); });
      thread_.join();
    }
    return exit_code_;
  }
  Hwnd window_ = 0;
  compat::LoopId loop_ = 0;
  std::thread::id thread_id_;

 private:
  compat::WindowSystem& system_;
  std::thread thread_;
  int exit_code_ = -1;
};

TEST_P(MessageLoopTest, ClassesAndWindowsAreChecked) {
  auto& system = *system_;
  EXPECT_TRUE(system.RegisterClass("Frame", {}));
  EXPECT_FALSE(system.RegisterClass("Frame", {})) << "registered twice";
  for (const std::string& bad : {std::string(), std::string("a\nb"), std::string(257, 'c')})
    EXPECT_FALSE(system.RegisterClass(bad, {})) << bad;
  EXPECT_EQ(system.CreateWindow("Unregistered", 0), compat::kNoWindow);
  EXPECT_EQ(system.CreateWindow("Frame", 0xFFFFFF), compat::kNoWindow) << "parent is no window";

  Hwnd first = system.CreateWindow("Frame", 0);
  Hwnd child = system.CreateWindow("Frame", first);
  ASSERT_NE(first, compat::kNoWindow);
  ASSERT_GT(child, first);
  EXPECT_TRUE(system.DestroyWindow(first));
  EXPECT_FALSE(system.IsWindow(first));
  EXPECT_FALSE(system.IsWindow(child)) << "children go with their parent";
  EXPECT_FALSE(system.DestroyWindow(first));
  Hwnd later = system.CreateWindow("Frame", 0);
  EXPECT_GT(later, child) << "handles are never reused";
}

// A quit posted while a modal loop pumps stops the pumping before it and shows as waiting, so that the
// modal loop can end; the thread's own loop then returns its code.
TEST_P(MessageLoopTest, AQuitIsSeenWaitingByAModalLoopAndEndsTheOuterLoop) {
  auto& system = *system_;
  std::vector<int> ran;
  int answer = -1;
  system.RegisterClass("Frame", {});
  const compat::LoopId loop = system.CurrentLoop();
  EXPECT_FALSE(system.QuitWaiting());
  system.PostTask(loop, [&] {
    ran.push_back(1);
    system.PostTask(loop, [&] { ran.push_back(2); });
    system.PostQuitMessage(7);
    system.PostTask(loop, [&] { ran.push_back(3); });
    // The modal loop of a box: pumps and waits until it is answered or the thread is to end.
    while (true) {
      system.PumpMessages();
      if (system.QuitWaiting()) break;
      ASSERT_TRUE(system.WaitForMessage(kMessageFarTooLate));
    }
    answer = 0;
  });
  EXPECT_EQ(system.RunMessageLoop(), 7);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(system.QuitWaiting());
}

TEST_P(MessageLoopTest, PostedMessagesWaitForTheLoopAndDieWithTheirWindow) {
  auto& system = *system_;
  std::vector<std::uint32_t> seen;
  system.RegisterClass("Frame", [&](Hwnd, std::uint32_t m, std::uint32_t w, std::int32_t) {
    if (m == compat::kWmUser) seen.push_back(w);
    return 0;
  });
  Hwnd window = system.CreateWindow("Frame", 0);
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(system.PostMessage(window, compat::kWmUser, i, 0));
  EXPECT_TRUE(seen.empty()) << "post returns before the handler runs";
  EXPECT_TRUE(system.WaitForMessage(0ms));
  EXPECT_EQ(system.PumpMessages(), 3u);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(system.WaitForMessage(10ms));

  ASSERT_TRUE(system.PostMessage(window, compat::kWmUser, 9, 0));
  system.DestroyWindow(window);
  system.PumpMessages();
  EXPECT_EQ(seen.size(), 3u) << "a message to a destroyed window is dropped";
  EXPECT_FALSE(system.PostMessage(window, compat::kWmUser, 10, 0));
}

TEST_P(MessageLoopTest, TimersFireOnTheLoopUntilKilled) {
  auto& system = *system_;
  std::vector<std::uint32_t> ticks;
  system.RegisterClass("Timed", [&](Hwnd, std::uint32_t m, std::uint32_t w, std::int32_t l) {
    if (m == compat::kWmTimer && l == 0) ticks.push_back(w);
    return 0;
  });
  Hwnd window = system.CreateWindow("Timed", 0);
  EXPECT_FALSE(system.SetTimer(window, 15, 0));
  EXPECT_FALSE(system.SetTimer(window + 100, 15, 30));
  const auto set = std::chrono::steady_clock::now();
  ASSERT_TRUE(system.SetTimer(window, 15, 30));
  system.PumpMessages();
  // On the real clock a busy machine may take the period before the pump: only a pump within it tells.
  if (GetParam() == LoopSide::kFake || std::chrono::steady_clock::now() - set < 30ms) {
    EXPECT_TRUE(ticks.empty()) << "the first tick comes after one period";
  }
  for (int i = 0; i < 3; ++i) {
    Pass(35ms);
    ASSERT_TRUE(system.WaitForMessage(kMessageFarTooLate));
    system.PumpMessages();
  }
  EXPECT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks.front(), 15u);
  EXPECT_TRUE(system.KillTimer(window, 15));
  EXPECT_FALSE(system.KillTimer(window, 15));
  const auto before = ticks.size();
  Pass(70ms);
  system.PumpMessages();
  EXPECT_EQ(ticks.size(), before);
}

TEST_P(MessageLoopTest, TasksAndQuitRunInOrderOnTheLoopThread) {
  auto& system = *system_;
  std::vector<int> order;
  std::thread::id ran_on;
  LoopThread loop(system, "Worker", [&](Hwnd, std::uint32_t m, std::uint32_t w, std::int32_t) {
    if (m == compat::kWmUser) order.push_back(static_cast<int>(w));
    return 0;
  });
  std::promise<void> done;
  ASSERT_TRUE(system.PostMessage(loop.window_, compat::kWmUser, 1, 0));
  ASSERT_TRUE(system.PostTask(loop.loop_, [&] {
    order.push_back(2);
    ran_on = std::this_thread::get_id();
  }));
  ASSERT_TRUE(system.PostMessage(loop.window_, compat::kWmUser, 3, 0));
  ASSERT_TRUE(system.PostTask(loop.loop_, [&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(kMessageFarTooLate), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, loop.thread_id_);
  EXPECT_EQ(system.WindowLoop(loop.window_), loop.loop_);
  EXPECT_EQ(loop.Stop(), 5);
  EXPECT_FALSE(system.PostTask(loop.loop_, [] {})) << "the loop ended with its thread";
}

TEST_P(MessageLoopTest, SendToAnotherThreadRunsTheHandlerThere) {
  auto& system = *system_;
  std::thread::id handled_on;
  LoopThread loop(system, "Worker", [&](Hwnd w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) -> std::int32_t {
    handled_on = std::this_thread::get_id();
    if (m == compat::kWmUser + 1) {
      // A send from the owning thread to its own window runs at once.
      auto inner = system.SendMessage(w, compat::kWmUser + 2, wp, lp, kMessageFarTooLate);
      return inner.Answered() ? inner.value * 10 : -99;
    }
    return static_cast<std::int32_t>(wp) + lp;
  });
  auto result = system.SendMessage(loop.window_, compat::kWmUser + 1, 4, -1, kMessageFarTooLate);
  ASSERT_EQ(result.status, SendStatus::kAnswered);
  EXPECT_EQ(result.value, 30);
  EXPECT_EQ(handled_on, loop.thread_id_);

  // A thread whose loop is busy does not answer in time.
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(system.PostTask(loop.loop_, [released] { released.wait_for(kMessageFarTooLate); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(system.SendMessage(loop.window_, compat::kWmUser, 1, 1, 100ms).status, SendStatus::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  release.set_value();
  EXPECT_EQ(system.SendMessage(compat::kNoWindow, compat::kWmUser, 1, 1, 100ms).status, SendStatus::kNoWindow);
}

TEST_P(MessageLoopTest, WindowsOfAThreadEndWithTheThread) {
  auto& system = *system_;
  system.RegisterClass("Short", {});
  Hwnd kept = system.CreateWindow("Short", 0);
  Hwnd gone = 0, gone_child = 0;
  std::thread([&] {
    gone = system.CreateWindow("Short", 0);
    gone_child = system.CreateWindow("Short", kept);
  }).join();
  ASSERT_NE(gone, compat::kNoWindow);
  EXPECT_FALSE(system.IsWindow(gone));
  EXPECT_FALSE(system.IsWindow(gone_child));
  EXPECT_EQ(system.EnumTopLevelWindows("Short"), std::vector<Hwnd>{kept});
  EXPECT_TRUE(system.EnumChildWindows(kept).empty());
  EXPECT_FALSE(system.PostMessage(gone, compat::kWmUser, 0, 0));
  EXPECT_EQ(system.SendMessage(gone, compat::kWmUser, 0, 0, kMessageFarTooLate).status, SendStatus::kNoWindow);
}

// A loop asleep on its mailbox's bell, or in a toolkit's loop (its mailbox then read by a thread asleep
// on the bell), wakes for every piece of work handed to it as it goes back to sleep: a task and a post of
// another thread of its process, and a post of another window system (through a post ring), each also
// while a timer far off limits the sleep. Each round hands over the next piece as soon as the last one
// ran, after a pause that varies across the rounds, so the hand-over falls on every step of the loop's
// way into the sleep; a lost wake shows as a round that does not end.
class LoopWakeTest : public ::testing::TestWithParam<bool> {};

TEST_P(LoopWakeTest, WorkHandedOverAsTheLoopFallsAsleepIsNeverLeftWaiting) {
  compat_test::ScopedPrefix prefix("lw");
  auto system = compat::CreateRealWindowSystem();
  auto other = compat::CreateRealWindowSystem();
  constexpr std::uint32_t kRound = compat::kWmUser + 1;
  std::atomic<int> ran{0};
  compat_test::ToyLoop toolkit;
  LoopThread loop(
      *system, "WakeRound",
      [&](Hwnd, std::uint32_t message, std::uint32_t, std::int32_t) {
        if (message == kRound) ran.fetch_add(1, std::memory_order_release);
        return 0;
      },
      GetParam() ? toolkit.Make() : nullptr);
  ASSERT_NE(loop.window_, compat::kNoWindow);
  // The other window system's first post hands the mailbox its ring.
  ASSERT_TRUE(other->PostMessage(loop.window_, kRound, 0, 0));
  int expected = 1;
  enum class Way { kTask, kPost, kRing };
  for (const bool timer : {false, true}) {
    if (timer) {
      ASSERT_TRUE(system->SetTimer(loop.window_, 1, 3600 * 1000));
    }
    for (const Way way : {Way::kTask, Way::kPost, Way::kRing}) {
      for (int round = 0; round < 2000; ++round, ++expected) {
        // Waits for the last round's piece (spinning: a sleep here would miss the moment).
        const auto limit = std::chrono::steady_clock::now() + kMessageFarTooLate;
        while (ran.load(std::memory_order_acquire) < expected) {
          ASSERT_LT(std::chrono::steady_clock::now(), limit)
              << "a wake was lost: round " << round << ", timer " << timer << ", way " << static_cast<int>(way);
          std::this_thread::yield();
        }
        [[maybe_unused]] volatile int pause = 0;
        for (int spin = 0; spin < round % 128 * 16; ++spin) pause = spin;
        compat::Hwnd window = loop.window_;
        compat::WindowSystem* own = system.get();
        switch (way) {
          case Way::kTask:
            ASSERT_TRUE(system->PostTask(loop.loop_, [own, window] { own->SendMessage(window, kRound, 0, 0, kMessageFarTooLate); }));
            break;
          case Way::kPost: ASSERT_TRUE(system->PostMessage(window, kRound, 0, 0)); break;
          case Way::kRing: ASSERT_TRUE(other->PostMessage(window, kRound, 0, 0)); break;
        }
      }
    }
  }
  const auto limit = std::chrono::steady_clock::now() + kMessageFarTooLate;
  while (ran.load() < expected && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(ran.load(), expected);
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopWakeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InAToolkitLoop" : "OnItsBell"; });

INSTANTIATE_TEST_SUITE_P(Sides, MessageLoopTest, ::testing::Values(LoopSide::kReal, LoopSide::kFake),
                         [](const auto& info) { return info.param == LoopSide::kReal ? "Real" : "Fake"; });

TEST(FakeWindowSystemTest, RecordsEveryPostAndSendInOrder) {
  compat::FakeWindowSystem fake;
  fake.RegisterClass("View", [](Hwnd, std::uint32_t, std::uint32_t, std::int32_t) { return 7; });
  Hwnd view = fake.CreateWindow("View", 0);
  EXPECT_TRUE(fake.PostMessage(view, 8112, 0, 3005));
  EXPECT_EQ(fake.SendMessage(view, compat::kWmUser + 1000, 42, 0, 1s).value, 7);
  EXPECT_FALSE(fake.PostMessage(view + 1, compat::kWmKeyDown, compat::kVkF5, 0x003F0001));
  using R = compat::FakeWindowSystem::Record;
  using K = compat::FakeWindowSystem::Kind;
  EXPECT_EQ(fake.Records(), (std::vector<R>{{K::kPosted, view, 8112, 0, 3005},
                                            {K::kSent, view, compat::kWmUser + 1000, 42, 0},
                                            {K::kPosted, view + 1, compat::kWmKeyDown, compat::kVkF5, 0x003F0001}}));
  fake.ClearRecords();
  EXPECT_TRUE(fake.Records().empty());
}

TEST(FakeWindowSystemTest, HungWindowsTimeOutAndKilledProcessesLoseTheirWindows) {
  compat::FakeWindowSystem fake;
  fake.RegisterClass("Main", {});
  Hwnd mine = fake.CreateWindow("Main", 0);
  std::promise<Hwnd> created;
  std::promise<void> finish;
  std::thread other([&] {
    fake.SetThreadProcess(2);
    fake.RegisterClass("Main", {});
    created.set_value(fake.CreateWindow("Main", 0));
    finish.get_future().wait();  // the windows live as long as their thread
  });
  const Hwnd theirs = created.get_future().get();
  EXPECT_EQ(fake.EnumTopLevelWindows("Main"), (std::vector<Hwnd>{mine, theirs}));
  fake.SetHung(mine, true);
  EXPECT_EQ(fake.SendMessage(mine, compat::kWmUser, 0, 0, 10s).status, SendStatus::kTimedOut);
  fake.SetHung(mine, false);
  EXPECT_EQ(fake.SendMessage(mine, compat::kWmUser, 0, 0, 10s).status, SendStatus::kAnswered);
  fake.KillProcess(2);
  EXPECT_FALSE(fake.IsWindow(theirs));
  EXPECT_TRUE(fake.IsWindow(mine));
  EXPECT_EQ(fake.FindWindow("Main"), mine);
  finish.set_value();
  other.join();
}

TEST(FakeWindowSystemTest, TimersFollowOnlyTheFakeClock) {
  compat::FakeWindowSystem fake;
  int ticks = 0;
  fake.RegisterClass("Main", [&](Hwnd, std::uint32_t m, std::uint32_t, std::int32_t) {
    if (m == compat::kWmTimer) ++ticks;
    return 0;
  });
  Hwnd window = fake.CreateWindow("Main", 0);
  fake.SetTimer(window, 15, 1000);
  std::this_thread::sleep_for(20ms);
  fake.AdvanceTime(999ms);
  fake.PumpMessages();
  EXPECT_EQ(ticks, 0);
  fake.AdvanceTime(1ms);
  fake.PumpMessages();
  EXPECT_EQ(ticks, 1);
  fake.AdvanceTime(5000ms);
  fake.PumpMessages();
  EXPECT_EQ(ticks, 2) << "a late timer fires once";
  EXPECT_EQ(fake.Now(), 6000ms);
}

}  // namespace
