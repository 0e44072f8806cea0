// The library index and the track-key index of the device object, on the in-memory device.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "testsupport/memory_device.h"

namespace {

// Counts the track records the indexes read.
class CountingDevice : public MemoryDevice {
 public:
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    ++info_calls;
    return MemoryDevice::GetTrackInfo(id, record);
  }
  int info_calls = 0;
};

// Ids 20, 3 and 37 fall into one bucket of 17, where the newest comes first: enumeration order and
// hash order differ.
const char* const kIndexLibrary = R"({
  "tracks": [
    { "id": 20, "artist": "b", "album": "Live", "title": "One", "genre": "Rock" },
    { "id": 3, "artist": "b", "album": "Live", "title": "Two", "genre": "Rock" },
    { "id": 37, "artist": "b", "album": "", "title": "Three", "genre": "" },
    { "id": 5, "artist": "A", "album": "Zeta", "title": "Four", "genre": "Jazz" },
    { "id": 6, "artist": "c", "album": "alpha", "title": "Five", "genre": "rock" },
    { "id": 7, "artist": "B", "album": "Live", "title": "Six", "genre": "Rock" },
    { "id": 8, "artist": "", "album": "", "title": "Seven", "genre": "" }
  ]
})";

std::vector<std::string> Names(KernelDevice& d, int32_t (KernelDevice::*first)(FixedText&),
                               int32_t (KernelDevice::*next)(FixedText&), int32_t* count = nullptr) {
  std::vector<std::string> names;
  FixedText text;
  const int32_t n = (d.*first)(text);
  if (count != nullptr) *count = n;
  if (n == 0) return names;
  names.push_back(text.str());
  while ((d.*next)(text) != 0) names.push_back(text.str());
  return names;
}

std::vector<std::string> Albums(KernelDevice& d, const char* artist, int32_t* count = nullptr) {
  std::vector<std::string> names;
  FixedText text;
  const int32_t n = d.FirstAlbum(text, artist);
  if (count != nullptr) *count = n;
  if (n == 0) return names;
  names.push_back(text.str());
  while (d.NextAlbum(text) != 0) names.push_back(text.str());
  return names;
}

std::vector<int32_t> Matching(KernelDevice& d, const char* artist, const char* album, const char* genre,
                              int32_t* count = nullptr) {
  std::vector<int32_t> words;
  KernelId id;
  const int32_t n = d.FirstTrackMatching(id, artist, album, genre);
  if (count != nullptr) *count = n;
  if (n == 0) return words;
  words.push_back(id.Id[0]);
  while (d.NextTrackMatching(id) != 0) words.push_back(id.Id[0]);
  return words;
}

TEST(LibraryIndex, NameListsAreCaseBlindAndLeaveOutEmptyNames) {
  MemoryDevice d;
  d.LoadJson(kIndexLibrary);
  int32_t count = 0;
  EXPECT_EQ(Names(d, &KernelDevice::FirstArtist, &KernelDevice::NextArtist, &count),
            (std::vector<std::string>{"A", "b", "B", "c"}));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(d.LibraryIndexStale, 0);
  EXPECT_EQ(Names(d, &KernelDevice::FirstGenre, &KernelDevice::NextGenre).size(), 3u);  // Jazz, Rock, rock
  EXPECT_EQ(Albums(d, "", &count), (std::vector<std::string>{"alpha", "Live", "Zeta"}));
  EXPECT_EQ(count, 3);
  // The artist's albums include the empty album name; keys are case-sensitive.
  EXPECT_EQ(Albums(d, "b"), (std::vector<std::string>{"", "Live"}));
  EXPECT_EQ(Albums(d, "B"), (std::vector<std::string>{"Live"}));
  EXPECT_EQ(Albums(d, "nobody", &count), std::vector<std::string>{});
  EXPECT_EQ(count, 0);
  // Next after the end stays at the end.
  FixedText text;
  EXPECT_EQ(d.NextArtist(text), 0);
}

TEST(LibraryIndex, EmptyDeviceAndTheStaleFlag) {
  MemoryDevice d;
  FixedText text;
  text.Assign("kept");
  EXPECT_EQ(d.FirstArtist(text), 0);
  EXPECT_EQ(text.View(), "kept");
  EXPECT_EQ(d.FirstAlbum(text, ""), 0);
  EXPECT_EQ(d.NextAlbum(text), 0);

  // A track added after the index was built shows only after InvalidateTrackIndex.
  _AUDIODATA record;
  record.Artist.Assign("New");
  record.Title.Assign("Song");
  const KernelId id = d.AddTrack(record);
  d.LibraryIndexStale = 0;  // as if nothing changed
  EXPECT_EQ(d.FirstArtist(text), 0);
  d.InvalidateTrackIndex();
  EXPECT_EQ(d.FirstArtist(text), 1);
  EXPECT_EQ(text.View(), "New");
  KernelId found;
  EXPECT_EQ(d.FindTrackByKey(KernelDevice::MakeTrackKey("new", "", "SONG").c_str(), found), 1);
  EXPECT_EQ(found, id);
}

