// KernelDeviceClient: the extension's KernelDevice. Every coded operation is one request to the
// Manager over the request channel (the shared KernelRequest mapping, three semaphores, the request
// message and the clients' lock; core/device/request_channel.h).
//
// One request: take the client's lock (this process) and the clients' lock file (all processes of
// the edition), check the connection, claim a sequence number, clear the reply fields, write the
// arguments, drain the semaphores, publish, post, wait for "taken" (7 s) and for "complete" (60 s, or
// without limit when "Gen_DisableManagerTimeout" is set) and, when the Manager asks for it, for
// "extended"; then check the reply and read it. Failures are KernelDeviceClientException. The mapping,
// the semaphores and the clients' lock file stay open from Connect or Reconnect on (a restarted Manager
// is found again by Reconnect); the mapping is shared memory, so nothing is flushed.
//
// Threads: any thread may call; requests of one process follow one another on Section. The
// capability operations answer from a cache without a lock once it is filled.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/window_system.h"
#include "core/device/kernel_device.h"
#include "core/requests/client_proxy.h"
#include "explorer/client/kernel_device_client_exception.h"

// The channel half of the client: connection, transaction, reply check, capability cache and the
// proxies expanded from the operation table. KernelDeviceClient adds the argument checks.
class KernelChannelClient : public KernelDevice {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
  // The capability codes in the order they are fetched (ascending, as the operation table lists them).
  static constexpr auto kCapabilityCodes = ::kCapabilityCodes;

  // Reads "Gen_DisableManagerTimeout" (non-zero: CompleteTimeout becomes kInfinite).
  KernelChannelClient();
  ~KernelChannelClient() override;

  // Stores the ids and family code, drops a mapping held, finds the Manager window (`window`, else by
  // the edition's class) and maps the request mapping. Returns 1 on success, 0 on failure; a failure
  // of the platform layer (an unusable runtime folder, for one) is a failure too, never an exception,
  // and its reason is kept in PlatformFailure().
  int32_t Connect(int32_t family, const KernelId& driverId, const KernelId& deviceId, compat::Hwnd window);
  // Finds the window and maps the mapping again, keeping the old view when that fails. 1 or 0, as
  // Connect.
  int32_t Reconnect();
  // Why the last Connect or Reconnect failed in the platform layer; empty when it did not (the Manager
  // may still not run).
  std::string PlatformFailure();
  // Fills the capability cache once; a failure leaves it pending and raises nothing.
  void LoadCapabilities();
  int32_t GetFamilyCode() const { return FamilyCode; }
  // The transfer error of the last upload request (captured with its reply).
  int32_t GetTransferErrorCode() override;
  std::string GetTransferErrorText() override;
  // The Manager's window is gone.
  bool PeerGone() override;
  // The Manager's process is stopped: what its user is told, as every tool's wait on the Manager tells it.
  std::string PeerSilence() override;

  // Members of the design.
  compat::Hwnd ManagerWindow = compat::kNoWindow;
  int32_t Connected = 0;
  KernelRequest* View = nullptr;  // the mapped record, or null
  std::atomic<int32_t> CapabilitiesPending{1};
  uint32_t CompleteTimeout = 60000;  // milliseconds, kInfinite: no limit
  // How long the Manager may take to take a request (7000 ms; tests shorten it), counted again while it
  // connects a player.
  uint32_t TakenTimeout = 7000;

  // ---- Used by the proxies --------------------------------------------------------------------
  // One request in progress: holds both locks from construction (connection checked, number claimed,
  // reply fields cleared) to destruction.
  class Call {
   public:
    Call(KernelChannelClient& client, int32_t code, uint32_t flags);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    KernelRequest& Record() { return *client_.View; }
    // Writes the standard fields, transacts and, unless the flags say otherwise, checks the reply.
    void Send();

   private:
    KernelChannelClient& client_;
    int32_t code_;
    uint32_t flags_;
    // Releases the clients' lock at the end of the call.
    struct HeldLock {
      compat::NamedRobustMutex* mutex = nullptr;
      ~HeldLock() {
        if (mutex != nullptr) mutex->Unlock();
      }
    };

    std::unique_lock<std::mutex> section_;
    HeldLock channel_lock_;
    uint32_t sequence_ = 0;
  };
  Call BeginProxyCall(int32_t code, uint32_t flags) { return Call(*this, code, flags); }
  int32_t ProxyCapability(int32_t code);

#define KERNEL_OP(pos, code, name, shape, body, flags) KOP_ATTR_##flags KOP_PROXY_##shape(name, code, flags)
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT

  // The raw playlist enumeration is not served over the channel.
  int32_t FirstDevicePlaylist(KernelId&) override { return 0; }
  int32_t NextDevicePlaylist(KernelId&) override { return 0; }
  int32_t FirstDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }
  int32_t NextDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }

 protected:
  // Raises the reply's error, or shows its information text.
  void CheckReply();
  // Sends the request the record holds and waits for its reply (see the file comment).
  void Transact(uint32_t sequence);

 private:
  [[noreturn]] void ThrowNotRunning() const;
  [[noreturn]] void ThrowTimeout(int32_t code, uint32_t seconds) const;
  void CheckConnection();
  // Opens the Manager's mapping and semaphores and points View and Request at the mapping; false when
  // the mapping is missing or small (a missing semaphore is opened again by the next request). The
  // caller holds section_.
  bool OpenMapping();
  // Opens the semaphores that are not open; false when one is still missing. The caller holds section_.
  bool OpenSemaphores();
  // The clients' lock of the Manager's run, opened when it is not open. Throws SystemError. The caller
  // holds section_.
  compat::NamedRobustMutex& ClientsLock();
  // Finds the Manager's window (`window` while it lives, else by class) and maps the mapping; records
  // a platform failure. The caller holds section_.
  bool FindManager(compat::Hwnd window);

  std::mutex section_;
  // Held in an optional: replaced by reset and emplace, never by move assignment.
  std::optional<compat::NamedSharedMemory> mapping_;
  compat::NamedSemaphore taken_;
  compat::NamedSemaphore complete_;
  compat::NamedSemaphore extended_;
  compat::NamedRobustMutex clients_lock_;
  // The Manager's serving lock: held while the Manager of the mapping serves.
  compat::NamedRobustMutex serving_;
  std::array<std::atomic<int32_t>, kCapabilityCodes.size()> capabilities_{};
  int32_t transfer_error_code_ = 0;
  std::string transfer_error_text_;
  std::string platform_failure_;
};

// The client with the checks of its arguments: host paths and SQL statements that do not fit their
// record field are refused (code 0x800700CE, source "Request") instead of being cut.
class KernelDeviceClient : public KernelChannelClient {
 public:
  [[nodiscard]] int32_t ImportTrackFile(const char* path, const _AUDIODATA& record, KernelId& out) override;
  int32_t ReadFileTrackInfo(const char* path, _AUDIODATA& record) override;
  int32_t RunQuery(const char* query, KernelId& out) override;
  [[nodiscard]] int32_t UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) override;
  [[nodiscard]] int32_t UploadDataFile(const char* path, const KernelId& folder, KernelId& out) override;
  int32_t StartDownload(const KernelId& track, const char* path, int32_t flag) override;
  int32_t DownloadTrack(const KernelId& track, const char* path) override;
};
