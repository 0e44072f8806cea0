// Kmfs volumes through the file-system core: format bytes, mount size rules and refusals, mirror repair and
// its log events, read-format, resize, the bitmap check, attributes and diagnostics.
#include <gtest/gtest.h>

#include "orulib/device/progress.h"
#include "tests/orulib/kmfs/kmfs_fixture.h"

namespace oru {
namespace {

// With the 8192-byte player blocks this is 67108864 / 8192 = 8192 blocks, so the block count and
// the block size happen to be the same number in the checks below.
constexpr uint64_t k64MiB = 64ull << 20;

class KmfsVolumeTest : public KmfsTest {};

TEST_F(KmfsVolumeTest, FormatOf64MiBWithThePlayerParameters) {
  Disk(k64MiB, 1, 1 << 20);  // format touches only the first blocks
  ASSERT_EQ(Format(k64MiB), 0);
  const uint32_t bs = kPlayerBlockSize;
  // Anchor.
  EXPECT_EQ(LoadBe32(At(0x110)), kAnchorMagic);
  EXPECT_EQ(LoadBe64(At(0x100)), 1u);
  // Total size in blocks, not bytes; the resize tests read the same field to see whether the
  // anchor was updated.
  EXPECT_EQ(LoadBe64(At(0x108)), 8192u);
  EXPECT_EQ(LoadBe32(At(0x114)), bs);
  EXPECT_EQ(LoadBe32(At(0x118)), 2u);
  EXPECT_EQ(LoadBe32(At(0x11C)), 0x800u);
  EXPECT_STREQ(reinterpret_cast<const char*>(At(0xC0)), "kmfs");
  // Super block in blocks 1 and 2, identical, location 1.
  for (uint32_t mirror = 1; mirror <= 2; ++mirror) {
    const uint8_t* s = At(uint64_t{mirror} * bs);
    // Both copies are checked against location 1, although the second lies in block 2. A metablock
    // records the block of its first mirror, which is why the copies can be byte-identical.
    EXPECT_EQ(CheckCopy(s, 0x800, 1, kTypeSuper, 8192), CopyCheck::kOk);
    EXPECT_EQ(LoadBe32(s + kHdrCrcSize), 0x138u);
    EXPECT_EQ(LoadBe64(s + kSuperTotal), 8192u);
    // Locations follow from the mirror count: the anchor takes block 0, the super block 1 and 2,
    // the root 3 and 4, and the bitmap, which has no mirror, block 5.
    EXPECT_EQ(LoadBe64(s + kSuperRoot), 3u);
    EXPECT_EQ(LoadBe64(s + kSuperBitmap), 5u);
    // The allocation unit is stored in blocks: 8 * 8192 = 65536 bytes. The attribute test sets the
    // same field through a byte value.
    EXPECT_EQ(LoadBe32(s + kSuperUnit), 8u);
    EXPECT_EQ(LoadBe32(s + kSuperMirrors), 2u);
    EXPECT_EQ(LoadBe32(s + kSuperMetaSize), 0x800u);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + kSuperName), "kmfs");
  }
  EXPECT_EQ(std::memcmp(At(bs), At(2 * bs), 0x800), 0);
  // Root directory in blocks 3 and 4.
  const uint8_t* root = At(3 * bs);
  EXPECT_EQ(CheckCopy(root, 0x800, 3, kTypeEntry, 8192), CopyCheck::kOk);
  // The directory's CRC length is the metablock less 24 bytes, 2048 - 24 = 2024, whereas the super
  // block above records 0x138 = 312.
  EXPECT_EQ(LoadBe32(root + kHdrCrcSize), 0x800u - 24);
  EXPECT_EQ(LoadBe64(root + kEntryParent), kNoBlock);
  EXPECT_EQ(LoadBe64(root + kEntryNext), kNoBlock);
  EXPECT_EQ(LoadBe64(root + kEntryTime), FixedClock());
  EXPECT_EQ(LoadBe32(root + kEntryKind), kKindDirectory);
  EXPECT_EQ(LoadBe32(root + kEntryOne), 1u);
  EXPECT_EQ(root[kEntryName], 0);
  // An empty bucket holds kNoBlock, so a new root must have that value in its whole table.
  for (uint32_t i = 0; i < DirBucketCount(0x800); ++i) EXPECT_EQ(LoadBe64(root + kDirBuckets + 8 * i), kNoBlock);
  EXPECT_EQ(std::memcmp(root, At(4 * bs), 0x800), 0);
  // Bitmap at block 5: blocks 0-5 used, 1536 bytes written.
  EXPECT_EQ(At(5 * bs)[0], 0x3F);
  // Bits are numbered from the low end of a byte, so blocks 0 to 5 give 0x3F in byte 0 and the
  // following bytes stay clear. ASSERT stops at the first wrong byte instead of reporting up to
  // 1535 of them.
  for (uint32_t i = 1; i < 1536; ++i) ASSERT_EQ(At(5 * bs)[i], 0) << i;
}

