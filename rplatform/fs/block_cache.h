// The block cache: fixed-size buffers holding the blocks of one mounted volume, reused least recently used
// first. Transfers go through the request's device helpers, so they are scheduled like any other; a request
// that needs a buffer under transfer waits on the cache's token. Dirty buffers are written back when they
// are evicted, when the module asks, and when the cache is freed.
//
// A module creates one cache per mount and hands it to AddMount, which frees it with the mount. Callers
// hold the mount's key (only one request works on a cache at a time; a request waiting for a transfer
// gives the key up); nothing is allocated after CreateCache.
#pragma once

#include <cstdint>
#include <memory>

#include "rplatform/fs/fs_list.h"

namespace oru {

class RegisteredBlockDevice;
struct RFSRequest;
class BlockCache;
struct CacheBuffer;

// Writes a dirty buffer back in place of the default (a write at its own position).
using CacheWriteBack = int32_t (*)(RFSRequest* request, CacheBuffer* buffer, uintptr_t a, uintptr_t b);

// Buffer flags.
inline constexpr uint8_t kCacheBusy = 0x1;     // a transfer is under way
inline constexpr uint8_t kCacheDirty = 0x2;
inline constexpr uint8_t kCacheInvalid = 0x4;  // never found again; reused like an empty buffer

// GetBlock flags.
inline constexpr uint32_t kCacheNoRead = 0x1;  // the caller fills the whole block

struct CacheBuffer {
  FsLink<CacheBuffer> link;
  uint64_t position = 0;       // absolute device position
  uint32_t owner[2] = {0, 0};  // set by GetBlock and FindBlock
  BlockCache* cache = nullptr;
  RegisteredBlockDevice* device = nullptr;  // null while the buffer holds nothing
  CacheWriteBack write_back = nullptr;
  uintptr_t write_back_words[2] = {0, 0};
  uint8_t* data = nullptr;
  uint16_t pins = 0;
  uint8_t flags = 0;
  uint8_t user = 0;            // the module's; cleared when the buffer gets a new block
  uint32_t flush_mark = 0;     // the flush that last visited it
};

class BlockCache {
 public:
  uint64_t base = 0;   // device position of relative position 0
  uint64_t limit = 0;  // relative position + block size must not exceed it
  uint32_t block_size = 0;
  uint32_t token = 0;
  uint32_t state_bits = 0;  // the module's interlocks (WaitCacheBits, SetCacheBits)
  FsList<CacheBuffer, &CacheBuffer::link> buffers;  // most recently used first

  uint32_t BlockCount() const { return count_; }
  CacheBuffer* BufferAt(uint32_t i) { return &descriptors_[i]; }

 private:
  friend int32_t CreateCache(BlockCache**, uint32_t, uint32_t, uint64_t, uint64_t);
  friend int32_t FlushCache(RFSRequest*, BlockCache*, bool, uint32_t, uint32_t);
  uint32_t count_ = 0;
  uint32_t flush_counter_ = 0;
  std::unique_ptr<CacheBuffer[]> descriptors_;
  std::unique_ptr<uint8_t[]> data_;
};

// Allocates the cache, its descriptors and data area; every buffer empty. FS_OUT_OF_MEMORY on failure.
int32_t CreateCache(BlockCache** out, uint32_t block_size, uint32_t block_count, uint64_t base, uint64_t limit);
// Flushes every dirty buffer, then frees everything; the flush's result. Null is ignored.
int32_t FreeCache(RFSRequest* request, BlockCache* cache);

// The block at `position` (relative to base) of `device`, pinned once for the caller: found in the cache
// without a device read, or read into the least recently used free buffer (not read with kCacheNoRead).
// FS_OUT_OF_RANGE beyond the limit (no I/O), FS_CACHE_FULL when every buffer is pinned or busy (logged
// "Cache full"), a device failure as the device reported it. Evicting a dirty buffer writes it back first;
// when that fails, the buffer stays dirty and valid and its failure is the result.
int32_t GetBlock(RFSRequest* request, CacheBuffer** out, BlockCache* cache, RegisteredBlockDevice* device,
                 uint64_t position, uint32_t flags, uint32_t owner0, uint32_t owner1);
// Among the valid buffers of `device` overlapping [start, start + length) (relative), the one with the lowest
// position, pinned and made most recently used; FS_DEVICE_ERROR when none.
int32_t FindBlock(RFSRequest* request, CacheBuffer** out, BlockCache* cache, RegisteredBlockDevice* device,
                  uint64_t start, uint64_t length, uint32_t owner0, uint32_t owner1);
void PinBlock(CacheBuffer* buffer);
void UnpinBlock(CacheBuffer* buffer);
void MarkDirty(CacheBuffer* buffer, CacheWriteBack write_back, uintptr_t a, uintptr_t b);
void ClearDirty(CacheBuffer* buffer);
// Clears dirty and makes the buffer invalid.
void InvalidateBlock(CacheBuffer* buffer);
// Nothing unless dirty; the write-back routine when one is set, else a write at the buffer's position
// that clears dirty on success.
int32_t WriteBack(RFSRequest* request, CacheBuffer* buffer);
// Writes at the buffer's own position with the device flags; clears dirty on success.
int32_t WriteBlock(RFSRequest* request, CacheBuffer* buffer, uint32_t device_flags);
// Writes the buffer's bytes at another relative position; dirty is left as it is.
int32_t WriteBlockAt(RFSRequest* request, CacheBuffer* buffer, uint64_t position, uint32_t device_flags);
// Waits while busy, clears dirty and reads the block again.
int32_t RereadBlock(RFSRequest* request, CacheBuffer* buffer);
void WaitNotBusy(RFSRequest* request, CacheBuffer* buffer);
// Writes back every dirty buffer (only those whose owner words match when `match_owner`). A failed buffer
// stays dirty; the flush goes on and returns the last failure, 0 when all succeeded.
int32_t FlushCache(RFSRequest* request, BlockCache* cache, bool match_owner, uint32_t owner0, uint32_t owner1);
// Waits until the masked state bits are all set (`set`) or all clear.
void WaitCacheBits(RFSRequest* request, BlockCache* cache, uint32_t mask, bool set);
// Sets or clears the masked state bits and signals the cache's token.
void SetCacheBits(RFSRequest* request, BlockCache* cache, uint32_t mask, bool set);

inline uint8_t* BufferData(CacheBuffer* buffer) { return buffer->data; }
inline uint64_t BufferPosition(const CacheBuffer* buffer) { return buffer->position - buffer->cache->base; }
inline uint32_t BufferOwner(const CacheBuffer* buffer) { return buffer->owner[0]; }
inline uint8_t GetUserByte(const CacheBuffer* buffer) { return buffer->user; }
inline void SetUserByte(CacheBuffer* buffer, uint8_t value) { buffer->user = value; }

}  // namespace oru
