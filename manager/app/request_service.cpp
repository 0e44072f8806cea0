/*
 * Answers the requests that clients write into one shared record, on the thread that handles the
 * request message. OnRequestMessage takes the sequence number and Serve copies the record, so an
 * operation works on a private copy that the client cannot change meanwhile. Dispatch runs the
 * operation under the device's lock, and Complete writes the reply back and wakes the client. The
 * flag serving_ keeps requests from nesting: what arrives in the meantime is noted by
 * OnRequestMessage and WhenFree and let go by EndHeld. A thread-local pointer lets code deep
 * inside an operation reach the request it works for.
 */
#include "manager/app/request_service.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/device/device_exception.h"
#include "core/device/device_lock.h"
#include "core/device/kernel_device.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"
#include "core/util/edition.h"
#include "core/util/manager_answer.h"

namespace {

// The two zeros lie behind the Cap usable elements, so a field that is filled to its end keeps its
// whole text. Capacity is set from the template argument because the value in the record came from
// another process.
template <int32_t Cap>
void Terminate(FixedTextField<Cap>& field) {
  field.Text[Cap] = 0;
  field.Text[Cap + 1] = 0;
  field.Padding[0] = 0;
  field.Padding[1] = 0;
  field.Capacity = Cap;
}

void TerminateTrack(_AUDIODATA& track) {
  Terminate(track.FileName);
  for (FixedText* text : {&track.Artist, &track.Album, &track.Title, &track.Genre, &track.Comment,
                          &track.Composer, &track.Grouping, &track.Reserved4}) {
    Terminate(*text);
  }
}

}  // namespace

// Lives on Serve's stack for one dispatch. The sequence number lets a wait be published for the
// right request, and extended_published tells Complete which semaphore the client is waiting for.
struct RequestService::Current {
  RequestService* service = nullptr;
  KernelRequest* copy = nullptr;
  uint32_t sequence = 0;
  bool extended_published = false;
  std::chrono::steady_clock::time_point deadline;
};

namespace {
// Each thread has its own pointer, so a thread that serves nothing finds null and not the request
// of another thread.
thread_local RequestService::Current* g_current = nullptr;
}  // namespace

// With a lock wait of 50 seconds, an operation that got the device's lock after 20 seconds has 30
// seconds left for its own waits.
std::chrono::steady_clock::time_point CurrentRequestDeadline() {
  return g_current != nullptr ? g_current->deadline : std::chrono::steady_clock::now() + kDeviceLockWait;
}

RequestChannelObjects RequestChannelObjects::Create(const EditionIdentity& edition,
                                                    const std::function<void(const std::string&)>& report) {
  RequestChannelObjects objects;
  try {
    objects.Mapping = compat::NamedSharedMemory::Create(edition.MappingName, sizeof(KernelRequest));
  } catch (const std::exception& e) {
    report("The request mapping could not be created: " + std::string(e.what()));
  }
  const auto make = [&](compat::NamedSemaphore& semaphore, const std::string& name) {
    try {
      semaphore = compat::NamedSemaphore::Create(name, 0, 1);
    } catch (const std::exception& e) {
      report("The semaphore " + name + " could not be created: " + std::string(e.what()));
    }
  };
  make(objects.Taken, edition.SemTakenName);
  make(objects.Complete, edition.SemCompleteName);
  make(objects.Extended, edition.SemExtendedName);
  try {
    objects.ClientsLock = compat::NamedRobustMutex::Create(request_channel::LockName(edition));
  } catch (const std::exception& e) {
    report("The clients' lock could not be created: " + std::string(e.what()));
  }
  try {
    // Kept in a local until the lock is held: if Lock throws, objects.Serving stays as it was and
    // Unlink has no lock to release.
    compat::NamedRobustMutex serving = compat::NamedRobustMutex::Create(request_channel::ServingLockName(edition));
    serving.Lock(compat::NamedRobustMutex::kInfinite);
    objects.Serving = std::move(serving);
  } catch (const std::exception& e) {
    report("The serving lock could not be created: " + std::string(e.what()));
  }
  return objects;
}

KernelRequest* RequestChannelObjects::Record() const {
  return Mapping.IsMapped() ? static_cast<KernelRequest*>(Mapping.Data()) : nullptr;
}

