#include "core/device/request_channel.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "core/util/edition.h"

namespace request_channel {
namespace {

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free, "the sequence word is shared between processes");
static_assert(offsetof(KernelRequest, RequestSequence) % alignof(uint32_t) == 0);

std::atomic_ref<uint32_t> Word(KernelRequest& record) { return std::atomic_ref<uint32_t>(record.RequestSequence); }

uint32_t Load(const KernelRequest& record) {
  // atomic_ref needs a mutable object; the load does not write.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(record.RequestSequence)).load(std::memory_order_acquire);
}

uint32_t Next(uint32_t word) {
  const uint32_t next = (word & kSequenceMask) + 1;
  return next > kSequenceMask ? 1 : next;
}

// Takes the word from `sequence` (or `sequence` with the extended mark) to the replying mark; returns
// the word it found, 0 when it held neither. The extended mark stays while the reply is written: a client
// woken by the early completion then reads the extended wait and waits for extended, which the reply's end
// releases (read as unanswered, it would wait for a completion that is not released again).
uint32_t BeginReplying(KernelRequest& shared, uint32_t sequence) {
  auto word = Word(shared);
  for (const uint32_t from : {sequence, sequence | kSequenceExtended}) {
    uint32_t expected = from;
    if (word.compare_exchange_strong(expected, from | kSequenceReplying, std::memory_order_acq_rel)) {
      return from;
    }
  }
  return 0;
}

}  // namespace

std::string LockName(const EditionIdentity& edition) { return "KDPLCK" + edition.EditionCode; }

std::string ServingLockName(const EditionIdentity& edition) { return "KDPRUN" + edition.EditionCode; }

uint32_t ClaimSequence(KernelRequest& shared, std::chrono::milliseconds wait) {
  auto word = Word(shared);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  uint32_t current = word.load(std::memory_order_acquire);
  for (;;) {
    if ((current & kSequenceReplying) != 0) {
      // A late reply is being copied in; that takes a moment.
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      current = word.load(std::memory_order_acquire);
      continue;
    }
    const uint32_t next = Next(current);
    if (word.compare_exchange_weak(current, next | kSequenceWriting, std::memory_order_acq_rel)) return next;
  }
}

void PublishSequence(KernelRequest& shared, uint32_t sequence) {
  Word(shared).store(sequence & kSequenceMask, std::memory_order_release);
}

ReplyState ReadReplyState(const KernelRequest& shared, uint32_t sequence) {
  const uint32_t word = Load(shared);
  if ((word & kSequenceMask) != sequence || (word & kSequenceWriting) != 0) return ReplyState::kOther;
  if ((word & kSequenceServed) != 0) return ReplyState::kServed;
  if ((word & kSequenceExtended) != 0) return ReplyState::kExtended;
  return ReplyState::kPending;
}

std::optional<uint32_t> TakeSequence(const KernelRequest& shared, uint32_t& last_served) {
  const uint32_t word = Load(shared);
  const uint32_t number = word & kSequenceMask;
  if ((word & ~kSequenceMask) != 0 || number == 0 || number == last_served) return std::nullopt;
  last_served = number;
  return number;
}

bool CopyRequest(const KernelRequest& shared, KernelRequest& copy, uint32_t sequence) {
  std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(&shared), sizeof(KernelRequest));
  // The copy is whole only if no client claimed the record while it was read.
  std::atomic_thread_fence(std::memory_order_acquire);
  return Load(shared) == sequence;
}

bool PublishExtendedWait(KernelRequest& shared, uint32_t sequence, uint32_t milliseconds) {
  if (BeginReplying(shared, sequence) == 0) return false;
  shared.ExtendedWaitMs = milliseconds;
  Word(shared).store(sequence | kSequenceExtended, std::memory_order_release);
  return true;
}

bool WriteBackReply(KernelRequest& shared, const KernelRequest& reply, uint32_t sequence) {
  const uint32_t found = BeginReplying(shared, sequence);
  if (found == 0) return false;
  auto* to = reinterpret_cast<unsigned char*>(&shared);
  const auto* from = reinterpret_cast<const unsigned char*>(&reply);
  const auto copy = [&](std::size_t begin, std::size_t end) { std::memcpy(to + begin, from + begin, end - begin); };
  constexpr std::size_t kWord = offsetof(KernelRequest, RequestSequence);
  constexpr std::size_t kWait = offsetof(KernelRequest, ExtendedWaitMs);
  copy(0, kWord);
  copy(kWord + sizeof(uint32_t), kWait);
  // A client that was given an extended wait may be reading it; that value stays.
  if ((found & kSequenceExtended) == 0) copy(kWait, kWait + sizeof(uint32_t));
  copy(kWait + sizeof(uint32_t), sizeof(KernelRequest));
  Word(shared).store(sequence | kSequenceServed, std::memory_order_release);
  return true;
}

void SetErrorReply(KernelRequest& record, int32_t code, const std::string& source, const std::string& detail) {
  record.ErrorCode = code;
  record.ErrorSource.Assign(source);
  record.ErrorDetail.Assign(detail);
  record.IntResult = 0;
  record.TextResult.Assign("");
  record.InfoFlag = 0;
  record.InfoText.Assign("");
}

}  // namespace request_channel
