// The bytes of a Kmfs volume: CRC, metablock checks in their order, capacities, name hashing, golden
// encodings of each structure, and the allocation bitmap's searches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/kmfs/kmfs_allocator.h"
#include "orulib/kmfs/kmfs_format.h"

namespace oru {
namespace {

// Builds Kmfs structures in plain byte vectors and allocation maps in memory, with no disk or
// mount, and compares them with fixed values. For metablocks the path is the same each time: fill
// the body, seal it with WriteHeader, then hand it to CheckCopy with the location, type and volume
// size the caller expects. Tests that damage a sealed block call RefreshHeader when the damage has
// to get past the checksum and CRC and reach a later check. The allocator tests share nothing,
// since each creates its own map.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

TEST(KmfsCrc, CheckValueAndEmptyRange) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

// The sizes show a fixed part plus an array. Buckets take 8 bytes after 440 (4096 - 440 = 457 *
// 8), an entry's extents 16 bytes after 480, and a continuation block's extents 16 bytes after 80.
// Changing a header field's size shifts these counts and so the layout on disk.
TEST(KmfsFormat, CapacitiesFollowTheMetablockSize) {
  EXPECT_EQ(DirBucketCount(4096), 457u);
  EXPECT_EQ(EntryListCapacity(4096), 226u);
  EXPECT_EQ(ContListCapacity(4096), 251u);
  EXPECT_EQ(DirBucketCount(544), 13u);
  EXPECT_EQ(EntryListCapacity(544), 4u);
  EXPECT_EQ(BitmapBytes(8000), 1024u);  // two chunks
  // 8192 blocks fill two 4096-bit chunks of 512 bytes exactly, yet three are expected: an exact
  // multiple gets one chunk more, so this is not plain rounding up.
  EXPECT_EQ(BitmapBytes(8192), 1536u);
}

TEST(KmfsFormat, NamesHashWithoutCaseAndCompareNearly) {
  EXPECT_EQ(NameHash("ABC", 3), NameHash("abc", 3));
  // 0x61 ^ 0xC4 ^ 0x18C is 0x129. Upper-case letters would give 0x1C9, so this fixes folding to
  // lower case before hashing. Folding the other way would put names in other buckets.
  EXPECT_EQ(NameHash("abc", 3), uint32_t{'a'} ^ (uint32_t{'b'} << 1) ^ (uint32_t{'c'} << 2));
  // Bytes above 0x7F are sign-extended; shifts wrap every 24 bytes.
  const char high[] = "\xE9";
  EXPECT_EQ(NameHash(high, 1), 0xFFFFFFE9u);
  EXPECT_EQ(NameBucket("abc", 3, 457), NameHash("abc", 3) % 457);
  EXPECT_TRUE(NamesNearlyEqual("ReadMe", "README"));
  EXPECT_FALSE(NamesNearlyEqual("readme", "readme1"));
  EXPECT_FALSE(NamesNearlyEqual("\xE9", "\xC9"));  // only A-Z fold
}

// A 1024-byte continuation block at location 7 of a 100-block volume, valid.
std::vector<uint8_t> Continuation() {
  std::vector<uint8_t> b(1024, 0);
  StoreBe64(b.data() + kContOwner, 5);
  ExtentList list;
  list.capacity = ContListCapacity(1024);
  // Blocks 20 to 23, then a hole that brings the total to kNoBlock - 100. The hole is far longer
  // than the 100-block volume and must still pass, because only extents with a real location are
  // held to the volume's size.
  list.extents = {{20, 4}, {kNoBlock, kNoBlock - 4 - 100}};
  EncodeList(b.data() + kContList, list);
  // The header goes last because its CRC is taken over the body. ContCrcSize(2) is 0x58: from byte
  // 24 up to the end of the second extent at 0x70, leaving the unused rest of the block out of the
  // CRC.
  WriteHeader(b.data(), 7, kTypeContinuation, ContCrcSize(2));
  return b;
}

TEST(KmfsFormat, GoldenContinuationBlock) {
  const std::vector<uint8_t> b = Continuation();
  // location 7, CRC size 0x58, CRC, 0, version 1, 'c', magic D2, checksum, 0.
  EXPECT_EQ(Hex(b.data(), 24).substr(0, 24), "000000000000000700000058");
  EXPECT_EQ(Hex(b.data() + 14, 6).substr(0, 10), "00000163d2");
  // The checksum byte is chosen so that all 24 header bytes XOR to zero, which lets a reader
  // verify the header without knowing where that byte lies.
  uint8_t x = 0;
  for (int i = 0; i < 24; ++i) x ^= b[i];
  EXPECT_EQ(x, 0);
  EXPECT_EQ(LoadBe16(b.data() + kHdrCrc), Crc16(b.data() + 24, 0x58));
  // After eight bytes of ones come the count, 2, and the capacity, 0x3b: (1024 - 80) / 16 = 59
  // extents. The first extent follows at 0x50.
  EXPECT_EQ(Hex(b.data() + 0x40, 16), "ffffffffffffffff000000020000003b");
  EXPECT_EQ(Hex(b.data() + 0x50, 16), "00000000000000140000000000000004");
  EXPECT_EQ(CheckCopy(b.data(), 1024, 7, kTypeContinuation, 100), CopyCheck::kOk);
}

// Several cases are wrong in more than one way, and the expected value names the check that must
// win. The first has a bad magic, version and location at once and must report the magic;
// reordering the checks in CheckCopy breaks such cases.
TEST(KmfsFormat, CopyChecksRunInOrder) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    // Where the caller believes it read the block. The block itself says 7, so 3 makes the
    // location wrong without touching a byte.
    uint64_t location;
    uint8_t type;
    CopyCheck expected;
  };
  const Case cases[] = {
      {"magic before everything", [](std::vector<uint8_t>& b) { b[kHdrMagic] = 0; b[kHdrVersion] = 9; }, 3,
       kTypeContinuation, CopyCheck::kMagic},
      {"version", [](std::vector<uint8_t>& b) { b[kHdrVersion] = 2; }, 3, kTypeContinuation, CopyCheck::kVersion},
      {"location", [](std::vector<uint8_t>&) {}, 3, kTypeContinuation, CopyCheck::kLocation},
      {"checksum even with a good CRC", [](std::vector<uint8_t>& b) { b[20] = 1; }, 7, kTypeContinuation,
       CopyCheck::kChecksum},
      {"CRC size beyond the block",
       [](std::vector<uint8_t>& b) {
         // One byte more than the 1000 that follow the header, the smallest size that must be
         // refused before a CRC is computed past the buffer.
         StoreBe32(b.data() + kHdrCrcSize, 1024 - 23);
         // The old checksum is cleared first so that it does not enter the new XOR. With the
         // header consistent again, the CRC size check is reached.
         b[kHdrChecksum] = 0;
         uint8_t x = 0;
         for (int i = 0; i < 24; ++i) x ^= b[i];
         b[kHdrChecksum] = x;
       },
       7, kTypeContinuation, CopyCheck::kCrcSize},
      {"CRC", [](std::vector<uint8_t>& b) { b[0x50] ^= 1; }, 7, kTypeContinuation, CopyCheck::kCrc},
      {"type", [](std::vector<uint8_t>&) {}, 7, kTypeEntry, CopyCheck::kType},
      {"extent beyond the volume",
       [](std::vector<uint8_t>& b) {
         // 99 + 4 = 103 runs past block 100, although the extent's first block is still inside the
         // volume.
         StoreBe64(b.data() + 0x50, 99);
         RefreshHeader(b.data());
       },
       7, kTypeContinuation, CopyCheck::kContents},
      {"count above capacity",
       [](std::vector<uint8_t>& b) {
         // The capacity is 59, so 60 is the first count that must be refused.
         StoreBe32(b.data() + kContList + kListCount, 60);
         RefreshHeader(b.data());
       },
       7, kTypeContinuation, CopyCheck::kContents},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Continuation();
    c.damage(b);
    EXPECT_EQ(CheckCopy(b.data(), 1024, c.location, c.type, 100), c.expected) << c.name;
  }
}

