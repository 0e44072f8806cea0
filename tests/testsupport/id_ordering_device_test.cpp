// Column sorts of track ids and name sorts of playlist ids, reading the in-memory device.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/device/device_exception.h"
#include "core/device/id_ordering.h"
#include "core/device/sortable_arrays.h"
#include "testsupport/memory_device.h"

namespace {

// Sorts arrays of ids by values read from the in-memory device: track ids by a column, playlist
// ids by name. An array is bound to the device that its sort reads, and sorting one without a
// device throws logic_error. Ids builds a bound array in a chosen starting order, and Words
// reduces the sorted result to plain numbers for comparison. The tracks share artists, albums and
// years, so that ties bring out the secondary order.
const char* const kTracks = R"({ "tracks": [
  { "id": 1, "artist": "b", "album": "X", "tracknum": 2, "title": "delta", "year": 2001, "size": 30 },
  { "id": 2, "artist": "A", "album": "Y", "tracknum": 1, "title": "alpha", "year": 1999, "size": 10 },
  { "id": 3, "artist": "b", "album": "X", "tracknum": 1, "title": "Charlie", "year": 2001, "size": 20 },
  { "id": 4, "artist": "c", "album": "W", "tracknum": 9, "title": "bravo", "year": 1980, "size": 40 },
  { "id": 5, "artist": "A", "album": "Y", "tracknum": 3, "title": "echo", "year": 2010, "size": 5 }
] })";

// Fails to fetch the record of track 3.
class FailingDevice : public MemoryDevice {
 public:
  // Counts before it throws, so the failed fetch of track 3 is in the total as well.
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    ++fetches;
    if (id.Id[0] == 3) throw KernelDeviceException(kDeviceErrorUnexpected, "GetTrackInfo", "gone");
    return MemoryDevice::GetTrackInfo(id, record);
  }
  int fetches = 0;
};

std::vector<int32_t> Words(const std::vector<KernelId>& ids) {
  std::vector<int32_t> words;
  for (const KernelId& id : ids) words.push_back(id.Id[0]);
  return words;
}

SortableKernelIdArray Ids(KernelDevice* device, std::vector<int32_t> words) {
  SortableKernelIdArray ids(device);
  for (int32_t w : words) ids.push_back(KernelId(w));
  return ids;
}

TEST(SortByColumn, EachColumnAndTheDefaultOrder) {
  MemoryDevice d;
  d.LoadJson(kTracks);
  struct Case {
    int column;
    std::vector<int32_t> expected;
  };
  // Tracks 1 and 3 tie on year, artist and album, so their track numbers 2 and 1 decide and 3
  // comes first, against the starting order. Tracks 2 and 3 tie on track number 1, and artist A
  // goes before b.
  const Case cases[] = {
      {-1, {2, 5, 3, 1, 4}},                 // artist, album, same album by track number
      {TrackColumnTitle, {2, 4, 3, 1, 5}},   // case-blind title
      {TrackColumnYear, {4, 2, 3, 1, 5}},    // year, then artist, album, track number
      {TrackColumnSize, {5, 2, 3, 1, 4}},
      {TrackColumnTrackNumber, {2, 3, 1, 5, 4}},
  };
  for (const Case& c : cases) {
    SortableKernelIdArray ids = Ids(&d, {1, 2, 3, 4, 5});
    ids.SortByColumn(c.column);
    EXPECT_EQ(Words(ids), c.expected) << c.column;
    EXPECT_EQ(ids.Device, &d);
  }
}

TEST(SortByColumn, FailedFetchesGoLastAndEachRecordIsFetchedOnce) {
  FailingDevice d;
  d.LoadJson(kTracks);
  SortableKernelIdArray ids = Ids(&d, {3, 1, 2, 4, 5});
  ids.SortByColumn(TrackColumnTitle);
  // By its title, Charlie, track 3 would stand third; without a record it goes to the end.
  EXPECT_EQ(Words(ids), (std::vector<int32_t>{2, 4, 1, 5, 3}));
  // Five fetches for five ids: the sort reads the records once instead of on each comparison, and
  // a failed fetch is not repeated.
  EXPECT_EQ(d.fetches, 5);

  SortableKernelIdArray unbound = Ids(nullptr, {2, 1});
  EXPECT_THROW(unbound.SortByColumn(0), std::logic_error);
  SortablePlaylistIdArray playlists;
  playlists.push_back(KernelId(1));
  EXPECT_THROW(playlists.SortByName(), std::logic_error);
}

TEST(SortByColumn, TwoThreadsSortDifferentArraysAtOnce) {
  MemoryDevice d1, d2;
  d1.LoadJson(kTracks);
  d2.LoadJson(kTracks);
  // Each flag is written by one thread and read only after join, so neither needs to be atomic.
  bool ok1 = true, ok2 = true;
  std::thread t1([&] {
    for (int round = 0; round < 100; ++round) {
      SortableKernelIdArray ids = Ids(&d1, {1, 2, 3, 4, 5});
      // The threads sort by different columns, so a column or device kept in state shared between
      // sorts would spoil one of the orders.
      ids.SortByColumn(TrackColumnTitle);
      ok1 = ok1 && Words(ids) == std::vector<int32_t>{2, 4, 3, 1, 5};
    }
  });
  std::thread t2([&] {
    for (int round = 0; round < 100; ++round) {
      SortableKernelIdArray ids = Ids(&d2, {1, 2, 3, 4, 5});
      ids.SortByColumn(TrackColumnSize);
      ok2 = ok2 && Words(ids) == std::vector<int32_t>{5, 2, 3, 1, 4};
    }
  });
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(SortByColumn, SortPlaylistOfTheMemoryDeviceSortsItsEntries) {
  MemoryDevice d;
  std::string fixture = kTracks;
  // The last closing brace ends the whole JSON object, so the playlists become a second member
  // beside the tracks.
  fixture.insert(fixture.rfind('}'), R"(, "playlists": [ { "name": "p", "tracks": [ 1, 2, 3, 4, 5, 2 ] } ])");
  d.LoadJson(fixture);
  KernelRequest record;
  record.CommandCode = 8140;
  record.IdArg = d.DevicePlaylists()[0].Id;
  record.IntArg1 = TrackColumnTitle;
  d.DispatchRequest(&record);
  EXPECT_EQ(record.IntResult, 0);
  // Track 2 is in the playlist twice; both entries survive and end up side by side.
  EXPECT_EQ(Words(d.DevicePlaylists()[0].Entries), (std::vector<int32_t>{2, 2, 4, 3, 1, 5}));
}

TEST(SortByName, CaseSensitiveByCodePoint) {
  MemoryDevice d;
  d.LoadJson(R"({ "playlists": [ { "name": "b" }, { "name": "A" }, { "name": "C" }, { "name": "\u00c4" },
                                 { "name": "a" } ] })");
  SortablePlaylistIdArray ids(&d);
  for (const MemoryDevice::Playlist& p : d.DevicePlaylists()) ids.push_back(p.Id);
  ids.SortByName();
  std::vector<std::string> names;
  for (const KernelId& id : ids) names.push_back(d.GetPlaylistName(id));
  // By code point capitals come before small letters, and U+00C4 comes after all of ASCII.
  // Comparing the UTF-8 bytes as signed char would put it first.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "a", "b", "\xC3\x84"}));
}

}  // namespace