void RequestChannelObjects::Unlink(const std::function<void(const std::string&)>& report) {
  // A name that is gone already is no failure (the objects' Unlink says nothing of it).
  const auto remove = [&](auto& object) {
    try {
      if (object.IsOwner()) object.Unlink();
    } catch (const std::exception& e) {
      report("A request channel name could not be removed: " + std::string(e.what()));
    }
  };
  remove(Mapping);
  remove(Taken);
  remove(Complete);
  remove(Extended);
  remove(ClientsLock);
  remove(Serving);
  // Let go only after the removals have been tried, so that whoever takes the lock next does not
  // run into them.
  if (Serving.IsOpen() && Serving.Held()) Serving.Unlock();
}

void TerminateTextFields(KernelRequest& record) {
  for (FixedText* text : {&record.TextResult, &record.TextArg1, &record.TextArg2, &record.TextArg3,
                          &record.ErrorSource, &record.ErrorDetail, &record.InfoText, &record.TransferErrorText}) {
    Terminate(*text);
  }
  for (KernelId* id : {&record.DriverId, &record.DeviceId, &record.IdArg, &record.IdArg2, &record.IdArg3}) {
    id->Name[KernelId::kNameCapacity] = 0;
  }
  TerminateTrack(record.TrackRecord);
  record.NoteText[KernelRequest::kNoteCapacity] = 0;
  for (FixedPath& field : record.ContactRecord.Fields) Terminate(field);
}

RequestService::RequestService(KernelRequest* shared, compat::NamedSemaphore* taken, compat::NamedSemaphore* complete,
                               compat::NamedSemaphore* extended, std::function<void()> flush,
                               std::string manager_title)
    : shared_(shared),
      taken_(taken),
      complete_(complete),
      extended_(extended),
      flush_(std::move(flush)),
      manager_title_(std::move(manager_title)),
      copy_(std::make_unique<KernelRequest>()) {}

RequestService::~RequestService() = default;

void RequestService::Release(compat::NamedSemaphore* semaphore) {
  if (semaphore != nullptr && semaphore->IsOpen()) semaphore->Post();
}

void RequestService::Flush() {
  if (!flush_) return;
  try {
    flush_();
  } catch (const std::exception&) {
    // The mapping is shared memory: the client reads the same pages whether or not msync succeeded.
  }
}

// Several messages that arrive while a request is being served leave a single mark,
// message_waiting_, and so lead to one call of deferred_.
void RequestService::OnRequestMessage() {
  if (shared_ == nullptr) return;
  if (serving_) {
    // A nested message pump inside an operation: this request waits for the one being served.
    message_waiting_ = true;
    return;
  }
  const auto sequence = request_channel::TakeSequence(*shared_, last_served_);
  if (!sequence) return;  // a stray or repeated message: nothing to serve, nothing to release
  serving_ = true;
  Serve(*sequence);
  EndHeld(false);
}

// Of nested holds only the outermost, whose `outer` is false, runs what waited. serving_ is
// cleared first, so work that calls WhenFree again runs at once and is not queued behind itself.
void RequestService::EndHeld(bool outer) {
  serving_ = outer;
  if (outer) return;
  // What waited runs before the request that waited is posted again.
  std::vector<std::function<void()>> waiting;
  // The loop needs a list of its own: work that pumps messages may serve a request, and that can
  // add to when_free_ during the walk.
  waiting.swap(when_free_);
  for (auto& work : waiting) work();
  if (!message_waiting_) return;
  // Cleared before the handler runs, so that a message which has to wait again is marked anew.
  message_waiting_ = false;
  if (deferred_) deferred_();
}

void RequestService::WhenFree(std::function<void()> work) {
  if (!serving_) {
    work();
    return;
  }
  when_free_.push_back(std::move(work));
}

