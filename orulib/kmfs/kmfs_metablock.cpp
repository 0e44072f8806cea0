// Metablock access: reads through the block cache with verification, falls back to the mirrors and repairs
// them, writes a changed metablock to every mirror.
#include <sys/time.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "orulib/base/log.h"
#include "orulib/kmfs/kmfs_internal.h"

namespace oru {
namespace {


// The first test keeps the subtraction from wrapping, and the second makes room for all mirrors,
// which lie in consecutive blocks. With 100 blocks and 2 mirrors, location 98 passes and 99 fails.
bool InVolume(const KmfsGeometry& geo, uint64_t location) {
  return location < geo.total_blocks && geo.mirrors <= geo.total_blocks - location;
}

// Checks a copy and logs why it failed. True when valid and of the right type.
bool VerifyCopy(const KmfsGeometry& geo, CacheBuffer* buffer, uint64_t location, uint8_t type) {
  const uint8_t* b = BufferData(buffer);
  // The cache is created with the metablock size, so this may be smaller than geo.block_size; it
  // bounds the CRC range.
  const uint32_t size = buffer->cache->block_size;
  switch (CheckCopy(b, size, location, type, geo.total_blocks)) {
    case CopyCheck::kOk: return true;
    case CopyCheck::kMagic:
      KmfsLog(kmfs_event::kMagic, "magic %x should be %x", uint32_t{b[kHdrMagic]}, uint32_t{kMetaMagic});
      break;
    case CopyCheck::kVersion:
      KmfsLog(kmfs_event::kVersion, "version %d should be 1", uint32_t{b[kHdrVersion]});
      break;
    case CopyCheck::kLocation:
      KmfsLog(kmfs_event::kLocation, "location %I64x should be %I64x", LoadBe64(b), location);
      break;
    case CopyCheck::kChecksum: {
      uint32_t x = 0;
      // The XOR runs over the whole header, checksum byte included, so an intact header gives 0.
      for (uint32_t i = 0; i < kHeaderSize; ++i) x ^= b[i];
      KmfsLog(kmfs_event::kChecksum, "checksum %x should be 0", x);
      break;
    }
    case CopyCheck::kCrcSize:
      KmfsLog(kmfs_event::kCrcSize, "CRC size %d > max %d", LoadBe32(b + kHdrCrcSize), size - kHeaderSize);
      break;
    case CopyCheck::kCrc:
      KmfsLog(kmfs_event::kCrc, "CRC %x should be %x", uint32_t{LoadBe16(b + kHdrCrc)},
              uint32_t{Crc16(b + kHeaderSize, LoadBe32(b + kHdrCrcSize))});
      break;
    case CopyCheck::kType:
      KmfsLog(kmfs_event::kType, "type %x should be %x", uint32_t{b[kHdrType]}, uint32_t{type});
      break;
    case CopyCheck::kContents:
      KmfsLog(kmfs_event::kBadContents, "bad contents in block %I64x", location);
      break;
  }
  return false;
}

// A buffer that the cache holds dirty without it being a verified metablock is file data: it is never
// dropped, whatever a damaged disk points at.
bool HoldsData(const CacheBuffer* buffer) {
  // A verified metablock may be dirty too, so the dirty flag alone doesn't tell file data apart.
  return (buffer->flags & kCacheDirty) && !(buffer->user & kMetaVerified);
}

// Write-back callback registered by MarkMetablockDirty, which supplies the stride and mirror
// count. The header is rebuilt only here or at the next lookup, so several changes in a row share
// one rebuild.
int32_t WriteBackMetablock(RFSRequest* request, CacheBuffer* buffer, uintptr_t stride, uintptr_t mirrors) {
  if (buffer->user & kMetaStale) RebuildHeader(buffer);
  return WriteMetablock(request, buffer, static_cast<uint32_t>(stride), static_cast<uint32_t>(mirrors), 0);
}

}  // namespace

void KmfsTrace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // Text longer than 511 characters is cut off, still terminated.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DebugSink(line);
}

namespace {
std::atomic<uint64_t (*)()> g_clock{nullptr};
}  // namespace

void SetKmfsClockForTesting(uint64_t (*now)()) { g_clock = now; }

