// The mass-storage channel's firmware send against an emulated player over a disk image: who may be sent
// firmware, the raw image's sectors and size limit, a tar package made by GNU tar and enciphered with the
// test's key, the partition-table and raw-image refusals, the volume check after the image, and a failed
// commit that keeps the image off the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/msc_channel.h"
#include "orulib/msc/package_cipher.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "orulib/transport/hardware_source.h"
#include "tests/compat/isolation.h"
#include "tests/orulib/msc/emulated_player_fixture.h"

namespace oru_test {
namespace {

namespace fs = std::filesystem;
using oru::OruResult;
using Bytes = std::vector<uint8_t>;

constexpr const char* kSettingsKey = "Software\\Ferrow\\FirmwareTest";
constexpr oru::PackageKey kKey = {0x0BADF00D, 0x12345678, 0x9ABCDEF0, 0x0F1E2D3C};
constexpr const char* kFirmwareInfo = "name=Oru Kelbrin\nserial=EMU0001\ncapabilities=;music;firmware;\n";
constexpr uint32_t kSystemSector = 0x1000400 / 512;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return out;
}

oru::RefPtr<oru::BufferStream> StreamOf(const Bytes& bytes) {
  auto s = oru::MakeRef<oru::BufferStream>();
  uint32_t n = 0;
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  s->Seek(0);
  return s;
}

// `plain` enciphered as a package with `key`.
Bytes Encipher(const Bytes& plain, const oru::PackageKey& key) {
  oru::BufferStream sink;
  oru::PackageCipherStream cipher(&sink, 0, key);
  uint32_t n = 0;
  EXPECT_EQ(cipher.Write(plain.data(), static_cast<uint32_t>(plain.size()), &n), 0);
  EXPECT_EQ(n, plain.size());  // tar archives are whole 512-byte blocks
  uint32_t length = 0;
  sink.Length(&length);
  return Bytes(sink.Data(), sink.Data() + length);
}

// A stream that counts the reads it was asked for.
class CountingStream : public oru::BufferStream {
 public:
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    ++reads;
    return BufferStream::Read(buffer, length, count);
  }
  int reads = 0;
};

class Observer : public oru::OruTransferObserver {
 public:
  OruResult Progress(uint32_t done, uint32_t total) override {
    reports.emplace_back(done, total);
    if (on_report) on_report(done, total);
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  std::function<void(uint32_t, uint32_t)> on_report;
};

class MscFirmwareTest : public EmulatedPlayerTest {
 protected:
  void SetUp() override {
    EmulatedPlayerTest::SetUp();
    settings_root_ = fs::path(folder_) / compat_test::UniquePrefix("settings-");
    store_ = std::make_shared<compat::FileSettingsStore>(settings_root_);
    scoped_ = std::make_unique<compat::ScopedSettingsStore>(store_);
    store_->CreateKey(kSettingsKey);
    oru::SetOruSettingsKey(kSettingsKey);
    SetKey(kKey);
  }
  void TearDown() override {
    channel_.reset();
    oru::SetOruSettingsKey("");
    scoped_.reset();
    oru::ReleaseRPlatform();
    EmulatedPlayerTest::TearDown();
  }

  void SetKey(const oru::PackageKey& key) {
    Bytes bytes;
    for (uint32_t word : key) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    store_->Write(kSettingsKey, oru::kPackageKeyValue, compat::SettingValue::MakeBinary(bytes));
  }

  // A player over a new image (laid out as a player's disk unless told otherwise) and its channel.
  void Player(bool lay_out = true, const char* info = kFirmwareInfo, uint64_t system_size = 0x4000000) {
    image_ = folder_ + "/disk.img";
    MakeSparseImage(image_, 128 * kMiB);
    if (lay_out) LayOutPlayerDisk(image_, 128 * kMiB, system_size);
    player_ = std::make_shared<EmulatedMscPlayer>("emu:msc", image_, kMscProductId);
    if (info) player_->SetInfoText(oru::kCustomDeviceInfo, info);
    auto hardware = std::make_unique<EmulatedHardware>(player_);
    ASSERT_EQ(hardware->Open(), oru::ORU_S_OK);
    channel_ = std::make_unique<oru::OruChannelMsc>(std::move(hardware), kMscProductId);
  }

