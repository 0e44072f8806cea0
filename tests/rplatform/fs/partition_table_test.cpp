/*
 * Checks how partition tables are laid out in the first sector of a disk, read back entry by entry
 * and validated before a write. Most tests go through the core's WritePartTable, WritePartEntry
 * and ReadPart, and compare the bytes of the memory disk or the decoded entry. Callers give starts
 * and sizes in bytes, while the sector stores them in units of 512. The two table kinds share the
 * entry format and differ in entry count, place and signature.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rplatform/fs/partition_table.h"
#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

class PartitionTableTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    disk_ = NewDisk("IDE", 0, 4096);
    // Only 4096 bytes exist, but the limit checks see a 1 GiB device. This works because the table
    // transfers stay in the first sector.
    disk_->reported_size = kGiB;
  }
  PartitionEntry Used(uint64_t start, uint64_t size, uint32_t type = 0x4D, uint32_t flags = 0) {
    PartitionEntry entry;
    entry.start = start;
    entry.size = size;
    entry.type = type;
    entry.flags = flags;
    return entry;
  }
  MemoryDisk* disk_ = nullptr;
};

TEST_F(PartitionTableTest, BothKindsAreWrittenByteForByte) {
  PartitionTable table;
  table.count = 2;
  table.entries[0] = PartitionEntry{};
  // On disk the type gets bit 7 for read-only, 0x4D | 0x80 = 0xCD, followed by little-endian
  // sector numbers: 0x1000400 / 512 = 0x8002 and 0x4000000 / 512 = 0x20000.
  table.entries[1] = Used(0x1000400, 0x4000000, 0x4D, kPartitionReadOnly);
  // These old bytes must be gone afterwards: writing a table replaces the whole sector and does
  // not patch it.
  std::memset(disk_->bytes.data(), 0xFF, 512);
  ASSERT_EQ(core_->WritePartTable(&table, "IDE:0", kTableKind4), 0);
  EXPECT_EQ(disk_->last_write_flags, 2u);
  std::vector<uint8_t> expected(512, 0);
  const uint8_t entry1[16] = {0, 0, 0, 0, 0xCD, 0, 0, 0, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  std::memcpy(expected.data() + 446 + 16, entry1, 16);
  expected[510] = 0x55;
  expected[511] = 0xAA;
  EXPECT_EQ(std::vector<uint8_t>(disk_->bytes.begin(), disk_->bytes.begin() + 512), expected);

  ASSERT_EQ(core_->WritePartTable(&table, "IDE:0", kTableKind16), 0);
  std::fill(expected.begin(), expected.end(), 0);
  // Both kinds end right before the signature at 510: 254 + 16 * 16 here, 446 + 4 * 16 for the
  // smaller one.
  std::memcpy(expected.data() + 254 + 16, entry1, 16);
  expected[510] = 0x56;
  expected[511] = 0xAB;
  EXPECT_EQ(std::vector<uint8_t>(disk_->bytes.begin(), disk_->bytes.begin() + 512), expected);

  PartitionEntry read;
  ASSERT_EQ(core_->ReadPart(&read, "IDE:0", 1), 0);
  EXPECT_EQ(read.start, 0x1000400u);
  EXPECT_EQ(read.size, 0x4000000u);
  EXPECT_EQ(read.type, 0x4Du);
  EXPECT_EQ(read.flags, kPartitionReadOnly);
  ASSERT_EQ(core_->ReadPart(&read, "IDE:0", 0), 0);
  EXPECT_EQ(read.type, kPartitionUnused);
  // The limit is the kind's 16 entries, not the count of 2 given when writing, so index 15 can
  // still be read.
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 15), 0);
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 16), FS_BAD_PARTITION);
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 0xFFFFFFFF), FS_BAD_PARTITION);
}

TEST_F(PartitionTableTest, SignaturesDecideTheKind) {
  uint8_t sector[512] = {};
  struct Case {
    uint8_t a, b;
    uint32_t kind;
  };
  for (const Case& c : {Case{0x55, 0xAA, kTableKind4}, Case{0x56, 0xAB, kTableKind16}, Case{0xAA, 0x55, 0},
                        Case{0, 0, 0}}) {
    sector[510] = c.a;
    sector[511] = c.b;
    EXPECT_EQ(PartitionTableKind(sector), c.kind);
  }
  EXPECT_EQ(PartitionEntryCount(kTableKind4), 4u);
  EXPECT_EQ(PartitionEntryOffset(kTableKind4), 446u);
  // The right two bytes in the wrong order count as no table, so even entry 0 is refused.
  disk_->bytes[510] = 0xAA;
  disk_->bytes[511] = 0x55;
  PartitionEntry read;
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 0), FS_BAD_PARTITION);
  disk_->bytes[510] = 0x55;
  disk_->bytes[511] = 0xAA;
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 4), FS_BAD_PARTITION);
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 3), 0);
}

TEST_F(PartitionTableTest, ATypeByteWithBitSevenIsReadOnly) {
  // 0x8B splits into the read-only bit and type 0x0B. Sectors 1 and 2 become bytes 512 and 1024,
  // and encoding must give the same 16 bytes back.
  uint8_t raw[16] = {0, 0, 0, 0, 0x8B, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  const PartitionEntry entry = DecodePartitionEntry(raw);
  EXPECT_EQ(entry.type, 0x0Bu);
  EXPECT_EQ(entry.flags, kPartitionReadOnly);
  EXPECT_EQ(entry.start, 512u);
  EXPECT_EQ(entry.size, 1024u);
  uint8_t back[16];
  EncodePartitionEntry(entry, back);
  EXPECT_EQ(std::memcmp(raw, back, 16), 0);
}

TEST_F(PartitionTableTest, EntriesAreCompletedAndCheckedBeforeAnythingIsWritten) {
  struct Case {
    PartitionEntry entry;
    int32_t result;
    const char* message;
  };
  // A refusal prints one reason, which fixes the order of the checks. A start with bit 63 set is
  // refused like start 0. The wrap check comes before the FAT limit, and that before the device
  // size: 2^62 bytes are 2^53 sectors, too many for a 32-bit field and also more than the device
  // has. In the last row the end lies 512 bytes past 1 GiB.
  const Case cases[] = {
      {Used(kMiB, 0), 0, ""},
      {Used(512, 512), 0, ""},
      {Used(0, 512), FS_BAD_ARGUMENT, " overlaps partition table\n"},
      {Used(1000, 512), FS_BAD_ARGUMENT, " not sector-aligned\n"},
      {Used(512, 1000), FS_BAD_ARGUMENT, " not sector-aligned\n"},
      {Used(uint64_t{1} << 63, 512), FS_BAD_ARGUMENT, " overlaps partition table\n"},
      {Used(UINT64_MAX - 511, 1024), FS_BAD_ARGUMENT, " overlaps partition table\n"},
      {Used(kGiB - 512, uint64_t{1} << 62), FS_BAD_ARGUMENT, " exceeds FAT partition limits\n"},
      {Used(uint64_t{1} << 62, 0xE000000000000000), FS_BAD_ARGUMENT, " wraps beyond 64 bits\n"},
      {Used(512, kGiB), FS_BAD_ARGUMENT, " exceeds device size 1073741824\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.start);
    PartitionTable table;
    table.count = 1;
    table.entries[0] = c.entry;
    const int writes = disk_->writes;
    EXPECT_EQ(core_->WritePartTable(&table, "IDE:0", kTableKind16), c.result);
    EXPECT_EQ(output_.TakeShell(), c.message);
    EXPECT_EQ(disk_->writes, writes + (c.result == 0 ? 1 : 0));
  }
  PartitionEntry read;
  // The second row was the last one accepted, so its entry must still be there after the refusals.
  ASSERT_EQ(core_->ReadPart(&read, "IDE:0", 0), 0);
  EXPECT_EQ(read.start, 512u);
  ASSERT_EQ(core_->WritePartEntry(&cases[0].entry, "IDE:0", 2), 0);
  ASSERT_EQ(core_->ReadPart(&read, "IDE:0", 2), 0);
  EXPECT_EQ(read.start, kMiB);
  EXPECT_EQ(read.size, kGiB - kMiB);  // a used entry of size 0 runs to the end of the device
  ASSERT_EQ(core_->ReadPart(&read, "IDE:0", 0), 0);
  EXPECT_EQ(read.start, 512u);  // the other entries are kept
}

TEST_F(PartitionTableTest, KindsCountsAndMissingTables) {
  PartitionTable table;
  table.count = 5;
  EXPECT_EQ(core_->WritePartTable(&table, "IDE:0", kTableKind4), FS_BAD_ARGUMENT);
  table.count = 17;
  EXPECT_EQ(core_->WritePartTable(&table, "IDE:0", kTableKind16), FS_BAD_ARGUMENT);
  EXPECT_EQ(core_->WritePartTable(&table, "IDE:0", 3), FS_BAD_ARGUMENT);
  EXPECT_EQ(disk_->writes, 0);
  const PartitionEntry entry = Used(kMiB, kMiB);
  EXPECT_EQ(core_->WritePartEntry(&entry, "IDE:0", 0), FS_BAD_PARTITION);  // no table yet
  EXPECT_EQ(core_->WritePartEntry(&entry, "IDE:5", 0), kRBlockNoSuchName);
  // With no bytes and no reported size this device answers size 0, which the core treats as a
  // missing device.
  NewDisk("IDE", 1, 0);
  table.count = 1;
  table.entries[0] = entry;
  EXPECT_EQ(core_->WritePartTable(&table, "IDE:1", kTableKind4), FS_NO_DEVICE);
  // Makes transfers that touch the first 512 bytes fail; the core reports the disk's failure under
  // its own block-device code.
  disk_->fail_reads_from = 0;
  PartitionEntry read;
  EXPECT_EQ(core_->ReadPart(&read, "IDE:0", 0), kRBlockDeviceFailed);
}

}  // namespace
}  // namespace oru
