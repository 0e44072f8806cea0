// The mass-storage channel against an emulated player over a disk image: the lazy open order, the
// database commit and rebuild, files end to end, and the refusals that touch nothing.
#include "orulib/msc/msc_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/host_state.h"
#include "orulib/msc/platform_bridge.h"
#include "tests/orulib/msc/emulated_player_fixture.h"

namespace oru_test {
namespace {

using oru::OruResult;

class Recorder : public oru::OruEnumCallback {
 public:
  bool OnItem(const oru::OruInfoBase& info) override {
    fids.push_back(info.GetUInt32("fid"));
    return true;
  }
  std::vector<uint32_t> fids;
};

oru::RefPtr<oru::BufferStream> Source(const std::string& bytes) {
  auto s = oru::MakeRef<oru::BufferStream>();
  uint32_t n = 0;
  s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  s->Seek(0);
  return s;
}

oru::OruInfoFile Track(uint32_t fid, size_t length) {
  oru::OruInfoFile info;
  info.SetInt("fid", static_cast<int32_t>(fid));
  info.GetRecord()->SetString("type", "tune");
  info.GetRecord()->SetString("title", "Song");
  info.SetInt("length", static_cast<int32_t>(length));
  return info;
}

class MscChannelTest : public EmulatedPlayerTest {
 protected:
  void SetUp() override {
    EmulatedPlayerTest::SetUp();
    image_ = folder_ + "/disk.img";
    MakeSparseImage(image_, 128 * kMiB);
    LayOutPlayerDisk(image_, 128 * kMiB);
    player_ = std::make_shared<EmulatedMscPlayer>("emu:msc", image_, kMscProductId);
    auto hardware = std::make_unique<EmulatedHardware>(player_);
    ASSERT_EQ(hardware->Open(), oru::ORU_S_OK);
    channel_ = std::make_unique<oru::OruChannelMsc>(std::move(hardware), kMscProductId);
  }
  void TearDown() override {
    channel_.reset();
    oru::ReleaseRPlatform();
    EmulatedPlayerTest::TearDown();
  }
  void PutDatabase() { ASSERT_EQ(WriteVolumeFile(image_, 2, "var/smalldb", DefaultDatabaseImage()), 0); }
  // The custom commands of the transcript ("CUSTOM 4" ...), and whether any sector was read or written.
  std::vector<std::string> Customs() { return CommandOutline(*player_); }

