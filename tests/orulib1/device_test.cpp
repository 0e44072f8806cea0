// The device API on emulated players: discovery into the list, the caches and the main/other file lists,
// sending a host file, deleting, formatting with its progress, and the owner name.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "orulib/transport/hardware_source.h"
#include "orulib1/device.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/personalities.h"
#include "testsupport/oru/virtual_clock.h"

namespace orucom {
namespace {

using oru_test::EmulatedPlayer;

// Keeps each progress report as a pair of done and total. Returning 0 lets the operation continue,
// so this recorder does not cancel anything.
struct Recorder : oru::OruSimpleProgress {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  OruResult Progress(uint64_t done, uint64_t total) override {
    seen.emplace_back(done, total);
    return 0;
  }
};

// Each test starts from one player with three files on two storages, reached through discovery as
// an application would reach it. The installed players are global state, so TearDown resets the
// sources for the next test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player_ = std::make_shared<EmulatedPlayer>("emu:s", oru_test::DivozovaPersonality(0x5006));
    oru_test::FileEntry a;
    a.fid = 3, a.name = "a.mp3", a.title = "Alpha", a.content = std::vector<uint8_t>(5000, 1);
    oru_test::FileEntry hidden;
    // The hidden file shares fid 3 with the file on storage 0, because ids are counted per
    // storage. It is left out of the listings but still occupies its index, and this decides where
    // new files go on storage 1.
    hidden.storage = 1, hidden.fid = 3, hidden.type = "binary", hidden.name = "sys.bin";
    hidden.content = std::vector<uint8_t>(100, 2);
    oru_test::FileEntry b;
    b.storage = 1, b.fid = 19, b.name = "b.mp3", b.content = std::vector<uint8_t>(700, 3);
    for (const auto& e : {a, hidden, b}) player_->AddFile(oru_test::MakeFlashFile(e));
    // The players have to be installed before the collection is created, since the list is
    // expected to hold them straight away.
    oru_test::InstallEmulatedPlayers({player_});
    oru::RefPtr<OruObjectCollection> list;
    ASSERT_EQ(CreateOruObjectCollection(0, &list), 0);
    ASSERT_EQ(list->GetCount(), 1u);
    std::unique_ptr<OruSimpleDeviceImpl> none;
    // An index past the end must report an error and leave the caller's pointer null.
    EXPECT_EQ(list->GetDevice(1, &none), oru::ORU_E_BAD_INDEX);
    EXPECT_EQ(none, nullptr);
    // The list is local and is released when SetUp returns, so the device has to work without it.
    ASSERT_EQ(list->GetDevice(0, &device_), 0);
  }
  void TearDown() override { oru::ResetHardwareSources(); }

  oru_test::ScopedVirtualClock clock_;
  std::shared_ptr<EmulatedPlayer> player_;
  std::unique_ptr<OruSimpleDeviceImpl> device_;
};