TEST_F(KmfsVolumeTest, FormatRefusalsWriteNothing) {
  Disk(1 << 20);
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t block_size;
    // Brace values fill the options in the order unit in bytes, mirror count, metablock size.
    KmfsFormatOptions options;
  };
  // The 9-block volume is 36864 bytes and would fit on the 1 MiB disk, so its block count is what
  // gets refused. A metablock of 1536 passes the 544 minimum but does not divide 4096. With
  // 1000-byte blocks, unit and metablock both match the block, leaving the sector rule to refuse
  // it.
  const Case cases[] = {
      {"9 blocks", 9 * 4096, 4096, {4096, 1, 4096}},
      {"block size 512", 1 << 20, 512, {512, 1, 512}},
      {"9 mirrors", 1 << 20, 4096, {4096, 9, 4096}},
      {"unit not a multiple", 1 << 20, 4096, {6000, 1, 4096}},
      {"metablock below 544", 1 << 20, 4096, {4096, 1, 512}},
      {"metablock not dividing", 1 << 20, 4096, {4096, 1, 1536}},
      {"block not a multiple of the sector", 1 << 20, 1000, {1000, 1, 1000}},
      {"beyond the device", 2 << 20, 4096, {4096, 1, 4096}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.size, c.block_size, c.options), FS_BAD_ARGUMENT) << c.name;
  }
  // The counter covers the whole table, so validation has to finish before the first write;
  // otherwise a refused format could destroy an existing volume.
  EXPECT_EQ(disk_->writes, 0);
  EXPECT_NE(output_.TakeShell().find("does not fit on device size"), std::string::npos);
}

TEST_F(KmfsVolumeTest, MountSizeRules) {
  // The disk has 1002 blocks, more than any size tried below, so the refusals come from comparing
  // with the volume and not from running past the device.
  Disk(4100096 + 4096);
  ASSERT_EQ(Format(4096000, 4096, {4096, 2, 4096}), 0);
  EXPECT_EQ(MountVolume(4096000), 0);
  EXPECT_EQ(Unmount(), 0);
  // A mount size is rounded down to whole blocks: 4100095 / 4096 gives 1000, the formatted count,
  // while one byte more gives 1001 and is refused.
  EXPECT_EQ(MountVolume(4100095), 0);
  EXPECT_EQ(Unmount(), 0);
  EXPECT_EQ(MountVolume(4100096), FS_BAD_ARGUMENT);
  EXPECT_EQ(MountVolume(0), FS_BAD_ARGUMENT);
  RFSRequest request;
  core_->InitRequest(&request, kOtherRequest, nullptr, nullptr);
  // Calling the module's operations directly skips the core, so the test has to set up the request
  // and hold the file-system scope itself.
  FsRequestScope scope(core_->Scheduler(), &request, kWholeFileSystem);
  EXPECT_EQ(kKmfsModule.operations.Mount(&request, disk_, 0, 4100096, 0, nullptr, 0), FS_BAD_ARGUMENT);
  EXPECT_EQ(kKmfsModule.operations.Mount(&request, disk_, 0, 0, 0, nullptr, 0), FS_BAD_ARGUMENT);
  uint32_t block_size = 0, length = 0;
  char name[256];
  KmfsFormatOptions options{};
  // ReadFormat reports the block size and options from the disk without a mount; the capacity
  // passed in must hold the 16 bytes it returns through length.
  EXPECT_EQ(kKmfsModule.operations.ReadFormat(&request, disk_, 0, 0, &block_size, name, &options, sizeof options,
                                              &length),
            0);
  EXPECT_EQ(block_size, 4096u);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(options.unit_bytes, 4096u);
  EXPECT_EQ(options.mirrors, 2u);
  EXPECT_EQ(options.meta_size, 4096u);
  // One byte less than the 16 needed is refused rather than filled in part.
  EXPECT_EQ(kKmfsModule.operations.ReadFormat(&request, disk_, 0, 0, &block_size, name, &options, 15, &length),
            FS_TOO_SMALL);
}