TEST(KmfsFormat, EntriesWithoutTerminatedNameOrWithBadLocationsAreRefused) {
  std::vector<uint8_t> e(1024, 0);
  StoreBe64(e.data() + kEntryParent, kNoBlock);
  StoreBe64(e.data() + kEntryNext, kNoBlock);
  StoreBe32(e.data() + kEntryKind, kKindDirectory);
  // Empty buckets hold kNoBlock, so the buffer's zeros cannot stand for them.
  for (uint32_t i = 0; i < DirBucketCount(1024); ++i) StoreBe64(e.data() + kDirBuckets + 8 * i, kNoBlock);
  // The CRC size covers the whole block after the header, so a change in any bucket needs
  // RefreshHeader to reach the contents check.
  WriteHeader(e.data(), 3, kTypeEntry, 1024 - 24);
  EXPECT_EQ(CheckCopy(e.data(), 1024, 3, kTypeEntry, 100), CopyCheck::kOk);
  std::vector<uint8_t> bad = e;
  // Filling the whole field leaves no room for the terminating zero.
  std::memset(bad.data() + kEntryName, 'x', kEntryNameField);
  RefreshHeader(bad.data());
  EXPECT_EQ(CheckCopy(bad.data(), 1024, 3, kTypeEntry, 100), CopyCheck::kContents);
  bad = e;
  // Locations run from 0 to 99 here, so 100 is the first one outside the volume.
  StoreBe64(bad.data() + kDirBuckets + 8, 100);
  RefreshHeader(bad.data());
  EXPECT_EQ(CheckCopy(bad.data(), 1024, 3, kTypeEntry, 100), CopyCheck::kContents);
  bad = e;
  StoreBe32(bad.data() + kEntryKind, 0x41);
  RefreshHeader(bad.data());
  EXPECT_EQ(CheckCopy(bad.data(), 1024, 3, kTypeEntry, 100), CopyCheck::kContents);
}