  // A database on the player and a file sent through the channel, not yet committed.
  void DirtyDatabase() {
    ASSERT_EQ(WriteVolumeFile(image_, 2, "var/smalldb", DefaultDatabaseImage()), 0);
    oru::OruInfoFile info;
    info.SetInt("fid", 0x120);
    info.GetRecord()->SetString("type", "tune");
    info.SetInt("length", 5);
    ASSERT_EQ(channel_->SendFile(0, info, StreamOf(Bytes(5, 'h')).get(), nullptr), 0);
    ASSERT_TRUE(channel_->Database().IsDirty());
  }

  void WriteImageBytes(uint64_t position, const Bytes& bytes) {
    std::fstream out(image_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(position));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The custom commands ("CUSTOM 5") and runs of sector transfers ("sectors") the player took.
  std::vector<std::string> Customs() { return CommandOutline(*player_); }
  // The WRITE(10)s into the raw area (after the partition table, before the system partition), as (first,
  // count).
  std::vector<std::pair<uint32_t, uint32_t>> RawAreaWrites() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const MscCommand& c : player_->CommandLog()) {
      if (c.kind == MscCommand::kScsi && c.code == 0x2A && c.first >= 2 && c.first < kSystemSector) {
        out.emplace_back(c.first, c.count);
      }
    }
    return out;
  }

  // A GNU tar archive of the tree the test wrote under folder_/package.
  Bytes Tar() {
    const fs::path tree = fs::path(folder_) / "package";
    const fs::path out = fs::path(folder_) / "package.tar";
    std::string members;
    for (const char* top : {"system", "firmware"}) {
      if (fs::exists(fs::symlink_status(tree / top))) members += std::string(" ") + top;
    }
    const std::string command = "tar --format=gnu -C '" + tree.string() + "' -cf '" + out.string() + "'" + members;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Bytes bytes(fs::file_size(out));
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  void PackageFile(const std::string& path, const Bytes& bytes) {
    const fs::path file = fs::path(folder_) / "package" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }

  fs::path settings_root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::unique_ptr<compat::ScopedSettingsStore> scoped_;
  std::unique_ptr<oru::OruChannelMsc> channel_;
};

TEST_F(MscFirmwareTest, OnlyAPlayerClaimingFirmwareOrInRecoveryIsSentFirmware) {
  struct Case {
    const char* info;
    uint32_t expected;
  };
  const Case cases[] = {
      {"name=Oru Kelbrin\ncapabilities=;music;\n", 0xC004902D},
      {"name=Oru Kelbrin\ncapabilities=;music;firmwareupdate;\nrecovery=0\n", 0xC004902D},
      {"capabilities=music;firmware\n", 0},
      {"name=Oru Kelbrin\nrecovery=1\n", 0},
  };
  for (const Case& c : cases) {
    Player(false, c.info);
    EXPECT_EQ(static_cast<uint32_t>(channel_->CheckSafeForFirmware()), c.expected) << c.info;
    channel_.reset();
  }
  // A refused player is neither asked for its disk nor written.
  Player(true, "capabilities=;music;\n");
  player_->ClearLog();
  EXPECT_EQ(static_cast<uint32_t>(channel_->SendFirmware(StreamOf(Pattern(4096, 1)).get(), 7, nullptr)), 0xC004902Du);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 5"});
  EXPECT_EQ(player_->Upgrades(), 0);
}

TEST_F(MscFirmwareTest, ARawImageLandsFromSectorTwoInZeroPaddedBlocksOnlyWhenAllowed) {
  Player();
  // Sectors 2 to 140 hold 0xEE beforehand: the padding must be written, and nothing past the second block.
  WriteImageBytes(2 * 512, Bytes(139 * 512, 0xEE));
  const Bytes raw = Pattern(0x8001, 3);
  player_->ClearLog();

  // Without the raw-image flag the package is refused after it was deciphered, before the disk is asked for.
  EXPECT_EQ(static_cast<uint32_t>(channel_->SendFirmware(StreamOf(raw).get(), oru::kFirmwareAllowDiskFormat, nullptr)),
            0xC004A01Fu);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 5"});

  player_->ClearLog();
  Observer progress;
  // The raw image goes out as the caller gave it (not deciphered), from position 0 of the source.
  auto source = StreamOf(raw);
  source->Seek(100);
  EXPECT_EQ(channel_->SendFirmware(source.get(), oru::kFirmwareAllowRawImage, &progress), 0);
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 5", "CUSTOM 1", "sectors", "CUSTOM 2", "CUSTOM 3"}));
  EXPECT_EQ(RawAreaWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 64}, {66, 64}}));
  EXPECT_EQ(player_->Upgrades(), 1);
  EXPECT_FALSE(player_->BusHeld());
  EXPECT_FALSE(channel_->BusHeld());
  EXPECT_EQ(progress.reports, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x8001}, {0x8000, 0x8001}, {0x8001, 0x8001}}));
  const Bytes written = ReadImage(image_, 2 * 512, 128 * 512);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), written.begin()));
  EXPECT_EQ(Bytes(written.begin() + 0x8001, written.end()), Bytes(0x7FFF, 0));
  EXPECT_EQ(ReadImage(image_, 130 * 512, 11 * 512), Bytes(11 * 512, 0xEE));
}

