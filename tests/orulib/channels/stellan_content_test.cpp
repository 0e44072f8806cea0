// Listing files and content on the emulated Stellan player: the order of storages, files and playlists,
// playlist entries resolved to the caller's cookies (missing files and other generations left out), the
// callbacks' stop answers, players without playlists, and playlists that cannot be read or parsed.
#include <gtest/gtest.h>

#include <string>

#include "orulib/base/log.h"
#include "orulib/base/text.h"
#include "tests/orulib/channels/channel_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

// Two storages whose files refer to each other across the storage boundary. Playlist entries are
// pairs of FID and generation, and an entry counts only if both match a reported file.
class StellanContentTest : public ChannelTest {
 protected:
  // The default argument lets gtest construct the fixture without arguments, while a derived
  // fixture can pass another personality.
  explicit StellanContentTest(PlayerPersonality p = FlashPersonality()) : ChannelTest(std::move(p)) {
    auto add = [&](uint16_t storage, uint32_t fid, const char* name, const char* type, uint32_t generation = 1,
                   std::vector<std::pair<uint32_t, uint32_t>> entries = {}, std::string content = "data") {
      FileEntry s;
      s.storage = storage, s.fid = fid, s.name = name, s.type = type, s.generation = generation;
      s.playlist = std::move(entries);
      s.content.assign(content.begin(), content.end());
      player_->AddFile(MakeFlashFile(s));
    };
    add(0, 0x01, "a.mp3", "tune");
    add(0, 0x02, "b.txt", "binary");
    // Of these six entries, 0x99 has no file and 0x02 has generation 1, not 5, so both drop out.
    // The repeated 0x01 stays twice. 0x05 matches because the low 24 bits of 0x01000005 are 5.
    add(0, 0x03, "Mix", "playlist", 1, {{0x01, 1}, {0x4001, 1}, {0x99, 1}, {0x02, 5}, {0x01, 1}, {0x05, 5}});
    add(0, 0x04, "Broken", "playlist", 1, {}, "not a playlist body");
    add(0, 0x05, "e.mp3", "tune", 0x01000005);  // the body keeps 24 bits of the generation
    add(1, 0x4001, "c.wma", "tune");
    // Entry 0x0001 lies on the other storage, so entries must be resolved against the files of all
    // storages, not just the playlist's own.
    add(1, 0x4003, "Card", "playlist", 1, {{0x4001, 1}, {0x0001, 1}});
  }
};

TEST_F(StellanContentTest, StoragesFilesThenResolvedPlaylists) {
  auto channel = Open();
  std::vector<std::string> logged;
  SetDebugSinkHookForTesting([&](const std::string& line) { logged.push_back(line); });
  ContentRecorder recorder;
  // EXPECT and not ASSERT: a fatal failure would return with the hook still installed and holding
  // a reference to the local vector.
  EXPECT_EQ(channel->EnumContent(&recorder), ORU_S_OK);
  SetDebugSinkHookForTesting({});
  // Cookies show up as 1000 plus the FID in decimal: 0x4001 is 16385, giving 17385. An unparsable
  // playlist is still reported, with no entries, and costs one log line but not the result.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "storage Internal Memory",
                                 "storage Memory Card",
                                 "file 0:1 a.mp3",
                                 "file 0:2 b.txt",
                                 "file 0:3 Mix",
                                 "file 0:4 Broken",
                                 "file 0:5 e.mp3",
                                 "file 1:4001 c.wma",
                                 "file 1:4003 Card",
                                 "playlist 1003: 1001 17385 1001 1005",
                                 "playlist 1004:",
                                 "playlist 17387: 17385 1001",
                             }));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Playlist 0x4 is not a FIDLST body"), std::string::npos);
  ExpectClean();
}