TEST_F(KmfsVolumeTest, MountRefusesDamagedAnchorsAndSuperBlocks) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer and work
    // only on the disk they are given.
    void (*damage)(MemoryDisk*);
    int32_t module_result;
  };
  const Case cases[] = {
      {"no magic", [](MemoryDisk* d) { d->bytes[0x110] = 0; }, FS_NOT_MINE},
      {"metablock below 544", [](MemoryDisk* d) { StoreBe32(&d->bytes[0x11C], 512); }, FS_BAD_ARGUMENT},
      {"block size 0", [](MemoryDisk* d) { StoreBe32(&d->bytes[0x114], 0); }, FS_BAD_ARGUMENT},
      {"mirror count 9", [](MemoryDisk* d) { StoreBe32(&d->bytes[0x118], 9); }, FS_BAD_ARGUMENT},
      {"both super copies bad",
       [](MemoryDisk* d) {
         // The copies start at 4096 and 8192. Both must be damaged, because a single bad copy
         // would be repaired from the other.
         d->bytes[4096 + 0x30] ^= 1;
         d->bytes[2 * 4096 + 0x30] ^= 1;
       },
       FS_NOT_MINE},
      {"super disagrees with the anchor",
       [](MemoryDisk* d) {
         for (int m = 1; m <= 2; ++m) {
           // The two kSuperUnit terms cancel out, so the write lands on kSuperMirrors and sets 3
           // where the anchor says 2.
           StoreBe32(&d->bytes[m * 4096 + kSuperUnit - kSuperUnit + kSuperMirrors], 3);
           // Refreshing the header makes the altered copy valid in itself, so the mount can refuse
           // it only for contradicting the anchor.
           RefreshHeader(&d->bytes[m * 4096]);
         }
       },
       FS_NOT_MINE},
  };
  for (const Case& c : cases) {
    // A new disk is formatted for each case, so damage from one cannot hide the result of the
    // next.
    MemoryDisk* disk = Disk(1 << 20, 1);
    ASSERT_EQ(Format(1 << 20, 4096, {4096, 2, 4096}), 0);
    c.damage(disk);
    RFSRequest request;
    core_->InitRequest(&request, kOtherRequest, nullptr, nullptr);
    {
      // The inner block ends the scope before the core is asked for its mount count and the disk
      // is deleted.
      FsRequestScope scope(core_->Scheduler(), &request, kWholeFileSystem);
      EXPECT_EQ(kKmfsModule.operations.Mount(&request, disk, 0, 1 << 20, 0, nullptr, 0), c.module_result) << c.name;
    }
    // The count stays at 1 because the refused mounts went straight to the module and left no
    // entry in the core.
    EXPECT_EQ(core_->MountCountForTesting(), 1u) << c.name;
    delete disk;
  }
}

// A volume of 256 blocks of 4096 bytes with two mirrors, mounted, with a file "f".
class KmfsMirrorTest : public KmfsTest {
 protected:
  // The volume is left unmounted, so tests can patch bytes on the disk and have the next mount
  // read them instead of cached metablocks. The shell text is dropped so that a test sees just its
  // own output.
  void SetUp() override {
    KmfsTest::SetUp();
    Disk(1 << 20);
    ASSERT_EQ(Format(1 << 20, 4096, {4096, 2, 4096}, "v"), 0);
    ASSERT_EQ(MountVolume(1 << 20), 0);
    ASSERT_EQ(Put("/root/v/f", "hello"), 0);
    ASSERT_EQ(Unmount(), 0);
    output_.TakeShell();
    file_ = FileLocation();
  }
  // Finds the file's first metablock by hashing its name into the root's bucket table, read from
  // the root's first copy in block 3. The bucket head is enough because "f" is the sole entry;
  // with more files it could be the start of a chain.
  uint64_t FileLocation() {
    const uint8_t* root = At(3 * 4096);
    const uint32_t bucket = NameBucket("f", 1, DirBucketCount(4096));
    return LoadBe64(root + kDirBuckets + 8 * bucket);
  }
  // Returns a copy of the bytes, so a block saved before an operation can be compared with the
  // disk afterwards.
  std::vector<uint8_t> Block(uint64_t b) { return {At(b * 4096), At(b * 4096) + 4096}; }
  uint64_t file_ = 0;
};