  std::unique_ptr<oru::OruChannelMsc> channel_;
};

TEST_F(MscChannelTest, StatusPingsWithoutTakingTheDiskAndRefusalsSendNothing) {
  EXPECT_EQ(channel_->GetStatus(), oru::DEVICE_FOUND_READY);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 4"});
  EXPECT_FALSE(player_->BusHeld());
  player_->ClearLog();
  oru::OruInfoPrefs prefs;
  std::vector<uint32_t> list;
  oru::OruInfoBase info;
  oru::BufferStream sink;
  EXPECT_EQ(channel_->GetDevicePrefs(&prefs), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->SetDevicePrefs(prefs), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->TestTuneFrequency(9000), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->Spare27(1), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->GetIdList(&list), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->SendAndConfirm(1, 2), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->GetDiskIdentity(&info), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->ReadRawDatabase(&sink), oru::ORU_E_NOTIMPL);
  EXPECT_EQ(channel_->Spare40(0), 0);
  EXPECT_TRUE(player_->CommandLog().empty());

  player_->Unplug();
  EXPECT_EQ(channel_->GetStatus(), oru::DEVICE_NOT_FOUND);
}

TEST_F(MscChannelTest, FilesGoThroughTheDatabaseAndACommitReachesThePlayer) {
  PutDatabase();
  Recorder files;
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_TRUE(files.fids.empty());
  // The bus is taken before the first sector moves; the database needed no rebuild.
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 1", "sectors"}));
  EXPECT_TRUE(channel_->BusHeld());

  const std::string content(70000, 'm');
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, content.size()), Source(content).get(), nullptr), 0);
  EXPECT_EQ(channel_->SendFile(0, Track(0x120, content.size()), Source(content).get(), nullptr),
            oru::ORU_E_FILE_EXISTS);
  EXPECT_EQ(channel_->SendFile(1, Track(0x130, 1), Source("x").get(), nullptr), oru::ORU_E_BAD_INDEX);
  oru::OruInfoFile empty;
  EXPECT_EQ(channel_->SendFile(0, empty, Source("").get(), nullptr), oru::ORU_E_BAD_INDEX);
  EXPECT_TRUE(channel_->Database().IsDirty());
  ASSERT_EQ(channel_->Commit(true), 0);
  EXPECT_FALSE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->BusHeld());

  // A change left dirty: the destructor commits it (sectors), gives the bus back (CUSTOM 2) and then
  // closes the connection.
  ASSERT_EQ(channel_->SendFile(0, Track(0x130, 3), Source("abc").get(), nullptr), 0);
  player_->ClearLog();
  channel_.reset();
  EXPECT_EQ(Customs(), (std::vector<std::string>{"sectors", "CUSTOM 2"}));
  EXPECT_FALSE(player_->IsOpen());
  oru::ReleaseRPlatform();
  EXPECT_EQ(ReadVolumeFile(image_, 2, "fids0/_00000/120"), std::vector<uint8_t>(content.begin(), content.end()));
  EXPECT_EQ(ReadVolumeFile(image_, 2, "fids0/_00000/131"),
            [] { const std::string t = "fid=304\ntype=tune\ntitle=Song\nlength=3\n"; return std::vector<uint8_t>(t.begin(), t.end()); }());
  EXPECT_FALSE(ReadVolumeFile(image_, 2, "var/smalldbtemp"));
  const auto image = ReadVolumeFile(image_, 2, "var/smalldb");
  ASSERT_TRUE(image);
  auto db = oru::MakeRef<oru::MemoryDB>(8, 3);
  ASSERT_EQ(db->Load(Source(std::string(image->begin(), image->end())).get(), false), 0);
  for (int32_t fid : {0x120, 0x130}) {
    oru::RefPtr<oru::Recordset> rs;
    EXPECT_EQ(db->GetRecord(&rs, fid), 0) << fid;
  }
}

TEST_F(MscChannelTest, AMissingDatabaseIsRebuiltOnceByThePlayer) {
  Recorder files;
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_EQ(player_->Rebuilds(), 1);
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 1", "sectors", "CUSTOM 2", "CUSTOM 12", "CUSTOM 1",
                                                 "sectors"}));
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_EQ(player_->Rebuilds(), 1);
}

// The player builds a lost database from its FID folders: every file with its metadata file is listed
// again; a content file without one is not.
TEST_F(MscChannelTest, ALostDatabaseIsRebuiltByThePlayerFromItsFiles) {
  PutDatabase();
  const std::string content(20000, 'r');
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, content.size()), Source(content).get(), nullptr), 0);
  oru::OruInfoFile list = Track(0x2230, 4);
  list.GetRecord()->SetString("type", "playlist");
  list.GetRecord()->SetString("title", "Mix");
  ASSERT_EQ(channel_->SendFile(0, list, Source(std::string("\x20\x01\0\0", 4)).get(), nullptr), 0);
  ASSERT_EQ(channel_->Close(), 0);
  oru::ReleaseRPlatform();
  WithImageVolume(image_, 2, [&](oru::FsCore* core, const std::string& root) {
    ASSERT_EQ(core->Remove((root + "var/smalldb").c_str(), nullptr, nullptr), 0);
    oru::RFSHandle* file = nullptr;
    ASSERT_EQ(core->CreateFile(&file, (root + "fids0/_00000/140").c_str(), nullptr, oru::kFsRead | oru::kFsWrite,
                               nullptr),
              0);
    core->Close(file, nullptr);
  });

  Recorder files;
  ASSERT_EQ(channel_->EnumFiles(0, &files), 0);
  EXPECT_EQ(player_->Rebuilds(), 1);
  std::sort(files.fids.begin(), files.fids.end());
  EXPECT_EQ(files.fids, (std::vector<uint32_t>{0x120, 0x2230}));
  oru::MemoryDB* db = channel_->Database().Get();
  oru::RefPtr<oru::Recordset> rs;
  ASSERT_EQ(db->GetRecord(&rs, 0x2230), 0);
  EXPECT_EQ(rs->GetString("title"), "Mix");
  uint32_t length = 0;
  const uint8_t* body = rs->GetBinary("playlist", &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), length), std::string("\x20\x01\0\0", 4));
  ASSERT_EQ(db->GetRecord(&rs, 0x120), 0);
  EXPECT_EQ(rs->GetInt("length"), 20000);
}

