// The request channel between two processes: one request through the extension's full client to a
// running Manager (pemdok-fixture, the Manager program with the in-memory device, started once under
// a private name prefix, settings root and cache), against the hand-shakes it is built from: a posted
// window message answered through a named semaphore, and a bare semaphore ping-pong. Wall-clock times.
// Each pair runs on the same two processors, the asking side on one and the answering side on the other:
// where the scheduler puts a sleeping side changes a round trip by half, whichever pair it is.
//
// bench-libs: explorer_client core compat
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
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

#include "bench/bench_manager.h"
#include "compat/ipc/named_semaphore.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/ipc/shared_memory.h"
#include "compat/win/window_system.h"
#include "core/util/edition.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRequest = compat::kWmUser + 100;

void EndChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bench_manager::ManagerUnderTest* manager = nullptr;

// The processors of the two sides: the last two this program may use (one processor: both on it).
int asking_cpu = -1;
int answering_cpu = -1;

void ChooseProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    asking_cpu = answering_cpu;
    answering_cpu = cpu;
  }
  if (asking_cpu < 0) asking_cpu = answering_cpu;
}

// Keeps the calling thread (and what it starts from now on) on one processor.
void KeepTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ::sched_setaffinity(0, sizeof one, &one);
}

// One request (GetTotalFree) through KernelDeviceClient, answered by the Manager's device.
void BM_ClientToManager(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing(false)) return state.SkipWithError("the Manager did not start");
  KeepTo(asking_cpu);
  KernelDeviceClient client;
  if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) return state.SkipWithError("no connection");
  for (auto _ : state) benchmark::DoNotOptimize(client.GetTotalFree());
}

// The parent posts the request message; the child's window answers by posting the reply semaphore.
void BM_PostAndSemaphoreReply(benchmark::State& state) {
  auto reply = compat::NamedSemaphore::Create("bench.reply", 0);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return state.SkipWithError("pipe");
  KeepTo(asking_cpu);
  pid_t pid = ::fork();
  if (pid == 0) {
    KeepTo(answering_cpu);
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
  KeepTo(asking_cpu);
  pid_t pid = ::fork();
  if (pid == 0) {
    KeepTo(answering_cpu);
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
  // The Manager started below, with every thread it starts, answers on its processor.
  ChooseProcessors();
  KeepTo(answering_cpu);
  return bench_manager::RunWithManager(argc, argv, R"({"model": "Dovev"})", &manager);
}