TEST_F(KmfsMirrorTest, BadFirstCopyIsRepairedFromTheSecond) {
  disk_->bytes[file_ * 4096 + 0x100] ^= 0xFF;  // CRC of mirror 0
  ASSERT_EQ(MountVolume(1 << 20), 0);
  EXPECT_EQ(Cat("/root/v/f"), "hello");
  // The damage is met when the file's entry is read, and the exact order of events is part of the
  // check. The last one, 0x820007, also ends the differing-mirrors test, where a copy is rewritten
  // too.
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{0x820015, 0x820015, 0x820007}));
  // The comparison is made on the disk while still mounted, so the repair must have been written
  // back at once and not just kept in memory.
  EXPECT_EQ(Block(file_), Block(file_ + 1));
}

TEST_F(KmfsMirrorTest, DifferingValidMirrorsKeepTheFirst) {
  // The mount reads the super block mirror by mirror; mirror 1 is valid but names the volume otherwise.
  StoreName(&disk_->bytes[2 * 4096 + kSuperName], 256, "other");
  // Without this the second copy would fail its checksum and the test would run the bad-copy path
  // instead of the comparison of two valid copies.
  RefreshHeader(&disk_->bytes[2 * 4096]);
  ASSERT_EQ(MountVolume(1 << 20), 0);
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{0x82000A, 0x820007}));
  EXPECT_EQ(Block(1), Block(2));
  // The path with the old name "v" still works, so the first copy won and "other" was overwritten.
  EXPECT_EQ(Cat("/root/v/f"), "hello");
}

TEST_F(KmfsMirrorTest, WrongTypeEverywhereFailsWithNotMine) {
  for (uint64_t m = 0; m < 2; ++m) {
    disk_->bytes[(file_ + m) * 4096 + kHdrType] = kTypeContinuation;
    // XORing in the old and the new type keeps an XOR checksum correct, so the copies fail on
    // their type and not on a broken header. Both mirrors are changed, which leaves nothing to
    // repair from.
    disk_->bytes[(file_ + m) * 4096 + kHdrChecksum] ^= kTypeContinuation ^ kTypeEntry;
  }
  // Mounting succeeds because the file's entry is not needed until the file is opened.
  ASSERT_EQ(MountVolume(1 << 20), 0);
  RFSHandle* file = nullptr;
  EXPECT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead, nullptr), FS_NOT_MINE);
  const std::vector<uint32_t> events = TakeEvents();
  EXPECT_EQ(events.front(), 0x82001Au);
  EXPECT_EQ(events.back(), 0x820005u);
}

TEST_F(KmfsMirrorTest, FailedMirrorZeroWriteReloadsAndFails) {
  ASSERT_EQ(MountVolume(1 << 20), 0);
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  const std::vector<uint8_t> before = Block(file_);
  // Writes from this disk position on fail. Mirror 0 of the file is the first block hit, so the
  // update fails before any copy holds the new time.
  disk_->fail_writes_from = file_ * 4096;
  const uint64_t time = 99;
  EXPECT_NE(core_->SetAttr(file, kKmfsAttrTime, &time, sizeof time, nullptr, 0, nullptr), 0);
  uint64_t now = 0;
  // After the failed write the attribute must come from the old metablock again; a result of 99
  // would mean the cache kept a change that the disk never got.
  EXPECT_EQ(core_->GetAttr(file, kKmfsAttrTime, &now, sizeof now, nullptr), 0);
  EXPECT_EQ(now, FixedClock());  // the cache no longer holds the unwritten change
  EXPECT_EQ(Block(file_ + 1), before);  // mirror 1 untouched
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{0x82001E, 0x820009}));  // the cache's, then ours
  // The limit is lifted before closing so that the close cannot run into the simulated failure.
  disk_->fail_writes_from = UINT64_MAX;
  core_->Close(file, nullptr);
}