TEST_F(MscChannelTest, AFailedCommitIsReportedAndKeepsTheDisk) {
  PutDatabase();
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, 5), Source("hello").get(), nullptr), 0);
  MscFaults faults;
  faults.fail[0x2A] = 1000;  // every WRITE(10)
  player_->SetFaults(faults);
  EXPECT_LT(channel_->Commit(false), 0);
  EXPECT_TRUE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->BusHeld());
  EXPECT_LT(channel_->Close(), 0);
  EXPECT_LT(channel_->Reopen(0), 0);
  EXPECT_TRUE(channel_->VolumeInstalled());
  EXPECT_LT(channel_->EnableExternalHardwareAccess(true), 0);
  EXPECT_TRUE(player_->IsOpen());
}

// Blocks a stopped holder left allocated with nothing referring to them: the next open after an unclean stop
// (the holder's marker still there) gives them back; after a clean release nothing is checked.
TEST_F(MscChannelTest, AVolumeAStopLeftHeldIsCheckedAtTheNextOpen) {
  const std::string copies = folder_ + "/copies", markers = folder_ + "/markers";
  std::filesystem::create_directories(copies);
  std::filesystem::create_directories(markers);
  oru::SetMscHostFolders(copies, markers);
  PutDatabase();
  const auto marker_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(markers)) names.push_back(entry.path().string());
    return names;
  };
  const auto free_blocks = [&] {
    uint64_t count = 0;
    EXPECT_EQ(VolumeFreeBlocks(image_, 2, &count), 0);
    return count;
  };
  // Eight free blocks of the data volume marked used in its bitmap, as a stop between allocating and
  // recording leaves them.
  const auto leak = [&] {
    std::fstream disk(image_, std::ios::binary | std::ios::in | std::ios::out);
    disk.seekp(0x5000400 + 5 * 0x2000 + 700);
    disk.put(static_cast<char>(0xFF));
  };
  const uint64_t clean = free_blocks();

  // A held volume is marked; a clean release removes the marker.
  ASSERT_EQ(channel_->Reopen(1), 0);
  const std::vector<std::string> held = marker_files();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(channel_->Reopen(0), 0);
  EXPECT_TRUE(marker_files().empty());

  // After a clean release the next open checks nothing.
  oru::ReleaseRPlatform();
  leak();
  EXPECT_EQ(free_blocks(), clean - 8);
  ASSERT_EQ(channel_->Reopen(1), 0);
  ASSERT_EQ(channel_->Reopen(0), 0);
  oru::ReleaseRPlatform();
  EXPECT_EQ(free_blocks(), clean - 8);

  // The marker a killed holder leaves: the next open frees the blocks.
  std::ofstream(held.front()).close();
  ASSERT_EQ(channel_->Reopen(1), 0);
  EXPECT_EQ(marker_files(), held);
  ASSERT_EQ(channel_->Reopen(0), 0);
  EXPECT_TRUE(marker_files().empty());
  oru::ReleaseRPlatform();
  EXPECT_EQ(free_blocks(), clean);
  oru::SetMscHostFolders("", "");
}

