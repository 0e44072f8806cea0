// The transfer workers: work one after the other runs on one thread, work started while other work
// runs never waits for it, and WaitAll ends them all and leaves the object usable.
#include "manager/app/transfer_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
// What these tests wait for takes microseconds: past this it hangs, however busy the machine.
constexpr auto kWorkersFarTooLate = 120s;

// Starts work that reports its thread, and waits until it has ended.
std::thread::id RunOnWorker(TransferWorkers& workers) {
  std::promise<std::thread::id> ran;
  std::future<std::thread::id> id = ran.get_future();
  workers.Start([&ran] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(id.wait_for(kWorkersFarTooLate), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + kWorkersFarTooLate;
  while (workers.Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(workers.Running());
  return id.get();
}

TEST(TransferWorkersTest, WorkOneAfterTheOtherKeepsOneThread) {
  TransferWorkers workers;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    const std::thread::id id = RunOnWorker(workers);
    EXPECT_NE(id, std::this_thread::get_id());
    threads.insert(id);
  }
  EXPECT_EQ(threads.size(), 1u);
  workers.WaitAll();
  // Usable again after WaitAll.
  EXPECT_NE(RunOnWorker(workers), std::this_thread::get_id());
}

TEST(TransferWorkersTest, WorkStartedWhileOtherWorkRunsDoesNotWaitForIt) {
  TransferWorkers workers;
  std::promise<void> secondRan;
  std::future<void> second = secondRan.get_future();
  std::promise<void> firstMayEnd;
  std::shared_future<void> release = firstMayEnd.get_future().share();
  std::promise<void> firstStarted;
  workers.Start([&firstStarted, release] {
    firstStarted.set_value();
    release.wait();
  });
  firstStarted.get_future().wait();
  workers.Start([&secondRan] { secondRan.set_value(); });
  EXPECT_EQ(second.wait_for(kWorkersFarTooLate), std::future_status::ready);
  firstMayEnd.set_value();
  workers.WaitAll();
}

TEST(TransferWorkersTest, WaitAllReturnsOnceEveryWorkHasEnded) {
  TransferWorkers workers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    workers.Start([&ended] {
      std::this_thread::yield();
      ++ended;
    });
  }
  workers.WaitAll();
  EXPECT_EQ(ended.load(), 8);
}

}  // namespace