TEST_F(MscFirmwareTest, AnImageOfTheWholeRawAreaIsTakenAndOneByteMoreIsRefusedBeforeTheBusRequest) {
  Player();
  const Bytes marker(512, 0x5A);
  WriteImageBytes(uint64_t{kSystemSector} * 512, marker);
  player_->ClearLog();
  EXPECT_EQ(channel_->SendFirmware(StreamOf(Pattern(0xFFFE01, 9)).get(), oru::kFirmwareAllowRawImage, nullptr),
            oru::ORU_E_BAD_INDEX);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 5"});

  const Bytes raw = Pattern(0xFFFE00, 9);
  EXPECT_EQ(channel_->SendFirmware(StreamOf(raw).get(), oru::kFirmwareAllowRawImage, nullptr), 0);
  EXPECT_EQ(player_->Upgrades(), 1);
  const Bytes written = ReadImage(image_, 2 * 512, 0x1000000);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), written.begin()));
  EXPECT_EQ(Bytes(written.begin() + 0xFFFE00, written.end()), Bytes(0x200, 0));
  // The system partition starts right after the raw area and keeps its first sector.
  EXPECT_EQ(ReadImage(image_, uint64_t{kSystemSector} * 512, 512), marker);
}

TEST_F(MscFirmwareTest, ATarPackagePutsItsSystemFilesOnPartitionOneAndItsImageAtSectorTwo) {
  Player();
  ASSERT_EQ(WriteVolumeFile(image_, 2, "music/keep.mp3", Bytes(3000, 'k')), 0);
  const Bytes lok = Pattern(0x8001, 5);
  const Bytes config = Pattern(700, 11);
  const Bytes library = Pattern(150000, 13);
  PackageFile("system/etc/config.ini", config);
  PackageFile("system/lib/deep/library.bin", library);
  PackageFile("system/empty.txt", {});
  PackageFile("firmware/firmware.lok", lok);
  const Bytes package = Encipher(Tar(), kKey);
  player_->ClearLog();

  Observer progress;
  ASSERT_EQ(channel_->SendFirmware(StreamOf(package).get(), 0, &progress), 0);
  EXPECT_EQ(player_->Upgrades(), 1);
  EXPECT_FALSE(player_->BusHeld());
  const auto customs = Customs();
  ASSERT_GE(customs.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(customs.end() - 2, customs.end()),
            (std::vector<std::string>{"CUSTOM 2", "CUSTOM 3"}));
  EXPECT_EQ(RawAreaWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 64}, {66, 64}}));
  // The copy's reports (out of 10000000) come before the image's (out of its length).
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.front().second, 10000000u);
  EXPECT_EQ(progress.reports.back(), (std::pair<uint32_t, uint32_t>{0x8001, 0x8001}));

  oru::ReleaseRPlatform();
  const Bytes written = ReadImage(image_, 2 * 512, 0x8001);
  EXPECT_EQ(written, lok);
  EXPECT_EQ(ReadVolumeFile(image_, 1, "etc/config.ini"), config);
  EXPECT_EQ(ReadVolumeFile(image_, 1, "lib/deep/library.bin"), library);
  EXPECT_EQ(ReadVolumeFile(image_, 1, "empty.txt"), Bytes{});
  EXPECT_FALSE(ReadVolumeFile(image_, 1, "firmware/firmware.lok"));
  EXPECT_FALSE(ReadVolumeFile(image_, 1, "system"));
  // The data volume keeps its files.
  EXPECT_EQ(ReadVolumeFile(image_, 2, "music/keep.mp3"), Bytes(3000, 'k'));
}

