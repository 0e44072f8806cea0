// A stand-in for the Manager's side of the request channel, for the client's two-process tests: it
// creates the edition's window, mapping and semaphores and serves each request with DispatchRequest on
// an in-memory device, following core/device/request_channel.h. Ends on message 1224 (WM_USER + 200).
//
//   channel_test_server <edition module name> [--fixture file.json | --recording] [--family N]
//                       [--mode serve|never-complete|never-take|extended:<ms>|throw|upload-error]
//                       [--delay ms] [--hold file]
//                       [--log file]
// The log gets one line per request taken: the command code, then (recording device) the operation's
// name and its arguments as they arrived, separated by tabs. With --hold, each request's reply (after
// the early completion of an extended wait, and after the delay) waits until the file exists: the test
// makes it once the client has done what the reply must come after; and the request after a reply that
// came too late is served only once the late signal was taken.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "compat/ipc/file_lock.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/robust_mutex.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/window_system.h"
#include "core/device/device_exception.h"
#include "core/device/recording_device.h"  // tests/core/device
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "testsupport/memory_device.h"

namespace rc = request_channel;

namespace {

constexpr uint32_t kExitMessage = 0x0400 + 200;

// A device whose every operation fails, for the error reply of a dispatch that throws.
class ThrowingDevice : public RecordingDevice {
 public:
  std::string GetVersionText() override { throw KernelDeviceException(0x80070001u, "Device", "it broke"); }
  int32_t GetTotalFree() override { throw std::runtime_error("plain failure"); }
  std::string GetOwnerName() override {
    ShowInfoOnClient("A notice from the device.");
    return "owner-with-notice";
  }
};

// A device whose uploads fail with a transfer error in the record, as a player's upload reports it.
class UploadErrorDevice : public RecordingDevice {
 public:
  int32_t UploadTrack(const char*, const _AUDIODATA&, KernelId&) override { return Fail(); }
  int32_t UploadDataFile(const char*, const KernelId&, KernelId&) override { return Fail(); }

 private:
  int32_t Fail() {
    Request->TransferErrorCode = 0x70;
    Request->TransferErrorText.Assign("The player's disk is full.");
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: channel_test_server <edition> [options]\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test that started it
  theEdition.InitFromPath(argv[1]);
  std::string fixture, mode = "serve", log_path, hold_path;
  int delay_ms = 0;
  bool recording = false;
  int32_t family = 9;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixture" && i + 1 < argc) fixture = argv[++i];
    else if (arg == "--recording") recording = true;
    else if (arg == "--family" && i + 1 < argc) family = std::atoi(argv[++i]);
    else if (arg == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (arg == "--delay" && i + 1 < argc) delay_ms = std::atoi(argv[++i]);
    else if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
    else if (arg == "--hold" && i + 1 < argc) hold_path = argv[++i];
  }
  uint32_t extended_ms = 0;
  if (mode.rfind("extended:", 0) == 0) extended_ms = static_cast<uint32_t>(std::stoul(mode.substr(9)));

  std::unique_ptr<KernelDevice> device;
  if (mode == "throw") {
    device = std::make_unique<ThrowingDevice>();
  } else if (mode == "upload-error") {
    device = std::make_unique<UploadErrorDevice>();
  } else if (recording) {
    device = std::make_unique<RecordingDevice>();
  } else {
    auto memory = std::make_unique<MemoryDevice>();
    if (!fixture.empty()) memory->LoadFile(fixture);
    device = std::move(memory);
  }

  auto owner = compat::FileLock::TryAcquire(compat::FileLock::NamedPath("TSTOWN" + theEdition.EditionCode));
  if (!owner) {
    std::fprintf(stderr, "another server runs\n");
    return 3;
  }
  auto mapping = compat::NamedSharedMemory::Create(theEdition.MappingName, sizeof(KernelRequest));
  auto taken = compat::NamedSemaphore::Create(theEdition.SemTakenName, 0, 1);
  auto complete = compat::NamedSemaphore::Create(theEdition.SemCompleteName, 0, 1);
  auto extended = compat::NamedSemaphore::Create(theEdition.SemExtendedName, 0, 1);
  auto clients_lock = compat::NamedRobustMutex::Create(rc::LockName(theEdition));
  auto serving = compat::NamedRobustMutex::Create(rc::ServingLockName(theEdition));
  serving.Lock(compat::NamedRobustMutex::kInfinite);
  auto* shared = static_cast<KernelRequest*>(mapping.Data());
  uint32_t last_served = 0;

  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.RegisterClass(theEdition.WindowClassName, {});
  const auto proc = [&](compat::Hwnd, uint32_t message, uint32_t, int32_t) -> int32_t {
    if (message == kExitMessage) {
      windows.PostQuitMessage(0);
      return 0;
    }
    if (message != rc::kRequestMessage || mode == "never-take") return 0;
    const std::optional<uint32_t> sequence = rc::TakeSequence(*shared, last_served);
    if (!sequence) return 0;
    taken.Post();
    auto copy = std::make_unique<KernelRequest>();
    if (!rc::CopyRequest(*shared, *copy, *sequence)) return 0;
    std::string line = std::to_string(copy->CommandCode);
    auto* recorder = dynamic_cast<RecordingDevice*>(device.get());
    const std::size_t calls_before = recorder != nullptr ? recorder->calls.size() : 0;
    const auto write_log = [&] {
      if (log_path.empty()) return;
      if (recorder != nullptr && recorder->calls.size() > calls_before) {
        line += "\t" + recorder->calls.back().name;
        for (const std::string& a : recorder->calls.back().args) line += "\t" + a;
      }
      std::ofstream(log_path, std::ios::app) << line << "\n";
    };
    if (mode == "never-complete") {
      write_log();
      return 0;
    }
    const bool early = extended_ms != 0 && rc::PublishExtendedWait(*shared, *sequence, extended_ms);
    if (early) complete.Post();
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // No limit of its own: the test ends a server it no longer needs.
    while (!hold_path.empty() && !std::filesystem::exists(hold_path)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (copy->FamilyCode != family) {
      rc::SetErrorReply(*copy, rc::kReplyNoDeviceCode, rc::kReplyNoDeviceSource,
                        theEdition.ManagerTitle + rc::kReplyNoDeviceSuffix);
    } else {
      try {
        device->DispatchRequest(copy.get());
      } catch (const KernelDeviceException& e) {
        rc::SetErrorReply(*copy, rc::kReplyFailedCode, rc::kReplyFailedSource, e.Detail());
      } catch (const std::exception& e) {
        rc::SetErrorReply(*copy, rc::kReplyFailedCode, rc::kReplyFailedSource, e.what());
      }
      device->Request = &device->OwnRequest;
    }
    write_log();
    const bool written = rc::WriteBackReply(*shared, *copy, *sequence);
    mapping.Flush();
    compat::NamedSemaphore& signal = early ? extended : complete;
    signal.Post();
    // A held reply whose client went on to its next request: that request is served only once its wait
    // has taken this late signal.
    while (!written && !hold_path.empty() && signal.Value() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  };
  const compat::Hwnd window = windows.CreateWindow(theEdition.WindowClassName, compat::kNoWindow, proc);
  if (window == compat::kNoWindow) return 4;
  std::printf("ready %u\n", window);
  std::fflush(stdout);
  const int code = windows.RunMessageLoop();
  windows.DestroyWindow(window);
  mapping.Unlink();
  taken.Unlink();
  complete.Unlink();
  extended.Unlink();
  return code;
}
