/*
 * Assembles virtual disks out of labelled in-memory disks and checks the scan that joins them and
 * the transfers that go through the result. A test puts labels on its disks first, then runs
 * ScanDisks, and then opens the joined disk as VDISK:n. Reads, writes and queries on that device
 * are compared with the bytes, flags and counters of the disks beneath it. Later fixtures cover
 * the hooks that find directories and unmount volumes, and the scan made while the runtime is
 * being constructed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "rplatform/fs/runtime_steps.h"
#include "rplatform/fs/virtual_disk.h"
#include "rplatform/fs/winfs.h"
#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {
namespace {

constexpr uint64_t kMember = 64 * 1024;  // what each member holds of the virtual disk

// Joins nothing by itself: Member only prepares labelled disks, so a test must call ScanDisks
// before it opens a VDISK name.
class VirtualDiskTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    disks_ = Builtin<IRVirtualDiskImpl>("IRVirtualDisk");
    ASSERT_NE(disks_, nullptr);
  }
  // A disk with a label at byte 512 whose range starts at byte 4096 of the disk.
  MemoryDisk* Member(uint32_t number, uint8_t id, uint32_t slot, uint32_t total, uint64_t virtual_start) {
    MemoryDisk* disk = NewDisk("IDE", number, 4096 + kMember);
    // Each byte holds its own virtual offset divided by 1000, cut to 8 bits, so a value tells
    // where it belongs. Virtual offset 65536, the start of a second member, gives 65.
    for (uint64_t i = 0; i < kMember; ++i) disk->bytes[4096 + i] = static_cast<uint8_t>((virtual_start + i) / 1000);
    VirtualDiskLabel label;
    label.magic = kVirtualDiskMagic;
    label.slot = slot;
    label.total = total;
    label.virtual_start = virtual_start;
    label.physical_start = 4096;
    label.size = kMember;
    label.id[0] = id;
    uint8_t area[512] = {};
    EncodeLabel(label, area);
    const std::string name = "IDE:" + std::to_string(number);
    EXPECT_EQ(disks_->WriteLabel(name.c_str(), area, sizeof area), 0);
    EXPECT_EQ(disks_->ReadLabel(name.c_str(), area, 100), kRBlockBufferTooSmall);
    return disk;
  }
  // The device is closed again before it is returned, so the pointer is good only while the device
  // stays registered. Any failure to open gives null.
  RegisteredBlockDevice* Open(const char* name) {
    auto* devices = Builtin<IRBlockDevice>("IRBlockDevice");
    RegisteredBlockDevice* device = nullptr;
    if (devices->OpenDevice(&device, name) != 0) return nullptr;
    devices->CloseDevice(device);
    return device;
  }

  IRVirtualDiskImpl* disks_ = nullptr;
};

TEST_F(VirtualDiskTest, TwoMembersFormOneDiskAndACrossingReadIsSplit) {
  // The disk registered first carries slot 1, so the label's slot and not the device number has to
  // decide the order.
  MemoryDisk* second = Member(0, 7, 1, 2, kMember);
  MemoryDisk* first = Member(1, 7, 0, 2, 0);
  ASSERT_EQ(disks_->ScanDisks(), 0);
  ASSERT_EQ(disks_->Count(), 1);
  // The counters start again here so that they show only the reads made through the virtual disk.
  first->reads = 0;
  second->reads = 0;
  RegisteredBlockDevice* vdisk = Open("VDISK:0");
  ASSERT_NE(vdisk, nullptr);
  EXPECT_EQ(vdisk->GetSize(), 2 * kMember);
  EXPECT_EQ(vdisk->GetSectorSize(), 512u);
  EXPECT_EQ(vdisk->flags & 0x15, 0x15u);
  EXPECT_TRUE(first->flags & kDeviceFlagMember);
  EXPECT_TRUE(second->flags & kDeviceFlagMember);

  uint8_t buffer[2000];
  // The read covers 64536 to 66535: 1000 bytes end the first member and 1000 begin the second,
  // hence one read on each.
  ASSERT_EQ(vdisk->ReadAt(kMember - 1000, buffer, sizeof buffer, 0), kBlockOk);
  EXPECT_EQ(first->reads, 1);
  EXPECT_EQ(second->reads, 1);
  for (size_t i = 0; i < sizeof buffer; ++i) {
    ASSERT_EQ(buffer[i], static_cast<uint8_t>((kMember - 1000 + i) / 1000)) << i;
  }
  std::memset(buffer, 0xAB, sizeof buffer);
  // Ten bytes land on each side of the border at 65536. Byte 10 of the second member lies just
  // past the write and must keep its old value, 65.
  ASSERT_EQ(vdisk->WriteAt(kMember - 10, buffer, 20, 0), kBlockOk);
  EXPECT_EQ(first->bytes[4096 + kMember - 1], 0xAB);
  EXPECT_EQ(second->bytes[4096], 0xAB);
  EXPECT_EQ(second->bytes[4096 + 10], static_cast<uint8_t>((kMember + 10) / 1000));
  EXPECT_EQ(vdisk->GetReadCost(kMember - 1000, 2000, 0), 2000);
  // Only 10 of the 20 bytes lie inside the disk. The whole read fails instead of being shortened.
  EXPECT_EQ(vdisk->ReadAt(2 * kMember - 10, buffer, 20, 0), kBlockFailed);
}

TEST_F(VirtualDiskTest, BadSlotsAndAThirdIdentifierJoinNothing) {
  Member(0, 1, 0, 1, 0);
  Member(1, 2, 0, 1, 0);
  Member(2, 3, 0, 1, 0);          // a third virtual disk is too many
  // Its identifier matches the first disk, but slot 4 does not fit a disk with a total of one.
  MemoryDisk* slot4 = Member(3, 1, 4, 1, 0);
  MemoryDisk* twice = Member(4, 1, 0, 1, 0);  // slot 0 of disk 1 is taken
  MemoryDisk* plain = NewDisk("IDE", 5, 4096);
  // This disk has no label, so the scan must also clear the flag on disks that it does not join.
  plain->flags |= kDeviceFlagMember;  // left over from an earlier scan
  ASSERT_EQ(disks_->ScanDisks(), 0);
  EXPECT_EQ(disks_->Count(), 2);
  EXPECT_NE(Open("VDISK:0"), nullptr);
  EXPECT_NE(Open("VDISK:1"), nullptr);
  EXPECT_EQ(Open("VDISK:2"), nullptr);
  EXPECT_FALSE(slot4->flags & kDeviceFlagMember);
  EXPECT_FALSE(twice->flags & kDeviceFlagMember);
  EXPECT_FALSE(plain->flags & kDeviceFlagMember);
  // A rescan rebuilds the same.
  ASSERT_EQ(disks_->ScanDisks(), 0);
  EXPECT_EQ(disks_->Count(), 2);
}

TEST_F(VirtualDiskTest, AMissingMemberFailsTheTransfersThatNeedIt) {
  // The label announces two members, but only slot 1 exists. The virtual disk is still created,
  // with its first 65536 bytes unbacked.
  Member(0, 9, 1, 2, kMember);
  ASSERT_EQ(disks_->ScanDisks(), 0);
  RegisteredBlockDevice* vdisk = Open("VDISK:0");
  ASSERT_NE(vdisk, nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(vdisk->ReadAt(0, buffer, sizeof buffer, 0), kBlockFailed);
  EXPECT_EQ(vdisk->ReadAt(kMember, buffer, sizeof buffer, 0), kBlockOk);
  // A length of zero succeeds and transfers nothing.
  EXPECT_EQ(vdisk->ReadAt(kMember, buffer, 0, 0), kBlockOk);
}

TEST_F(VirtualDiskTest, TheInformationRecordNamesEveryMember) {
  MemoryDisk* a = Member(0, 5, 0, 2, 0);
  MemoryDisk* b = Member(1, 5, 1, 2, kMember);
  // The record is 152 bytes with text at 8, 72 and 136, which leaves 64, 64 and 16 bytes for the
  // three fields.
  a->query = [](uint32_t code, void* buffer, uint32_t capacity) {
    if (code != 4 || capacity < 152) return kBlockBufferTooSmall;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, 152);
    std::strcpy(reinterpret_cast<char*>(out + 8), "Player disk");
    std::strcpy(reinterpret_cast<char*>(out + 72), "ORU");
    std::strcpy(reinterpret_cast<char*>(out + 136), "1.0");
    return kBlockOk;
  };
  // A member whose query fails does not fail the whole record; ERR(6) takes the place of its text.
  b->query = [](uint32_t, void*, uint32_t) { return kBlockDeviceFailure; };
  ASSERT_EQ(disks_->ScanDisks(), 0);
  RegisteredBlockDevice* vdisk = Open("VDISK:0");
  uint8_t info[152];
  EXPECT_EQ(vdisk->QueryInfo(4, info, 100), kBlockBufferTooSmall);
  ASSERT_EQ(vdisk->QueryInfo(4, info, sizeof info), kBlockOk);
  uint32_t words[2];
  std::memcpy(words, info, sizeof words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], vdisk->flags);
  EXPECT_STREQ(reinterpret_cast<char*>(info + 8), "VDISK: Player disk; ERR(6); ");
  EXPECT_STREQ(reinterpret_cast<char*>(info + 72), "VDISK: ORU; ERR(6); ");
  // The full text would need more room, so 15 characters and the terminator remain.
  EXPECT_STREQ(reinterpret_cast<char*>(info + 136), "VDISK: 1.0; ERR");  // cut to 16 bytes
  EXPECT_EQ(vdisk->QueryInfo(2, info, sizeof info), kBlockDeviceFailure);
  EXPECT_EQ(vdisk->QueryInfo(9, info, sizeof info), kBlockUnsupported);
}

// The runtime's hooks: directories found from mount names, and unmounting everything that can be.
class RuntimeHooksTest : public VirtualDiskTest {
 protected:
  std::vector<const RFSModule*> Modules() override { return {&kWinFsModule}; }
};

TEST_F(RuntimeHooksTest, MountNamesGiveTheStorageAndMpegDirectories) {
  TempFolder folder;
  SetHostDirectoryRoot(folder.Path());
  NewDisk("WINFS", 0, 1 << 20);
  // The temporary stream closes at the end of the statement, so the new name is on disk before the
  // following Mount reads it.
  auto name = [&](const char* text) { std::ofstream(folder.Path() + "/winfs.name") << text; };
  name("storage");  // the first mount is never examined
  ASSERT_EQ(core_->Mount("WINFS:0", 0, 10, 0, nullptr, 0), 0);
  name("mpeg");
  ASSERT_EQ(core_->Mount("WINFS:0", 10, 10, 0, nullptr, 0), 0);
  name("storage");
  ASSERT_EQ(core_->Mount("WINFS:0", 20, 10, 0, nullptr, 0), 0);
  DirectoryRecord record;
  // The defaults go in first because discovery replaces only what it finds; user_dir below still
  // shows its default.
  SetDirectoryDefaults(&record);
  DiscoverDirectories(*platform_, record);
  EXPECT_STREQ(record.mpeg_dir, "/name/mpeg");
  EXPECT_STREQ(record.storage_dir, "/name/storage");
  EXPECT_STREQ(record.user_dir, "/name/system/user/");  // neither user directory opens
  EXPECT_EQ(output_.TakeShell(), "");

  RFSHandle* held = nullptr;
  // The numbers after @ are a hexadecimal offset and length, so this holds the mount made at 10,
  // named mpeg. The first unmount pass has to leave it in place.
  ASSERT_EQ(core_->Open(&held, "/dev/WINFS:0@A,A", nullptr, kFsRead, nullptr), 0);
  UnmountAllMounts(*platform_);
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"mpeg", "storage"}));
  core_->Close(held, nullptr);
  UnmountAllMounts(*platform_);
  EXPECT_EQ(List("/root"), std::vector<std::string>{});
  // The root is set for the whole process and would otherwise still point at this test's folder.
  SetHostDirectoryRoot("");
}

// Devices registered before the runtime starts are scanned by its construction.
class ScanAtStartTest : public RuntimeTest {
 protected:
  // The label is encoded straight into the disk's bytes, since no virtual disk interface exists
  // yet. The base SetUp must come last because it constructs the runtime, and that is when the
  // scan happens.
  void SetUp() override {
    first_ = new MemoryDisk("IDE", 0, 4096 + kMember);
    VirtualDiskLabel label;
    label.magic = kVirtualDiskMagic;
    label.total = 1;
    label.physical_start = 4096;
    label.size = kMember;
    EncodeLabel(label, first_->bytes.data() + 512);
    RuntimeTest::SetUp();
  }
  MemoryDisk* first_ = nullptr;
};

TEST_F(ScanAtStartTest, TheDiskStepBuildsTheVirtualDisks) {
  auto* disks = Builtin<IRVirtualDiskImpl>("IRVirtualDisk");
  ASSERT_NE(disks, nullptr);
  EXPECT_EQ(disks->Count(), 1);
  EXPECT_TRUE(first_->flags & kDeviceFlagMember);
  EXPECT_EQ(first_->OpenCount(), 1);  // kept open by its virtual disk
}

}  // namespace
}  // namespace oru