TEST_F(MscFirmwareTest, AnUnexpectedPartitionTableIsReformattedWholeOnlyWhenAllowed) {
  Player(false);
  PackageFile("system/etc/config.ini", Pattern(100, 1));
  PackageFile("firmware/firmware.lok", Pattern(1000, 2));
  const Bytes package = Encipher(Tar(), kKey);

  EXPECT_EQ(static_cast<uint32_t>(channel_->SendFirmware(StreamOf(package).get(), oru::kFirmwareAllowRawImage, nullptr)),
            0xC004A01Du);
  EXPECT_TRUE(RawAreaWrites().empty());
  EXPECT_EQ(player_->Upgrades(), 0);

  ASSERT_EQ(channel_->SendFirmware(StreamOf(package).get(), oru::kFirmwareAllowDiskFormat, nullptr), 0);
  EXPECT_EQ(player_->Upgrades(), 1);
  oru::ReleaseRPlatform();
  // A new table with both volumes: the system files on 1, an empty data volume on 2.
  EXPECT_EQ(ReadVolumeFile(image_, 1, "etc/config.ini"), Pattern(100, 1));
  EXPECT_FALSE(ReadVolumeFile(image_, 2, "var/smalldb"));
  EXPECT_EQ(ReadImage(image_, 2 * 512, 1000), Pattern(1000, 2));
}

TEST_F(MscFirmwareTest, AWholeDiskFormatComesAfterTheDatabaseWasCommittedAndLetGo) {
  // A mountable data volume behind a system partition of another size: the layout is not the player's.
  Player(true, kFirmwareInfo, 0x2000000);
  ASSERT_NO_FATAL_FAILURE(DirtyDatabase());
  PackageFile("system/etc/config.ini", Pattern(100, 1));
  PackageFile("firmware/firmware.lok", Pattern(1000, 2));

  ASSERT_EQ(channel_->SendFirmware(StreamOf(Encipher(Tar(), kKey)).get(), oru::kFirmwareAllowDiskFormat, nullptr), 0);
  EXPECT_FALSE(channel_->VolumeInstalled());
  EXPECT_FALSE(channel_->Database().IsDirty());
  channel_.reset();
  oru::ReleaseRPlatform();
  // The new data volume is empty: nothing of the old one was written into it afterwards.
  EXPECT_FALSE(ReadVolumeFile(image_, 2, "var/smalldb"));
  EXPECT_FALSE(ReadVolumeFile(image_, 2, "fids0/_00000/120"));
  EXPECT_EQ(ReadVolumeFile(image_, 1, "etc/config.ini"), Pattern(100, 1));
}

TEST_F(MscFirmwareTest, WithoutAKeyNothingOfThePackageIsRead) {
  Player();
  store_->Delete(kSettingsKey, oru::kPackageKeyValue);
  CountingStream source;
  uint32_t n = 0;
  source.Write(Pattern(2048, 1).data(), 2048, &n);
  source.Seek(0);
  player_->ClearLog();
  EXPECT_EQ(static_cast<uint32_t>(channel_->SendFirmware(&source, 7, nullptr)), 0xC004A01Eu);
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(Customs(), std::vector<std::string>{"CUSTOM 5"});

  // A package made with another key is no tar package: refused as a raw image would be.
  SetKey({1, 2, 3, 4});
  PackageFile("system/a", Pattern(10, 1));
  PackageFile("firmware/firmware.lok", Pattern(10, 2));
  EXPECT_EQ(static_cast<uint32_t>(channel_->SendFirmware(StreamOf(Encipher(Tar(), kKey)).get(), 0, nullptr)),
            0xC004A01Fu);
}

