/*
 * Checks in which order the scheduler admits requests that compete for a mount, and what a
 * deadline, a cost or a token changes. A test starts named jobs on their own threads; a job asks
 * for its key, logs its name once admitted, then keeps the key until it is released. The test
 * thread follows progress through lock_ and changed_, signalled by the wait hook when a request
 * queues and by the job when it runs, so nothing depends on sleeping.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rplatform/fs/scheduler.h"
#include "tests/rplatform/runtime_fixture.h"

namespace oru {
namespace {

// Plain distinct numbers with no mount behind them; the tests need keys only to decide which
// requests compete.
constexpr uintptr_t kMountA = 0x1000;
constexpr uintptr_t kMountB = 0x2000;
constexpr uintptr_t kMountC = 0x3000;

// Requests run on their own threads; each records when it starts and ends its request only when released.
class SchedulerTest : public RuntimeTest {
 protected:
  // Kept behind a unique_ptr, so the request and the flag keep their address while jobs_ grows and
  // the thread points at them.
  struct Job {
    std::string name;
    RFSRequest request;
    bool released = false;
    std::thread thread;
  };

  void SetUp() override {
    RuntimeTest::SetUp();
    scheduler_ = std::make_unique<FsScheduler>(platform_, Builtin<IRTime>("IRTime"),
                                               Builtin<IRBlockDevice>("IRBlockDevice"));
    // waits_ only grows, so Start can compare it with an earlier reading. The hook takes lock_,
    // which is why scheduler calls in these tests are made without holding it.
    scheduler_->SetWaitHookForTesting([this](const RFSRequest*) {
      std::lock_guard<std::mutex> hold(lock_);
      ++waits_;
      changed_.notify_all();
    });
  }
  void TearDown() override {
    // Every job is released before the first join: a queued job runs only after another ends, so
    // joining while others still hold a key could hang. The scheduler goes after its threads and
    // before the platform it was built on.
    for (auto& job : jobs_) Release(job->name);
    for (auto& job : jobs_) {
      if (job->thread.joinable()) job->thread.join();
    }
    scheduler_.reset();
    RuntimeTest::TearDown();
  }

  // Starts a request on its own thread and returns once it runs or waits.
  void Start(const std::string& name, uintptr_t key, int64_t deadline = 0, int64_t cost = 0) {
    auto job = std::make_unique<Job>();
    job->name = name;
    Job* j = job.get();
    RFSTimeout timeout{kTimeoutAbsolute, 0, deadline};
    scheduler_->InitRequest(&j->request, kOtherRequest, deadline ? &timeout : nullptr, nullptr);
    j->request.cost = cost;
    // Both counts are read before the thread starts; read later, they could already include this
    // job's own event and the wait below would not end.
    const int waits_before = Waits();
    const size_t runs_before = Log().size();
    jobs_.push_back(std::move(job));
    j->thread = std::thread([this, j, key] {
      scheduler_->BeginRequestWithKey(&j->request, key);
      {
        std::unique_lock<std::mutex> hold(lock_);
        log_.push_back(j->name);
        changed_.notify_all();
        changed_.wait(hold, [j] { return j->released; });
      }
      scheduler_->EndRequest(&j->request);
    });
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return waits_ > waits_before || log_.size() > runs_before; });
  }

  // Lets the named request end.
  void Release(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& job : jobs_) {
      if (job->name == name) job->released = true;
    }
    changed_.notify_all();
  }
  // After the join EndRequest has returned, but the waiter it woke may not have logged yet, so
  // tests call WaitForRuns before they read the next name.
  void Finish(const std::string& name) {
    Release(name);
    for (auto& job : jobs_) {
      if (job->name == name && job->thread.joinable()) job->thread.join();
    }
  }
  void WaitForRuns(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return log_.size() >= n; });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }
  int Waits() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }

  std::unique_ptr<FsScheduler> scheduler_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  int waits_ = 0;
  std::vector<std::unique_ptr<Job>> jobs_;
};

TEST_F(SchedulerTest, RequestsOnDifferentMountsRunTogetherAndOneMountRunsOneAtATime) {
  Start("a1", kMountA);
  Start("b1", kMountB);
  EXPECT_EQ(Log(), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(Waits(), 0);
  Start("a2", kMountA);
  EXPECT_EQ(Waits(), 1);
  EXPECT_EQ(Log().size(), 2u);
  Finish("a1");
  WaitForRuns(3);
  EXPECT_EQ(Log().back(), "a2");
}

TEST_F(SchedulerTest, TheWholeFileSystemWaitsForEveryRequestAndThenRunsAlone) {
  Start("a", kMountA);
  Start("all", kWholeFileSystem);
  EXPECT_EQ(Waits(), 1);
  // A request on another mount is still admitted: the waiting whole-file-system request holds nothing.
  Start("b", kMountB);
  EXPECT_EQ(Log(), (std::vector<std::string>{"a", "b"}));
  Finish("a");
  EXPECT_EQ(Log().size(), 2u);  // "b" still runs
  Finish("b");
  WaitForRuns(3);
  EXPECT_EQ(Log().back(), "all");
  Start("c", kMountC);
  // Mount C is free, yet "c" has not run, because "all" now holds the whole file system.
  EXPECT_EQ(Log().size(), 3u);
  Finish("all");
  WaitForRuns(4);
  EXPECT_EQ(Log().back(), "c");
}

TEST_F(SchedulerTest, EndingWakesExactlyOneWaiterInArrivalOrder) {
  Start("holder", kMountA);
  Start("first", kMountA);
  Start("second", kMountA);
  Finish("holder");
  WaitForRuns(2);
  // Only "first" has been let in; "second" needs another EndRequest.
  EXPECT_EQ(Log(), (std::vector<std::string>{"holder", "first"}));
  Finish("first");
  WaitForRuns(3);
  EXPECT_EQ(Log().back(), "second");
}

TEST_F(SchedulerTest, EqualDeadlinesKeepTheirArrivalOrder) {
  Start("holder", kMountA);
  Start("d1", kMountA, 5000, 10);
  Start("d2", kMountA, 5000, 10);
  // Arrives last, but its latest start is 4000 - 10 = 3990, ahead of 4990 for the other two, which
  // tie and fall back to arrival order.
  Start("early", kMountA, 4000, 10);
  Finish("holder");
  WaitForRuns(2);
  EXPECT_EQ(Log().back(), "early");
  Finish("early");
  WaitForRuns(3);
  EXPECT_EQ(Log().back(), "d1");
  Finish("d1");
  WaitForRuns(4);
  EXPECT_EQ(Log().back(), "d2");
}

// A request without deadline runs ahead of a deadline request only when its cost fits before the
// deadline request's latest start (deadline 1000 minus cost 100: 900, the clock standing at 0).
TEST_F(SchedulerTest, APlainRequestFillsTheSlotBeforeALatestStartOnlyWhenItFits) {
  struct Case {
    int64_t plain_cost;
    const char* first;
  };
  // Cost 50 ends before 900, so "plain" goes first; 2000 would run past it, so "deadline" does.
  for (const Case& c : {Case{50, "plain"}, Case{2000, "deadline"}}) {
    SCOPED_TRACE(c.plain_cost);
    const size_t before = Log().size();
    const std::string tag = std::to_string(c.plain_cost);
    Start("holder" + tag, kMountA);
    Start("deadline", kMountA, 1000, 100);
    Start("plain", kMountA, 0, c.plain_cost);
    Finish("holder" + tag);
    WaitForRuns(before + 2);
    EXPECT_EQ(Log().back(), c.first);
    Finish(c.first);
    WaitForRuns(before + 3);
    Finish("deadline");
    Finish("plain");
    // Drops the joined jobs, since the next round uses the names "deadline" and "plain" again.
    for (auto it = jobs_.begin(); it != jobs_.end();) it = (*it)->thread.joinable() ? it + 1 : jobs_.erase(it);
  }
}

// An urgent deadline request (its slack passed) is chosen ahead of plain requests that arrived earlier.
TEST_F(SchedulerTest, AnUrgentDeadlineRequestGoesFirst) {
  // The outcome needs this tick: with the clock at 0, "plain" at cost 0 would fit before the
  // latest start, 1000 - 10 = 990, and go first.
  TickAt(1);  // the clock reads 50 ms
  Start("holder", kMountA);
  Start("plain", kMountA);
  Start("urgent", kMountA, 1000, 10);
  Finish("holder");
  WaitForRuns(2);
  EXPECT_EQ(Log().back(), "urgent");
}

TEST_F(SchedulerTest, ASignalledTokenLetsItsWaiterRunAtTheNextChoice) {
  RFSRequest waiter;
  scheduler_->InitRequest(&waiter, kOtherRequest, nullptr, nullptr);
  const uint32_t token = NewToken();
  EXPECT_NE(token, 0u);
  std::thread thread([&] {
    scheduler_->BeginRequestWithKey(&waiter, kMountA);
    scheduler_->WaitToken(&waiter, token);
    {
      std::lock_guard<std::mutex> hold(lock_);
      log_.push_back("woken");
      changed_.notify_all();
    }
    scheduler_->EndRequest(&waiter);
  });
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Nothing else holds the mount, so the one wait counted is the token wait.
    changed_.wait(hold, [&] { return waits_ == 1; });
  }
  RFSRequest signaller;
  scheduler_->InitRequest(&signaller, kOtherRequest, nullptr, nullptr);
  scheduler_->BeginRequestWithKey(&signaller, kMountA);  // admitted: the waiter gave its key up
  scheduler_->SignalToken(&signaller, token);
  EXPECT_TRUE(Log().empty());  // cleared, but not chosen while the signaller runs
  // Ending the signaller makes the next choice, and the cleared waiter can now be picked.
  scheduler_->EndRequest(&signaller);
  WaitForRuns(1);
  thread.join();
  EXPECT_EQ(scheduler_->QueuedForTesting(), 0u);
}

}  // namespace
}  // namespace oru
