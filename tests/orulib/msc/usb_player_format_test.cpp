// The emulated 128 MiB player laid out, formatted and written through the USB block device: every sector
// the volume layer moves travels as READ(10)/WRITE(10) through the emulator into the image file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/msc/fs_volume.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "rplatform/fs/partition_table.h"
#include "tests/orulib/msc/emulated_player_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

class UsbPlayerFormatTest : public EmulatedPlayerTest {
 protected:
  void TearDown() override {
    volume_.reset();
    EmulatedPlayerTest::TearDown();
  }
  std::unique_ptr<FsVolume> volume_;
};

TEST_F(UsbPlayerFormatTest, FormatPutAndReadBackThroughTheBlockDevice) {
  Start(128 * kMiB);
  ASSERT_EQ(device_->RequestBus(), ORU_S_OK);
  ASSERT_EQ(Kmfs::Format(device_.get(), Kmfs::kWholeDisk), ORU_S_OK);

  // Sector 0 as the device reads it is the image's, with the layout of a disk of 262143 sectors (READ
  // CAPACITY's last address taken as the count).
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(device_->ReadSectors(0, 0, 1, sector.data()), ORU_S_OK);
  EXPECT_EQ(sector, ReadImage(image_, 0, 512));
  ASSERT_EQ(PartitionTableKind(sector.data()), kTableKind16);
  const uint32_t at = PartitionEntryOffset(kTableKind16);
  const PartitionEntry system = DecodePartitionEntry(&sector[at + 16]);
  const PartitionEntry data = DecodePartitionEntry(&sector[at + 32]);
  EXPECT_EQ(DecodePartitionEntry(&sector[at]).type, kPartitionUnused);
  EXPECT_EQ(system.start, kSystemStart);
  EXPECT_EQ(system.size, kSystemSize);
  EXPECT_EQ(data.start, kDataStart);
  EXPECT_EQ(data.size, (128 * kMiB / 512 - 1) * 512 - 0x5004400);
  EXPECT_EQ(data.type, kPlayerVolumeType);

  // A file through the volume layer.
  ASSERT_EQ(CreateFileSystem(device_.get(), 2, &volume_), ORU_S_OK);
  RefPtr<VolumeFile> file;
  ASSERT_EQ(volume_->OpenOrCreateFile("hello.txt", kOpenWrite | kOpenCreate, &file), ORU_S_OK);
  const std::string text = "through the emulated player\n";
  uint32_t count = 0;
  ASSERT_EQ(file->Write(text.data(), static_cast<uint32_t>(text.size()), &count), ORU_S_OK);
  ASSERT_EQ(file->Close(), ORU_S_OK);
  file.Reset();
  ASSERT_EQ(volume_->OpenOrCreateFile("hello.txt", kOpenRead, &file), ORU_S_OK);
  std::string back(64, '\0');
  EXPECT_EQ(file->Read(back.data(), 64, &count), 1);  // the end came first
  EXPECT_EQ(back.substr(0, count), text);
  ASSERT_EQ(file->Close(), ORU_S_OK);
  file.Reset();
  volume_.reset();
  ReleaseRPlatform();
  DestroyRPlatform();

  // The bytes are in the image: another runtime finds the file on partition 2 of the file itself.
  const auto stored = ReadVolumeFile(image_, 2, "hello.txt");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::string(stored->begin(), stored->end()), text);
  // Only sector traffic while the host held the bus, and nothing the player could not take.
  bool sectors = false;
  for (const std::string& line : player_->Transcript()) sectors |= line.rfind("WRITE(10)", 0) == 0;
  EXPECT_TRUE(sectors);
  EXPECT_EQ(player_->ProtocolErrors(), std::vector<std::string>{});
  EXPECT_TRUE(player_->IsIdle());
}

}  // namespace
}  // namespace oru_test
