// The Manager's side of the request channel: the objects it owns (the mapping of one KernelRequest,
// the three semaphores and the clients' lock) and the service that answers each request message on the
// window's thread.
//
// One request: take its sequence number, release taken, copy the record into private memory (every
// text field terminated inside its own capacity), answer a connect that the tray's Disconnect holds or
// dispatch the copy on the device under the device's timed lock (its caller's storage chosen again
// first), write the reply back while the record still holds the number, flush, and release complete (or
// extended after an extended wait). A request message that arrives while a request is being served (a
// nested message pump inside an operation) is not served there: it is served once the outer request has
// ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/shared_memory.h"
#include "core/device/kernel_request.h"
#include "manager/app/caller_storages.h"
#include "manager/app/connect_hold.h"
#include "manager/app/list_walks.h"

class EditionIdentity;
class KernelDevice;

// How long a request waits for the device's lock before it is answered "busy".
inline constexpr std::chrono::milliseconds kDeviceLockWait{50000};

// When the request being served on the calling thread must have done its waiting: its start plus the
// lock wait, a budget that the wait for the device's lock and the device's own waits share. A thread that
// serves no request gets kDeviceLockWait from now.
std::chrono::steady_clock::time_point CurrentRequestDeadline();

// The channel objects of one edition. Created only by the holder of the edition's single-instance
// lock; every creation that fails leaves that object missing (a client then reports that the
// Manager is not running), as the channel's owner does not stop for it.
struct RequestChannelObjects {
  compat::NamedSharedMemory Mapping;
  compat::NamedSemaphore Taken;
  compat::NamedSemaphore Complete;
  compat::NamedSemaphore Extended;
  // The clients' lock (request_channel::LockName); the Manager never takes it.
  compat::NamedRobustMutex ClientsLock;
  // The serving lock (request_channel::ServingLockName), held by the thread that called Create until
  // Unlink, or until that thread or the process ends.
  compat::NamedRobustMutex Serving;

  // Creates the mapping (zero-filled, one KernelRequest), the semaphores (initial 0, maximum 1) and the
  // clients' lock under the edition's names; failures are reported through `report` and leave the object missing.
  static RequestChannelObjects Create(const EditionIdentity& edition,
                                      const std::function<void(const std::string&)>& report);
  // The record, null when the mapping is missing.
  KernelRequest* Record() const;
  // Removes every name (the objects stay usable by whoever has them open) and releases the serving lock;
  // a name that cannot be removed is reported through `report` and the others are still removed. The
  // thread that called Create calls it.
  void Unlink(const std::function<void(const std::string&)>& report);
};

// Forces every text field of the record to end inside its fixed capacity and resets the capacity
// words to the fields' own capacities; the record then reads safely whatever another process wrote.
void TerminateTextFields(KernelRequest& record);

class RequestService {
 public:
  // `shared` is the mapped record; the semaphores may be missing (their release then does nothing);
  // `flush` writes the mapping through; `manager_title` forms the no-device reply.
  RequestService(KernelRequest* shared, compat::NamedSemaphore* taken, compat::NamedSemaphore* complete,
                 compat::NamedSemaphore* extended, std::function<void()> flush, std::string manager_title);
  ~RequestService();
  RequestService(const RequestService&) = delete;
  RequestService& operator=(const RequestService&) = delete;

  // The device family whose requests reach the device (the build's profile gives it); requests of
  // any other family get the no-device reply.
  void SetFamilyCode(int32_t family) { family_code_ = family; }
  // The device that serves requests (null: every request gets the no-device reply).
  void SetDevice(KernelDevice* device) {
    if (device != device_) {
      walks_.Clear();
      storages_.Clear();
    }
    device_ = device;
  }
  KernelDevice* Device() const { return device_; }
  // The longest wait for the device's lock (kDeviceLockWait unless a test shortens it).
  void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
  // What runs when a request message had to wait for the request being served (the window posts
  // itself the request message again).
  void SetDeferredHandler(std::function<void()> handler) { deferred_ = std::move(handler); }

  // The tray's Disconnect held against the clients' connect requests.
  ConnectHold& Hold() { return hold_; }

  // Serves the request in the record (the request message's handler). Never throws.
  void OnRequestMessage();

  // Whether a request is being served or requests are held (HeldRequests) now.
  bool Busy() const { return serving_; }
  // Runs `work` as soon as no request is served and none are held (at once when none is): an operation
  // of the window that comes in a nested message pump waits for the outer one.
  void WhenFree(std::function<void()> work);

  // Holds back the requests for its lifetime: an operation of the window's own on the device (the tray's
  // Connect and Disconnect, whose progress window pumps messages) is not interleaved with a request;
  // a request message that arrives meanwhile is served once the operation has ended. Nests.
  class HeldRequests {
   public:
    explicit HeldRequests(RequestService& service) : service_(service), outer_(service.serving_) {
      service_.serving_ = true;
    }
    ~HeldRequests() { service_.EndHeld(outer_); }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

   private:
    RequestService& service_;
    bool outer_;
  };

  // Called by an operation being dispatched on this thread: publishes an extended wait of
  // `milliseconds` and releases complete at once; extended is released when the operation ends.
  // False when no request is being served on this thread or the wait was published already.
  static bool ExtendCurrentRequest(uint32_t milliseconds);

  // Requests served (for tests).
  uint32_t ServedCount() const { return served_; }

 // The request being served on this thread (see ExtendCurrentRequest).
  struct Current;

 private:
  void Serve(uint32_t sequence);
  // The end of a HeldRequests: `outer` is whether requests were held before it.
  void EndHeld(bool outer);
  void Dispatch(KernelRequest& copy);
  void Complete(const KernelRequest& reply, uint32_t sequence, bool extended_published);
  void Release(compat::NamedSemaphore* semaphore);
  void Flush();

  KernelRequest* shared_;
  compat::NamedSemaphore* taken_;
  compat::NamedSemaphore* complete_;
  compat::NamedSemaphore* extended_;
  std::function<void()> flush_;
  std::string manager_title_;
  int32_t family_code_ = 0;
  KernelDevice* device_ = nullptr;
  std::chrono::milliseconds lock_wait_ = kDeviceLockWait;
  std::function<void()> deferred_;
  std::vector<std::function<void()>> when_free_;
  ConnectHold hold_;
  bool serving_ = false;
  bool message_waiting_ = false;
  uint32_t last_served_ = 0;
  uint32_t served_ = 0;
  std::unique_ptr<KernelRequest> copy_;
  ListWalks walks_;
  CallerStorages storages_;
};