void RequestService::Serve(uint32_t sequence) {
  // Says only that the request message was received. If the copy below is refused, no further
  // semaphore is released and the request is not counted.
  Release(taken_);
  KernelRequest& copy = *copy_;
  if (!request_channel::CopyRequest(*shared_, copy, sequence)) return;  // the client gave up meanwhile
  ++served_;
  TerminateTextFields(copy);

  // Tested before the family and the device, so a held caller gets this answer even when no device
  // is set.
  if ((copy.CommandCode == KernelOp::OpenDevice || copy.CommandCode == KernelOp::VerifyDevice) &&
      hold_.Holds(copy.CallerThreadId)) {
    // Answered without connecting; VerifyDevice finds no player of another model.
    if (copy.CommandCode == KernelOp::VerifyDevice) copy.IntResult = 1;
    Complete(copy, sequence, false);
    return;
  }
  if (copy.FamilyCode != family_code_ || device_ == nullptr) {
    request_channel::SetErrorReply(copy, request_channel::kReplyNoDeviceCode, request_channel::kReplyNoDeviceSource,
                                   manager_title_ + request_channel::kReplyNoDeviceSuffix);
    Complete(copy, sequence, false);
    return;
  }

  Current current{this, &copy, sequence, false, std::chrono::steady_clock::now() + lock_wait_};
  Current* const outer = g_current;
  // Points at a local of this call, so the former value must be back in place before Serve
  // returns.
  g_current = &current;
  // A connect of a big player takes a while: the clients and tools that wait meanwhile see that it works.
  std::optional<ConnectingMark> connecting;
  if (copy.CommandCode == KernelOp::OpenDevice || copy.CommandCode == KernelOp::VerifyDevice) connecting.emplace();
  Dispatch(copy);
  // The mark ends before Complete wakes the client, so the client does not find a connect still
  // announced.
  connecting.reset();
  g_current = outer;
  Complete(copy, sequence, current.extended_published);
}

void RequestService::Dispatch(KernelRequest& copy) {
  // The copy still carries what the client wrote here. A leftover value would make Complete
  // publish an extended wait that no operation asked for.
  copy.ExtendedWaitMs = 0;
  // Held until Dispatch returns, so the reply is written back without the device's lock.
  DeviceLockHolder hold(device_->Lock(), lock_wait_);
  if (!hold.Held()) {
    request_channel::SetErrorReply(copy, request_channel::kReplyBusyCode, request_channel::kReplyBusySource,
                                   request_channel::kReplyBusyDetail);
    return;
  }
  // No exception of an operation may leave the message handler, so each becomes an error reply. A
  // device exception brings its own code, source and detail; others get the general failure code.
  try {
    storages_.Restore(copy, *device_);
    walks_.Serve(copy, *device_);
  } catch (const KernelDeviceException& e) {
    request_channel::SetErrorReply(copy, e.RecordCode(), e.Source(), e.Detail());
  } catch (const std::exception& e) {
    request_channel::SetErrorReply(copy, request_channel::kReplyFailedCode, request_channel::kReplyFailedSource,
                                   e.what());
  } catch (...) {
    request_channel::SetErrorReply(copy, request_channel::kReplyFailedCode, request_channel::kReplyFailedSource,
                                   "The operation failed.");
  }
  try {
    // Reached after a failed operation too, since the handlers above fall through to here.
    storages_.Remember(copy, *device_);
  } catch (const std::exception&) {
    // The caller's storage stays the one it had.
  }
  // The record lives only for this request.
  device_->Request = &device_->OwnRequest;
}

// There are two ways to an extended wait: ExtendCurrentRequest has announced it already, or the
// operation only set ExtendedWaitMs. In the second case complete is released here first, and
// extended follows once the reply is written.
void RequestService::Complete(const KernelRequest& reply, uint32_t sequence, bool extended_published) {
  bool extended = extended_published;
  if (!extended && reply.ExtendedWaitMs != 0 &&
      request_channel::PublishExtendedWait(*shared_, sequence, reply.ExtendedWaitMs)) {
    // The operation set its wait without announcing it early: the client learns it now.
    Flush();
    Release(complete_);
    extended = true;
  }
  request_channel::WriteBackReply(*shared_, reply, sequence);
  // Flushed before the release, because the client may read the record as soon as it wakes.
  Flush();
  Release(extended ? extended_ : complete_);
}

// Also returns false for a wait of zero, or when the wait could not be published. In the latter
// case ExtendedWaitMs stays set while extended_published stays false, so Complete tries once more
// at the end.
bool RequestService::ExtendCurrentRequest(uint32_t milliseconds) {
  Current* current = g_current;
  if (current == nullptr || current->extended_published || milliseconds == 0) return false;
  RequestService& service = *current->service;
  current->copy->ExtendedWaitMs = milliseconds;
  if (!request_channel::PublishExtendedWait(*service.shared_, current->sequence, milliseconds)) return false;
  current->extended_published = true;
  service.Flush();
  service.Release(service.complete_);
  return true;
}
