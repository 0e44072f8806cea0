/*
 * Keeps device blocks in a fixed set of buffers ordered by last use, and moves them to and from
 * the device on behalf of requests. GetBlock returns a cached block or takes over a buffer,
 * writing a dirty one back first when no clean one is free. A transfer marks its buffer busy and
 * signals the cache's token when done; waiters share that one token, so they test their own
 * condition again after each wake-up. Because the cache can change during a transfer or wait, code
 * pins the buffer it is using and checks or searches again afterwards.
 */
#include "rplatform/fs/block_cache.h"

#include <new>

#include "rplatform/fs/fs_status.h"
#include "rplatform/fs/scheduler.h"
#include "rplatform/interfaces.h"
#include "rplatform/log_shorthands.h"

namespace oru {
namespace {

constexpr uint32_t kReadErrorEvent = 0x82001D;
constexpr uint32_t kWriteErrorEvent = 0x82001E;
constexpr uint32_t kCacheFullEvent = 0x80820002;

// The format must take the result first as a 32-bit value and then the position as a 64-bit one.
void LogFs(uint32_t event, const char* format, int32_t result, uint64_t position) {
  RLog("fs", 1, kLogToFile | kLogToShell, event, format, result, position);
}

bool Usable(const CacheBuffer* b) { return b->pins == 0 && !(b->flags & kCacheBusy); }

void FinishTransfer(RFSRequest* request, CacheBuffer* buffer) {
  // Busy is cleared before the signal; in the other order a woken request could find the flag
  // still set and wait again.
  buffer->flags &= static_cast<uint8_t>(~kCacheBusy);
  SignalToken(request, buffer->cache->token);
}

// Writes the buffer's bytes at the absolute position; clears dirty on success when asked.
int32_t WriteAtAbsolute(RFSRequest* request, CacheBuffer* buffer, uint64_t position, uint32_t device_flags,
                        bool clear_dirty) {
  WaitNotBusy(request, buffer);
  // Checked after the wait, since another request may have invalidated the buffer in the meantime.
  if (buffer->flags & kCacheInvalid) return FS_DEVICE_ERROR;
  buffer->flags |= kCacheBusy;
  const int32_t result =
      WriteDevice(request, buffer->device, position, buffer->data, buffer->cache->block_size, device_flags);
  // A failed write leaves the buffer dirty, so its contents stay in the cache and a later flush
  // tries again.
  if (result == 0 && clear_dirty) buffer->flags &= static_cast<uint8_t>(~kCacheDirty);
  FinishTransfer(request, buffer);
  if (result != 0) LogFs(kWriteErrorEvent, "Cache write error %x at %I64x", result, position);
  return result;
}

}  // namespace

int32_t CreateCache(BlockCache** out, uint32_t block_size, uint32_t block_count, uint64_t base, uint64_t limit) {
  *out = nullptr;
  auto* cache = new (std::nothrow) BlockCache;
  if (!cache) return FS_OUT_OF_MEMORY;
  cache->descriptors_.reset(new (std::nothrow) CacheBuffer[block_count]);
  // The product is formed in size_t: with a 64-bit size_t, 0x10000 blocks of 0x10000 bytes give
  // 0x100000000, where 32-bit arithmetic would wrap to 0.
  cache->data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(block_size) * block_count]);
  if (!cache->descriptors_ || !cache->data_) {
    delete cache;
    return FS_OUT_OF_MEMORY;
  }
  cache->base = base;
  cache->limit = limit;
  cache->block_size = block_size;
  cache->token = NewToken();
  cache->count_ = block_count;
  for (uint32_t i = 0; i < block_count; ++i) {
    CacheBuffer& buffer = cache->descriptors_[i];
    buffer.cache = cache;
    buffer.data = cache->data_.get() + static_cast<size_t>(i) * block_size;
    cache->buffers.PushBack(&buffer);
  }
  *out = cache;
  return 0;
}

int32_t FreeCache(RFSRequest* request, BlockCache* cache) {
  if (!cache) return 0;
  const int32_t result = FlushCache(request, cache, false, 0, 0);
  // The cache goes even when the flush failed, so the result is the caller's only sign that data
  // was not written.
  delete cache;
  return result;
}

