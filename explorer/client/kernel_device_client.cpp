#include "explorer/client/kernel_device_client.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "compat/base/errors.h"
#include "compat/ui/ui_services.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"
#include "core/util/edition.h"
#include "core/util/manager_answer.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"

namespace rc = request_channel;
using std::chrono::milliseconds;

namespace {

constexpr const char* kTimeoutSource = "Device Timeout";


[[noreturn]] void ThrowChannel(const char* detail) {
  throw KernelDeviceClientException(rc::kClientChannelCode, rc::kClientChannelSource, detail);
}

// Takes every count a semaphore holds.
void Drain(compat::NamedSemaphore& semaphore) {
  while (semaphore.TryWait() == compat::WaitResult::kSignalled) {
  }
}

void RequireFits(const char* text, const char* detail) {
  if (text != nullptr && std::strlen(text) > rc::kClientMaxPathBytes) {
    throw KernelDeviceClientException(rc::kClientTooLongCode, rc::kClientTooLongSource, detail);
  }
}

}  // namespace

KernelChannelClient::KernelChannelClient() {
  uint32_t disable = 0;
  ReadRegistryDword("Gen_DisableManagerTimeout", disable);
  if (disable != 0) CompleteTimeout = kInfinite;
}

KernelChannelClient::~KernelChannelClient() { Request = &OwnRequest; }

int32_t KernelChannelClient::Connect(int32_t family, const KernelId& driverId, const KernelId& deviceId,
                                     compat::Hwnd window) {
  std::lock_guard<std::mutex> hold(section_);
  DeviceId = deviceId;
  DriverId = driverId;
  FamilyCode = family;
  mapping_.reset();
  View = nullptr;
  Request = &OwnRequest;
  ManagerWindow = compat::kNoWindow;
  if (!FindManager(window)) return 0;
  Connected = 1;
  return 1;
}

bool KernelChannelClient::FindManager(compat::Hwnd window) {
  platform_failure_.clear();
  try {
    compat::WindowSystem& windows = compat::TheWindowSystem();
    if (window == compat::kNoWindow || !windows.IsWindow(window)) {
      window = windows.FindWindow(theEdition.WindowClassName);
    }
    if (window == compat::kNoWindow) return false;
  } catch (const std::exception& e) {
    platform_failure_ = e.what();
    return false;
  }
  ManagerWindow = window;
  return OpenMapping();
}

std::string KernelChannelClient::PlatformFailure() {
  std::lock_guard<std::mutex> hold(section_);
  return platform_failure_;
}

bool KernelChannelClient::OpenMapping() {
  try {
    compat::NamedSharedMemory mapping = compat::NamedSharedMemory::Open(theEdition.MappingName);
    if (mapping.Size() < sizeof(KernelRequest)) return false;
    mapping_.reset();
    mapping_.emplace(std::move(mapping));
  } catch (const std::exception&) {
    return false;
  }
  try {
    serving_ = compat::NamedRobustMutex::Open(rc::ServingLockName(theEdition));
  } catch (const std::exception&) {
    return false;
  }
  View = static_cast<KernelRequest*>(mapping_->Data());
  Request = View;
  // The semaphores and the lock file of this Manager's run, not of one that ran before it.
  taken_.Close();
  complete_.Close();
  extended_.Close();
  OpenSemaphores();
  clients_lock_ = compat::NamedRobustMutex();
  return true;
}

compat::NamedRobustMutex& KernelChannelClient::ClientsLock() {
  if (!clients_lock_.IsOpen()) clients_lock_ = compat::NamedRobustMutex::Open(rc::LockName(theEdition));
  return clients_lock_;
}