TEST(KmfsFormat, AnchorEncodingAndNameCut) {
  // The non-zero fill shows that EncodeAnchor writes the leading zeros itself and does not rely on
  // a cleared buffer.
  std::vector<uint8_t> a(kAnchorBytes, 0xAA);
  AnchorFields f;
  f.super_location = 1;
  f.total_blocks = 8192;
  f.block_size = 0x2000;
  f.mirrors = 2;
  f.meta_size = 0x800;
  EncodeAnchor(a.data(), f, std::string(70, 'n'));
  EXPECT_EQ(Hex(a.data(), 0xC0), std::string(0x180, '0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + kAnchorName)), std::string(63, 'n'));
  // Big-endian: super_location 1 and total_blocks 8192 in eight bytes each, a fixed word, then
  // block size, mirrors and metablock size in four bytes each.
  EXPECT_EQ(Hex(a.data() + 0x100, 0x20),
            "0000000000000001" "0000000000002000" "c2993d87" "00002000" "00000002" "00000800");
  const AnchorFields back = DecodeAnchor(a.data());
  EXPECT_EQ(back.total_blocks, 8192u);
  EXPECT_EQ(back.meta_size, 0x800u);
  StoreBe32(a.data() + kAnchorMetaSize, 0);
  EXPECT_EQ(DecodeAnchor(a.data()).meta_size, 0x2000u);  // 0: the block size
}

TEST(KmfsFormat, NormalizeMergesHolesAndContiguousRuns) {
  std::vector<Extent> v = {{10, 2}, {12, 3}, {kNoBlock, 1}, {kNoBlock, 5}, {30, 1}, {40, 1}};
  NormalizeExtents(&v);
  // 10 + 2 meets 12, giving {10, 5}; the holes add up to 6. Block 30 ends at 31, so 40 stays
  // apart.
  EXPECT_EQ(v, (std::vector<Extent>{{10, 5}, {kNoBlock, 6}, {30, 1}, {40, 1}}));
}

TEST(KmfsAllocator, CountsChunksAndUnits) {
  auto map = KmfsAllocator::Create(8000, 4);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->ChunkCount(), 2u);
  map->SetBlock(5, true);
  EXPECT_EQ(map->UsedBlocks(), 1u);
  EXPECT_EQ(map->BlocksInNonEmptyUnits(), 4u);
  EXPECT_TRUE(map->ChunkDirty(0));
  EXPECT_FALSE(map->ChunkDirty(1));
  map->SetBlock(4096, true);
  EXPECT_TRUE(map->ChunkDirty(1));
  map->SetBlock(7, true);
  // Block 7 shares unit 4-7 with block 5, so only that unit and the one starting at 4096 count: 2
  // * 4 = 8.
  EXPECT_EQ(map->BlocksInNonEmptyUnits(), 8u);
  EXPECT_EQ(map->BlocksInFreeUnits(), (2000u - 2) * 4);
}

TEST(KmfsAllocator, SettingAUsedBlockChangesNothing) {
  auto map = KmfsAllocator::Create(100, 1);
  map->SetBlock(3, true);
  const uint64_t used = map->UsedBlocks();
  map->SetBlock(3, true);
  EXPECT_EQ(map->UsedBlocks(), used);
  // Block 99 is valid but 100 is not. The range is checked before any bit is set, so 99 stays
  // free.
  EXPECT_FALSE(map->SetRange(99, 2, true));  // beyond the volume: nothing changes
  EXPECT_FALSE(map->IsUsed(99));
}

TEST(KmfsAllocator, FindFreeCases) {
  struct Case {
    const char* name;
    uint64_t total;
    uint32_t unit;
    std::vector<std::pair<uint64_t, uint64_t>> used;  // ranges
    uint64_t wanted, hint;
    uint32_t flags;
    int32_t result;
    uint64_t first, length;
  };
  // In the first two cases blocks 6 to 13 are free. With units of 4 the run can only start at 8,
  // leaving 6 blocks: too few for 8, and cut to one whole unit of 4 when a shorter run is allowed.
  // In the hint's unit case, block 17 lies in unit 16-23, whose first four blocks are used,
  // leaving 20 to 23.
  const Case cases[] = {
      {"unit-aligned start inside a run", 64, 4, {{0, 6}, {14, 50}}, 8, 0, kFindUnit, kKmfsNoSpace, 0, 0},
      {"shorter run in whole units", 64, 4, {{0, 6}, {14, 50}}, 8, 0, kFindUnit | kFindShorter, 0, 8, 4},
      {"first fit", 64, 1, {{0, 6}, {14, 50}}, 8, 0, 0, 0, 6, 8},
      {"longest when shorter is allowed", 64, 1, {{0, 2}, {5, 1}, {10, 54}}, 8, 0, kFindShorter, 0, 6, 4},
      {"wraps to find a run before the hint", 128, 1, {{20, 108}}, 10, 60, 0, 0, 0, 10},
      {"hint beyond the total starts at 0", 64, 1, {{0, 3}}, 2, 1000, 0, 0, 3, 2},
      {"stays in the hint's unit", 64, 8, {{16, 4}}, 8, 17, kFindInUnit | kFindShorter, 0, 20, 4},
      {"full volume", 64, 1, {{0, 64}}, 1, 0, kFindShorter, kKmfsNoSpace, 0, 0},
      {"skips full words", 256, 1, {{0, 200}}, 4, 0, 0, 0, 200, 4},
  };
  for (const Case& c : cases) {
    auto map = KmfsAllocator::Create(c.total, c.unit);
    for (auto [first, count] : c.used) map->SetRange(first, count, true);
    uint64_t first = 0, length = 0;
    EXPECT_EQ(map->FindFree(c.wanted, c.hint, c.flags, &first, &length), c.result) << c.name;
    // The outputs are compared only on success; a failed search promises nothing about them here.
    if (c.result == 0) {
      EXPECT_EQ(first, c.first) << c.name;
      EXPECT_EQ(length, c.length) << c.name;
    }
  }
}

TEST(KmfsAllocator, AllocateMarksTheRunAndFailureChangesNothing) {
  auto map = KmfsAllocator::Create(32, 1);
  uint64_t first = 0, length = 0;
  ASSERT_EQ(map->Allocate(10, 0, 0, &first, &length), 0);
  EXPECT_EQ(map->UsedBlocks(), 10u);
  // Only 22 blocks are left and kFindShorter is not given, so the request fails whole instead of
  // taking what there is.
  EXPECT_EQ(map->Allocate(30, 0, 0, &first, &length), kKmfsNoSpace);
  EXPECT_EQ(map->UsedBlocks(), 10u);
}

}  // namespace
}  // namespace oru
