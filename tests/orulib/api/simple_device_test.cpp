// The device API's reading side on the emulated Stellan player: configuration and the listed types, device
// and storage information, file records by position and by fid with the generation rules, the caches
// (no USB traffic once filled; Close reads again), readiness, preferences, the clock and the format.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "orulib/protocol/frames.h"
#include "tests/orulib/api/api_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

TEST_F(ApiTest, ConfigureListsTheManagersTypesInReportedOrder) {
  auto device = OpenDevice();
  ASSERT_NE(device, nullptr);
  uint32_t storages = 0;
  ASSERT_EQ(device->GetStorageCount(&storages), ORU_S_OK);
  EXPECT_EQ(storages, 2u);

  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  std::vector<uint32_t> fids;
  for (uint32_t i = 0; i < count; ++i) {
    OruSimpleFileInfo info;
    ASSERT_EQ(device->GetFileInfo(0, i, &info), ORU_S_OK);
    fids.push_back(info.fid);
  }
  // The data file ("binary") is not a listed type.
  EXPECT_EQ(fids, (std::vector<uint32_t>{kTuneA, kTuneB, kTuneC, kTuneNoGen, kTaxi, kList}));
  ASSERT_EQ(device->GetFileCount(1, &count), ORU_S_OK);
  EXPECT_EQ(count, 1u);

  OruSimpleFileInfo info;
  EXPECT_EQ(device->GetFileCount(2, &count), ORU_E_BAD_INDEX);
  EXPECT_EQ(device->GetFileInfo(0, 6, &info), ORU_E_BAD_INDEX);
  EXPECT_EQ(device->GetFileInfo(2, 0, &info), ORU_E_BAD_INDEX);
  EXPECT_EQ(device->GetStorageInfo(2, nullptr), ORU_E_BAD_INDEX);
  ExpectPlayerClean();
}

TEST_F(ApiTest, FileRecordsBecomeTheStructure) {
  auto device = OpenDevice();
  OruSimpleFileInfo info;
  ASSERT_EQ(device->GetFileInfo(0, 0, &info), ORU_S_OK);
  EXPECT_EQ(info.name, "Alpha.mp3");
  EXPECT_EQ(info.type, "tune");
  EXPECT_EQ(info.codec, "mp3");
  EXPECT_EQ(info.title, "Alpha");
  EXPECT_EQ(info.artist, "Artist");
  EXPECT_EQ(info.source, "Album");
  EXPECT_EQ(info.genre, "");
  EXPECT_EQ(info.length, 20000u);
  EXPECT_EQ(info.duration, 183000u);
  EXPECT_EQ(info.bitrate, 128000u);  // 16000 bytes per second
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.vbr, 0);
  EXPECT_EQ(info.ctime, 1700000000);
  EXPECT_EQ(info.fid, kTuneA);
  EXPECT_EQ(info.fid_generation, 5u);

  OruSimpleFileInfo card;
  ASSERT_EQ(device->GetFileInfo(1, 0, &card), ORU_S_OK);
  EXPECT_EQ(card.fid, kCardTune);
  EXPECT_EQ(card.title, "Card");
}

TEST_F(ApiTest, DefaultTypeListsTunesOnlyButEveryFileIsFoundByFid) {
  auto device = OpenDevice({});
  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 4u);
  OruSimpleFileInfo info;
  EXPECT_EQ(device->GetFileInfoById(kList, 9, &info), ORU_S_OK);
  EXPECT_EQ(info.type, "playlist");
  EXPECT_EQ(device->GetFileInfoById(kData, 0, &info), ORU_S_OK);
  EXPECT_EQ(info.name, "notes.txt");
  // Without "playlist" among the listed types the entries are not kept.
  std::vector<OruFileRef> entries = {{1, 1}};
  EXPECT_EQ(device->GetPlaylist(kList, 9, &entries), ORU_S_OK);
  EXPECT_TRUE(entries.empty());
}

TEST_F(ApiTest, LookupByFidAndGeneration) {
  auto device = OpenDevice();
  struct Case {
    uint32_t fid, generation;
    OruResult want;
  } cases[] = {
      {kTuneA, 5, ORU_S_OK},
      {kTuneA, 6, ORU_E_NO_FILE},      // another generation
      {kTuneA, 0, ORU_E_NO_FILE},
      {kTuneNoGen, 0, ORU_S_OK},       // a tune without a generation: only with 0
      {kTuneNoGen, 4, ORU_E_NO_FILE},
      {kData, 0, ORU_S_OK},            // other files without a generation: any generation
      {kData, 1234, ORU_S_OK},
      {kTaxi, 77, ORU_S_OK},
      {kList, 9, ORU_S_OK},
      {kList, 0, ORU_E_NO_FILE},       // a playlist with a generation must match
      {0x990, 1, ORU_E_NO_FILE},       // no such fid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fid);
    SCOPED_TRACE(c.generation);
    OruSimpleFileInfo info;
    EXPECT_EQ(device->GetFileInfoById(c.fid, c.generation, &info), c.want);
    if (c.want == ORU_S_OK) {
      EXPECT_EQ(info.fid, c.fid);
    }
  }
}