int32_t GetBlock(RFSRequest* request, CacheBuffer** out, BlockCache* cache, RegisteredBlockDevice* device,
                 uint64_t position, uint32_t flags, uint32_t owner0, uint32_t owner1) {
  *out = nullptr;
  // The first test keeps the subtraction from wrapping below zero. With limit 0x10000 and block
  // size 0x1000, position 0xF000 leaves exactly one block and passes, while 0xF001 is refused.
  if (position > cache->limit || cache->limit - position < cache->block_size) return FS_OUT_OF_RANGE;
  const uint64_t absolute = cache->base + position;
  for (;;) {
    for (CacheBuffer* b = cache->buffers.Front(); b; b = cache->buffers.Next(b)) {
      if (b->device != device || b->position != absolute || (b->flags & kCacheInvalid)) continue;
      // Pinned before waiting, so that no other request can take this buffer over for a different
      // block.
      PinBlock(b);
      WaitNotBusy(request, b);
      if (b->device != device || b->position != absolute || (b->flags & kCacheInvalid)) {
        // The read that was filling it failed.
        UnpinBlock(b);
        return FS_DEVICE_ERROR;
      }
      b->owner[0] = owner0;
      b->owner[1] = owner1;
      cache->buffers.MoveToFront(b);
      *out = b;
      return 0;
    }

    CacheBuffer* victim = nullptr;
    for (CacheBuffer* b = cache->buffers.Back(); b; b = cache->buffers.Prev(b)) {
      // Clean buffers are preferred because they need no write: if the oldest free buffer is dirty
      // and the next one is clean, the newer one is taken.
      if (Usable(b) && !(b->flags & kCacheDirty)) {
        victim = b;
        break;
      }
    }
    if (!victim) {
      CacheBuffer* dirty = nullptr;
      for (CacheBuffer* b = cache->buffers.Back(); b; b = cache->buffers.Prev(b)) {
        if (Usable(b)) {
          dirty = b;
          break;
        }
      }
      if (!dirty) {
        RLog("fs", 1, kLogToFile | kLogToShell, kCacheFullEvent, "Cache full");
        return FS_CACHE_FULL;
      }
      // Written back, then looked for again: the write may have let other requests change the cache.
      PinBlock(dirty);
      // The pin keeps the buffer from being reused during the write. On success the search starts
      // over, including the lookup, as another request may have loaded the wanted block by then.
      const int32_t result = WriteBack(request, dirty);
      UnpinBlock(dirty);
      if (result != 0) return result;
      continue;
    }

    victim->pins = 1;
    cache->buffers.MoveToFront(victim);
    // The buffer takes its new identity before the read starts, so a second request for the same
    // block finds it and waits instead of loading another copy.
    victim->device = device;
    victim->position = absolute;
    victim->owner[0] = owner0;
    victim->owner[1] = owner1;
    victim->user = 0;
    victim->write_back = nullptr;
    victim->flags = 0;
    if (!(flags & kCacheNoRead)) {
      victim->flags |= kCacheBusy;
      const int32_t result = ReadDevice(request, device, absolute, victim->data, cache->block_size, 0);
      FinishTransfer(request, victim);
      if (result != 0) {
        LogFs(kReadErrorEvent, "Cache read error %x at %I64x", result, absolute);
        // Without a device the buffer no longer matches any lookup for a real device, and requests
        // that waited for this read see the change and fail too.
        victim->device = nullptr;
        UnpinBlock(victim);
        return result;
      }
      // Another request can invalidate the block while it is being read; the caller then gets an
      // error although the read itself worked.
      if (victim->flags & kCacheInvalid) {
        UnpinBlock(victim);
        return FS_DEVICE_ERROR;
      }
    }
    *out = victim;
    return 0;
  }
}

int32_t FindBlock(RFSRequest*, CacheBuffer** out, BlockCache* cache, RegisteredBlockDevice* device, uint64_t start,
                  uint64_t length, uint32_t owner0, uint32_t owner1) {
  *out = nullptr;
  const uint64_t from = cache->base + start;
  const uint64_t to = from + length;
  CacheBuffer* best = nullptr;
  for (CacheBuffer* b = cache->buffers.Front(); b; b = cache->buffers.Next(b)) {
    if (b->device != device || (b->flags & kCacheInvalid)) continue;
    // Both ranges exclude their end. With base 0 and block size 0x1000, a buffer at 0x2000
    // overlaps a range starting at 0x2800, but not one starting at 0x3000.
    if (b->position < to && from < b->position + cache->block_size) {
      if (!best || b->position < best->position) best = b;
    }
  }
  if (!best) return FS_DEVICE_ERROR;
  best->owner[0] = owner0;
  best->owner[1] = owner1;
  cache->buffers.MoveToFront(best);
  PinBlock(best);
  *out = best;
  return 0;
}

