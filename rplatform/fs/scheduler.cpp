/*
 * Decides which file-system request may run and parks the threads of the others on their own
 * events. A request is put into one of two queues, tested for admission, and either marked running
 * or made to wait. Whoever ends or gives up its turn calls ChooseNext, which marks the successor
 * running before Wake releases its thread, so a woken request needs no further test. The private
 * steps share one lock: WaitLocked and ReEvaluateLocked are entered with it held and return with
 * it released.
 */
#include "rplatform/fs/scheduler.h"

#include <algorithm>
#include <atomic>

#include "rplatform/block_device.h"
#include "rplatform/interfaces.h"
#include "rplatform/objects.h"

namespace oru {
namespace {

constexpr uint32_t kWakeFlag = 0x1;

std::atomic<uint32_t> g_token_counter{0};

}  // namespace

FsScheduler::FsScheduler(IRPlatform* platform, IRTime* time, IRBlockDevice* devices)
    : platform_(platform), time_(time), devices_(devices), lock_(platform->NewMutex()) {}

FsScheduler::~FsScheduler() { platform_->DeleteMutex(lock_); }

void FsScheduler::Lock() { lock_->Lock(); }
void FsScheduler::Unlock() { lock_->Unlock(); }

// Without a clock the time is constantly 0, so relative deadlines then equal the time-out itself.
int64_t FsScheduler::Now() {
  int64_t now = 0;
  if (time_) time_->GetTime(&now);
  return now;
}

size_t FsScheduler::QueuedForTesting() {
  Lock();
  const size_t n = deadline_queue_.Count() + plain_queue_.Count();
  Unlock();
  return n;
}

// With created at 1000, a relative time of 500 gives deadline 1500, while an absolute time of 1500
// is stored as it is. If both flags are set, absolute wins. A resulting deadline of 0 means the
// request is treated as having none.
void FsScheduler::InitRequest(RFSRequest* request, uint32_t kind, const RFSTimeout* timeout,
                              RegisteredBlockDevice* group) {
  request->scheduler = this;
  request->kind = kind;
  request->created = Now();
  request->device_group = reinterpret_cast<uintptr_t>(group);
  request->deadline = 0;
  if (timeout) {
    if (timeout->flags & kTimeoutAbsolute) {
      request->deadline = timeout->time;
    } else if (timeout->flags & kTimeoutRelative) {
      request->deadline = request->created + timeout->time;
    }
  }
}

// The deadline selects the queue here and again in EndRequest, so it must not change to or from 0
// while the request is queued.
void FsScheduler::Insert(RFSRequest* request) {
  if (request->deadline == 0) {
    plain_queue_.PushBack(request);
    return;
  }
  // After every request with an equal deadline.
  RFSRequest* at = deadline_queue_.Front();
  while (at && at->deadline <= request->deadline) at = deadline_queue_.Next(at);
  deadline_queue_.InsertBefore(at, request);
}

// Only running requests block. Two requests conflict when their keys are equal or when either one
// holds the whole file system, so a whole-system request waits for every other running one and
// then keeps the rest out.
bool FsScheduler::KeyConflicts(const RFSRequest* request) {
  for (const Queue* queue : {&deadline_queue_, &plain_queue_}) {
    for (RFSRequest* other = queue->Front(); other; other = queue->Next(other)) {
      if (other == request || !other->running) continue;
      if (request->key == kWholeFileSystem || other->key == kWholeFileSystem || other->key == request->key) {
        return true;
      }
    }
  }
  return false;
}

// Tells whether the request could run now; it does not look at its own running flag, which
// ChooseNext tests separately.
bool FsScheduler::Admissible(const RFSRequest* request) {
  if (request->token != 0 || request->in_transfer) return false;
  if (request->wait_device && !devices_->DeviceIdle(request->wait_device)) return false;
  return !KeyConflicts(request);
}

// The latest time the request can start so that it and the deadline requests of its device behind it can
// still meet their deadlines.
int64_t FsScheduler::LatestStart(const RFSRequest* request) {
  // Works from the last deadline forward, taking each cost off the tighter limit. For deadlines
  // 100, 105 and 110 with costs 10, 20 and 30 on one device, the last must start by 80, the second
  // by 60 and the first by 50.
  int64_t latest = 0;
  bool set = false;
  for (RFSRequest* other = deadline_queue_.Back(); other; other = deadline_queue_.Prev(other)) {
    if (other == request || other->device_group != request->device_group) continue;
    latest = (set ? std::min(latest, other->deadline) : other->deadline) - other->cost;
    set = latest != 0;
  }
  return (set ? std::min(latest, request->deadline) : request->deadline) - request->cost;
}

void FsScheduler::MarkRunning(RFSRequest* request) {
  request->running = 1;
  request->wait_device = nullptr;
}

// Picks in three passes and marks the winner running under the same lock, so it can't be chosen
// twice. Returns null when nothing is admissible.
RFSRequest* FsScheduler::ChooseNext() {
  const int64_t now = Now();
  RFSRequest* candidate = nullptr;
  int64_t latest_of_candidate = 0;
  for (RFSRequest* r = deadline_queue_.Front(); r; r = deadline_queue_.Next(r)) {
    if (r->running || !Admissible(r)) continue;
    const int64_t slack = r->deadline - r->cost;
    const int64_t latest = LatestStart(r);
    // A request that has reached its own latest start replaces the candidate at once. One with
    // time left is passed over if the deadlines sharing its device can no longer all be met, and
    // otherwise the earliest created wins.
    if (now < slack) {
      if (latest < now) continue;
      if (candidate && candidate->created <= r->created) continue;
    }
    candidate = r;
    latest_of_candidate = latest;
  }
  if (!candidate) {
    for (RFSRequest* r = deadline_queue_.Front(); r; r = deadline_queue_.Next(r)) {
      if (!r->running && Admissible(r)) {
        candidate = r;
        break;
      }
    }
    // Zero marks a candidate without spare time, so the loop below can't put a plain request ahead
    // of it.
    latest_of_candidate = 0;
  }
  for (RFSRequest* q = plain_queue_.Front(); q; q = plain_queue_.Next(q)) {
    if (q->running || !Admissible(q)) continue;
    if (!candidate) {
      candidate = q;
      break;
    }
    // A plain request goes first only if it fits before the candidate must start: at time 1000
    // with a latest start of 1500, a cost of 300 fits and a cost of 600 does not.
    if (latest_of_candidate != 0 && q->cost + now < latest_of_candidate) {
      candidate = q;
      break;
    }
  }
  if (candidate) MarkRunning(candidate);
  return candidate;
}

void FsScheduler::Wake(RFSRequest* request) {
  if (!request->wake) request->wake = platform_->NewEvent();
  request->wake->SetFlags(kWakeFlag);
}

void FsScheduler::WaitLocked(RFSRequest* request) {
  if (!request->wake) {
    request->wake = platform_->NewEvent();
  } else {
    // The old flag has to be cleared while the lock is held. Once it is released, another thread
    // may already have called Wake, and clearing then would erase that signal and leave the
    // request asleep.
    request->wake->ClearFlags(kWakeFlag);
  }
  if (wait_hook_) wait_hook_(request);
  OREventImpl* wake = request->wake;
  Unlock();
  uint32_t flags = 0;
  wake->WaitAll(kWakeFlag, &flags, nullptr);
}

void FsScheduler::BeginRequest(RFSRequest* request, RFSHandle* handle) {
  BeginRequestWithKey(request, handle ? reinterpret_cast<uintptr_t>(handle->node->mount) : kWholeFileSystem);
}

// Tests just the new request, since its arrival frees nothing for the others. If it has to wait,
// whoever wakes it has already marked it running.
void FsScheduler::BeginRequestWithKey(RFSRequest* request, uintptr_t key) {
  request->scheduler = this;
  Lock();
  request->key = key;
  Insert(request);
  if (Admissible(request)) {
    MarkRunning(request);
    Unlock();
    return;
  }
  WaitLocked(request);
}

// Unlinking comes before ChooseNext, so the finished request neither blocks its mount nor gets
// chosen again. Once it is out of the queues no other thread can reach its event, which is why
// that can be deleted after the unlock.
void FsScheduler::EndRequest(RFSRequest* request) {
  Lock();
  (request->deadline != 0 ? deadline_queue_ : plain_queue_).Remove(request);
  request->running = 0;
  if (RFSRequest* next = ChooseNext()) Wake(next);
  Unlock();
  if (request->wake) {
    platform_->DeleteEvent(request->wake);
    request->wake = nullptr;
  }
}

// Gives up the turn after a field that affects admission has changed. A request of the other kind
// keeps running if still admissible; a data request competes again in ChooseNext, which may pick
// the same one, already marked, and then no wait is needed.
void FsScheduler::ReEvaluateLocked(RFSRequest* request) {
  request->running = 0;
  if (request->kind != kDataRequest && Admissible(request)) {
    MarkRunning(request);
    Unlock();
    return;
  }
  RFSRequest* next = ChooseNext();
  if (next == request) {
    Unlock();
    return;
  }
  if (next) Wake(next);
  WaitLocked(request);
}

void FsScheduler::SetRequestKey(RFSRequest* request, RFSHandle* handle) {
  SetRequestKeyTo(request, reinterpret_cast<uintptr_t>(handle->node->mount));
}

void FsScheduler::SetRequestKeyTo(RFSRequest* request, uintptr_t key) {
  Lock();
  request->key = key;
  ReEvaluateLocked(request);
}

// The stored token makes the request inadmissible, so it waits. A signal sent before the token is
// stored leaves no trace, because SignalToken only clears tokens already set on queued requests.
void FsScheduler::WaitToken(RFSRequest* request, uint32_t token) {
  Lock();
  request->token = token;
  ReEvaluateLocked(request);
}

void FsScheduler::SignalToken(RFSRequest* request, uint32_t token) {
  Lock();
  bool cleared = false;
  for (Queue* queue : {&deadline_queue_, &plain_queue_}) {
    for (RFSRequest* r = queue->Front(); r; r = queue->Next(r)) {
      if (r->token == token) {
        r->token = 0;
        cleared = true;
      }
    }
  }
  // Having freed waiters, the signaller offers its own turn, so it may itself wait here before
  // returning.
  if (cleared) {
    ReEvaluateLocked(request);
  } else {
    Unlock();
  }
}

void FsScheduler::BeginTransfer(RFSRequest* request, RegisteredBlockDevice* device) {
  Lock();
  while (!devices_->DeviceIdle(device)) {
    request->wait_device = device;
    ReEvaluateLocked(request);
    // ReEvaluateLocked returned with the lock released. The device is tested again because another
    // request may have taken it in between.
    Lock();
  }
  // The running flag stays set, so the key keeps blocking other requests on the same mount during
  // the transfer, while the released lock lets requests with other keys begin.
  request->in_transfer = 1;
  request->transfer_start = Now();
  Unlock();
}

void FsScheduler::EndTransfer(RFSRequest* request) {
  const int64_t now = Now();
  Lock();
  request->in_transfer = 0;
  // A cost of 500 becomes 300 after a transfer of 200, so later choices count only the work still
  // expected. It goes negative when the estimate was too low.
  request->cost -= now - request->transfer_start;
  ReEvaluateLocked(request);
}

int32_t FsScheduler::ReadDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position,
                                void* buffer, uint32_t length, uint32_t flags) {
  BeginTransfer(request, device);
  const int32_t result = devices_->DeviceRead(device, position, buffer, length, flags);
  EndTransfer(request);
  return result;
}

