/*
 * Tests the block cache against an in-memory disk that counts its reads and writes and can be told
 * to fail. A test creates a cache, gets blocks, which come back pinned, and unpins them so that
 * their buffers can be reused. The disk's counters and bytes then show what was served from
 * memory, read, or written back. All of it runs inside one request that the fixture begins with
 * the scheduler and ends after the cache is freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rplatform/fs/block_cache.h"
#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {
namespace {

constexpr uint32_t kBlock = 1024;

class BlockCacheTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    disk_.reads = 0;  // the runtime's disk scan read its label
    // Every byte holds the number of its block, 0 to 63, so the first byte of a buffer tells where
    // it was read from.
    for (size_t i = 0; i < disk_.bytes.size(); ++i) disk_.bytes[i] = static_cast<uint8_t>(i / kBlock);
    core_->InitRequest(&request_, kOtherRequest, nullptr, &disk_);
    core_->Scheduler()->BeginRequestWithKey(&request_, 0x5000);
  }
  void TearDown() override {
    // Freeing the cache takes the request, so it has to happen before the request ends.
    if (cache_) FreeCache(&request_, cache_);
    core_->Scheduler()->EndRequest(&request_);
    FsTest::TearDown();
  }
  void Create(uint32_t count, uint64_t base = 0, uint64_t limit = 64 * kBlock) {
    ASSERT_EQ(CreateCache(&cache_, kBlock, count, base, limit), 0);
  }
  // Takes a block number relative to the cache's base and uses 7 and 8 as the owner. The buffer
  // comes back pinned, and the caller must unpin it.
  CacheBuffer* Get(uint64_t block, uint32_t flags = 0) {
    CacheBuffer* buffer = nullptr;
    EXPECT_EQ(GetBlock(&request_, &buffer, cache_, &disk_, block * kBlock, flags, 7, 8), 0);
    return buffer;
  }
  // Gets a block, marks it dirty with `fill` and unpins it.
  void Dirty(uint64_t block, uint8_t fill) {
    // The whole block is overwritten, so reading it first would be wasted and would disturb the
    // read counts.
    CacheBuffer* buffer = Get(block, kCacheNoRead);
    std::memset(BufferData(buffer), fill, kBlock);
    MarkDirty(buffer, nullptr, 0, 0);
    UnpinBlock(buffer);
  }

  // Initialised with the fixture object, so the disk exists before SetUp starts the runtime.
  MemoryDisk& disk_ = *NewDisk("IDE", 0, 64 * kBlock);
  RFSRequest request_;
  BlockCache* cache_ = nullptr;
};

TEST_F(BlockCacheTest, TheSameBlockTwiceIsOneBufferWithTwoPinsAndOneRead) {
  Create(4, 2 * kBlock);
  CacheBuffer* first = Get(3);
  CacheBuffer* second = Get(3);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->pins, 2);
  EXPECT_EQ(disk_.reads, 1);
  EXPECT_EQ(BufferData(first)[0], 5);  // base 2 blocks + block 3
  EXPECT_EQ(BufferPosition(first), 3u * kBlock);
  EXPECT_EQ(BufferOwner(first), 7u);
}

TEST_F(BlockCacheTest, TheLeastRecentlyUsedBufferIsReusedFirst) {
  Create(2);
  UnpinBlock(Get(0));
  UnpinBlock(Get(1));
  UnpinBlock(Get(0));  // block 0 becomes the most recently used
  UnpinBlock(Get(2));  // evicts block 1
  // Blocks 0, 1 and 2 were each read once; the second visit to block 0 was a hit.
  EXPECT_EQ(disk_.reads, 3);
  UnpinBlock(Get(0));
  EXPECT_EQ(disk_.reads, 3);
  UnpinBlock(Get(1));
  EXPECT_EQ(disk_.reads, 4);
}

TEST_F(BlockCacheTest, ADirtyBufferIsWrittenBackBeforeItIsReused) {
  Create(2);
  Dirty(0, 0xA0);
  Dirty(1, 0xA1);
  CacheBuffer* buffer = Get(5);
  ASSERT_NE(buffer, nullptr);
  // Just the older of the two dirty buffers is written. Block 1 stays in the cache, still
  // unwritten.
  EXPECT_EQ(disk_.write_positions, (std::vector<uint64_t>{0}));
  EXPECT_EQ(disk_.bytes[0], 0xA0);
  EXPECT_EQ(BufferData(buffer)[0], 5);
  EXPECT_EQ(buffer->pins, 1);
}

TEST_F(BlockCacheTest, AFailedWriteBackWhileEvictingKeepsTheBufferAndFailsTheRequest) {
  Create(1);
  Dirty(2, 0xEE);
  disk_.fail_writes_from = 2 * kBlock;
  CacheBuffer* buffer = nullptr;
  // The single buffer can't be reused before its data is on the disk, so the request fails and the
  // data is kept.
  EXPECT_NE(GetBlock(&request_, &buffer, cache_, &disk_, 4 * kBlock, 0, 0, 0), 0);
  EXPECT_EQ(buffer, nullptr);
  CacheBuffer* kept = Get(2);
  // The block was assigned without a read and is now found in the cache, so the disk was never
  // read.
  EXPECT_EQ(disk_.reads, 0);
  EXPECT_TRUE(kept->flags & kCacheDirty);
  EXPECT_EQ(BufferData(kept)[0], 0xEE);
  EXPECT_NE(output_.TakeShell().find("Cache write error"), std::string::npos);
  UnpinBlock(kept);
  disk_.fail_writes_from = UINT64_MAX;
}

TEST_F(BlockCacheTest, WithEveryBufferPinnedTheCacheIsFull) {
  Create(2);
  Get(0);
  Get(1);
  CacheBuffer* buffer = nullptr;
  EXPECT_EQ(GetBlock(&request_, &buffer, cache_, &disk_, 2 * kBlock, 0, 0, 0), FS_CACHE_FULL);
  EXPECT_NE(output_.TakeShell().find("Cache full"), std::string::npos);
  // The buffer pointers were dropped above, so the pins are cleared directly before the cache is
  // freed.
  for (uint32_t i = 0; i < cache_->BlockCount(); ++i) cache_->BufferAt(i)->pins = 0;
}

TEST_F(BlockCacheTest, APositionPastTheLimitFailsWithoutDeviceAccess) {
  Create(2, 0, 4 * kBlock + 100);
  CacheBuffer* buffer = nullptr;
  // The limit is 4196 and this block would end at 3173 + 1024 = 4197, one byte too far.
  EXPECT_EQ(GetBlock(&request_, &buffer, cache_, &disk_, 3 * kBlock + 101, 0, 0, 0), FS_OUT_OF_RANGE);
  // Adding the block size here would wrap around to 1013 and look as if it were in range.
  EXPECT_EQ(GetBlock(&request_, &buffer, cache_, &disk_, UINT64_MAX - 10, 0, 0, 0), FS_OUT_OF_RANGE);
  EXPECT_EQ(disk_.reads + disk_.writes, 0);
  UnpinBlock(Get(3));  // ends 100 bytes before the limit
}

TEST_F(BlockCacheTest, NoReadAssignsTheBufferWithoutTouchingTheDevice) {
  Create(2);
  UnpinBlock(Get(9, kCacheNoRead));
  EXPECT_EQ(disk_.reads, 0);
}

TEST_F(BlockCacheTest, AFlushWritesEveryOtherBufferAfterAFailureAndReportsIt) {
  Create(4);
  Dirty(0, 1);
  Dirty(1, 2);
  Dirty(2, 3);
  disk_.fail_writes_from = kBlock;
  EXPECT_NE(FlushCache(&request_, cache_, false, 0, 0), 0);
  // Block 1 fails, yet block 2 behind it still reaches the disk.
  EXPECT_EQ(disk_.bytes[0], 1);
  EXPECT_EQ(disk_.bytes[2 * kBlock], 3);
  int dirty = 0;
  for (uint32_t i = 0; i < cache_->BlockCount(); ++i) dirty += (cache_->BufferAt(i)->flags & kCacheDirty) ? 1 : 0;
  // The buffer that failed stays dirty, which lets the second flush write it.
  EXPECT_EQ(dirty, 1);
  disk_.fail_writes_from = UINT64_MAX;
  EXPECT_EQ(FlushCache(&request_, cache_, false, 0, 0), 0);
  EXPECT_EQ(disk_.bytes[kBlock], 2);
}

TEST_F(BlockCacheTest, AFlushCanBeLimitedToAnOwner) {
  Create(4);
  CacheBuffer* mine = nullptr;
  ASSERT_EQ(GetBlock(&request_, &mine, cache_, &disk_, 0, kCacheNoRead, 1, 2), 0);
  MarkDirty(mine, nullptr, 0, 0);
  UnpinBlock(mine);
  Dirty(1, 9);  // owner 7, 8
  // With the flag set, just buffers of owner 1, 2 are written, so block 1 stays dirty.
  EXPECT_EQ(FlushCache(&request_, cache_, true, 1, 2), 0);
  EXPECT_EQ(disk_.write_positions, (std::vector<uint64_t>{0}));
}

TEST_F(BlockCacheTest, AReadErrorLeavesNoBlockBehind) {
  Create(2);
  disk_.fail_reads_from = 3 * kBlock;
  CacheBuffer* buffer = nullptr;
  EXPECT_EQ(GetBlock(&request_, &buffer, cache_, &disk_, 3 * kBlock, 0, 0, 0), kRBlockDeviceFailed);
  EXPECT_NE(output_.TakeShell().find("Cache read error"), std::string::npos);
  disk_.fail_reads_from = UINT64_MAX;
  UnpinBlock(Get(3));
  // The failed attempt counts as a read. The second one shows that the block was not taken for
  // cached.
  EXPECT_EQ(disk_.reads, 2);
}

TEST_F(BlockCacheTest, FindBlockTakesTheLowestOverlappingValidBuffer) {
  Create(4);
  UnpinBlock(Get(6));
  UnpinBlock(Get(4));
  CacheBuffer* invalid = Get(5);
  InvalidateBlock(invalid);
  UnpinBlock(invalid);
  CacheBuffer* found = nullptr;
  // The range runs from 4106 to 7178 and touches blocks 4, 5 and 6. Block 4 counts although it
  // starts before the range, and wins over 6 although 6 was cached first.
  ASSERT_EQ(FindBlock(&request_, &found, cache_, &disk_, 4 * kBlock + 10, 3 * kBlock, 0, 0), 0);
  EXPECT_EQ(BufferPosition(found), 4u * kBlock);
  UnpinBlock(found);
  // This range is exactly block 5, whose buffer was invalidated and so no longer matches.
  EXPECT_EQ(FindBlock(&request_, &found, cache_, &disk_, 5 * kBlock, kBlock, 0, 0), FS_DEVICE_ERROR);
  EXPECT_EQ(FindBlock(&request_, &found, cache_, &disk_, 20 * kBlock, kBlock, 0, 0), FS_DEVICE_ERROR);
}

TEST_F(BlockCacheTest, AWriteBackRoutineReplacesTheDefaultWrite) {
  Create(2);
  CacheBuffer* buffer = Get(1, kCacheNoRead);
  // Static, because the routine is passed as a plain function pointer and its lambda can't capture
  // a local.
  static int calls;
  calls = 0;
  MarkDirty(
      buffer,
      [](RFSRequest*, CacheBuffer* b, uintptr_t a, uintptr_t c) -> int32_t {
        calls += static_cast<int>(a + c);
        // The routine stands in for the whole write, so it also clears the dirty mark.
        ClearDirty(b);
        return 0;
      },
      2, 3);
  EXPECT_EQ(WriteBack(&request_, buffer), 0);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(disk_.writes, 0);
  // Writes the buffer to the position given, not to its own block 1, and does not go through the
  // routine. The flags are passed on to the device.
  EXPECT_EQ(WriteBlockAt(&request_, buffer, 7 * kBlock, 2), 0);
  EXPECT_EQ(disk_.write_positions, (std::vector<uint64_t>{7 * kBlock}));
  EXPECT_EQ(disk_.last_write_flags, 2u);
  UnpinBlock(buffer);
}

}  // namespace
}  // namespace oru