TEST_F(DeviceTest, InformationStoragesAndFiles) {
  PublicDeviceRecord info;
  ASSERT_EQ(device_->GetDeviceInfo(&info), 0);
  EXPECT_EQ(info.name, u"Vir OD 300 Digital Music Player");
  EXPECT_EQ(info.version, u"1.12");
  uint32_t count = 0;
  ASSERT_EQ(device_->GetStorageCount(&count), 0);
  EXPECT_EQ(count, 2u);
  PublicStorageRecord storage;
  ASSERT_EQ(device_->GetStorageInfo(1, &storage), 0);
  EXPECT_EQ(storage.name, u"SD Card");
  EXPECT_EQ(storage.type, u"sd");
  // The public record gives the size in bytes, 32 MiB, unlike the channel's record, which counts
  // blocks.
  EXPECT_EQ(storage.size, int64_t{32} << 20);
  EXPECT_EQ(device_->GetStorageInfo(2, &storage), oru::ORU_E_BAD_INDEX);
  // The binary file is not listed.
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  EXPECT_EQ(count, 1u);
  PublicFileRecord file;
  // Positions count the listed files, so b.mp3 is number 0 although the hidden file was added
  // before it.
  ASSERT_EQ(device_->GetFileInfo(1, 0, &file), 0);
  EXPECT_EQ(file.name, u"b.mp3");
  EXPECT_EQ(device_->GetFileInfo(1, 1, &file), oru::ORU_E_BAD_INDEX);
  // Nothing is read again while the caches are valid.
  player_->ClearTranscript();
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  // An empty transcript proves that the count came from the cache, as no command reached the
  // player.
  EXPECT_TRUE(player_->Transcript().empty());
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(DeviceTest, SendHostFileThenDelete) {
  // The letter beyond ASCII tests the host path as well as the name on the player.
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "classic send é.mp3").string();
  std::ofstream(path, std::ios::binary) << std::string(40000, 'x');
  PublicFileRecord record;
  record.name = u"classic send é.mp3";
  record.type = u"mp3";
  record.title = u"Sent";
  record.size = 40000;
  PublicStorageRecord before;
  ASSERT_EQ(device_->GetStorageInfo(1, &before), 0);
  Recorder progress;
  uint32_t count = 0;
  // Taken before the send, so the time stamp stored in the descriptor cannot be earlier.
  const int64_t now = std::time(nullptr);
  ASSERT_EQ(device_->SendHostFile(1, path, record, &progress, &count), 0);
  // The count handed back includes the new file: b.mp3 and this one, without the hidden file.
  EXPECT_EQ(count, 2u);
  ASSERT_FALSE(progress.seen.empty());
  // The first report comes before any data has moved and already carries the full size.
  EXPECT_EQ(progress.seen.front(), std::make_pair(uint64_t{0}, uint64_t{40000}));
  // With 3 and 19 in use, the next free index is 16 * 2 + 3 = 35.
  const auto stored = player_->FindFile(35);  // bits 0 and 1 taken (3 and 19): index 35
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(static_cast<int64_t>(oru::ReadLE32(stored->descriptor.data() + 16)), now);
  PublicStorageRecord after;
  ASSERT_EQ(device_->GetStorageInfo(1, &after), 0);
  // 40000 bytes take three clusters of 16384 (49152 bytes); with the extra one, free space drops
  // by 65536.
  EXPECT_EQ(before.free - after.free, 4 * 16384);  // three clusters and one more, from the predictor

  // The file is named by its position in the listing, 1, not by its index on the player, 35.
  ASSERT_EQ(device_->DeleteFile(1, 1, nullptr), 0);
  EXPECT_FALSE(player_->FindFile(35).has_value());
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(device_->DeleteFile(1, 5, nullptr), oru::ORU_E_BAD_INDEX);
  EXPECT_EQ(player_->LockCount(), 0);
  std::filesystem::remove(path);
}