bool KernelChannelClient::OpenSemaphores() {
  const auto open = [](compat::NamedSemaphore& semaphore, const std::string& name) {
    if (semaphore.IsOpen()) return true;
    try {
      semaphore = compat::NamedSemaphore::Open(name);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  const bool taken = open(taken_, theEdition.SemTakenName);
  const bool complete = open(complete_, theEdition.SemCompleteName);
  const bool extended = open(extended_, theEdition.SemExtendedName);
  return taken && complete && extended;
}

int32_t KernelChannelClient::Reconnect() {
  std::lock_guard<std::mutex> hold(section_);
  return FindManager(compat::kNoWindow) ? 1 : 0;
}

void KernelChannelClient::ThrowNotRunning() const {
  throw KernelDeviceClientException(0, "Device Connection", theEdition.ManagerTitle + " is not running.");
}

// The serving lock answers without a system call; a Manager that is ending has its window looked at
// by the post, and a wait looks again between short slices.
void KernelChannelClient::CheckConnection() {
  if (Connected == 0 || View == nullptr || !serving_.Held()) ThrowNotRunning();
}

// ---- One request ---------------------------------------------------------------------------------

KernelChannelClient::Call::Call(KernelChannelClient& client, int32_t code, uint32_t flags)
    : client_(client), code_(code), flags_(flags), section_(client.section_) {
  client_.CheckConnection();

  // The clients' lock: at most this client's own time-outs, then a time-out like the request's.
  // A client that died holding it left the record half written; the sequence claim below starts over.
  const milliseconds wait = client_.CompleteTimeout == kInfinite
                                ? compat::NamedRobustMutex::kInfinite
                                : milliseconds(uint64_t{client_.CompleteTimeout} + client_.TakenTimeout);
  bool locked = false;
  try {
    compat::NamedRobustMutex& lock = client_.ClientsLock();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      locked = lock.Lock(wait) != compat::NamedRobustMutex::LockResult::kTimedOut;
      if (locked) break;
      // The holder may wait for a Manager that connects a player, however long the player takes: so
      // does this request.
      if (std::chrono::steady_clock::now() - start >= kManagerQuestionLimit ||
          !ManagerConnecting(compat::TheWindowSystem().WindowProcess(client_.ManagerWindow))) {
        break;
      }
    }
    if (locked) channel_lock_.mutex = &lock;
  } catch (const compat::SystemError& e) {
    // The Manager that made the lock has ended and taken its names along.
    if (e.Errno() == ENOENT) client_.ThrowNotRunning();
    ThrowChannel(rc::kClientChannelFailed);
  } catch (const std::exception&) {
    ThrowChannel(rc::kClientChannelFailed);
  }
  // The lock's holder is another client, stuck or stopped: the device was never asked.
  if (!locked) {
    throw KernelDeviceClientException(rc::kReplyBusyCode, rc::kClientChannelSource, rc::kClientLockHeld);
  }

  KernelRequest& r = Record();
  sequence_ = rc::ClaimSequence(r, milliseconds(client_.TakenTimeout));
  if (sequence_ == 0) ThrowChannel(rc::kClientChannelFailed);
  r.ErrorCode = 0;
  r.InfoFlag = 0;
  r.IntResult = 0;
  r.TextResult.Assign({});
}

KernelChannelClient::Call::~Call() = default;

void KernelChannelClient::Call::Send() {
  KernelRequest& r = Record();
  r.DriverId = client_.DriverId;
  r.DeviceId = client_.DeviceId;
  r.FamilyCode = client_.FamilyCode;
  r.CommandCode = code_;
  thread_local const auto threadId = static_cast<int32_t>(::syscall(SYS_gettid));
  r.CallerThreadId = threadId;
  r.ExtendedWaitMs = 0;
  client_.Transact(sequence_);
  if (code_ == KernelOp::UploadTrack || code_ == KernelOp::UploadDataFile) {
    client_.transfer_error_code_ = r.TransferErrorCode;
    client_.transfer_error_text_ = request_fields::Text(r.TransferErrorText);
  }
  if ((flags_ & kOpNoReplyCheck) == 0) client_.CheckReply();
}

void KernelChannelClient::ThrowTimeout(int32_t code, uint32_t seconds) const {
  throw KernelDeviceClientException(code, kTimeoutSource,
                                    "Your device did not complete an operation within " + std::to_string(seconds) +
                                        " seconds.\nThis is not a crash.  Contact Tollwick for help with this issue.");
}

namespace {

// How often a waiting client looks whether the Manager still runs.
constexpr milliseconds kManagerCheckInterval{250};

}  // namespace

void KernelChannelClient::Transact(uint32_t sequence) {
  KernelRequest& r = *View;
  if (!OpenSemaphores()) ThrowNotRunning();
  compat::NamedSemaphore& taken = taken_;
  compat::NamedSemaphore& complete = complete_;
  compat::NamedSemaphore& extended = extended_;
  // Counts left by a request whose client gave up would complete this one.
  Drain(taken);
  Drain(complete);
  Drain(extended);
  rc::PublishSequence(r, sequence);
  if (!compat::TheWindowSystem().PostMessage(ManagerWindow, rc::kRequestMessage, 0, 0)) ThrowNotRunning();

  // The Manager releases taken, then complete. The client waits on complete from the start, so that a
  // quick reply wakes it once; taken is looked at only when a short wait ends without the reply: not
  // taken within TakenTimeout means no Manager serves (unless it connects a player meanwhile), and the
  // completion's time-out runs from when taken was seen. The Manager's window is looked at between short
  // waits: a Manager that ended answers nothing.
  bool takenSeen = false;
  const auto posted = std::chrono::steady_clock::now();
  auto takenBy = posted + milliseconds(TakenTimeout);
  // The Manager's process, looked up once a wait runs long: a stopped one is told at once, as every tool's
  // wait on the Manager tells it (the request channel has its own time limits).
  ManagerAnswerWatch watch(ManagerAnswerWatch::kNoLimit);
  int32_t managerPid = -1;
  const auto stopped = [&] {
    if (managerPid < 0) managerPid = compat::TheWindowSystem().WindowProcess(ManagerWindow);
    return watch.GiveUp(managerPid);
  };
  // Waits on `semaphore` until the record shows `until` or more, ignoring late signals.
  const auto await = [&](compat::NamedSemaphore& semaphore, uint32_t timeoutMs, bool extendedWait) {
    const bool unlimited = timeoutMs == kInfinite;
    auto deadline = std::chrono::steady_clock::now() + milliseconds(unlimited ? 0 : timeoutMs);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      milliseconds left = kManagerCheckInterval;
      if (!takenSeen) {
        left = std::chrono::duration_cast<milliseconds>(takenBy - now);
      } else if (!unlimited) {
        left = std::chrono::duration_cast<milliseconds>(deadline - now);
      }
      if (left.count() < 0) left = milliseconds(0);
      const bool lastSlice = left <= kManagerCheckInterval;
      switch (semaphore.Wait(std::min(left, kManagerCheckInterval))) {
        case compat::WaitResult::kSignalled: break;
        case compat::WaitResult::kTimedOut:
          if (!compat::TheWindowSystem().IsWindow(ManagerWindow)) ThrowNotRunning();
          if (stopped()) throw ManagerSilentException(*watch.Silence());
          if (!takenSeen) {
            if (taken.TryWait() == compat::WaitResult::kSignalled) {
              takenSeen = true;
              deadline = std::chrono::steady_clock::now() + milliseconds(unlimited ? 0 : timeoutMs);
            } else if (lastSlice) {
              // Its window lives: the Manager runs but takes no request. One that connects a player
              // takes it once the connect has ended, however long the player takes.
              const bool connecting = ManagerConnecting(managerPid);
              if (connecting && std::chrono::steady_clock::now() - posted < kManagerQuestionLimit) {
                takenBy = std::chrono::steady_clock::now() + milliseconds(TakenTimeout);
                continue;
              }
              throw ManagerSilentException(ManagerSilence{managerPid, false, connecting});
            }
            continue;
          }
          if (lastSlice && !unlimited) ThrowTimeout(r.CommandCode, extendedWait ? timeoutMs / 1000 : 60);
          continue;
        case compat::WaitResult::kFailed: ThrowChannel(rc::kClientChannelFailed);
      }
      const rc::ReplyState state = rc::ReadReplyState(r, sequence);
      if (state == rc::ReplyState::kOther) ThrowChannel(rc::kClientOtherReply);
      if (state == rc::ReplyState::kServed || state == rc::ReplyState::kExtended) takenSeen = true;
      if (state == rc::ReplyState::kServed) return state;
      if (state == rc::ReplyState::kExtended && !extendedWait) return state;
      // A signal of an earlier request: wait on for this one.
    }
  };
  if (await(complete, CompleteTimeout, false) == rc::ReplyState::kExtended) {
    const uint32_t ms = r.ExtendedWaitMs;
    await(extended, ms == kInfinite ? kInfinite - 1 : ms, true);
  }
}

