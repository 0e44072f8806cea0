/*
 * Checks a recursive, timed lock, the scoped helpers that take it or give it up, and its yielding
 * to waiting threads. Exclusion can only be seen from a second thread, since the holder's own
 * attempts succeed, so most checks go through a helper that tries the lock from a new thread.
 */
#include "core/device/device_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Gives the lock back at once, so a success leaves its state as it was. The join comes before the
// result is read, so a plain bool is enough.
bool TakeFromAnotherThread(DeviceLock& lock, milliseconds timeout) {
  bool taken = false;
  std::thread other([&] {
    taken = lock.try_lock_for(timeout);
    if (taken) lock.unlock();
  });
  other.join();
  return taken;
}

TEST(DeviceLock, IsRecursiveForItsHolderAndExcludesOthers) {
  DeviceLock lock;
  lock.lock();
  // Successful tries count as holds too: with lock() there are now three, so two unlocks still
  // leave the lock held.
  EXPECT_TRUE(lock.try_lock());
  EXPECT_TRUE(lock.try_lock_for(milliseconds(0)));
  EXPECT_FALSE(TakeFromAnotherThread(lock, milliseconds(0)));
  lock.unlock();
  lock.unlock();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_FALSE(TakeFromAnotherThread(lock, milliseconds(0)));
  lock.unlock();
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_TRUE(TakeFromAnotherThread(lock, milliseconds(0)));
}

TEST(DeviceLock, TimedWaitGivesUpAfterItsTimeOut) {
  DeviceLock lock;
  lock.lock();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TakeFromAnotherThread(lock, milliseconds(100)));
  // The clock starts before the other thread does, so its start-up only adds time; the bound of 90
  // leaves 10 ms of slack under the time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(90));
  lock.unlock();
}

TEST(DeviceLock, TimedWaitSucceedsWhenTheHolderLetsGo) {
  DeviceLock lock;
  lock.lock();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    taken = lock.try_lock_for(std::chrono::minutes(2));
    if (taken) lock.unlock();
  });
  // Gives the other thread time to start waiting; if it comes later, it finds the lock free and
  // the test still passes.
  std::this_thread::sleep_for(milliseconds(20));
  lock.unlock();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(DeviceLock, ReleaseForASendGivesUpEveryHoldAndTakesThemBack) {
  DeviceLock lock;
  {
    DeviceLockRelease nothing_held(lock);  // a thread that holds nothing releases nothing
    EXPECT_TRUE(TakeFromAnotherThread(lock, milliseconds(0)));
  }
  EXPECT_FALSE(lock.HeldByCurrentThread());
  lock.lock();
  lock.lock();
  {
    // Both holds are dropped here and taken back at the end of the scope; the lock still being
    // held after one unlock below shows that both returned.
    DeviceLockRelease release(lock);
    EXPECT_FALSE(lock.HeldByCurrentThread());
    EXPECT_TRUE(TakeFromAnotherThread(lock, milliseconds(0)));
  }
  lock.unlock();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.unlock();
  EXPECT_FALSE(lock.HeldByCurrentThread());
}

// A long holder that yields between its steps lets a waiting thread in, and goes on with all its holds;
// with nobody waiting it keeps the lock.
TEST(DeviceLock, AYieldingHolderLetsAWaitingThreadIn) {
  DeviceLock lock;
  lock.lock();
  lock.lock();
  const uint64_t takings = lock.Takings();
  lock.YieldToWaiting();
  // An unchanged count shows that the lock was not released and taken again.
  EXPECT_EQ(lock.Takings(), takings);
  EXPECT_TRUE(lock.HeldByCurrentThread());

  std::atomic<bool> taken{false};
  std::atomic<bool> tried{false};
  std::thread other([&] {
    taken = lock.try_lock_for(std::chrono::minutes(2));  // bounds a failure only
    if (taken) lock.unlock();
    // Set even when the wait timed out, or the yielding loop below would never end.
    tried = true;
  });
  // The holder's steps: until the other thread has had the lock (or given up on it).
  while (!tried) lock.YieldToWaiting();
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_FALSE(TakeFromAnotherThread(lock, milliseconds(0)));
  lock.unlock();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.unlock();
  EXPECT_FALSE(lock.HeldByCurrentThread());
}

TEST(DeviceLock, HolderReportsWhetherItGotTheLock) {
  DeviceLock lock;
  {
    DeviceLockHolder holder(lock, milliseconds(0));
    EXPECT_TRUE(holder.Held());
    // Starts as true, so the false expected below can only come from the second holder.
    bool other_held = true;
    std::thread other([&] {
      DeviceLockHolder second(lock, milliseconds(10));
      other_held = second.Held();
    });
    other.join();
    EXPECT_FALSE(other_held);
  }
  EXPECT_TRUE(TakeFromAnotherThread(lock, milliseconds(0)));
}

}  // namespace