TEST(LibraryIndex, MatchingTracksComeInEnumerationOrder) {
  MemoryDevice d;
  d.LoadJson(kIndexLibrary);
  int32_t count = 0;
  EXPECT_EQ(Matching(d, "b", "", "", &count), (std::vector<int32_t>{20, 3, 37}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Matching(d, "b", "Live", "Rock"), (std::vector<int32_t>{20, 3}));
  EXPECT_EQ(Matching(d, "", "Live", ""), (std::vector<int32_t>{20, 3, 7}));
  EXPECT_EQ(Matching(d, "B", "", ""), (std::vector<int32_t>{7}));  // exact artist, not b
  EXPECT_EQ(Matching(d, "", "", "rock"), (std::vector<int32_t>{6}));
  EXPECT_EQ(Matching(d, "", "", "", &count), std::vector<int32_t>{});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Matching(d, "nobody", "", "", &count), std::vector<int32_t>{});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Matching(d, "A", "Live", "", &count), std::vector<int32_t>{});  // sets exist, no track has both
  EXPECT_EQ(count, 0);
}

TEST(LibraryIndex, MatchingReadsOnlyTheSmallestCandidateSet) {
  CountingDevice d;
  d.LoadJson(kIndexLibrary);
  FixedText text;
  d.FirstArtist(text);  // builds the index: one record per track
  EXPECT_EQ(d.info_calls, 7);
  d.info_calls = 0;
  // Artist b has 3 tracks, album Live 3, genre Jazz 1: only the Jazz set is read.
  EXPECT_EQ(Matching(d, "b", "Live", "Jazz"), std::vector<int32_t>{});
  EXPECT_EQ(d.info_calls, 1);
  d.info_calls = 0;
  // Album Zeta (1 track) is smaller than artist A's set only if strictly smaller: both hold 1, so
  // the artist's set stays the candidate; either way one record is read.
  EXPECT_EQ(Matching(d, "A", "Zeta", ""), std::vector<int32_t>{5});
  EXPECT_EQ(d.info_calls, 1);
  d.info_calls = 0;
  // A genre that no track has gives no set: the album's set is read, and the genre still filters.
  EXPECT_EQ(Matching(d, "", "Live", "Polka"), std::vector<int32_t>{});
  EXPECT_EQ(d.info_calls, 3);
}

TEST(TrackKeyIndex, FindsByKeyAndALaterDuplicateWins) {
  CountingDevice d;
  d.LoadJson(R"({ "tracks": [
    { "id": 1, "artist": "A", "album": "B", "title": "C" },
    { "id": 2, "artist": " a", "album": "b ", "title": "c" },
    { "id": 3, "artist": "X", "album": "", "title": "Y" } ] })");
  KernelId out;
  EXPECT_EQ(d.FindTrackByKey(KernelDevice::MakeTrackKey("a", "b", "c").c_str(), out), 1);
  EXPECT_EQ(out.Id[0], 2);
  EXPECT_EQ(d.FindTrackByKey(KernelDevice::MakeTrackKey("x", "", "y").c_str(), out), 1);
  EXPECT_EQ(out.Id[0], 3);
  EXPECT_EQ(d.info_calls, 3);  // built once
  out = KernelId(9, 9, 9, 9, "old");
  EXPECT_EQ(d.FindTrackByKey("0000000000000000000000000000000000000000", out), 0);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(d.FindTrackByKey(nullptr, out), 0);
  EXPECT_EQ(d.info_calls, 3);
  // Keys are upper-case hex: the lower-case form is another text.
  std::string lower = KernelDevice::MakeTrackKey("a", "b", "c");
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(d.FindTrackByKey(lower.c_str(), out), 0);
}

TEST(TrackKeyIndex, ThroughTheDispatcher) {
  MemoryDevice d;
  d.LoadJson(R"({ "tracks": [ { "id": 4, "artist": "A", "album": "B", "title": "C" } ] })");
  KernelRequest record;
  record.CommandCode = 4350;
  record.TextArg1.Assign(KernelDevice::MakeTrackKey("A", "B", "C"));
  d.DispatchRequest(&record);
  EXPECT_EQ(record.IntResult, 1);
  EXPECT_EQ(record.IdArg.Id[0], 4);
}

}  // namespace
