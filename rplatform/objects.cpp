/*
 * Implements the runtime's lock, event-flag word and message queue. A thread that waits for flags
 * or for a message's completion keeps its wait record in its own stack frame, and whoever
 * satisfies the wait writes the result there under a lock before waking it. In the queue, Send and
 * Post both go through Queue, a receiver takes the message with Receive or TryReceive, and
 * MessageDone then releases the sender and frees the message. The event and queue destructors set
 * closing_ and wake waiting threads; the event then blocks until its waiters have left, the queue
 * until its receiver has.
 */
#include "rplatform/objects.h"

#include <chrono>

#include "orulib/base/log.h"
#include "rplatform/interfaces.h"
#include "rplatform/platform_pointer.h"
#include "rplatform/status.h"

namespace oru {

// A sender waiting for its message's completion; lives in the sender's frame.
struct Completion {
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;

  // Notifies while still holding the lock, so the sender cannot return from Send and destroy this
  // object before the notification is done.
  void Signal() {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    done_changed.notify_one();
  }
};

namespace {

// A lock held by another thread comes back from TryLock as kWTimedOut and becomes the busy status;
// results not listed count as failure.
int32_t MutexStatus(int result) {
  switch (result) {
    case kWOk: return 0;
    case kWNoHandle: return kRMutexNoHandle;
    case kWTimedOut: return kRStatusTimedOutOrBusy;
    default: return kRMutexFailure;
  }
}

}  // namespace

void ORObject::Release() {
  if (IRPlatform* platform = ReadPlatformPointer()) {
    platform->DestroyObject(this);
  } else {
    delete this;
  }
}

// --- ORMutexImpl ---

int32_t ORMutexImpl::Lock() {
  const int32_t status = MutexStatus(mutex_.Lock());
  if (status != 0) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
  return status;
}

int32_t ORMutexImpl::Unlock() {
  const int32_t status = MutexStatus(mutex_.Unlock());
  if (status != 0) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
  return status;
}

int32_t ORMutexImpl::TryLock() { return MutexStatus(mutex_.TryLock()); }

// --- OREventImpl ---

OREventImpl::OREventImpl() = default;

OREventImpl::~OREventImpl() {
  std::unique_lock<std::mutex> hold(state_lock_);
  if (pending_.Count() > 0) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
  closing_ = true;
  // The entries point into the waiters' stack frames. These stay valid here because no waiter can
  // leave Wait while state_lock_ is held.
  for (int32_t i = 0; i < pending_.Count(); ++i) pending_[i]->failed = true;
  if (pending_.Count() > 0) pending_.RemoveRange(0, pending_.Count());
  changed_.notify_all();
  // Waiting gives up state_lock_ so that the waiters can leave; the last one sees closing_ and
  // notifies again. Without this they would touch destroyed members.
  changed_.wait(hold, [this] { return inside_ == 0; });
}

// Flags accumulate: with the word at 0x1 and a WaitAll on 0x3, SetFlags(0x2) makes the word 0x3
// and satisfies the wait. The word is copied into the waiter, so a ClearFlags that comes before
// the thread runs does not undo the wake.
int32_t OREventImpl::SetFlags(uint32_t bits) {
  std::lock_guard<std::mutex> hold(state_lock_);
  word_ |= bits;
  bool woke = false;
  for (int32_t i = 0; i < pending_.Count();) {
    Waiter* waiter = pending_[i];
    if (Satisfied(word_, waiter->mask, waiter->all)) {
      waiter->delivered = word_;
      waiter->signalled = true;
      // The next waiter moves into index i, so i is not advanced.
      pending_.RemoveRange(i, 1);
      woke = true;
    } else {
      ++i;
    }
  }
  if (woke) changed_.notify_all();
  return 0;
}

int32_t OREventImpl::ClearFlags(uint32_t bits) {
  std::lock_guard<std::mutex> hold(state_lock_);
  word_ &= ~bits;
  return 0;
}

uint32_t OREventImpl::Flags() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return word_;
}

int32_t OREventImpl::WaiterCount() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return pending_.Count();
}

int32_t OREventImpl::WaitAll(uint32_t mask, uint32_t* flags, const int64_t* timeout_ns) {
  return Wait(mask, true, flags, timeout_ns);
}

int32_t OREventImpl::WaitAny(uint32_t mask, uint32_t* flags, const int64_t* timeout_ns) {
  return Wait(mask, false, flags, timeout_ns);
}

