// The in-memory device of the benchmarks: the test device with a constant-time track walk and track
// lookup, as a player library's own device keeps them (a list of ids, records found by number).
// Index() must run after the last AddTrack and before the first query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "testsupport/memory_device.h"

class BenchDevice : public MemoryDevice {
 public:
  void Index() {
    ids_.clear();
    records_.clear();
    by_number_.clear();
    for (const Track& t : Tracks()) {
      by_number_[t.Id.Number()] = records_.size();
      ids_.push_back(t.Id);
      records_.push_back(&t.Data);
    }
  }
  int32_t FirstTrack(KernelId& out) override {
    cursor_ = 0;
    return NextTrack(out) != 0 ? static_cast<int32_t>(ids_.size()) : 0;
  }
  int32_t NextTrack(KernelId& out) override {
    if (cursor_ >= ids_.size()) {
      out.Clear();
      return 0;
    }
    out = ids_[cursor_++];
    return 1;
  }
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    if (const _AUDIODATA* own = ViewTrackInfo(id)) record = *own;
    return 0;
  }
  const _AUDIODATA* ViewTrackInfo(const KernelId& id) override {
    auto it = by_number_.find(id.Number());
    return it == by_number_.end() ? nullptr : records_[it->second];
  }

 private:
  std::vector<KernelId> ids_;
  std::vector<const _AUDIODATA*> records_;
  std::unordered_map<uint64_t, std::size_t> by_number_;
  std::size_t cursor_ = 0;
};

// An artist, album and title for track i of a library: `artists` artists, about twice as many albums,
// every title different.
inline _AUDIODATA BenchTrack(int i, int artists, int tracks) {
  const char* genres[] = {"Rock", "Pop", "Jazz", "Blues", "Classical", "Folk"};
  _AUDIODATA d;
  d.Artist.Assign("Artist " + std::to_string(i % artists));
  d.Album.Assign("Album " + std::to_string(i % (2 * artists + 5)));
  d.Title.Assign("Title " + std::to_string((static_cast<int64_t>(i) * 7919) % tracks) + " of the day");
  d.Genre.Assign(genres[i % 6]);
  d.Composer.Assign("Composer " + std::to_string(i % 301));
  d.Comment.Assign("");
  d.TrackNumber = 1 + i % 14;
  d.Year = 1960 + i % 61;
  d.Length = 60 + (i * 37) % 400;
  d.Bitrate = 128 + 32 * (i % 3);
  d.Size = 1000000 + i * 13;
  d.FileType = 2;
  return d;
}