int32_t FsScheduler::WriteDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position,
                                 const void* buffer, uint32_t length, uint32_t flags) {
  BeginTransfer(request, device);
  const int32_t result = devices_->DeviceWrite(device, position, buffer, length, flags);
  EndTransfer(request);
  return result;
}

int32_t ReadDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, void* buffer,
                   uint32_t length, uint32_t flags) {
  return request->scheduler->ReadDevice(request, device, position, buffer, length, flags);
}

int32_t WriteDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, const void* buffer,
                    uint32_t length, uint32_t flags) {
  return request->scheduler->WriteDevice(request, device, position, buffer, length, flags);
}

int64_t ReadCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length, uint32_t flags) {
  return device ? device->GetReadCost(position, length, flags) : 0;
}

int64_t WriteCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length, uint32_t flags) {
  return device ? device->GetWriteCost(position, length, flags) : 0;
}

// Zero stands for "not waiting" in a request, so it is never handed out: when the counter wraps
// from 0xFFFFFFFF the sum is 0, and the loop takes 1 instead.
uint32_t NewToken() {
  uint32_t token = g_token_counter.fetch_add(1) + 1;
  while (token == 0) token = g_token_counter.fetch_add(1) + 1;
  return token;
}

void WaitToken(RFSRequest* request, uint32_t token) { request->scheduler->WaitToken(request, token); }

void SignalToken(RFSRequest* request, uint32_t token) { request->scheduler->SignalToken(request, token); }

}  // namespace oru