uint64_t KmfsNowMilliseconds() {
  // The pointer is loaded once, so a concurrent reset to null can't fall between the test and the
  // call.
  if (auto clock = g_clock.load()) return clock();
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // The seconds are widened before multiplying. 5 s and 250999 us give 5250.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

// Returns the metablock pinned in `out`, which the caller must unpin; on failure `out` is null.
// Mirror 0 is tried first, and the other mirrors are read only when that copy fails verification.
// A plain read error is returned without trying them.
int32_t GetMetablock(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, uint8_t type, uint64_t owner,
                     CacheBuffer** out) {
  *out = nullptr;
  if (!InVolume(geo, location)) {
    KmfsLog(kmfs_event::kReadError, "read err on block %I64x", location);
    return FS_NOT_MINE;
  }
  // A set bit means a repair or mirrored write is under way, when the copies may disagree.
  WaitCacheBits(request, geo.cache, kRepairBit, false);
  CacheBuffer* buffer = nullptr;
  const int32_t result = GetBlock(request, &buffer, geo.cache, geo.device, location * geo.block_size, 0,
                                  OwnerHigh(owner), OwnerLow(owner));
  if (result != 0) return result;
  // A changed block has an outdated header until it is rebuilt, so this must come before any check
  // of the checksum or CRC.
  if (buffer->user & kMetaStale) RebuildHeader(buffer);
  // Verification runs once per cached buffer; later lookups rely on this flag and don't compare
  // `type` again.
  if (buffer->user & kMetaVerified) {
    *out = buffer;
    return 0;
  }
  if (VerifyCopy(geo, buffer, location, type)) {
    buffer->user |= kMetaVerified;
    *out = buffer;
    return 0;
  }
  if (HoldsData(buffer)) {
    UnpinBlock(buffer);
    KmfsLog(kmfs_event::kReadError, "read err on block %I64x", location);
    return FS_NOT_MINE;
  }
  // The bad copy leaves the cache so that the repair pass reads mirror 0 from the device again.
  InvalidateBlock(buffer);
  UnpinBlock(buffer);
  return ReadMetablockRepairing(request, geo, location, type, owner, out);
}

// Reads every mirror, takes the first valid one as the reference, and rewrites those that were
// unreadable, invalid or different. If mirror 0 fails to read, mirror 1 is valid and mirror 2
// differs, then 0 and 2 are rewritten from 1. Returns a pinned buffer on success.
int32_t ReadMetablockRepairing(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, uint8_t type,
                               uint64_t owner, CacheBuffer** out) {
  *out = nullptr;
  // The upper limit on mirrors also protects the fixed-size failure array.
  if (!InVolume(geo, location) || geo.mirrors == 0 || geo.mirrors > kMaxMirrors) {
    KmfsLog(kmfs_event::kReadError, "read err on block %I64x", location);
    return FS_NOT_MINE;
  }
  WaitCacheBits(request, geo.cache, kRepairBit, false);
  // Every exit below has to clear this bit, or later lookups and writes would keep waiting for it.
  SetCacheBits(request, geo.cache, kRepairBit, true);
  CacheBuffer* good = nullptr;
  uint32_t good_mirror = 0;
  // A nonzero entry marks a mirror to rewrite and holds the reason.
  int32_t failure[kMaxMirrors] = {};
  for (uint32_t i = 0; i < geo.mirrors; ++i) {
    CacheBuffer* copy = nullptr;
    int32_t result = GetBlock(request, &copy, geo.cache, geo.device, (location + i) * geo.block_size, 0,
                              OwnerHigh(owner), OwnerLow(owner));
    if (result != 0) {
      failure[i] = result;
      continue;
    }
    if (copy->user & kMetaStale) RebuildHeader(copy);
    // Mirrors are checked against `location`, not `location + i`, because all copies carry the
    // same header.
    const bool valid = (copy->user & kMetaVerified) || VerifyCopy(geo, copy, location, type);
    if (!valid) {
      failure[i] = FS_NOT_MINE;
    } else if (!good) {
      good = copy;
      good_mirror = i;
      // The reference stays pinned through the loop, hence the jump past the unpin below.
      continue;
    } else if (std::memcmp(BufferData(copy), BufferData(good), geo.cache->block_size) != 0) {
      KmfsLog(kmfs_event::kMirrorDiffers, "mirror %d of block %I64x", i, location);
      failure[i] = FS_NOT_MINE;
    }
    if (HoldsData(copy)) {
      failure[i] = 0;  // the cache holds newer bytes for that block; leave them
    } else {
      // Copies other than the reference are dropped, so a mirror rewritten below doesn't linger in
      // the cache with its old bytes.
      InvalidateBlock(copy);
    }
    UnpinBlock(copy);
  }
  if (!good) {
    SetCacheBits(request, geo.cache, kRepairBit, false);
    KmfsLog(kmfs_event::kReadError, "read err on block %I64x", location);
    return FS_NOT_MINE;
  }
  for (uint32_t i = 0; i < geo.mirrors; ++i) {
    if (failure[i] == 0) continue;
    KmfsLog(kmfs_event::kRepairMirror, "repair mirror %d of block %I64x due to err %lx", i, location,
            static_cast<uint32_t>(failure[i]));
    const int32_t result = WriteBlockAt(request, good, (location + i) * geo.block_size, 2);
    // A failed repair is only logged, since a valid copy is already in hand.
    if (result != 0) KmfsLog(kmfs_event::kCannotRepair, "cannot repair: err %lx", static_cast<uint32_t>(result));
  }
  // The result must be the buffer for `location` itself: WriteMetablock derives mirror positions
  // from the buffer's own position, so handing out mirror 1 would shift every later write by one
  // block.
  if (good_mirror != 0) {
    UnpinBlock(good);
    InvalidateBlock(good);
    good = nullptr;
    const int32_t result = GetBlock(request, &good, geo.cache, geo.device, location * geo.block_size, 0,
                                    OwnerHigh(owner), OwnerLow(owner));
    if (result != 0) {
      SetCacheBits(request, geo.cache, kRepairBit, false);
      KmfsLog(kmfs_event::kRereadError, "(re)read err block %I64x due to error %x", location,
              static_cast<uint32_t>(result));
      return result;
    }
    if (!VerifyCopy(geo, good, location, type)) {
      // The repair did not reach the disk: hand out nothing rather than bytes never checked.
      InvalidateBlock(good);
      UnpinBlock(good);
      SetCacheBits(request, geo.cache, kRepairBit, false);
      return FS_NOT_MINE;
    }
  }
  good->user |= kMetaVerified;
  SetCacheBits(request, geo.cache, kRepairBit, false);
  *out = good;
  return 0;
}

// Refreshes the header from what the block already holds; a new block needs SetHeader first to
// give it a location, type and CRC size.
void RebuildHeader(CacheBuffer* buffer) {
  RefreshHeader(BufferData(buffer));
  buffer->user &= static_cast<uint8_t>(~kMetaStale);
}

void SetHeader(CacheBuffer* buffer, uint64_t location, uint8_t type, uint32_t crc_size) {
  WriteHeader(BufferData(buffer), location, type, crc_size);
  buffer->user &= static_cast<uint8_t>(~kMetaStale);
}

// Expects an up-to-date header, which both callers ensure. The return value reflects mirror 0
// only; failures on other mirrors are logged and left for a later repair.
int32_t WriteMetablock(RFSRequest* request, CacheBuffer* buffer, uint32_t stride, uint32_t mirrors,
                       uint32_t device_flags) {
  BlockCache* cache = buffer->cache;
  // Used for the log messages only; the write positions come from the buffer.
  const uint64_t location = LoadBe64(BufferData(buffer));
  WaitCacheBits(request, cache, kRepairBit, false);
  SetCacheBits(request, cache, kRepairBit, true);
  int32_t result = WriteBlock(request, buffer, device_flags);
  if (result != 0) {
    // Mirror 0 is what readers trust first: with it stale, newer mirrors would be rolled back by the next
    // repair, so nothing else is written and the cache drops the change.
    KmfsLog(kmfs_event::kWriteError, "write err %lx on mirror %d of metablock %I64x", static_cast<uint32_t>(result),
            0, location);
    const int32_t reread = RereadBlock(request, buffer);
    // Clearing the stale flag keeps a later lookup from putting a fresh header on these bytes, and
    // clearing the verified flag makes it check them again.
    buffer->user = 0;
    if (reread != 0) {
      KmfsLog(kmfs_event::kCannotReload, "cannot reload block %I64x due to error %lx", location,
              static_cast<uint32_t>(reread));
    }
    SetCacheBits(request, cache, kRepairBit, false);
    return result;
  }
  for (uint32_t i = 1; i < mirrors; ++i) {
    // With a stride of 4096 and 3 mirrors, the copies go 4096 and 8192 bytes after the buffer's
    // position.
    const int32_t mirror = WriteBlockAt(request, buffer, BufferPosition(buffer) + uint64_t{i} * stride, device_flags);
    if (mirror != 0) {
      KmfsLog(kmfs_event::kWriteError, "write err %lx on mirror %d of metablock %I64x",
              static_cast<uint32_t>(mirror), i, location);
    }
  }
  SetCacheBits(request, cache, kRepairBit, false);
  return 0;
}

// Writes at once with device flag 2, where the cache's write-back passes 0. The header is rebuilt
// only if the stale flag is set, so code that edits the bytes without setting it must call
// RebuildHeader itself.
int32_t WriteMetablockNow(RFSRequest* request, const KmfsGeometry& geo, CacheBuffer* buffer) {
  if (buffer->user & kMetaStale) RebuildHeader(buffer);
  return WriteMetablock(request, buffer, geo.block_size, geo.mirrors, 2);
}

// Defers both the header and the write. Block size and mirror count travel with the buffer and
// return as the callback's stride and mirrors.
void MarkMetablockDirty(const KmfsGeometry& geo, CacheBuffer* buffer) {
  buffer->user |= kMetaStale;
  MarkDirty(buffer, WriteBackMetablock, geo.block_size, geo.mirrors);
}

}  // namespace oru