void KernelChannelClient::CheckReply() {
  const KernelRequest& r = *View;
  if (r.ErrorCode != 0) {
    throw KernelDeviceClientException(r.ErrorCode, request_fields::Text(r.ErrorSource),
                                      request_fields::Text(r.ErrorDetail));
  }
  if (r.InfoFlag != 0) ShowMessage(request_fields::Text(r.InfoText), compat::kMbIconInformation);
}

// ---- Capabilities ----------------------------------------------------------------------------------

void KernelChannelClient::LoadCapabilities() {
  if (CapabilitiesPending.load() == 0) return;
  try {
    for (std::size_t i = 0; i < kCapabilityCodes.size(); ++i) {
      Call call(*this, kCapabilityCodes[i], kOpNoReplyCheck);
      call.Send();
      capabilities_[i].store(call.Record().IntResult);
    }
    CapabilitiesPending.store(0);
  } catch (const std::exception&) {
    // Stays pending: the next capability question starts again with the first code.
  }
}

int32_t KernelChannelClient::ProxyCapability(int32_t code) {
  LoadCapabilities();
  for (std::size_t i = 0; i < kCapabilityCodes.size(); ++i) {
    if (kCapabilityCodes[i] == code) return capabilities_[i].load();
  }
  return 0;
}

int32_t KernelChannelClient::GetTransferErrorCode() {
  std::lock_guard<std::mutex> hold(section_);
  return transfer_error_code_;
}