int32_t OREventImpl::Wait(uint32_t mask, bool all, uint32_t* flags, const int64_t* timeout_ns) {
  if (mask == 0) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return kREventWaitFailed;
  }
  // The check and the registration below share one hold of the lock, so a SetFlags cannot fall
  // between them unnoticed. A wait that is already satisfied succeeds even when the waiter list is
  // full.
  std::unique_lock<std::mutex> hold(state_lock_);
  if (Satisfied(word_, mask, all)) {
    if (flags) *flags = word_;
    return 0;
  }
  if (closing_ || pending_.Count() >= kMaxWaiters) return kREventWaitFailed;
  Waiter waiter{mask, all};
  pending_.Append(&waiter);
  ++inside_;
  const int64_t timeout = TimeoutValue(timeout_ns);
  auto woken = [&] { return waiter.signalled || waiter.failed; };
  if (timeout == 0) {
    changed_.wait(hold, woken);
  } else {
    // The division drops the remainder: 2500000 ns waits 2 ms, and 999999 ns gives 0 ms.
    changed_.wait_for(hold, std::chrono::milliseconds(timeout / 1000000), woken);
  }
  int32_t status;
  if (waiter.signalled) {
    // Also when the time ran out after the signal: the wait was satisfied.
    if (flags) *flags = waiter.delivered;
    status = 0;
  } else if (waiter.failed) {
    status = kREventWaitFailed;
  } else {
    // After a time-out the entry is still listed and must go before this frame ends, or the list
    // would point at a dead Waiter.
    for (int32_t i = 0; i < pending_.Count(); ++i) {
      if (pending_[i] == &waiter) {
        pending_.RemoveRange(i, 1);
        break;
      }
    }
    status = kRStatusTimedOutOrBusy;
  }
  if (--inside_ == 0 && closing_) changed_.notify_all();
  return status;
}

// --- ORMessageQueueImpl ---

ORMessageQueueImpl::ORMessageQueueImpl() = default;

ORMessageQueueImpl::~ORMessageQueueImpl() {
  mutex_.Lock();
  closing_ = true;
  const bool receiver = receiver_waiting_;
  bool senders = false;
  for (int32_t i = 0; i < messages_.Count(); ++i) {
    ORMessage* message = messages_[i];
    if (message->completion) {
      senders = true;
      message->completion->Signal();
    }
    delete message;
  }
  if (receiver || senders) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
  // The receiver wakes, finds closing_ set and leaves without searching messages_, whose entries
  // are already freed.
  if (receiver) arrival_.Set();
  mutex_.Unlock();
  // Also covers a receiver that Queue has just signalled: receiver_waiting_ is already false for
  // it, but receiver_gone_ stays reset until it leaves. The 0 means no time limit.
  receiver_gone_.Wait(0);
}

int32_t ORMessageQueueImpl::Queue(uint32_t type, uintptr_t payload, Completion* completion) {
  std::lock_guard<WMutex> hold(mutex_);
  if (closing_) return kRStatusFailure;
  // While no reader bits are handed out, any type is accepted. With 0x3 handed out, type 0x6
  // passes because it shares 0x2, and 0x4 is refused.
  if (reader_bits_ != 0 && (type & reader_bits_) == 0) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return kRStatusInvalidArgument;
  }
  auto* message = new ORMessage{payload, type, completion};
  messages_.Append(message);
  if (receiver_waiting_ && (receiver_mask_ & type) != 0) {
    // Cleared here, not by the receiver, so that further messages do not signal it again before it
    // runs.
    receiver_waiting_ = false;
    arrival_.Set();
  }
  return 0;
}

// The message points to a Completion in this frame, so once it is queued the function must not
// return before Signal; hence the wait has no time-out. A refused message was never queued, which
// makes the early return possible.
int32_t ORMessageQueueImpl::Send(uint32_t type, uintptr_t payload) {
  Completion completion;
  const int32_t status = Queue(type, payload, &completion);
  if (status != 0) return status;
  std::unique_lock<std::mutex> hold(completion.lock);
  completion.done_changed.wait(hold, [&] { return completion.done; });
  return 0;
}

int32_t ORMessageQueueImpl::Post(uint32_t type, uintptr_t payload) { return Queue(type, payload, nullptr); }

// Searches from the front and leaves messages that do not match in place: with types 0x1, 0x2, 0x2
// and mask 0x2, the one at index 1 is taken.
ORMessage* ORMessageQueueImpl::Take(uint32_t mask) {
  for (int32_t i = 0; i < messages_.Count(); ++i) {
    ORMessage* message = messages_[i];
    if ((message->type & mask) != 0) {
      messages_.RemoveRange(i, 1);
      return message;
    }
  }
  return nullptr;
}