TEST_F(MscFirmwareTest, AFailedVolumeCheckAfterTheImageDoesNotStopTheUpgrade) {
  Player();
  const Bytes raw = Pattern(5000, 4);
  Observer progress;
  size_t check_start = 0;
  // The check's first report (out of 100) makes every later disk transfer fail: the check cannot finish.
  progress.on_report = [&](uint32_t, uint32_t total) {
    if (total != 100 || check_start != 0) return;
    check_start = player_->CommandLog().size();
    MscFaults faults;
    faults.fail[0x28] = 1000;
    faults.fail[0x2A] = 1000;
    player_->SetFaults(faults);
  };
  player_->ClearLog();
  ASSERT_EQ(channel_->SendFirmware(StreamOf(raw).get(), oru::kFirmwareAllowRawImage | oru::kFirmwareCheckVolume,
                                   &progress),
            0);
  ASSERT_NE(check_start, 0u);
  EXPECT_EQ(player_->Upgrades(), 1);
  EXPECT_FALSE(player_->BusHeld());
  EXPECT_FALSE(channel_->VolumeInstalled());
  EXPECT_EQ(ReadImage(image_, 2 * 512, raw.size()), raw);
  // The image, the data volume mounted and checked (its transfers failing), then the bus back and the upgrade.
  EXPECT_EQ(Customs(), (std::vector<std::string>{"CUSTOM 5", "CUSTOM 1", "sectors", "CUSTOM 2", "CUSTOM 3"}));
  const auto log = player_->CommandLog();
  const bool failed_transfer = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(check_start), log.end(),
                                           [](const MscCommand& c) { return c.code == 0x28 || c.code == 0x2A; });
  EXPECT_TRUE(failed_transfer);
  player_->SetFaults({});
}

TEST_F(MscFirmwareTest, AFailedCommitKeepsTheImageOffTheDisk) {
  Player();
  ASSERT_NO_FATAL_FAILURE(DirtyDatabase());
  MscFaults faults;
  faults.fail[0x2A] = 1000;
  player_->SetFaults(faults);
  player_->ClearLog();
  EXPECT_LT(channel_->SendFirmware(StreamOf(Pattern(5000, 4)).get(), oru::kFirmwareAllowRawImage, nullptr), 0);
  EXPECT_TRUE(RawAreaWrites().empty());
  EXPECT_EQ(player_->Upgrades(), 0);
  // The changes and the disk are kept, as every failed commit keeps them.
  EXPECT_TRUE(channel_->Database().IsDirty());
  EXPECT_TRUE(channel_->BusHeld());
  EXPECT_EQ(ReadImage(image_, 2 * 512, 512), Bytes(512, 0));
  player_->SetFaults({});
}

// Each package would fail part of the way through the install; every one is refused with the player as it
// was: the system volume's files kept, nothing written to the disk, no upgrade.
TEST_F(MscFirmwareTest, APackageTheInstallWouldRefuseIsRefusedBeforeTheDiskIsWritten) {
  const fs::path tree = fs::path(folder_) / "package";
  const auto good = [&] {
    PackageFile("system/etc/config.ini", Pattern(100, 1));
    PackageFile("firmware/firmware.lok", Pattern(1000, 2));
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    OruResult expected;
  };
  const std::vector<Case> cases = {
      {"no firmware.lok", [&] { PackageFile("system/etc/config.ini", Pattern(100, 1)); fs::create_directories(tree / "firmware"); },
       oru::ORU_E_NOT_FOUND},
      {"firmware.lok a folder",
       [&] { PackageFile("system/etc/config.ini", Pattern(100, 1)); fs::create_directories(tree / "firmware/firmware.lok"); },
       oru::ORU_E_WRONG_KIND},
      {"firmware.lok over the raw area",
       [&] { PackageFile("system/a", Pattern(10, 1)); PackageFile("firmware/firmware.lok", Bytes(0xFFFE01, 1)); },
       oru::ORU_E_BAD_INDEX},
      {"no system folder", [&] { PackageFile("firmware/firmware.lok", Pattern(1000, 2)); }, oru::ORU_E_NOT_FOUND},
      {"system a file", [&] { PackageFile("system", Pattern(10, 1)); PackageFile("firmware/firmware.lok", Pattern(1000, 2)); },
       oru::ORU_E_WRONG_KIND},
      {"a name with backslashes", [&] { good(); PackageFile("system/a\\..\\..\\x", Pattern(10, 3)); }, oru::ORU_E_BAD_FORMAT},
      {"a name of three dots", [&] { good(); PackageFile("system/...", Pattern(10, 3)); }, oru::ORU_E_BAD_FORMAT},
      {"a symbolic link", [&] { good(); fs::create_symlink("etc/config.ini", tree / "system/link"); }, oru::ORU_E_BAD_FORMAT},
      {"a FIFO", [&] { good(); ASSERT_EQ(::mkfifo((tree / "system/pipe").c_str(), 0600), 0); }, oru::ORU_E_BAD_FORMAT},
      {"a file larger than the system volume",
       [&] { good(); PackageFile("system/huge.bin", Bytes(0x4000000, 7)); }, oru::ORU_E_NO_SPACE},
      {"small files one more than the system volume holds",
       [&] {
         PackageFile("firmware/firmware.lok", Pattern(1000, 2));
         const uint64_t fit = oru::kFreshSystemVolumeBlocks / oru::FreshVolumeBlocks(0, {1});
         for (uint64_t i = 0; i <= fit; ++i) PackageFile("system/" + std::to_string(i), {1});
       },
       oru::ORU_E_NO_SPACE},
      {"more members than the system volume holds",
       [&] {
         good();
         fs::create_directories(tree / "system/many");
         for (int i = 0; i < 4100; ++i) std::ofstream(tree / "system/many" / std::to_string(i));
       },
       oru::ORU_E_BAD_FORMAT},
  };
  // The system volume as an earlier package left it.
  Player();
  PackageFile("system/keep.txt", Bytes(300, 'k'));
  PackageFile("firmware/firmware.lok", Pattern(1000, 2));
  ASSERT_EQ(channel_->SendFirmware(StreamOf(Encipher(Tar(), kKey)).get(), 0, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree);
    c.make();
    const Bytes package = Encipher(Tar(), kKey);
    player_->ClearLog();
    EXPECT_EQ(channel_->SendFirmware(StreamOf(package).get(), oru::kFirmwareAllowDiskFormat, nullptr), c.expected);
    const auto log = player_->CommandLog();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const MscCommand& m) { return m.code == 0x2A; }));
    EXPECT_EQ(player_->Upgrades(), 1);
    oru::ReleaseRPlatform();
    EXPECT_EQ(ReadVolumeFile(image_, 1, "keep.txt"), Bytes(300, 'k'));
  }
}

