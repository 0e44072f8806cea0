// bench-libs: orulib_kmfs
// Kmfs file data: writing (then fsync) and reading back a 100 MB file on a volume in an image file, against
// dd writing (bs=64k conv=fsync) and reading the same amount on the same host file system, in the same run.
// Counters: seconds of each side and ratio = dd time / Kmfs time (1.0: as fast as dd).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/platform.h"
#include "tools/kmfstool/file_disk.h"

namespace {

using namespace oru;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 100ull << 20;
constexpr uint32_t kChunk = 64 << 10;  // the system copies in blocks of 64 KiB

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Writes, syncs and reads back the file on a fresh volume; the seconds it took.
double KmfsRound(FsCore* core, FileDisk* disk, const std::vector<char>& data) {
  const KmfsFormatOptions options{0x10000, 2, 0x800};
  if (core->Format("BENCH:0", "KMFS", 0, disk->GetSize(), 0x2000, "bench", &options, sizeof options) != 0) std::abort();
  disk->Sync();
  const KmfsMountOptions mount_options;
  if (core->Mount("BENCH:0", 0, disk->GetSize(), 0, &mount_options, sizeof mount_options) != 0) std::abort();
  const auto start = Clock::now();
  RFSHandle* file = nullptr;
  if (core->CreateFile(&file, "/root/bench/file", nullptr, kFsRead | kFsWrite, nullptr) != 0) std::abort();
  uint32_t count = 0;
  for (uint64_t at = 0; at < kFileBytes; at += kChunk) {
    if (core->WriteFile(file, data.data() + at % data.size(), kChunk, &count, nullptr) != 0) std::abort();
  }
  core->Flush(file, nullptr);
  core->Flush(nullptr, nullptr);
  disk->Sync();
  std::vector<char> in(kChunk);
  core->Seek(file, 0, kSeekSet, nullptr);
  for (uint64_t at = 0; at < kFileBytes; at += kChunk) {
    if (core->ReadFile(file, in.data(), kChunk, &count, nullptr) != 0 || count != kChunk) std::abort();
  }
  const double seconds = Seconds(start);
  core->Close(file, nullptr);
  core->UnmountAll();
  return seconds;
}

double DdRound(const std::string& path) {
  const auto start = Clock::now();
  const std::string write = "dd if=/dev/zero of=" + path + " bs=64k count=1600 conv=fsync status=none";
  const std::string read = "dd if=" + path + " of=/dev/null bs=64k status=none";
  if (std::system(write.c_str()) != 0 || std::system(read.c_str()) != 0) std::abort();
  return Seconds(start);
}

void BM_KmfsWriteReadAgainstDd(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "kmfs-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  CreateRPlatform(KmfsPlatformOptions());
  FsCore* core = CurrentFsCore();
  auto* disk = new FileDisk("BENCH", 0, (folder / "disk.img").string(), true);
  disk->SetSize(kFileBytes + (16ull << 20));
  std::vector<char> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  double kmfs = 0, dd = 0;
  for (auto _ : state) {
    const double ours = KmfsRound(core, disk, data);
    const double theirs = DdRound((folder / "dd.bin").string());
    state.SetIterationTime(ours);
    kmfs += ours;
    dd += theirs;
  }
  state.counters["kmfs_s"] = kmfs / static_cast<double>(state.iterations());
  state.counters["dd_s"] = dd / static_cast<double>(state.iterations());
  state.counters["ratio"] = dd / kmfs;
  DestroyRPlatform();
  fs::remove_all(folder);
}
BENCHMARK(BM_KmfsWriteReadAgainstDd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
