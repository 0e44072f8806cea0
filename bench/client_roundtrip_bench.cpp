// The full client path of one request: proxy, clients' lock, sequence claim, semaphores, posted
// message, the serving process's copy, DispatchRequest on an in-memory device, write-back and reply
// check. The serving side is the channel test server (built with the tests: <build>/testbin), started
// as a separate process under a private name prefix.
//
// bench-libs: explorer_client core compat
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "compat/process/process.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client.h"

namespace {

void BM_ClientRoundTrip(benchmark::State& state) {
  const std::string prefix = "bench" + std::to_string(::getpid());
  ::setenv("FERROW_NAME_PREFIX", prefix.c_str(), 1);
  theEdition.InitFromPath("pemmetcb");
  const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "testbin";
  const compat::SpawnResult server = compat::SpawnProgram((bin / "channel_test_server").string(), {"pemmetcb"});
  if (!server.Ok()) {
    state.SkipWithError("channel_test_server not built (build the tests)");
    return;
  }
  auto windows = compat::CreateRealWindowSystem();
  compat::ScopedWindowSystem scoped(*windows);
  compat::Hwnd window = compat::kNoWindow;
  for (int i = 0; i < 2000 && window == compat::kNoWindow; ++i) {
    window = windows->FindWindow(theEdition.WindowClassName);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    KernelDeviceClient client;
    if (client.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow) != 1) {
      state.SkipWithError("no connection");
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(client.GetTotalFree());
    }
  }
  windows->PostMessage(window, 0x0400 + 200, 0, 0);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  ::unsetenv("FERROW_NAME_PREFIX");
}
BENCHMARK(BM_ClientRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
