// The runtime's objects handed out by IRPlatform: the lock ORMutexImpl, the event-flag word OREventImpl and
// the message queue ORMessageQueueImpl, on their common base ORObject.
//
// Broken invariants that are programming errors (unlocking a lock not held, a zero wait mask, a message
// type outside the reader bits, an index out of range) are reported through AssertFailed and the
// operation fails; nothing ends the process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rplatform/os/sync.h"
#include "rplatform/rcore/rt_list.h"

namespace oru {

class ORObject {
 public:
  // Hands the object to the platform's DestroyObject (deletes it when no platform exists).
  virtual void Release();
  virtual void Reserved() {}
  virtual ~ORObject() = default;
};

// A lock its owner may take again.
class ORMutexImpl : public ORObject {
 public:
  // 0; 0x80DC0001 on failure (reported).
  virtual int32_t Lock();
  // 0; 0x80DC0001 when the calling thread does not hold the lock (reported).
  virtual int32_t Unlock();
  // 0, or 0x80000001 when another thread holds the lock.
  virtual int32_t TryLock();

 private:
  WMutex mutex_;
};

// A word of 32 event flags on which threads wait for all or any of a mask. At most 16 threads wait at a
// time. Every waiter a SetFlags satisfies wakes.
class OREventImpl : public ORObject {
 public:
  static constexpr int32_t kMaxWaiters = 16;

  OREventImpl();
  // Waiters still present wake with 0x80C80001 (reported); the destructor returns once they have left.
  ~OREventImpl() override;

  virtual int32_t SetFlags(uint32_t bits);
  // Removes bits; wakes nobody.
  virtual int32_t ClearFlags(uint32_t bits);
  // Wait until every bit of `mask` is set (WaitAll) or any (WaitAny); *flags receives the flag word. The
  // time-out (nanoseconds, by address) 0 or null waits without limit; otherwise its whole milliseconds.
  // 0 satisfied, 0x80000001 timed out, 0x80C80001 wait failed (a full waiter list, a zero mask, the event
  // deleted). Bits stay set after waking.
  virtual int32_t WaitAll(uint32_t mask, uint32_t* flags, const int64_t* timeout_ns);
  virtual int32_t WaitAny(uint32_t mask, uint32_t* flags, const int64_t* timeout_ns);

  uint32_t Flags();
  int32_t WaiterCount();

 private:
  struct Waiter {
    uint32_t mask;
    bool all;
    uint32_t delivered = 0;
    bool signalled = false;
    bool failed = false;
  };

  int32_t Wait(uint32_t mask, bool all, uint32_t* flags, const int64_t* timeout_ns);
  static bool Satisfied(uint32_t word, uint32_t mask, bool all) {
    return all ? (word & mask) == mask : (word & mask) != 0;
  }

  std::mutex state_lock_;
  std::condition_variable changed_;
  RTList<Waiter*> pending_{kMaxWaiters, false};
  uint32_t word_ = 0;
  int32_t inside_ = 0;  // threads inside a wait
  bool closing_ = false;
};

// A message: the receiver owns it until MessageDone.
struct ORMessage {
  uintptr_t payload;
  uint32_t type;
  struct Completion* completion;  // the waiting sender, null for a posted message
};

// A queue of typed messages; one receiver waits at a time.
class ORMessageQueueImpl : public ORObject {
 public:
  ORMessageQueueImpl();
  // Senders still waiting are released, queued messages freed (their payloads are the users' business); a
  // receiver still waiting gets null. Reported when anyone was waiting.
  ~ORMessageQueueImpl() override;

  // Queues the message and waits until a receiver's MessageDone; 0. 0x80000002 (reported) for a type
  // outside the handed-out reader bits.
  virtual int32_t Send(uint32_t type, uintptr_t payload);
  // Queues the message and returns at once; 0, or 0x80000002 as Send.
  virtual int32_t Post(uint32_t type, uintptr_t payload);
  // The first message whose type shares a bit with `mask` (0 = all), waiting up to the time-out (0 or null
  // waits without limit). Null when timed out, or at once when another receiver is waiting (busy); *status
  // (may be null) gets 0 or 0x80000001.
  virtual ORMessage* Receive(uint32_t mask, const int64_t* timeout_ns, int32_t* status = nullptr);
  // As Receive without waiting; null also while the queue is locked by another thread or a receiver waits.
  virtual ORMessage* TryReceive(uint32_t mask);
  // Wakes the message's sender and frees it.
  virtual void MessageDone(ORMessage* message);
  // The lowest free reader bit, now taken (0 and reported when all 32 are taken).
  virtual uint32_t AllocReaderBit();
  virtual void FreeReaderBit(uint32_t bit);
  // Hold the queue across several of the operations below.
  virtual int32_t LockQueue();
  virtual int32_t UnlockQueue();
  virtual int32_t GetCount();
  // Null (reported) for an index out of range.
  virtual ORMessage* GetAt(int32_t index);
  virtual int32_t SetAt(int32_t index, ORMessage* message);
  virtual int32_t RemoveAt(int32_t index);
  // An index equal to the count appends.
  virtual int32_t InsertAt(int32_t index, ORMessage* message);
  virtual int32_t Append(ORMessage* message);

  bool ReceiverWaiting();

 private:
  int32_t Queue(uint32_t type, uintptr_t payload, Completion* completion);
  // The first message matching `mask`, removed; null when none. Queue mutex held.
  ORMessage* Take(uint32_t mask);

  WMutex mutex_;
  WEvent arrival_;
  WEvent receiver_gone_{true};  // set while no receiver waits
  bool receiver_waiting_ = false;
  uint32_t receiver_mask_ = 0;
  bool closing_ = false;
  uint32_t reader_bits_ = 0;
  RTList<ORMessage*> messages_{16, true};
};

}  // namespace oru
