// The Manager's peak memory with a big player: the Manager's test build (pemdok-fixture) serving an in-memory
// player of N tracks, once a client has enumerated every track with its record and asked for the artists (the
// library index built). The counter "peak_bytes" is the process's high-water mark of resident memory (VmHWM);
// the time is that of the whole run and is not the figure. One Manager per iteration.
//
// bench-libs: explorer_client core compat
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_manager.h"
#include "explorer/client/kernel_device_client.h"

namespace {

// VmHWM of process `pid` in bytes; 0 when it cannot be read.
double PeakResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return 1024.0 * std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

void BM_ManagerPeak(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  const std::string fixture = bench_manager::PlayerJson(tracks);
  const auto root = std::filesystem::temp_directory_path() / ("ferrow-mem" + std::to_string(::getpid()));
  double peak = 0;
  for (auto _ : state) {
    bench_manager::ManagerUnderTest manager(root, fixture);
    if (!manager.WaitServing()) return state.SkipWithError("the Manager did not start");
    KernelDeviceClient client;
    if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) return state.SkipWithError("no connection");
    int count = 0;
    KernelId id;
    _AUDIODATA record;
    for (int32_t more = client.FirstTrackWithInfo(id, &record); more != 0; more = client.NextTrackWithInfo(id, &record))
      ++count;
    if (count != tracks) return state.SkipWithError(("the client enumerated " + std::to_string(count)).c_str());
    FixedText artist;
    if (client.FirstArtist(artist) == 0) return state.SkipWithError("no artists");
    peak = PeakResidentBytes(manager.Pid());
    if (peak == 0) return state.SkipWithError("no VmHWM");
  }
  state.counters["peak_bytes"] = peak;
}

BENCHMARK(BM_ManagerPeak)->Arg(20000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string prefix = "benchmem" + std::to_string(::getpid());
  ::setenv(compat::kNamePrefixVariable, prefix.c_str(), 1);
  theEdition.InitFromModulePath("pemdok");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(compat::RuntimeDir(), ignored);
  return 0;
}