// The model of what a tree takes, and the blocks a fresh system volume offers, match a real volume: the
// refusal above is exact.
TEST_F(MscFirmwareTest, TheSystemVolumeCostModelMatchesTheVolume) {
  Player();
  PackageFile("system/a/b/empty", {});
  PackageFile("system/a/unit", Bytes(0x10000, 1));
  PackageFile("system/a/more", Bytes(0x10001, 2));
  PackageFile("firmware/firmware.lok", Pattern(1000, 2));
  ASSERT_EQ(channel_->SendFirmware(StreamOf(Encipher(Tar(), kKey)).get(), 0, nullptr), 0);
  oru::ReleaseRPlatform();
  uint64_t free_blocks = 0;
  ASSERT_EQ(VolumeFreeBlocks(image_, 1, &free_blocks), 0);
  EXPECT_EQ(oru::kFreshSystemVolumeBlocks - free_blocks, oru::FreshVolumeBlocks(2, {0, 0x10000, 0x10001}));
  EXPECT_EQ(oru::FreshVolumeBlocks(2, {0, 0x10000, 0x10001}), 2 * 5 + 8 + 16u);
}

// A stream that says it is empty and never ends, as a device file does.
class EndlessStream : public oru::SeekableStream {
 public:
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    std::memset(buffer, 0, length);
    *count = length;
    given += length;
    return 0;
  }
  OruResult Write(const void*, uint32_t, uint32_t*) override { return oru::ORU_E_NOTIMPL; }
  OruResult GetPosition(uint32_t* position) override { *position = 0; return 0; }
  OruResult Seek(uint32_t) override { return 0; }
  OruResult SeekRelative(int32_t) override { return 0; }
  OruResult Length(uint32_t* length) override { *length = reported; return 0; }
  OruResult SetLength(uint32_t) override { return oru::ORU_E_NOTIMPL; }
  uint32_t reported = 0;
  uint64_t given = 0;
};

TEST_F(MscFirmwareTest, ASourceLargerThanAnyPackageIsRefusedAndNeverReadPastTheLimit) {
  Player();
  EndlessStream endless;
  endless.reported = 200u << 20;
  EXPECT_EQ(channel_->SendFirmware(&endless, oru::kFirmwareAllowRawImage, nullptr), oru::ORU_E_BAD_INDEX);
  EXPECT_EQ(endless.given, 0u);
  endless.reported = 0;
  EXPECT_EQ(channel_->SendFirmware(&endless, oru::kFirmwareAllowRawImage, nullptr), oru::ORU_E_BAD_INDEX);
  EXPECT_LE(endless.given, 100u << 20);
  EXPECT_EQ(player_->Upgrades(), 0);
}

}  // namespace
}  // namespace oru_test