void PinBlock(CacheBuffer* buffer) { ++buffer->pins; }

void UnpinBlock(CacheBuffer* buffer) {
  if (buffer->pins > 0) --buffer->pins;
}

// A write_back routine must clear dirty itself before it returns 0, for instance through
// WriteBlock: WriteBack does not do it, and GetBlock would keep choosing the same buffer.
void MarkDirty(CacheBuffer* buffer, CacheWriteBack write_back, uintptr_t a, uintptr_t b) {
  buffer->flags |= kCacheDirty;
  buffer->write_back = write_back;
  buffer->write_back_words[0] = a;
  buffer->write_back_words[1] = b;
}

void ClearDirty(CacheBuffer* buffer) { buffer->flags &= static_cast<uint8_t>(~kCacheDirty); }

void InvalidateBlock(CacheBuffer* buffer) {
  // Clearing dirty drops unwritten changes, so a flush passes over the buffer; pins and a running
  // transfer are left alone.
  buffer->flags = static_cast<uint8_t>((buffer->flags & ~kCacheDirty) | kCacheInvalid);
}

int32_t WriteBack(RFSRequest* request, CacheBuffer* buffer) {
  if (!(buffer->flags & kCacheDirty)) return 0;
  if (buffer->write_back) {
    return buffer->write_back(request, buffer, buffer->write_back_words[0], buffer->write_back_words[1]);
  }
  return WriteAtAbsolute(request, buffer, buffer->position, 0, true);
}

int32_t WriteBlock(RFSRequest* request, CacheBuffer* buffer, uint32_t device_flags) {
  return WriteAtAbsolute(request, buffer, buffer->position, device_flags, true);
}

int32_t WriteBlockAt(RFSRequest* request, CacheBuffer* buffer, uint64_t position, uint32_t device_flags) {
  return WriteAtAbsolute(request, buffer, buffer->cache->base + position, device_flags, false);
}

int32_t RereadBlock(RFSRequest* request, CacheBuffer* buffer) {
  WaitNotBusy(request, buffer);
  ClearDirty(buffer);
  buffer->flags |= kCacheBusy;
  const int32_t result =
      ReadDevice(request, buffer->device, buffer->position, buffer->data, buffer->cache->block_size, 0);
  FinishTransfer(request, buffer);
  if (result != 0) LogFs(kReadErrorEvent, "Cache read error %x at %I64x", result, buffer->position);
  return result;
}

void WaitNotBusy(RFSRequest* request, CacheBuffer* buffer) {
  while (buffer->flags & kCacheBusy) WaitToken(request, buffer->cache->token);
}

int32_t FlushCache(RFSRequest* request, BlockCache* cache, bool match_owner, uint32_t owner0, uint32_t owner1) {
  const uint32_t mark = ++cache->flush_counter_;
  int32_t last_failure = 0;
  // Each write may let other requests reorder the list, so the walk starts again from the most recently
  // used end after every write, passing over the buffers this flush has already visited.
  for (;;) {
    CacheBuffer* next = nullptr;
    for (CacheBuffer* b = cache->buffers.Front(); b; b = cache->buffers.Next(b)) {
      if (b->flush_mark == mark) continue;
      // Marked before the tests, so each pass skips what was already looked at and a buffer that
      // fails to write is not retried endlessly. With A clean and B and C dirty, the passes write
      // B, then C, then find nothing.
      b->flush_mark = mark;
      if (!(b->flags & kCacheDirty) || !b->device) continue;
      if (match_owner && (b->owner[0] != owner0 || b->owner[1] != owner1)) continue;
      next = b;
      break;
    }
    if (!next) return last_failure;
    PinBlock(next);
    const int32_t result = WriteBack(request, next);
    UnpinBlock(next);
    if (result != 0) last_failure = result;
  }
}

void WaitCacheBits(RFSRequest* request, BlockCache* cache, uint32_t mask, bool set) {
  for (;;) {
    const uint32_t bits = cache->state_bits & mask;
    // A partly set mask satisfies neither case: with mask 0x3 and only bit 0x1 set, a caller waits
    // whether it asked for set or clear.
    if (set ? bits == mask : bits == 0) return;
    WaitToken(request, cache->token);
  }
}

void SetCacheBits(RFSRequest* request, BlockCache* cache, uint32_t mask, bool set) {
  if (set) {
    cache->state_bits |= mask;
  } else {
    cache->state_bits &= ~mask;
  }
  SignalToken(request, cache->token);
}

}  // namespace oru