TEST_F(KmfsMirrorTest, FailedOtherMirrorStillSucceeds) {
  ASSERT_EQ(MountVolume(1 << 20), 0);
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  // The limit now starts one block later: mirror 0 can be written and mirror 1 cannot. The first
  // copy decides the result, so SetAttr returns 0 although the failure is logged with the same two
  // events.
  disk_->fail_writes_from = (file_ + 1) * 4096;
  const uint64_t time = 99;
  EXPECT_EQ(core_->SetAttr(file, kKmfsAttrTime, &time, sizeof time, nullptr, 0, nullptr), 0);
  EXPECT_EQ(LoadBe64(At(file_ * 4096 + kEntryTime)), 99u);
  EXPECT_EQ(TakeEvents(), (std::vector<uint32_t>{0x82001E, 0x820009}));
  disk_->fail_writes_from = UINT64_MAX;
  core_->Close(file, nullptr);
}

// Keeps the reported steps in order, so a test can look at the first and the last of them.
class RecordingProgress : public OruSimpleProgress {
 public:
  OruResult Progress(uint64_t done, uint64_t total) override {
    calls.emplace_back(done, total);
    return 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;
};

TEST_F(KmfsMirrorTest, BitmapCheckFreesUnreferencedAndKeepsReferencedBlocks) {
  // Block 200 marked used but referenced by nothing; the file's data block marked free.
  const uint64_t bitmap = LoadBe64(At(4096 + kSuperBitmap));
  const uint64_t data = LoadBe64(At(file_ * 4096 + kFileList + kListExtents));
  // Block 200 is bit 0 of byte 25. The bitmap is patched while unmounted, so the mount loads the
  // wrong bits.
  disk_->bytes[bitmap * 4096 + 200 / 8] |= 1 << (200 % 8);
  disk_->bytes[bitmap * 4096 + data / 8] &= static_cast<uint8_t>(~(1 << (data % 8)));
  ASSERT_EQ(MountVolume(1 << 20), 0);
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr), 0);
  RecordingProgress progress;
  // The progress object is passed as an integer through the generic debug argument; passing 0, as
  // the grow test does, runs the check without reports.
  EXPECT_EQ(core_->Debug(root, kKmfsDebugCheck, reinterpret_cast<uintptr_t>(&progress), 0), 0);
  core_->Close(root, nullptr);
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, uint64_t{100}));
  EXPECT_EQ(progress.calls.back(), std::make_pair(uint64_t{100}, uint64_t{100}));
  const std::string debug = output_.Debug();
  // Block numbers are printed in hex: c8 is 200.
  EXPECT_NE(debug.find("block c8: bit is incorrectly marked used"), std::string::npos);
  EXPECT_NE(debug.find("bit is incorrectly marked FREE"), std::string::npos);
  // The check corrects the bitmap on the disk as well as reporting it, in both directions.
  EXPECT_FALSE(disk_->bytes[bitmap * 4096 + 200 / 8] & (1 << (200 % 8)));
  EXPECT_TRUE(disk_->bytes[bitmap * 4096 + data / 8] & (1 << (data % 8)));
}