TEST_F(ApiTest, DeviceAndStorageInformation) {
  auto device = OpenDevice();
  OruSimpleDeviceInfo info;
  ASSERT_EQ(device->GetDeviceInfo(&info), ORU_S_OK);
  EXPECT_EQ(info.name, u"Oru Mirel");
  EXPECT_EQ(info.manufacturer, u"Oru");
  EXPECT_EQ(info.firmware_version, u"1.23");
  EXPECT_EQ(info.product_id, 0x500E);
  EXPECT_EQ(info.identity.substr(0, 3), u"ORU");
  EXPECT_NE(info.identity.find(u"0e500001020304050607"), std::u16string::npos) << UTF8FromUTF16(info.identity);

  OruSimpleStorageInfo internal, card;
  ASSERT_EQ(device->GetStorageInfo(0, &internal), ORU_S_OK);
  ASSERT_EQ(device->GetStorageInfo(1, &card), ORU_S_OK);
  EXPECT_EQ(internal.name, u"Internal Memory");
  EXPECT_EQ(internal.storage_type, u"flash");
  EXPECT_EQ(internal.size_in_bytes, 64u << 20);
  // Whole clusters, one more for files of several: 20000 -> 3, 5000 -> 1, 40000 -> 4, 1000 -> 1, two data
  // files of 3000 -> 1 each, the 30-byte playlist -> 1.
  EXPECT_EQ(internal.used_in_bytes, 12u * kStellanCluster);
  EXPECT_EQ(internal.free_in_bytes, (64u << 20) - 12u * kStellanCluster);
  EXPECT_EQ(card.storage_type, u"mmc");
  EXPECT_EQ(card.used_in_bytes, 3u * kStellanCluster);
}

TEST_F(ApiTest, CachesAnswerWithoutTheUsbUntilClosed) {
  auto device = OpenDevice();
  const Snapshot first = Take(*device);
  const int64_t steps = player_->Steps();
  const Snapshot again = Take(*device);
  OruSimpleFileInfo info;
  EXPECT_EQ(device->GetFileInfoById(kData, 0, &info), ORU_S_OK);
  EXPECT_EQ(player_->Steps(), steps);
  EXPECT_TRUE(first == again);

  // A file added behind the device's back shows after Close, which reads everything again.
  FileEntry extra;
  extra.fid = 0x80;
  extra.name = extra.title = "Extra";
  extra.content = Content(100, 3);
  player_->AddFile(MakeFlashFile(extra));
  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 6u);
  ASSERT_EQ(device->Close(), ORU_S_OK);
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 7u);
  EXPECT_GT(player_->Steps(), steps);
  ExpectPlayerClean();
}

TEST_F(ApiTest, AFailedEnumerationIsTriedAgain) {
  auto device = OpenDevice();
  player_->Unplug();
  uint32_t count = 0;
  EXPECT_LT(device->GetFileCount(0, &count), 0);
  EXPECT_LT(device->GetStorageCount(&count), 0);
  player_->Replug();
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 6u);
}

TEST_F(ApiTest, Readiness) {
  auto device = OpenDevice();
  EXPECT_EQ(device->IsReady(), ORU_S_OK);
  player_->SetStatusWord(0x00000F00);  // switched off
  EXPECT_EQ(device->IsReady(), ORU_E_FAIL);
  player_->SetStatusWord(0x00000100);
  player_->Unplug();
  EXPECT_EQ(device->IsReady(), ORU_E_FAIL);
}

TEST_F(ApiTest, OwnerNameKeepsTheOtherPreferences) {
  auto device = OpenDevice();
  OruSimpleDevicePrefs prefs;
  ASSERT_EQ(device->GetDevicePrefs(&prefs), ORU_S_OK);
  EXPECT_EQ(prefs.owner_name, u"Emulated Owner");
  const Descriptor before = player_->Prefs();

  ASSERT_EQ(device->SetDevicePrefs({u"Åsa Ström"}), ORU_S_OK);
  ASSERT_EQ(device->GetDevicePrefs(&prefs), ORU_S_OK);
  EXPECT_EQ(prefs.owner_name, u"Åsa Ström");
  const Descriptor after = player_->Prefs();
  int changed_outside_owner = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= 128 && i < 192) continue;  // the owner's field
    changed_outside_owner += before[i] != after[i];
  }
  EXPECT_EQ(changed_outside_owner, 0);
  ExpectPlayerClean();
}

TEST_F(ApiTest, SetTimeGivesThePlayerTheHostsLocalTime) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  auto device = OpenDevice();
  // The system clock itself: time() reads a coarser clock, which can still show the second before.
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = now();
  ASSERT_EQ(device->SetTime(), ORU_S_OK);
  const int64_t after = now();
  EXPECT_GE(int64_t{player_->Clock()}, before);
  EXPECT_LE(int64_t{player_->Clock()}, after);
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(ApiTest, FormatReportsProgressAndTheChannelsResult) {
  auto device = OpenDevice();
  uint32_t count = 0;
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  RecordingProgress progress;
  ASSERT_EQ(device->FormatStorage(0, &progress), ORU_S_OK);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), (std::pair<uint64_t, uint64_t>{100, 100}));
  // The caches were dropped: the storage is read again, empty.
  ASSERT_EQ(device->GetFileCount(0, &count), ORU_S_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(device->GetFileCount(1, &count), ORU_S_OK);
  EXPECT_EQ(count, 1u);
  ExpectCachesTrue(*device);

  EXPECT_EQ(device->FormatStorage(2, nullptr), ORU_E_BAD_INDEX);
  // A format the player refuses fails.
  EmulatorFaults faults;
  faults.status_word[kCmdFormat] = kStatusRefused;
  player_->SetFaults(faults);
  EXPECT_LT(device->FormatStorage(1, nullptr), 0);
  player_->SetFaults({});
  ASSERT_EQ(device->GetFileCount(1, &count), ORU_S_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace oru_test