TEST_F(DeviceTest, FormatReportsItsStepsAndOwnerRoundTrips) {
  Recorder progress;
  ASSERT_EQ(device_->FormatStorage(0, &progress), 0);
  // Three steps give four reports, because the start is reported as 0 of 3.
  EXPECT_EQ(progress.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  // Starts at a value other than 0, so the 0 expected below must have been written by the call.
  uint32_t count = 9;
  ASSERT_EQ(device_->GetFileCount(0, &count), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(device_->SetOwnerName(u"Zoë"), 0);
  std::u16string owner;
  ASSERT_EQ(device_->GetOwnerName(&owner), 0);
  EXPECT_EQ(owner, u"Zoë");
  EXPECT_EQ(device_->IsReady(), 0);
  EXPECT_EQ(player_->LockCount(), 0);
}

// A file written through the updater in pieces of any size reaches the player whole and joins the cache
// as a sent one does; the caches dropped meanwhile are read again from the player; a failing block ends
// the file with the player's code and leaves the cache as it was.
TEST_F(DeviceTest, FileUpdaterWritesInPieces) {
  std::vector<uint8_t> data(40000);
  // The added i >> 8 keeps one run of 256 bytes from looking like the next, so misplaced pieces
  // are noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  PublicFileRecord record;
  record.name = u"piece.mp3";
  record.type = u"mp3";
  record.title = u"Piece";
  record.size = static_cast<int32_t>(data.size());
  auto write = [&](OruFileUpdater& updater) {
    // 7001 divides neither the file nor a 16384-byte block, so pieces cross block borders: five of
    // 7001 bytes make 35005, and a sixth brings the last 4995. Writing stops at the first error
    // and returns its code.
    for (size_t at = 0; at < data.size(); at += 7001) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7001, data.size() - at));
      const OruResult r = updater.Write(data.data() + at, n);
      if (r != 0) return r;
    }
    return OruResult{0};
  };
  PublicStorageRecord before;
  ASSERT_EQ(device_->GetStorageInfo(1, &before), 0);
  std::unique_ptr<OruFileUpdater> updater;
  uint32_t count = 0;
  ASSERT_EQ(device_->OpenFileUpdater(1, &count, &updater), 0);
  // Here the count is the number of files before the new one, and it may be left out by passing a
  // null pointer, as further down.
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(write(*updater), 0);
  // The name and title are supplied at the end, after the content, so the updater has to write the
  // data without knowing them.
  ASSERT_EQ(updater->Finish(record), 0);
  EXPECT_EQ(updater->Finish(record), oru::ORU_E_FAIL);  // closed once
  updater.reset();
  // Once the updater has gone, the player must be free for other connections.
  EXPECT_FALSE(player_->IsOpen());
  const auto stored = player_->FindFile(35);
  ASSERT_TRUE(stored.has_value());
  // The stored content may be longer than the data, so just the first 40000 bytes are compared.
  ASSERT_GE(stored->content.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), stored->content.begin()));
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  EXPECT_EQ(count, 2u);
  PublicFileRecord file;
  ASSERT_EQ(device_->GetFileInfo(1, 1, &file), 0);
  EXPECT_EQ(file.name, u"piece.mp3");
  PublicStorageRecord after;
  ASSERT_EQ(device_->GetStorageInfo(1, &after), 0);
  EXPECT_EQ(before.free - after.free, 4 * 16384);

  // Caches dropped while the file is written.
  ASSERT_EQ(device_->OpenFileUpdater(1, nullptr, &updater), 0);
  // The updater is already open, so it must not depend on the file list that existed when it was
  // opened.
  device_->ResetCaches();
  ASSERT_EQ(write(*updater), 0);
  record.name = u"second.mp3";
  ASSERT_EQ(updater->Finish(record), 0);
  updater.reset();
  // b.mp3, piece.mp3 and second.mp3: the new file must be counted once, neither missing nor
  // doubled by the fresh reading.
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(device_->GetFileInfo(1, 2, &file), 0);
  EXPECT_EQ(file.name, u"second.mp3");

  // A block the player refuses.
  oru_test::EmulatorFaults faults;
  faults.crcf_before_block = 0;
  // A single refusal is enough here, whereas the channel's SendFile resends the block after one.
  faults.crcf_count = 1;
  player_->SetFaults(faults);
  ASSERT_EQ(device_->OpenFileUpdater(1, nullptr, &updater), 0);
  EXPECT_EQ(write(*updater), oru::ORU_E_CRC_FAILED);
  record.name = u"third.mp3";
  // Finish repeats the code of the failed write instead of completing a damaged file.
  EXPECT_EQ(updater->Finish(record), oru::ORU_E_CRC_FAILED);
  updater.reset();
  ASSERT_EQ(device_->GetFileCount(1, &count), 0);
  EXPECT_EQ(count, 3u);
  // sys.bin, b.mp3, piece.mp3 and second.mp3; nothing of the third file is kept.
  EXPECT_EQ(player_->Files(1).size(), 4u);  // with the hidden file
  EXPECT_EQ(device_->OpenFileUpdater(2, nullptr, &updater), oru::ORU_E_BAD_INDEX);
  EXPECT_EQ(player_->LockCount(), 0);
}

}  // namespace
}  // namespace orucom