TEST_F(MscChannelTest, TakingTheHardwareBackTriesFifteenTimes) {
  ASSERT_EQ(channel_->EnableExternalHardwareAccess(true), 0);
  EXPECT_FALSE(player_->IsOpen());
  EmulatedHardware other(player_);
  ASSERT_EQ(other.Open(), oru::ORU_S_OK);
  const int64_t before = oru::CurrentOruClock().Now().ToMilliseconds();
  EXPECT_EQ(channel_->EnableExternalHardwareAccess(false), oru::ORU_E_BUSY);
  EXPECT_EQ(oru::CurrentOruClock().Now().ToMilliseconds() - before, 14 * 200);
  other.Close();
  EXPECT_EQ(channel_->EnableExternalHardwareAccess(false), 0);
  EXPECT_TRUE(player_->IsOpen());
}

// ---- Settings files and reformatting ----

constexpr const char* kSettingsFiles[] = {"var/config.ini", "var/state",    "var/dynamic0",
                                          "var/dynamic1",   "var/dynamic3", "var/dynamic4"};

// The disk laid out as the player sees it (READ CAPACITY gives one sector less than the image holds), so a
// format of the data volume needs no resize.
class MscSettingsTest : public MscChannelTest {
 protected:
  static constexpr uint64_t kDiskSize = 128 * kMiB - 512;
  static constexpr uint64_t kParameterSector = kDiskSize - 0x4000;

  void SetUp() override {
    MscChannelTest::SetUp();
    LayOutPlayerDisk(image_, kDiskSize);
  }

  void Put(const std::string& path, const std::string& text) {
    ASSERT_EQ(WriteVolumeFile(image_, 2, path, std::vector<uint8_t>(text.begin(), text.end())), 0) << path;
  }
  // The file on the image after the channel is gone, or "<missing>".
  std::string Get(const std::string& path) {
    channel_.reset();
    oru::ReleaseRPlatform();
    const auto bytes = ReadVolumeFile(image_, 2, path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
  }
  // A new player and channel over the same image (after Get).
  void Reconnect() {
    channel_.reset();
    oru::ReleaseRPlatform();
    player_ = std::make_shared<EmulatedMscPlayer>("emu:msc", image_, kMscProductId);
    auto hardware = std::make_unique<EmulatedHardware>(player_);
    ASSERT_EQ(hardware->Open(), oru::ORU_S_OK);
    channel_ = std::make_unique<oru::OruChannelMsc>(std::move(hardware), kMscProductId);
  }
  void SetPowerOnMinutes(uint32_t minutes) {
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, &minutes, sizeof minutes, static_cast<off_t>(kParameterSector)), 4);
    ::close(fd);
  }
  uint32_t PowerOnMinutesOnImage() {
    const auto bytes = ReadImage(image_, kParameterSector, 4);
    uint32_t minutes = 0;
    std::memcpy(&minutes, bytes.data(), sizeof minutes);
    return minutes;
  }
};

TEST_F(MscSettingsTest, FormatKeepsFourSettingsFilesAndDropsTheRest) {
  PutDatabase();
  Put("var/config.ini", "[audio]\nvolume=12\n");
  Put("var/state", "");
  Put("var/dynamic0", "d0");
  Put("var/dynamic1", std::string(9000, 'q'));
  Put("var/dynamic3", "d3");
  Put("var/dynamic4", "d4");
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, 5), Source("hello").get(), nullptr), 0);

  // The track is committed first (the database is dirty), then the data volume is formatted.
  ASSERT_EQ(channel_->Format(0, nullptr), 0);
  EXPECT_TRUE(channel_->BusHeld());
  EXPECT_TRUE(channel_->VolumeInstalled());
  EXPECT_FALSE(channel_->Database().IsDirty());

  EXPECT_EQ(Get("var/config.ini"), "[audio]\nvolume=12\n");
  EXPECT_EQ(Get("var/dynamic1"), std::string(9000, 'q'));
  EXPECT_EQ(Get("var/dynamic3"), "d3");
  EXPECT_EQ(Get("var/state"), "<missing>") << "an empty file is not written back";
  for (const char* gone : {"var/dynamic0", "var/dynamic4", "var/smalldb", "fids0/_00000/120"}) {
    EXPECT_EQ(Get(gone), "<missing>") << gone;
  }
}