ORMessage* ORMessageQueueImpl::Receive(uint32_t mask, const int64_t* timeout_ns, int32_t* status) {
  if (mask == 0) mask = 0xFFFFFFFFu;
  const int64_t timeout = TimeoutValue(timeout_ns);
  mutex_.Lock();
  // There is a single receiver_mask_ and a single arrival event, so a second receiver is turned
  // away instead of waiting.
  if (receiver_waiting_ || closing_) {
    mutex_.Unlock();
    if (status) *status = kRStatusTimedOutOrBusy;
    return nullptr;
  }
  bool waited = false;
  ORMessage* message = nullptr;
  // A wake does not guarantee a message, since a TryReceive may take it first, so the list is
  // searched again. Each further round waits the full time-out anew.
  while (!(message = Take(mask))) {
    receiver_waiting_ = true;
    receiver_mask_ = mask;
    // Done before the mutex is released, so a destructor that gets it next already finds the
    // receiver present.
    if (!waited) receiver_gone_.Reset();
    waited = true;
    mutex_.Unlock();
    const int woke = arrival_.Wait(timeout);
    mutex_.Lock();
    // Queue sets arrival_ only under the mutex and while receiver_waiting_ is true, so resetting
    // here, before the next registration, loses no signal.
    arrival_.Reset();
    if (woke != kWOk || closing_) {
      receiver_waiting_ = false;
      break;
    }
  }
  mutex_.Unlock();
  if (status) *status = message ? 0 : kRStatusTimedOutOrBusy;
  // The last touch of the queue: a destructor waiting for the receiver may go on from here.
  if (waited) receiver_gone_.Set();
  return message;
}

ORMessage* ORMessageQueueImpl::TryReceive(uint32_t mask) {
  if (mask == 0) mask = 0xFFFFFFFFu;
  if (mutex_.TryLock() != kWOk) return nullptr;
  ORMessage* message = receiver_waiting_ || closing_ ? nullptr : Take(mask);
  mutex_.Unlock();
  return message;
}

void ORMessageQueueImpl::MessageDone(ORMessage* message) {
  if (!message) return;
  // Once signalled, the sender may return and its Completion vanish, so the pointer is not used
  // afterwards.
  if (message->completion) message->completion->Signal();
  delete message;
}

uint32_t ORMessageQueueImpl::AllocReaderBit() {
  std::lock_guard<WMutex> hold(mutex_);
  for (int bit = 0; bit < 32; ++bit) {
    // With reader bits 0x5 taken, the first free one is 0x2.
    const uint32_t b = 1u << bit;
    if ((reader_bits_ & b) == 0) {
      reader_bits_ |= b;
      return b;
    }
  }
  AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
  return 0;
}

void ORMessageQueueImpl::FreeReaderBit(uint32_t bit) {
  std::lock_guard<WMutex> hold(mutex_);
  // Several bits may be given back at once, but each must be taken: with 0x3 taken, 0x6 is refused
  // as a whole.
  if (bit == 0 || (reader_bits_ & bit) != bit) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return;
  }
  reader_bits_ &= ~bit;
}

// The owner may take mutex_ again, so GetCount, GetAt and the other index operations work between
// this call and UnlockQueue. Without the bracket, an index can be out of date by the next call.
int32_t ORMessageQueueImpl::LockQueue() {
  mutex_.Lock();
  return 0;
}

int32_t ORMessageQueueImpl::UnlockQueue() {
  mutex_.Unlock();
  return 0;
}

bool ORMessageQueueImpl::ReceiverWaiting() {
  std::lock_guard<WMutex> hold(mutex_);
  return receiver_waiting_;
}

int32_t ORMessageQueueImpl::GetCount() {
  std::lock_guard<WMutex> hold(mutex_);
  return messages_.Count();
}

ORMessage* ORMessageQueueImpl::GetAt(int32_t index) {
  std::lock_guard<WMutex> hold(mutex_);
  if (index < 0 || index >= messages_.Count()) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return nullptr;
  }
  return messages_[index];
}

// The message replaced is neither freed nor completed; a caller that still needs it must fetch it
// with GetAt first.
int32_t ORMessageQueueImpl::SetAt(int32_t index, ORMessage* message) {
  std::lock_guard<WMutex> hold(mutex_);
  if (index < 0 || index >= messages_.Count()) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return kRQueueIndexOutOfRange;
  }
  messages_[index] = message;
  return 0;
}

// Only unlinks the message. Freeing it and releasing a sender blocked on it remain the job of
// MessageDone.
int32_t ORMessageQueueImpl::RemoveAt(int32_t index) {
  std::lock_guard<WMutex> hold(mutex_);
  if (index < 0 || index >= messages_.Count()) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return kRQueueIndexOutOfRange;
  }
  messages_.RemoveRange(index, 1);
  return 0;
}

int32_t ORMessageQueueImpl::InsertAt(int32_t index, ORMessage* message) {
  std::lock_guard<WMutex> hold(mutex_);
  if (index < 0 || index > messages_.Count()) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return kRQueueIndexOutOfRange;
  }
  messages_.InsertAt(index, message);
  return 0;
}

// Unlike Queue, this and InsertAt do not compare the type with the reader bits and do not signal a
// waiting receiver.
int32_t ORMessageQueueImpl::Append(ORMessage* message) {
  std::lock_guard<WMutex> hold(mutex_);
  messages_.Append(message);
  return 0;
}

}  // namespace oru