std::string KernelChannelClient::GetTransferErrorText() {
  std::lock_guard<std::mutex> hold(section_);
  return transfer_error_text_;
}

bool KernelChannelClient::PeerGone() { return !compat::TheWindowSystem().IsWindow(ManagerWindow); }

std::string KernelChannelClient::PeerSilence() {
  ManagerAnswerWatch watch(ManagerAnswerWatch::kNoLimit);
  const std::optional<ManagerSilence> silence = watch.Check(ManagerWindow);
  return silence ? silence->Text() : std::string();
}

// ---- Argument checks -------------------------------------------------------------------------------

int32_t KernelDeviceClient::ImportTrackFile(const char* path, const _AUDIODATA& record, KernelId& out) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::ImportTrackFile(path, record, out);
}
int32_t KernelDeviceClient::ReadFileTrackInfo(const char* path, _AUDIODATA& record) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::ReadFileTrackInfo(path, record);
}
int32_t KernelDeviceClient::RunQuery(const char* query, KernelId& out) {
  RequireFits(query, rc::kClientQueryTooLong);
  return KernelChannelClient::RunQuery(query, out);
}
int32_t KernelDeviceClient::UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::UploadTrack(path, record, out);
}
int32_t KernelDeviceClient::UploadDataFile(const char* path, const KernelId& folder, KernelId& out) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::UploadDataFile(path, folder, out);
}
int32_t KernelDeviceClient::StartDownload(const KernelId& track, const char* path, int32_t flag) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::StartDownload(track, path, flag);
}
int32_t KernelDeviceClient::DownloadTrack(const KernelId& track, const char* path) {
  RequireFits(path, rc::kClientPathTooLong);
  return KernelChannelClient::DownloadTrack(track, path);
}