TEST_F(StellanContentTest, StopAnswersOfTheCallback) {
  auto channel = Open();
  ContentRecorder no_storages;
  no_storages.storages_left = 0;  // false at the first storage
  ASSERT_EQ(channel->EnumContent(&no_storages), ORU_S_OK);
  // One storage and seven files make eight events, so index 6 is the first file of storage 1.
  ASSERT_GE(no_storages.events.size(), 8u);
  EXPECT_EQ(no_storages.events[0], "storage Internal Memory");
  EXPECT_EQ(no_storages.events[1], "file 0:1 a.mp3");  // every storage's files are still reported
  EXPECT_EQ(no_storages.events[6], "file 1:4001 c.wma");

  ContentRecorder stop_files;
  stop_files.stop_at_fid = 0x02;  // the rest of storage 0 is not reported; storage 1 is
  ASSERT_EQ(channel->EnumContent(&stop_files), ORU_S_OK);
  // Mix and Broken were never reported as files, so their playlists are not reported either. Card
  // still resolves 0x01, which was reported before the stop.
  EXPECT_EQ(stop_files.events, (std::vector<std::string>{
                                   "storage Internal Memory",
                                   "storage Memory Card",
                                   "file 0:1 a.mp3",
                                   "file 0:2 b.txt",
                                   "file 1:4001 c.wma",
                                   "file 1:4003 Card",
                                   "playlist 17387: 17385 1001",
                               }));
  EXPECT_EQ(channel->EnumContent(nullptr), ORU_E_INVALIDARG);
  ExpectClean();
}

TEST_F(StellanContentTest, APlaylistThatCannotBeReadEndsTheWalk) {
  auto channel = Open();
  bool has = false;
  // Asked before the fault is set, so that the fault meets the walk and not the capability query.
  ASSERT_EQ(channel->CheckCapability("playlists", &has), ORU_S_OK);
  player_->SetFaults({.read_start_answer = "NOAC"});
  ContentRecorder recorder;
  // A body that cannot be read fails the whole call, unlike one that is read but cannot be parsed.
  EXPECT_EQ(channel->EnumContent(&recorder), ORU_E_NO_ACCESS);
  EXPECT_EQ(recorder.events.size(), 9u);  // storages and files, no playlist
  ExpectClean();
}

TEST_F(StellanContentTest, FileListingByStorage) {
  auto channel = Open();
  struct Collector : OruEnumCallback {
    bool OnItem(const OruInfoBase& info) override {
      fids.push_back(info.GetUInt32("fid"));
      // The item is stored before the limit is tested, so a limit of 2 keeps two items and stops
      // at the second; EnumFiles then answers ORU_S_FALSE.
      return fids.size() < limit;
    }
    std::vector<uint32_t> fids;
    size_t limit = 100;
  };
  Collector all;
  ASSERT_EQ(channel->EnumFiles(0, &all), ORU_S_OK);
  EXPECT_EQ(all.fids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  Collector two;
  two.limit = 2;
  EXPECT_EQ(channel->EnumFiles(0, &two), ORU_S_FALSE);
  EXPECT_EQ(two.fids.size(), 2u);
  Collector none;
  // A storage without files, even one the player does not have, is an empty listing and not an
  // error.
  EXPECT_EQ(channel->EnumFiles(5, &none), ORU_S_OK);
  EXPECT_TRUE(none.fids.empty());
  // Here a null callback is accepted, whereas EnumContent refuses one.
  EXPECT_EQ(channel->EnumFiles(1, nullptr), ORU_S_OK);
  ExpectClean();
}

class NoPlaylistsTest : public StellanContentTest {
 protected:
  // The player holds the same files as in the base fixture, playlists included; only the
  // personality differs. What is missing from the listing was therefore left out by the channel.
  NoPlaylistsTest() : StellanContentTest(FlashWithout(0x20000)) {}
};

TEST_F(NoPlaylistsTest, PlaylistFilesAreNeitherReportedNorRead) {
  auto channel = Open();
  ContentRecorder recorder;
  ASSERT_EQ(channel->EnumContent(&recorder), ORU_S_OK);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "storage Internal Memory",
                                 "storage Memory Card",
                                 "file 0:1 a.mp3",
                                 "file 0:2 b.txt",
                                 "file 0:5 e.mp3",
                                 "file 1:4001 c.wma",
                             }));
  ExpectClean();
}

}  // namespace
}  // namespace oru_test