TEST_F(MscSettingsTest, FormatKeepsANonEmptyStateAndRefusesOtherStorages) {
  Put("var/state", "playing=3");
  EXPECT_EQ(channel_->Format(1, nullptr), oru::ORU_E_FAIL);
  EXPECT_TRUE(player_->CommandLog().empty());
  ASSERT_EQ(channel_->Format(0, nullptr), 0);
  EXPECT_EQ(Get("var/state"), "playing=3");
  EXPECT_EQ(Get("var/config.ini"), "<missing>");
}

TEST_F(MscSettingsTest, FormatOfAVolumeThatCannotBeInstalledRestoresNothing) {
  Put("var/config.ini", "lost");
  // The data volume's first 64 KiB wiped: it no longer mounts.
  const int fd = ::open(image_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> zeros(0x10000, 0);
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0x5000400), static_cast<ssize_t>(zeros.size()));
  ::close(fd);
  ASSERT_LT(channel_->Reopen(1), 0);

  ASSERT_EQ(channel_->Format(0, nullptr), 0);
  EXPECT_TRUE(channel_->VolumeInstalled());
  EXPECT_EQ(Get("var/config.ini"), "<missing>");
  EXPECT_TRUE(IsVolumeFolder(image_, 2, "var"));
}

TEST_F(MscSettingsTest, FormatStopsBeforeTheDiskWhenTheCommitFails) {
  PutDatabase();
  Put("var/config.ini", "kept");
  ASSERT_EQ(channel_->SendFile(0, Track(0x120, 5), Source("hello").get(), nullptr), 0);
  MscFaults faults;
  faults.fail[0x2A] = 1;  // the commit's first WRITE(10)
  player_->SetFaults(faults);
  EXPECT_LT(channel_->Format(0, nullptr), 0);
  EXPECT_TRUE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->VolumeInstalled());
  // Had the format run once the fault was spent, the volume would be empty.
  EXPECT_EQ(Get("var/config.ini"), "kept");
  EXPECT_NE(Get("var/smalldb"), "<missing>");
  EXPECT_EQ(Get("fids0/_00000/120"), "hello");
}

TEST_F(MscSettingsTest, DeletingUserSettingsOnAnEmptyVarAnswersOneAndResetsTheCounter) {
  Put("var/other", "stays");
  SetPowerOnMinutes(4321);
  uint32_t minutes = 0;
  ASSERT_EQ(channel_->TestGetPowerOnTime(&minutes), 0);
  EXPECT_EQ(minutes, 4321u);
  EXPECT_EQ(channel_->DeleteUserSettings(), oru::ORU_S_FALSE);
  ASSERT_EQ(channel_->TestGetPowerOnTime(&minutes), 0);
  EXPECT_EQ(minutes, 0u);
  EXPECT_EQ(Get("var/other"), "stays");
  EXPECT_EQ(PowerOnMinutesOnImage(), 0u);
}

TEST_F(MscSettingsTest, DeletingUserSettingsRemovesThosePresentAndReportsTheFirstOtherFailure) {
  Put("var/config.ini", "c");
  Put("var/dynamic3", "d3");
  Put("var/keep", "k");
  SetPowerOnMinutes(77);
  EXPECT_EQ(channel_->DeleteUserSettings(), 0);
  for (const char* path : kSettingsFiles) EXPECT_EQ(Get(path), "<missing>") << path;
  EXPECT_EQ(Get("var/keep"), "k");
  EXPECT_EQ(PowerOnMinutesOnImage(), 0u);

  // "state" a folder that is not empty: it cannot be removed; the files after it still are.
  Put("var/state/inner", "x");
  Put("var/dynamic4", "d4");
  SetPowerOnMinutes(78);
  Reconnect();
  const OruResult r = channel_->DeleteUserSettings();
  EXPECT_LT(r, 0);
  EXPECT_NE(r, oru::ORU_E_NOT_FOUND);
  EXPECT_EQ(Get("var/dynamic4"), "<missing>");
  EXPECT_EQ(Get("var/state/inner"), "x");
  EXPECT_EQ(PowerOnMinutesOnImage(), 0u);
}

}  // namespace
}  // namespace oru_test
