// The request channel between two processes: one request through the extension's full client to a
// running Manager (pemdok-fixture, the Manager program with the in-memory device, started once under
// a private name prefix, settings root and cache), against the hand-shakes it is built from: a posted
// window message answered through a named semaphore, and a bare semaphore ping-pong. Wall-clock times.
//
// bench-libs: explorer_client core compat
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/shared_memory.h"
#include "compat/settings/settings_store.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRequest = compat::kWmUser + 100;

void EndChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The Manager program with its settings (installed with device support, web server off) and its fixture
// device, in a folder of its own; ended by SIGTERM.
class ManagerUnderTest {
 public:
  explicit ManagerUnderTest(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "data");
    ::setenv("FERROW_SETTINGS_ROOT", (root_ / "settings").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    std::ofstream(root_ / "fixture.json") << R"({"model": "Dovev"})";
    ::setenv("FERROW_MANAGER_FIXTURE", (root_ / "fixture.json").c_str(), 1);
    compat::FileSettingsStore store(root_ / "settings");
    store.CreateKey(theEdition.RegistryRoot);
    store.CreateKey(theEdition.SharedRegistryRoot);
    store.Write(theEdition.RegistryRoot, "Zev_InstallResult", compat::SettingValue::MakeNumber(0x20000000 | 0x20000));
    store.Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText((root_ / "data").string()));
    store.Write(theEdition.RegistryRoot, "Skr_Disable", compat::SettingValue::MakeNumber(1));

    const auto program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "manager" / "pemdok-fixture";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ManagerUnderTest() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Waits until the Manager's window is there; false when the program did not start or ended.
  bool WaitServing() {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (compat::TheWindowSystem().FindWindow(theEdition.WindowClassName) != compat::kNoWindow) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
};

ManagerUnderTest* manager = nullptr;

// One request (GetTotalFree) through KernelDeviceClient, answered by the Manager's device.
void BM_ClientToManager(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  KernelDeviceClient client;
  if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) return state.SkipWithError("no connection");
  for (auto _ : state) benchmark::DoNotOptimize(client.GetTotalFree());
}

// The parent posts the request message; the child's window answers by posting the reply semaphore.
void BM_PostAndSemaphoreReply(benchmark::State& state) {
  auto reply = compat::NamedSemaphore::Create("bench.reply", 0);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return state.SkipWithError("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    auto system = compat::CreateRealWindowSystem();
    auto answer = compat::NamedSemaphore::Open("bench.reply");
    system->RegisterClass("BenchServer", [&](compat::Hwnd, std::uint32_t m, std::uint32_t, std::int32_t) {
      if (m == kRequest) answer.Post();
      return 0;
    });
    compat::Hwnd window = system->CreateWindow("BenchServer", compat::kNoWindow);
    if (::write(pipe_fds[1], &window, sizeof window) != sizeof window) ::_exit(1);
    system->RunMessageLoop();
    ::_exit(0);
  }
  compat::Hwnd window = 0;
  if (::read(pipe_fds[0], &window, sizeof window) != sizeof window || window == 0) {
    EndChild(pid);
    return state.SkipWithError("server did not start");
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  auto system = compat::CreateRealWindowSystem();
  for (auto _ : state) {
    if (!system->PostMessage(window, kRequest, 0, 0) || reply.Wait(5s) != compat::WaitResult::kSignalled) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  system.reset();
  EndChild(pid);
}

// The parent posts "ping"; the child waits for it and posts "pong".
void BM_SemaphorePingPong(benchmark::State& state) {
  auto ping = compat::NamedSemaphore::Create("bench.ping", 0);
  auto pong = compat::NamedSemaphore::Create("bench.pong", 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto child_ping = compat::NamedSemaphore::Open("bench.ping");
    auto child_pong = compat::NamedSemaphore::Open("bench.pong");
    for (;;) {
      if (child_ping.WaitForever() != compat::WaitResult::kSignalled) ::_exit(1);
      child_pong.Post();
    }
  }
  for (auto _ : state) {
    ping.Post();
    if (pong.Wait(5s) != compat::WaitResult::kSignalled) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  EndChild(pid);
}

BENCHMARK(BM_ClientToManager)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostAndSemaphoreReply)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SemaphorePingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Private object names, settings and cache for this run.
  const std::string prefix = "bench" + std::to_string(::getpid());
  ::setenv(compat::kNamePrefixVariable, prefix.c_str(), 1);
  theEdition.InitFromModulePath("pemdok");
  const auto root = std::filesystem::temp_directory_path() / ("ferrow-" + prefix);
  {
    ManagerUnderTest running(root);
    manager = &running;
    benchmark::RunSpecifiedBenchmarks();
    manager = nullptr;
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(compat::RuntimeDir(), ignored);
  return 0;
}
