// The host disk adapter, the disk layout and format of a player's disk, and the parameter sector, on sparse
// image files.
#include "orulib/msc/player_disk.h"

#include <gtest/gtest.h>

#include "orulib/msc/fs_volume.h"
#include "orulib/msc/host_disk.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"
#include "tests/orulib/msc/msc_fixture.h"

namespace oru {
namespace {

// Runs disk formatting, table checks, the parameter sector and the disk adapter against image
// files, and judges them by the bytes left in the image, the status codes and the disk's write
// counter. Tests that need a ready disk take a formatted one from the fixture and then grow, patch
// or break it before the call they check. Adapters and volumes opened for such preparation are
// closed again before Format runs. A disk reads one sector shorter than its image, so expected
// sizes and positions subtract 512 bytes. The expected sector 0 is built from literal offsets,
// with numbers stored low byte first.
void PutLe32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// Sector 0 as the player's layout gives it for a disk of `sectors` sectors: a 16-entry table at byte 254.
std::string ExpectedSectorZero(uint64_t sectors) {
  std::string sector(512, '\0');
  // Entries are 16 bytes long, so entry 1 starts at byte 270 and entry 2 at byte 286. Entries 0
  // and 3 stay zero, as the player's layout leaves them unused.
  const size_t system = 254 + 16, data = 254 + 32;
  sector[system + 4] = 0x4D;
  // Start and length are counted in sectors: 0x1000400 / 512 = 32770 and 0x4000000 / 512 = 131072.
  PutLe32(&sector, system + 8, 0x1000400 / 512);
  PutLe32(&sector, system + 12, 0x4000000 / 512);
  sector[data + 4] = 0x4D;
  PutLe32(&sector, data + 8, 0x5000400 / 512);
  // The data volume starts at sector 163842 and stops 32 sectors (0x4000 bytes) before the end,
  // where the parameter sector begins. A disk of 262143 sectors gives 262143 - 163874 = 98269.
  PutLe32(&sector, data + 12, static_cast<uint32_t>(sectors - 0x5004400 / 512));
  sector[510] = 0x56;
  sector[511] = static_cast<char>(0xAB);
  return sector;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  PutLe32(&s, 0, v);
  return s;
}

using PlayerDiskTest = MscTest;

TEST_F(PlayerDiskTest, FormatLaysOutTheWholeDiskAndFormatsBothVolumes) {
  auto disk = NewDisk("disk.img", 128 * kMiB);
  ASSERT_EQ(Kmfs::Format(disk.get(), Kmfs::kWholeDisk), 0);
  // The disk reads as 262143 sectors (the last address taken as the count): one short of the image.
  EXPECT_EQ(ReadImage("disk.img", 0, 512), ExpectedSectorZero(128 * kMiB / 512 - 1));

  IRFileSystem* fs = LaunchedFileSystem();
  ASSERT_NE(fs, nullptr);
  HostDiskAdapter adapter(disk.get());
  char module[256], name[256];
  uint32_t block = 0;
  KmfsFormatOptions options;
  uint32_t options_length = 0;
  // ReadFormat gets byte ranges, not table entries. The data range is 134217728 - 512 - 83903488 =
  // 50313728 bytes, the same 98269 sectors that the table must hold.
  for (const auto& [start, size, volume] : {std::tuple{kSystemStart, kSystemSize, "system"},
                                            std::tuple{kDataStart, 128 * kMiB - 512 - 0x5004400, "kmfs"}}) {
    ASSERT_EQ(fs->ReadFormat(adapter.Name().c_str(), module, sizeof module, start, size, &block, name, &options,
                             sizeof options, &options_length),
              0)
        << volume;
    EXPECT_STREQ(module, "KMFS");
    EXPECT_STREQ(name, volume);
    EXPECT_EQ(block, 0x2000u);
    EXPECT_EQ(options.unit_bytes, 0x10000u);
    EXPECT_EQ(options.mirrors, 2u);
    EXPECT_EQ(options.meta_size, 0x800u);
  }
  EXPECT_EQ(BlockDeviceCount(), 1u);  // Format's own adapter is gone
}

// Formatting a single volume requires the whole table to match the player's layout, including the
// entry of the volume that is not being formatted. A refusal must come before the first write, or
// a foreign disk would be damaged.
TEST_F(PlayerDiskTest, SystemOrDataFormatRefusesAnotherLayout) {
  struct Case {
    const char* what;
    uint32_t entry;
    PartitionEntry value;
  };
  // One changed entry is enough for a refusal. "system moved", for example, shifts the start by a
  // single sector, from 0x1000400 to 0x1000600.
  for (const Case& c : {
           Case{"entry 0 used", 0, {1024, 0x1000000, 0x4D, 0}},
           Case{"system moved", 1, {0x1000600, 0x4000000, 0x4D, 0}},
           Case{"system smaller", 1, {0x1000400, 0x2000000, 0x4D, 0}},
           Case{"system type", 1, {0x1000400, 0x4000000, 0x0C, 0}},
           Case{"data moved", 2, {0x5000600, 0x800000, 0x4D, 0}},
           Case{"entry 3 used", 3, {0x5800000, 0x4000, 0x4D, 0}},
       }) {
    auto disk = FormattedDisk("disk.img", 96 * kMiB);
    {
      HostDiskAdapter adapter(disk.get());
      ASSERT_EQ(LaunchedFileSystem()->WritePartEntry(&c.value, adapter.Name().c_str(), c.entry), 0) << c.what;
    }
    // Formatting the disk and patching its table also wrote sectors, so the counter restarts here
    // and counts only what the refused calls do.
    disk->writes = 0;
    for (uint32_t mode : {Kmfs::kSystemVolume, Kmfs::kDataVolume}) {
      EXPECT_EQ(static_cast<uint32_t>(Kmfs::Format(disk.get(), mode)), 0xC004A01Du) << c.what << " mode " << mode;
    }
    EXPECT_EQ(disk->writes, 0) << c.what;
  }
  // A disk without a table: the same refusal.
  auto blank = NewDisk("blank.img", 96 * kMiB);
  EXPECT_EQ(static_cast<uint32_t>(Kmfs::Format(blank.get(), Kmfs::kSystemVolume)), 0xC004A01Du);
  // Mode 3 gets its own code even on this disk without a table, so the bad mode wins over the
  // table's refusal.
  EXPECT_EQ(Kmfs::Format(blank.get(), 3), ORU_E_BAD_INDEX);
}

// Growing the disk moves its end, and with it both the data volume's length and the parameter
// sector. Formatting either volume has to bring the table up to date. Only mode 2 may lose the
// files on the data volume.
TEST_F(PlayerDiskTest, GrownDiskGetsItsDataVolumeResizedAndThePowerOnTimeReset) {
  auto disk = FormattedDisk("disk.img", 96 * kMiB);
  {
    std::unique_ptr<FsVolume> volume;
    ASSERT_EQ(CreateFileSystem(disk.get(), 2, &volume), 0);
    // Declared after the volume, so the file is released first when the scope ends and both are
    // gone before the disk grows.
    RefPtr<VolumeFile> file;
    ASSERT_EQ(volume->OpenOrCreateFile("kept.txt", kOpenWrite | kOpenCreate, &file), 0);
    uint32_t n = 0;
    ASSERT_EQ(file->Write("kept", 4, &n), 0);
  }
  const uint64_t grown = 128 * kMiB - 512;  // as the disk reads
  ASSERT_TRUE(disk->SetSize(128 * kMiB));
  // A non-zero value is planted at the new position because a freshly grown image could read as
  // zero there anyway, and the reset would go unnoticed.
  WriteImage("disk.img", grown - 0x4000, Le32(4242));  // the power-on time where the new parameter sector is

  // Mode 1 formats only the system volume: the data volume is resized, keeping its files.
  ASSERT_EQ(Kmfs::Format(disk.get(), Kmfs::kSystemVolume), 0);
  EXPECT_EQ(ReadImage("disk.img", 0, 512), ExpectedSectorZero(grown / 512));
  EXPECT_EQ(ReadImage("disk.img", grown - 0x4000, 4), Le32(0));
  std::unique_ptr<FsVolume> volume;
  ASSERT_EQ(CreateFileSystem(disk.get(), 2, &volume), 0);
  RefPtr<VolumeFile> file;
  ASSERT_EQ(volume->OpenOrCreateFile("kept.txt", kOpenRead, &file), 0);
  FsSpace space;
  ASSERT_EQ(volume->GetSpace(&space), 0);
  // The division drops the partial block at the end: 50313728 / 8192 gives 6141 blocks with 6656
  // bytes over.
  EXPECT_EQ(space.total_blocks, (grown - 0x5004400) / 0x2000);
  file.Reset();
  volume.reset();

  // Grown again, mode 2: the data volume fills the disk again and is formatted (empty).
  ASSERT_TRUE(disk->SetSize(160 * kMiB));
  ASSERT_EQ(Kmfs::Format(disk.get(), Kmfs::kDataVolume), 0);
  EXPECT_EQ(ReadImage("disk.img", 0, 512), ExpectedSectorZero(160 * kMiB / 512 - 1));
  ASSERT_EQ(CreateFileSystem(disk.get(), 2, &volume), 0);
  // Opened without kOpenCreate, so a missing file gives an error instead of a new empty file.
  EXPECT_EQ(static_cast<uint32_t>(volume->OpenOrCreateFile("kept.txt", kOpenRead, &file)), 0xC0040002u);
  ASSERT_EQ(volume->GetSpace(&space), 0);
  EXPECT_EQ(space.total_blocks, (160 * kMiB - 512 - 0x5004400) / 0x2000);
}

TEST_F(PlayerDiskTest, ParameterSectorLivesBehindTheDataVolume) {
  auto disk = FormattedDisk("disk.img", 96 * kMiB);
  const uint64_t at = 96 * kMiB - 512 - 0x4000;
  // Word 2 lies at byte 8. It is written to the image before the first Get, so that the load from
  // disk is what finds it.
  WriteImage("disk.img", at + 8, Le32(99));
  HostDiskAdapter adapter(disk.get());
  ParameterSector parameters(&adapter);
  uint32_t word = 7;
  ASSERT_EQ(parameters.Get(0, &word), 0);
  EXPECT_EQ(word, 0u);
  ASSERT_EQ(parameters.Get(2, &word), 0);
  EXPECT_EQ(word, 99u);
  // A 512-byte sector holds 128 words, so 127 is the last valid index.
  EXPECT_EQ(parameters.Get(128, &word), ORU_E_BAD_INDEX);

  disk->writes = 0;
  ASSERT_EQ(parameters.Set(2, 99), 0);  // unchanged: nothing to write
  ASSERT_EQ(parameters.Flush(), 0);
  EXPECT_EQ(disk->writes, 0);
  ASSERT_EQ(parameters.Set(0, 1234), 0);
  ASSERT_EQ(parameters.Flush(), 0);
  EXPECT_EQ(disk->writes, 1);
  ASSERT_EQ(parameters.Flush(), 0);  // clean again
  EXPECT_EQ(disk->writes, 1);
  // Word 0 is new and word 2 survives: the flush writes the sector back with its other words
  // intact.
  EXPECT_EQ(ReadImage("disk.img", at, 12), Le32(1234) + Le32(0) + Le32(99));
}

TEST_F(PlayerDiskTest, UnreadableParameterSectorGivesNothingAndWritesNothing) {
  auto disk = FormattedDisk("disk.img", 96 * kMiB);
  // Failing reads are listed by sector number, here 100646400 / 512 = 196575.
  disk->failing_reads = {static_cast<uint32_t>((96 * kMiB - 512 - 0x4000) / 512)};
  HostDiskAdapter adapter(disk.get());
  ParameterSector parameters(&adapter);
  uint32_t word = 7;
  EXPECT_EQ(parameters.Get(0, &word), ORU_E_FAIL);
  EXPECT_EQ(word, 7u);
  // Set needs the loaded sector too, since writing one word back without the other 127 would wipe
  // them. After the failed load nothing is pending, so Flush succeeds without a write.
  EXPECT_EQ(parameters.Set(0, 5), ORU_E_FAIL);
  disk->writes = 0;
  EXPECT_EQ(parameters.Flush(), 0);
  EXPECT_EQ(disk->writes, 0);

  // Without a table the load fails with the table's refusal, mapped.
  auto blank = NewDisk("blank.img", 96 * kMiB);
  HostDiskAdapter blank_adapter(blank.get());
  ParameterSector none(&blank_adapter);
  EXPECT_EQ(static_cast<uint32_t>(none.Get(0, &word)), 0xC004A01Du);
}

TEST_F(PlayerDiskTest, AdapterAnswersTheRuntimeAsARegisteredDisk) {
  auto disk = NewDisk("disk.img", 4 * kMiB);
  disk->model = std::string(40, 'M');
  disk->serial = "SERIAL-0123456789-AB";
  disk->revision = "REV1.234";
  disk->flag = 1;
  HostDiskAdapter first(disk.get());
  HostDiskAdapter second(disk.get());
  EXPECT_EQ(first.Name(), "IDE:" + std::to_string(first.Number()));
  // Each adapter takes the next number even on the same disk, while the identity belongs to the
  // disk and is shared.
  EXPECT_EQ(second.Number(), first.Number() + 1);
  EXPECT_EQ(first.DiskIdentity(), second.DiskIdentity());
  EXPECT_EQ(first.GetSize(), 4 * kMiB - 512);
  EXPECT_EQ(first.flags, 0x24u);

  // Left uninitialised on purpose of the checks below: the zero fill and the string terminators
  // they expect have to come from QueryInfo.
  uint8_t record[kDeviceInfoBytes];
  EXPECT_EQ(first.QueryInfo(3, record, sizeof record), kBlockUnsupported);
  EXPECT_EQ(first.QueryInfo(4, record, sizeof record - 1), kBlockBufferTooSmall);
  ASSERT_EQ(first.QueryInfo(4, record, sizeof record), kBlockOk);
  uint32_t words[2];
  std::memcpy(words, record, sizeof words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0x27u);  // the adapter's flags, identified, readable
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 8), 40), std::string(40, 'M'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 48), 24), std::string(24, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 72), 21), std::string("SERIAL-0123456789-AB") + '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 136), 9), std::string("REV1.234") + '\0');

  disk->flag = 0;
  disk->failing_reads = {1};
  // With the disk's flag cleared and sector 1 unreadable, the two low bits drop out (0x27 to
  // 0x24), but the query itself still succeeds.
  ASSERT_EQ(first.QueryInfo(4, record, sizeof record), kBlockOk);
  std::memcpy(words, record, sizeof words);
  EXPECT_EQ(words[1], 0x24u);

  uint8_t sector[1024] = {};
  // Offsets are in bytes. This write covers sectors 2 and 3 and the next read sector 4, so neither
  // meets the failing sector 1.
  EXPECT_EQ(first.WriteAt(1024, sector, 1024, 0), kBlockOk);
  EXPECT_EQ(first.ReadAt(2048, sector, 512, 0), kBlockOk);
  EXPECT_EQ(first.ReadAt(512, sector, 512, 0), kBlockDeviceFailure);  // the failing sector
  EXPECT_EQ(first.ReadAt(100, sector, 512, 0), kBlockBadArgument);    // not whole sectors
  EXPECT_EQ(first.ReadAt(1024, sector, 100, 0), kBlockBadArgument);
  EXPECT_EQ(first.ReadAt(4 * kMiB, sector, 512, 0), kBlockDeviceFailure);  // past the image
}

}  // namespace
}  // namespace oru
