// The file-system request scheduler. Every command runs as a request: requests from any number of threads
// are admitted one mount at a time (a request with key 1 alone), ordered by deadline where the caller gave
// one, and interleaved with requests without deadline by how much time is left before the earliest deadline
// on the same device. Modules wait for the block device and for cache buffers through it, so that the time
// they wait goes to other requests.
//
// A request lives on its command's stack: InitRequest, BeginRequest, the work, EndRequest (on every path;
// FsRequestScope does both). All scheduler fields are read and written under the file-system lock only.
#pragma once

#include <cstdint>
#include <functional>

#include "rplatform/fs/fs_list.h"
#include "rplatform/fs/fs_module.h"

namespace oru {

class IRPlatform;
class IRTime;
class IRBlockDevice;
class ORMutexImpl;
class OREventImpl;
class FsScheduler;
class FsCore;

// Request kinds.
inline constexpr uint32_t kDataRequest = 1;   // ReadFile, WriteFile, VReadFile, VWriteFile, Seek, Pop
inline constexpr uint32_t kOtherRequest = 2;

// The key of a request that needs the whole file system.
inline constexpr uintptr_t kWholeFileSystem = 1;

struct RFSRequest {
  FsLink<RFSRequest> link;          // in the deadline queue or the plain queue
  int64_t cost = 0;                 // remaining estimated time
  int64_t created = 0;              // "IRTime" clock at creation
  int64_t deadline = 0;             // absolute; 0 = none
  int64_t transfer_start = 0;
  OREventImpl* wake = nullptr;      // created at the first wait
  uintptr_t key = 0;                // kWholeFileSystem or the mount record
  uintptr_t device_group = 0;       // the mount's block device, or 0
  RegisteredBlockDevice* wait_device = nullptr;
  uint32_t token = 0;
  uint32_t kind = kOtherRequest;
  uint8_t in_transfer = 0;
  uint8_t running = 0;
  FsScheduler* scheduler = nullptr;
  FsCore* core = nullptr;           // the core whose command runs, for the module services

  // Adds a module cost estimate.
  void AddCost(uint64_t estimate) { cost += static_cast<int64_t>(estimate); }
};

class FsScheduler {
 public:
  // Creates the file-system lock from the platform. The interfaces must outlive the scheduler.
  FsScheduler(IRPlatform* platform, IRTime* time, IRBlockDevice* devices);
  ~FsScheduler();
  FsScheduler(const FsScheduler&) = delete;
  FsScheduler& operator=(const FsScheduler&) = delete;

  // Sets up a request of `kind` made now, with the caller's time-out (may be null) and device group.
  void InitRequest(RFSRequest* request, uint32_t kind, const RFSTimeout* timeout, RegisteredBlockDevice* group);
  // Queues the request with key 1 (null handle) or the handle's mount and returns once it runs.
  void BeginRequest(RFSRequest* request, RFSHandle* handle);
  void BeginRequestWithKey(RFSRequest* request, uintptr_t key);
  // Unlinks the request, wakes the next chosen one and frees the wake event.
  void EndRequest(RFSRequest* request);
  // Moves the request to the handle's mount (or `key`); may wait.
  void SetRequestKey(RFSRequest* request, RFSHandle* handle);
  void SetRequestKeyTo(RFSRequest* request, uintptr_t key);

  // A device transfer: waits while the device is busy, gives other requests the time it takes and subtracts
  // it from the request's cost. The device's result as a runtime status.
  int32_t ReadDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, void* buffer,
                     uint32_t length, uint32_t flags);
  int32_t WriteDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, const void* buffer,
                      uint32_t length, uint32_t flags);

  // Waits until another request signals `token`.
  void WaitToken(RFSRequest* request, uint32_t token);
  // Clears the token of every queued request waiting on it; those run when a later choice picks them.
  void SignalToken(RFSRequest* request, uint32_t token);

  // The "IRTime" clock.
  int64_t Now();
  IRBlockDevice* Devices() const { return devices_; }

  // Called under the lock just before a request starts to wait (tests count waiters with it).
  void SetWaitHookForTesting(std::function<void(const RFSRequest*)> hook) { wait_hook_ = std::move(hook); }
  // Number of requests queued (running or waiting).
  size_t QueuedForTesting();

 private:
  using Queue = FsList<RFSRequest, &RFSRequest::link>;

  void Lock();
  void Unlock();
  void Insert(RFSRequest* request);
  bool Admissible(const RFSRequest* request);
  bool KeyConflicts(const RFSRequest* request);
  int64_t LatestStart(const RFSRequest* request);
  RFSRequest* ChooseNext();
  static void MarkRunning(RFSRequest* request);
  void Wake(RFSRequest* request);
  // Lock held on entry, released on return (after waking when it had to wait).
  void WaitLocked(RFSRequest* request);
  void ReEvaluateLocked(RFSRequest* request);
  void BeginTransfer(RFSRequest* request, RegisteredBlockDevice* device);
  void EndTransfer(RFSRequest* request);

  IRPlatform* platform_;
  IRTime* time_;
  IRBlockDevice* devices_;
  ORMutexImpl* lock_;
  Queue deadline_queue_;
  Queue plain_queue_;
  std::function<void(const RFSRequest*)> wait_hook_;
};

// Begins a request at construction and ends it at destruction.
class FsRequestScope {
 public:
  FsRequestScope(FsScheduler* scheduler, RFSRequest* request, RFSHandle* handle) : request_(request) {
    scheduler->BeginRequest(request, handle);
  }
  FsRequestScope(FsScheduler* scheduler, RFSRequest* request, uintptr_t key) : request_(request) {
    scheduler->BeginRequestWithKey(request, key);
  }
  ~FsRequestScope() { request_->scheduler->EndRequest(request_); }
  FsRequestScope(const FsRequestScope&) = delete;
  FsRequestScope& operator=(const FsRequestScope&) = delete;

 private:
  RFSRequest* request_;
};

// Module services on the running request.
int32_t ReadDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, void* buffer,
                   uint32_t length, uint32_t flags);
int32_t WriteDevice(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, const void* buffer,
                    uint32_t length, uint32_t flags);
// The device's own estimate of a transfer's time.
int64_t ReadCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length, uint32_t flags);
int64_t WriteCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length, uint32_t flags);
// A process-wide counter incremented on every call, skipping 0.
uint32_t NewToken();
void WaitToken(RFSRequest* request, uint32_t token);
void SignalToken(RFSRequest* request, uint32_t token);

}  // namespace oru