TEST_F(KmfsMirrorTest, ResizeShrinkRefusedWhileAFileBlockIsCutOff) {
  ASSERT_EQ(MountVolume(1 << 20), 0);
  ASSERT_EQ(Put("/root/v/g", std::string(20 * 4096, 'g')), 0);
  ASSERT_EQ(Unmount(), 0);
  uint64_t end = 0;  // after g's last block
  // The content is 20 full blocks of 'g', so the last block starting with that byte is the end of
  // the file. Block 0 is the anchor, hence end is at least 21, and the assertion below also keeps
  // end - 1 from wrapping if nothing was found.
  for (uint64_t b = 0; b < 256; ++b) {
    if (disk_->bytes[b * 4096] == 'g') end = b + 1;
  }
  ASSERT_GT(end, 20u);
  const std::vector<uint8_t> before = disk_->bytes;
  // One block fewer than end would cut off the last block of g. The whole disk is compared
  // afterwards, so the test for blocks in use must come before any write.
  EXPECT_EQ(core_->Resize("KD:1", 0, (end - 1) * 4096), KMFS_SHRINK_IN_USE);
  EXPECT_TRUE(disk_->bytes == before);
  ASSERT_EQ(core_->Resize("KD:1", 0, end * 4096), 0);
  EXPECT_EQ(LoadBe64(At(0x108)), end);
  // The old size is now refused because it no longer gives the block count stored on the disk.
  EXPECT_EQ(MountVolume(1 << 20), FS_BAD_ARGUMENT);
  ASSERT_EQ(MountVolume(end * 4096), 0);
  EXPECT_EQ(Cat("/root/v/f"), "hello");
  EXPECT_EQ(Cat("/root/v/g"), std::string(20 * 4096, 'g'));
}

TEST_F(KmfsMirrorTest, GrowingPastTheBitmapMovesIt) {
  // 256 blocks need one 4096-byte bitmap block; 40000 blocks need two.
  delete disk_;
  Disk(40000ull * 4096, 1, 2 << 20);
  ASSERT_EQ(Format(1 << 20, 4096, {4096, 2, 4096}, "v"), 0);
  ASSERT_EQ(MountVolume(1 << 20), 0);
  ASSERT_EQ(Put("/root/v/f", "hello"), 0);
  ASSERT_EQ(Unmount(), 0);
  // One bitmap block covers 4096 * 8 = 32768 blocks, so 40000 blocks do not fit and the bitmap has
  // to be stored elsewhere than block 5.
  ASSERT_EQ(core_->Resize("KD:1", 0, 40000ull * 4096), 0);
  ASSERT_EQ(MountVolume(40000ull * 4096), 0);
  EXPECT_EQ(Cat("/root/v/f"), "hello");
  EXPECT_NE(LoadBe64(At(4096 + kSuperBitmap)), 5u);
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr), 0);
  // A clean check shows that the new bitmap agrees with what is referenced, including the blocks
  // given up and taken by the move. "incorrectly" occurs in both kinds of message, so one search
  // covers them.
  EXPECT_EQ(core_->Debug(root, kKmfsDebugCheck, 0, 0), 0);
  EXPECT_EQ(output_.Debug().find("incorrectly"), std::string::npos);
  uint64_t usage[3];
  ASSERT_EQ(core_->GetAttr(root, kKmfsAttrUsage, usage, sizeof usage, nullptr), 0);
  EXPECT_EQ(usage[0], 40000ull * 4096);
  core_->Close(root, nullptr);
}

TEST_F(KmfsMirrorTest, InterruptedResizeIsRepairedAtMount) {
  // The super block already has the new size; the anchor still the old one.
  for (int m = 1; m <= 2; ++m) {
    StoreBe64(&disk_->bytes[m * 4096 + kSuperTotal], 200);
    RefreshHeader(&disk_->bytes[m * 4096]);
  }
  // A size that differs between super block and anchor is taken as an unfinished resize: the super
  // block's 200 wins and the anchor is rewritten. A differing mirror count, by contrast, makes the
  // mount fail.
  ASSERT_EQ(MountVolume(200 * 4096), 0);
  EXPECT_EQ(LoadBe64(At(0x108)), 200u);
  EXPECT_EQ(Cat("/root/v/f"), "hello");
}

