/*
 * Checks the mutex, event flags and message queue that the platform hands out, mostly with real
 * threads. A typical test starts a waiter with std::async, spins until the object reports it as
 * waiting, changes the object, and collects the result through Woken. Spinning first matters:
 * otherwise the change could come before the wait and the wake-up would not be tested. Waits of 20
 * ms show that a thread is still blocked; a slow machine can hide a wrong wake-up there but cannot
 * make a correct object fail. Misuse is counted through the assertion reports in OutputCapture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "rplatform/objects.h"
#include "rplatform/status.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

// A wait that must end is woken within milliseconds, however busy the machine: one still waiting after
// kWakeFarTooLate was never woken. Its limit, kLong, is twice that, so that it cannot end the wait first.
constexpr auto kWakeFarTooLate = std::chrono::minutes(2);
// Limits are in nanoseconds and passed by pointer, because a null pointer means no limit.
constexpr int64_t kLong = int64_t{240} * 1000000000;
constexpr int64_t kPoll = 500000;  // under 1 ms: polls once

// The result of a waiter that is woken (not ended by its limit).
template <class T>
T Woken(std::future<T>& waiter) {
  // EXPECT and not ASSERT, which needs a function returning void. After a failure get() still
  // blocks until the wait ends by itself.
  EXPECT_EQ(waiter.wait_for(kWakeFarTooLate), std::future_status::ready) << "a waiter was never woken";
  return waiter.get();
}

// --- Mutex ---

TEST(ORMutexImpl, TryLockIsBusyForOthersAndRecursiveForTheHolder) {
  OutputCapture output;
  ORMutexImpl mutex;
  ASSERT_EQ(mutex.Lock(), 0);
  EXPECT_EQ(mutex.TryLock(), 0);
  // The attempt must come from another thread, since the holder itself would succeed; get()
  // finishes it before the next step.
  EXPECT_EQ(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get(), kRStatusTimedOutOrBusy);
  // Unlocking a lock the thread does not hold is refused and reported.
  EXPECT_EQ(std::async(std::launch::async, [&] { return mutex.Unlock(); }).get(), kRMutexFailure);
  EXPECT_EQ(output.Asserts(), 1);
  // Two unlocks are needed, one for Lock and one for the recursive TryLock.
  EXPECT_EQ(mutex.Unlock(), 0);
  EXPECT_EQ(mutex.Unlock(), 0);
  EXPECT_EQ(std::async(std::launch::async, [&] {
              const int32_t s = mutex.TryLock();
              // Ownership belongs to the thread, so this one has to unlock before it ends.
              mutex.Unlock();
              return s;
            }).get(),
            0);
}

// --- Event flags ---

TEST(OREventImpl, AnAlreadySatisfiedWaitReturnsAtOnceWithTheFlagWord) {
  OREventImpl event;
  event.SetFlags(0x2);
  uint32_t flags = 0;
  // One common bit is enough: 0x6 & 0x2 is not zero. The limit is long, but the wait does not
  // block.
  EXPECT_EQ(event.WaitAny(0x6, &flags, &kLong), 0);
  EXPECT_EQ(flags, 0x2u);
  // Waiting for all bits is not satisfied by one of them: a short wait polls once.
  EXPECT_EQ(event.WaitAll(0x6, &flags, &kPoll), kRStatusTimedOutOrBusy);
  // Bits stay set after a wait; only ClearFlags removes them.
  EXPECT_EQ(event.Flags(), 0x2u);
  event.ClearFlags(0x2);
  EXPECT_EQ(event.WaitAny(0x2, &flags, &kPoll), kRStatusTimedOutOrBusy);
}

TEST(OREventImpl, SetFlagsReleasesAWaitAllOnceEveryBitIsSet) {
  OREventImpl event;
  event.SetFlags(0x2);
  uint32_t flags = 0;
  // The future is declared after the event and the flags. Its destructor waits for the task, so
  // the task cannot outlive what it refers to.
  auto waiter = std::async(std::launch::async, [&] { return event.WaitAll(0x6, &flags, &kLong); });
  while (event.WaiterCount() == 0) std::this_thread::yield();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  event.SetFlags(0x4);
  EXPECT_EQ(Woken(waiter), 0);
  // The get() in Woken orders the waiter's write before this read, so a plain variable will do.
  EXPECT_EQ(flags, 0x6u);
}

TEST(OREventImpl, OneSetFlagsWakesEverySatisfiedWaiterAndLeavesTheOthers) {
  OutputCapture output;
  OREventImpl event;
  uint32_t flags[3] = {};
  auto wait = [&](int i, uint32_t mask, bool all) {
    // i, mask and all are copied because they are parameters of `wait`, which has returned by the
    // time the thread uses them.
    return std::async(std::launch::async, [&, i, mask, all] {
      return all ? event.WaitAll(mask, &flags[i], &kLong) : event.WaitAny(mask, &flags[i], &kLong);
    });
  };
  auto a = wait(0, 0x1, false);
  auto b = wait(1, 0x3, true);
  auto c = wait(2, 0x8, false);
  while (event.WaiterCount() < 3) std::this_thread::yield();
  // One call satisfies a (any of 0x1) and b (all of 0x3), but not c (0x8).
  event.SetFlags(0x3);
  EXPECT_EQ(Woken(a), 0);
  EXPECT_EQ(Woken(b), 0);
  // A waiter gets the whole flag word, not just the bits it asked for: a waited for 0x1 and reads
  // 0x3.
  EXPECT_EQ(flags[0], 0x3u);
  EXPECT_EQ(flags[1], 0x3u);
  EXPECT_EQ(c.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  event.SetFlags(0x8);
  EXPECT_EQ(Woken(c), 0);
  // The earlier bits are still set: 0x3 | 0x8 = 0xB.
  EXPECT_EQ(flags[2], 0xBu);
  EXPECT_EQ(output.Asserts(), 0);
}

TEST(OREventImpl, AFullWaiterListRefusesTheSeventeenthWaiter) {
  OREventImpl event;
  std::vector<std::future<int32_t>> waiters;
  for (int i = 0; i < OREventImpl::kMaxWaiters; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      uint32_t flags;
      return event.WaitAny(0x1, &flags, &kLong);
    }));
  }
  while (event.WaiterCount() < OREventImpl::kMaxWaiters) std::this_thread::yield();
  uint32_t flags;
  // Refused at once because the list is full. An accepted wait would block this thread for the
  // whole of kLong, since the flag is set only afterwards.
  EXPECT_EQ(event.WaitAny(0x1, &flags, &kLong), kREventWaitFailed);
  // Releases the accepted waiters; without it their futures would block until the limit.
  event.SetFlags(0x1);
  for (auto& w : waiters) EXPECT_EQ(Woken(w), 0);
}

TEST(OREventImpl, ZeroMaskAndDeletionWithWaitersFailTheWait) {
  OutputCapture output;
  uint32_t flags;
  {
    OREventImpl event;
    // An empty mask is refused and reported rather than left to time out.
    EXPECT_EQ(event.WaitAny(0, &flags, &kPoll), kREventWaitFailed);
    EXPECT_EQ(output.Asserts(), 1);
  }
  // On the heap, so that the test can delete it while a thread is waiting.
  auto* event = new OREventImpl;
  auto waiter = std::async(std::launch::async, [&] {
    return event->WaitAll(0x1, &flags, nullptr);  // null: without limit
  });
  while (event->WaiterCount() == 0) std::this_thread::yield();
  // The wait has no limit, so nothing but the destructor can end it here.
  delete event;
  EXPECT_EQ(Woken(waiter), kREventWaitFailed);
  // The count is cumulative: one report for the zero mask and one for the deletion with a waiter.
  EXPECT_EQ(output.Asserts(), 2);
}

TEST(OREventImpl, TimeOutsRacingWithSetFlagsNeverLoseAWaiterRecord) {
  OutputCapture output;
  const int64_t one_ms = 1000000;
  for (int round = 0; round < 100; ++round) {
    // A new event each round, so that each destructor checks for a record left by its own round.
    OREventImpl event;
    uint32_t flags = 0;
    auto waiter = std::async(std::launch::async, [&] { return event.WaitAny(0x1, &flags, &one_ms); });
    // Odd rounds set the flag at about 0.9 ms, close to the limit of 1 ms, so that time-out and
    // wake-up collide. Even rounds set it at once, perhaps before the wait begins.
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(900));
    event.SetFlags(0x1);
    const int32_t status = waiter.get();
    // Either side may win the race; both results are right, but the flags are checked just when
    // the wait succeeded.
    ASSERT_TRUE(status == 0 || status == kRStatusTimedOutOrBusy);
    if (status == 0) {
      EXPECT_EQ(flags, 0x1u);
    }
  }
  // Destroying an event with a record left behind would be reported.
  EXPECT_EQ(output.Asserts(), 0);
}

// --- Message queues ---

TEST(ORMessageQueueImpl, ReceiveTakesTheFirstMessageOfTheMaskAndLeavesOthers) {
  ORMessageQueueImpl queue;
  queue.Post(0x2, 20);
  queue.Post(0x1, 10);
  queue.Post(0x1, 11);
  // Skips the 0x2 message at the head and takes the older of the two 0x1 messages, payload 10 and
  // not 11.
  ORMessage* m = queue.Receive(0x1, &kPoll);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->payload, 10u);
  // A received message is handed back with MessageDone once the receiver has finished with it.
  queue.MessageDone(m);
  EXPECT_EQ(queue.GetCount(), 2);
  m = queue.TryReceive(0);  // 0: every type
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 0x2u);
  queue.MessageDone(m);
  int32_t status = -1;
  m = queue.Receive(0x4, &kPoll, &status);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(status, kRStatusTimedOutOrBusy);
  // Takes the remaining message, payload 11, so that the queue is empty when it is destroyed.
  queue.MessageDone(queue.TryReceive(0x1));
}

TEST(ORMessageQueueImpl, AWaitingReceiverWakesOnlyForItsMask) {
  ORMessageQueueImpl queue;
  auto receiver = std::async(std::launch::async, [&] { return queue.Receive(0x1, &kLong); });
  while (!queue.ReceiverWaiting()) std::this_thread::yield();
  // The receiver's mask does not cover this type: the message is queued and the receiver sleeps
  // on.
  queue.Post(0x2, 2);
  EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  queue.Post(0x1, 1);
  ORMessage* m = Woken(receiver);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->payload, 1u);
  queue.MessageDone(m);
  queue.MessageDone(queue.TryReceive(0));
}

TEST(ORMessageQueueImpl, ASecondReceiverIsBusyWhileOneWaits) {
  ORMessageQueueImpl queue;
  auto first = std::async(std::launch::async, [&] { return queue.Receive(0x1, &kLong); });
  while (!queue.ReceiverWaiting()) std::this_thread::yield();
  // A message that fits the mask 0x2 is present, so the null results below come from the waiting
  // receiver and not from an empty queue.
  queue.Post(0x2, 0);
  EXPECT_EQ(queue.TryReceive(0x2), nullptr);
  int32_t status = 0;
  // Returns at once despite the long limit; a second receiver is not lined up behind the first.
  EXPECT_EQ(queue.Receive(0x2, &kLong, &status), nullptr);
  EXPECT_EQ(status, kRStatusTimedOutOrBusy);
  queue.Post(0x1, 1);
  queue.MessageDone(Woken(first));
  // The 0x2 message was left untouched and can be taken now that the first receiver is gone.
  queue.MessageDone(queue.TryReceive(0x2));
}

TEST(ORMessageQueueImpl, SendWaitsUntilTheReceiverIsDone) {
  ORMessageQueueImpl queue;
  auto sender = std::async(std::launch::async, [&] { return queue.Send(0x1, 42); });
  // Works in either order: the message may be queued already, or this call waits for the sender to
  // post it.
  ORMessage* m = queue.Receive(0x1, &kLong);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->payload, 42u);
  // Taking the message does not release the sender; MessageDone does.
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  queue.MessageDone(m);
  EXPECT_EQ(Woken(sender), 0);
}

TEST(ORMessageQueueImpl, ReaderBitsLimitTheTypesThatMayBeQueued) {
  OutputCapture output;
  ORMessageQueueImpl queue;
  EXPECT_EQ(queue.Post(0x4, 1), 0);  // no reader bits handed out: any type
  queue.MessageDone(queue.TryReceive(0));
  EXPECT_EQ(queue.AllocReaderBit(), 0x1u);
  EXPECT_EQ(queue.AllocReaderBit(), 0x2u);
  // Bits 0x1 and 0x2 are handed out: 0x4 & 0x3 is 0, so no reader could take the message. The type
  // 0x6 below is accepted because it shares 0x2.
  EXPECT_EQ(queue.Post(0x4, 1), kRStatusInvalidArgument);
  EXPECT_EQ(output.Asserts(), 1);
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.Post(0x6, 1), 0);
  queue.MessageDone(queue.TryReceive(0));
  // A freed bit is the next one handed out, as it is the lowest free one.
  queue.FreeReaderBit(0x1);
  EXPECT_EQ(queue.AllocReaderBit(), 0x1u);
  // Two bits are in use and this takes the other 30. With all 32 gone the next call returns 0 and
  // is reported.
  for (int i = 2; i < 32; ++i) queue.AllocReaderBit();
  EXPECT_EQ(queue.AllocReaderBit(), 0u);
  EXPECT_EQ(output.Asserts(), 2);
}

TEST(ORMessageQueueImpl, IndexedAccessUnderTheQueueLock) {
  OutputCapture output;
  ORMessageQueueImpl queue;
  ORMessage a{1, 1, nullptr}, b{2, 1, nullptr}, c{3, 1, nullptr};
  // The same thread can go on calling the queue while it holds the queue lock.
  ASSERT_EQ(queue.LockQueue(), 0);
  EXPECT_EQ(queue.Append(&a), 0);
  EXPECT_EQ(queue.InsertAt(1, &c), 0);  // index equal to the count appends
  EXPECT_EQ(queue.InsertAt(1, &b), 0);
  EXPECT_EQ(queue.GetCount(), 3);
  EXPECT_EQ(queue.GetAt(0), &a);
  EXPECT_EQ(queue.GetAt(1), &b);
  EXPECT_EQ(queue.GetAt(2), &c);
  // The queue is a, b, c. This puts c in place of a, giving c, b, c, and RemoveAt(2) leaves c, b.
  EXPECT_EQ(queue.SetAt(0, &c), 0);
  EXPECT_EQ(queue.RemoveAt(2), 0);
  EXPECT_EQ(queue.GetAt(0), &c);
  EXPECT_EQ(queue.UnlockQueue(), 0);
  EXPECT_EQ(output.Asserts(), 0);
  EXPECT_EQ(queue.GetAt(2), nullptr);
  EXPECT_EQ(queue.SetAt(-1, &a), kRQueueIndexOutOfRange);
  EXPECT_EQ(queue.RemoveAt(2), kRQueueIndexOutOfRange);
  // The count is 2, so index 2 would append; 3 is the first index that InsertAt refuses.
  EXPECT_EQ(queue.InsertAt(3, &a), kRQueueIndexOutOfRange);
  EXPECT_EQ(output.Asserts(), 4);
  // The messages are locals declared after the queue and are destroyed before it, so it must not
  // still point to them.
  queue.RemoveAt(0);
  queue.RemoveAt(0);
}

TEST(ORMessageQueueImpl, DeletingAQueueReleasesItsSenderAndReceiver) {
  OutputCapture output;
  auto* queue = new ORMessageQueueImpl;
  auto sender = std::async(std::launch::async, [&] { return queue->Send(0x2, 7); });
  while (queue->GetCount() == 0) std::this_thread::yield();
  // The mask 0x1 does not fit the queued 0x2 message, so sender and receiver are both blocked when
  // the queue is deleted.
  auto receiver = std::async(std::launch::async, [&] { return queue->Receive(0x1, nullptr); });
  while (!queue->ReceiverWaiting()) std::this_thread::yield();
  delete queue;
  // A Send ended by deletion returns 0, the same as one whose message was handled.
  EXPECT_EQ(Woken(sender), 0);
  EXPECT_EQ(Woken(receiver), nullptr);
  // One report covers the deletion, though two threads were waiting.
  EXPECT_EQ(output.Asserts(), 1);
}

TEST_F(RuntimeTest, ThePlatformHandsOutAndDestroysObjects) {
  ORMutexImpl* mutex = platform_->NewMutex();
  OREventImpl* event = platform_->NewEvent();
  ORMessageQueueImpl* queue = platform_->NewMessageQueue();
  ASSERT_TRUE(mutex && event && queue);
  EXPECT_EQ(mutex->Lock(), 0);
  EXPECT_EQ(mutex->Unlock(), 0);
  platform_->DeleteMutex(mutex);
  platform_->DeleteEvent(event);
  queue->Release();  // through the published platform
  // Destroying a null object is allowed and does nothing that the test would notice.
  platform_->DestroyObject(nullptr);
}

}  // namespace
}  // namespace oru
