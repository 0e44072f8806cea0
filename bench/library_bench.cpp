// The device's library indexes as the library grows: loading the track-key index, 10,000 look-ups
// by track key, and FirstTrackMatching over a ready library index, each at 50,000 and 100,000
// tracks. A library twice as large should cost about twice as much, not four times.
//
// The library has 1,000 artists, so an artist's track set grows with the library.
// bench-libs: core testsupport
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_device.h"

namespace {

constexpr int kArtists = 1000;

struct Library {
  BenchDevice device;
  std::vector<std::string> keys;  // every 5th track's key and as many keys of no track

  explicit Library(int tracks) {
    for (int i = 0; i < tracks; ++i) device.AddTrack(BenchTrack(i, kArtists, tracks), -1, KernelId(i + 1));
    device.Index();
    for (int i = 0; i < 10000; ++i) {
      if (i % 2 == 0) {
        const _AUDIODATA d = BenchTrack((i * 5) % tracks, kArtists, tracks);
        keys.push_back(KernelDevice::MakeTrackKey(d.Artist.c_str(), d.Album.c_str(), d.Title.c_str()));
      } else {
        keys.push_back(KernelDevice::MakeTrackKey("nobody", "nothing", std::to_string(i).c_str()));
      }
    }
  }
};

Library& TheLibrary(int tracks) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& library = libraries[tracks];
  if (!library) library = std::make_unique<Library>(tracks);
  return *library;
}

// The first FindTrackByKey of a device builds the track-key index over every track.
void BM_LoadTrackKeyIndex(benchmark::State& state) {
  Library& lib = TheLibrary(static_cast<int>(state.range(0)));
  KernelId found;
  for (auto _ : state) {
    state.PauseTiming();
    lib.device.TrackKeys.clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(lib.device.FindTrackByKey(lib.keys[0].c_str(), found));
  }
}

void BM_FindTrackByKey(benchmark::State& state) {
  Library& lib = TheLibrary(static_cast<int>(state.range(0)));
  KernelId found;
  lib.device.FindTrackByKey(lib.keys[0].c_str(), found);
  int hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& key : lib.keys) hits += lib.device.FindTrackByKey(key.c_str(), found);
  }
  state.counters["hits"] = hits;
}

// One artist and genre over the ready library index: the artist's tracks are checked and put in
// enumeration order.
void BM_FirstTrackMatching(benchmark::State& state) {
  Library& lib = TheLibrary(static_cast<int>(state.range(0)));
  KernelId found;
  lib.device.FirstTrackMatching(found, "Artist 12", "", "Jazz");  // builds the library index
  int32_t count = 0;
  for (auto _ : state) count = lib.device.FirstTrackMatching(found, "Artist 12", "", "Jazz");
  state.counters["matches"] = count;
}

BENCHMARK(BM_LoadTrackKeyIndex)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindTrackByKey)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTrackMatching)->Arg(50000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
