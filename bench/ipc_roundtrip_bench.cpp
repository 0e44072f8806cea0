// Round trips between two processes: a posted window message answered through a named semaphore
// (the request channel's hand-shake), against a bare semaphore ping-pong.
// bench-libs: compat
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/win/window_system.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRequest = compat::kWmUser + 100;

// Gives the benchmark process its own object names.
void UsePrivatePrefix() {
  static bool done = false;
  if (done) return;
  const std::string prefix = "bench" + std::to_string(::getpid());
  ::setenv(compat::kNamePrefixVariable, prefix.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(compat::RuntimeDir(), ignored);
  });
  done = true;
}

void EndChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The parent posts the request message; the child's window answers by posting the reply semaphore.
void BM_PostAndSemaphoreReply(benchmark::State& state) {
  UsePrivatePrefix();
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
  UsePrivatePrefix();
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

BENCHMARK(BM_PostAndSemaphoreReply)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SemaphorePingPong)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
