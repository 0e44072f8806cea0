// bench-libs: orulib_msc
// Kmfs file data through FsVolume and the runtime, on a player's disk in an image file: writing a 64 MiB
// file in blocks of 64 KiB (then the image synced) and reading it back with the image's pages in the page
// cache (warm) and dropped from it (cold), against dd writing (conv=fsync) and reading 64 MiB with bs=64k on
// the same host file system in the same run. dd writes zeros from /dev/zero (what it copies costs it no
// reading). Pages are dropped with posix_fadvise(POSIX_FADV_DONTNEED) on the synced file, which needs no
// privileges. Times are wall-clock times of the transfer alone (manual time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orulib/msc/fs_volume.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "tools/mscvol/image_device.h"

namespace {

using namespace oru;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kBlock = 64u << 10;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void SyncAndDrop(const std::string& path, bool drop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  ::fsync(fd);
  if (drop) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct Setup {
  fs::path folder;
  std::string image, ddFile;
  std::unique_ptr<ImageDevice> device;
  std::unique_ptr<FsVolume> volume;
  std::vector<char> data;

  Setup() : data(kBlock * 16) {
    std::string pattern = (fs::temp_directory_path() / "kmfs-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    image = (folder / "disk.img").string();
    ddFile = (folder / "dd.bin").string();
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
    if (StartOruLibrary() == nullptr) std::abort();
    device = std::make_unique<ImageDevice>(image, true);
    if (!device->Valid() || !device->SetSize(kDataStart + 2ull * kFileBytes)) std::abort();
    if (Kmfs::Format(device.get(), Kmfs::kWholeDisk) != 0) std::abort();
    if (CreateFileSystem(device.get(), 2, &volume) != 0) std::abort();
    WriteOurs();
    Dd("/dev/zero", ddFile, true);
  }
  ~Setup() {
    volume.reset();
    device.reset();
    StopOruLibrary();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  double WriteOurs() {
    const auto start = Clock::now();
    RefPtr<VolumeFile> file;
    if (volume->OpenOrCreateFile("bench.bin", kOpenWrite | kOpenCreate | kOpenReplace, &file) != 0) std::abort();
    uint32_t n = 0;
    for (uint32_t at = 0; at < kFileBytes; at += kBlock) {
      if (file->Write(data.data() + at % data.size(), kBlock, &n) != 0 || n != kBlock) std::abort();
    }
    if (file->Close() != 0) std::abort();
    file.Reset();
    SyncAndDrop(image, false);
    return Since(start);
  }
  double ReadOurs() {
    const auto start = Clock::now();
    RefPtr<VolumeFile> file;
    if (volume->OpenOrCreateFile("bench.bin", kOpenRead, &file) != 0) std::abort();
    std::vector<char> in(kBlock);
    uint32_t n = 0, total = 0;
    OruResult r = 0;
    while (r == 0) {
      r = file->Read(in.data(), kBlock, &n);
      total += n;
    }
    file.Reset();
    if (r != 1 || total != kFileBytes) std::abort();
    return Since(start);
  }
  // Runs dd (no shell between) with the input and output and the common arguments.
  static void Dd(const std::string& input, const std::string& output, bool fsync) {
    std::vector<std::string> words = {"dd", "if=" + input, "of=" + output, "bs=64k",
                                      "count=" + std::to_string(kFileBytes / kBlock), "status=none"};
    if (fsync) words.push_back("conv=fsync");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::abort();
    }
  }
};

Setup& Bench() {
  static Setup setup;
  return setup;
}

void Run(benchmark::State& state, double (*once)(Setup&), const std::string& dropFirst = "") {
  Setup& setup = Bench();
  for (auto _ : state) {
    if (!dropFirst.empty()) SyncAndDrop(dropFirst == "image" ? setup.image : setup.ddFile, true);
    state.SetIterationTime(once(setup));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFileBytes});
}

double DdWrite(Setup& s) {
  const auto start = Clock::now();
  Setup::Dd("/dev/zero", s.ddFile, true);
  return Since(start);
}
double DdRead(Setup& s) {
  const auto start = Clock::now();
  Setup::Dd(s.ddFile, "/dev/null", false);
  return Since(start);
}

void BM_KmfsWrite(benchmark::State& state) { Run(state, [](Setup& s) { return s.WriteOurs(); }); }
void BM_DdWrite(benchmark::State& state) { Run(state, DdWrite); }
void BM_KmfsReadWarm(benchmark::State& state) { Run(state, [](Setup& s) { return s.ReadOurs(); }); }
void BM_DdReadWarm(benchmark::State& state) { Run(state, DdRead); }
void BM_KmfsReadCold(benchmark::State& state) { Run(state, [](Setup& s) { return s.ReadOurs(); }, "image"); }
void BM_DdReadCold(benchmark::State& state) { Run(state, DdRead, "dd"); }

BENCHMARK(BM_KmfsWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KmfsReadWarm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdReadWarm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KmfsReadCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdReadCold)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