TEST_F(KmfsMirrorTest, AttributesAndDebugCodes) {
  ASSERT_EQ(MountVolume(1 << 20), 0);
  RFSHandle* file = nullptr;
  ASSERT_EQ(core_->Open(&file, "/root/v/f", nullptr, kFsRead | kFsWrite, nullptr), 0);
  uint64_t usage[3];
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrUsage, usage, sizeof usage, nullptr), 0);
  const uint64_t bitmap_blocks = 1;
  EXPECT_EQ(usage[0], 256u * 4096);
  // Adds up to 9 blocks, 36864 bytes; metablocks count once per mirror, the bitmap and file data
  // once.
  EXPECT_EQ(usage[2], (1 + 2 + 2 + bitmap_blocks + 2 + 1) * 4096);  // anchor, super, root, bitmap, f, data
  uint64_t occupied = 0;
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrOccupied, &occupied, sizeof occupied, nullptr), 0);
  // Two blocks are reported for the file here, while the usage sum above counts three for it.
  EXPECT_EQ(occupied, 2u * 4096);
  uint8_t identity[16];
  ASSERT_EQ(core_->GetAttr(file, 7, identity, sizeof identity, nullptr), 0);
  uint64_t location = 0;
  // The location starts at byte 4 of the identity, which is not aligned for a 64-bit value, so it
  // is copied out.
  std::memcpy(&location, identity + 4, 8);
  EXPECT_EQ(location, file_);
  EXPECT_EQ(identity[12] | identity[13] | identity[14] | identity[15], 0);
  uint32_t meta = 0;
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrMetaSize, &meta, sizeof meta, nullptr), 0);
  EXPECT_EQ(meta, 4096u);
  uint64_t unit = 3 * 4096;
  ASSERT_EQ(core_->SetAttr(file, kKmfsAttrUnit, &unit, sizeof unit, nullptr, 0, nullptr), 0);
  // Cleared first, so that the value checked below must come from GetAttr.
  unit = 0;
  ASSERT_EQ(core_->GetAttr(file, kKmfsAttrUnit, &unit, sizeof unit, nullptr), 0);
  EXPECT_EQ(unit, 3u * 4096);
  EXPECT_EQ(LoadBe32(At(4096 + kSuperUnit)), 3u);
  // 5000 is not a multiple of the 4096-byte block and could not be stored as a number of blocks.
  unit = 5000;
  EXPECT_EQ(core_->SetAttr(file, kKmfsAttrUnit, &unit, sizeof unit, nullptr, 0, nullptr), FS_BAD_ARGUMENT);
  EXPECT_EQ(core_->SetAttr(file, kKmfsAttrUsage, usage, sizeof usage, nullptr, 0, nullptr), FS_READ_ONLY_ATTR);
  EXPECT_EQ(core_->GetAttr(file, 9999, usage, sizeof usage, nullptr), FS_READ_ONLY_ATTR);

  KmfsSpaceQuery space{0, 0};
  ASSERT_EQ(core_->Debug(file, kKmfsDebugSpaceNeeded, reinterpret_cast<uintptr_t>(&space), 0), 0);
  EXPECT_EQ(space.space_needed, 2u * 4096);
  // Asks about file position 2. The answer is the matching disk position and the bytes that follow
  // without a break, 4096 - 2 = 4094, which runs to the end of the block and not to the end of the
  // 5-byte file.
  KmfsExtentQuery extent{2, 0, 0};
  ASSERT_EQ(core_->Debug(file, kKmfsDebugExtent, reinterpret_cast<uintptr_t>(&extent), sizeof extent), 0);
  const uint64_t data = LoadBe64(At(file_ * 4096 + kFileList + kListExtents));
  EXPECT_EQ(extent.disk_position, data * 4096 + 2);
  EXPECT_EQ(extent.contiguous, 4096u - 2);
  EXPECT_EQ(core_->Debug(file, kKmfsDebugExtent, reinterpret_cast<uintptr_t>(&extent), 23), FS_TOO_SMALL);
  char name[8];
  ASSERT_EQ(core_->Debug(file, kKmfsDebugName, reinterpret_cast<uintptr_t>(name), sizeof name), 0);
  EXPECT_STREQ(name, "f");
  // The name needs two bytes with its terminator, so a buffer of one is refused.
  EXPECT_EQ(core_->Debug(file, kKmfsDebugName, reinterpret_cast<uintptr_t>(name), 1), FS_TOO_SMALL);
  EXPECT_EQ(core_->Debug(file, 0x55, 0, 0), FS_NOT_SUPPORTED);
  core_->Close(file, nullptr);
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/root/v", nullptr, kFsRead, nullptr), 0);
  EXPECT_EQ(core_->Debug(root, kKmfsDebugExtent, reinterpret_cast<uintptr_t>(&extent), sizeof extent),
            FS_NOT_A_FILE);
  core_->Close(root, nullptr);
}

}  // namespace
}  // namespace oru
