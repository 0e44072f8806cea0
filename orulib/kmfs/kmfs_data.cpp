// The data side of the module: file positions mapped through the extent lists, reads and writes split
// between the cache and direct device transfers, allocating and freeing a file's ranges, repacking full
// extent lists, and writing back a file's cached buffers.
#include <algorithm>
#include <cstring>

#include "orulib/kmfs/kmfs_internal.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/scheduler.h"

namespace oru {
namespace {


uint32_t DeviceFlags(const RFSHandle* handle) { return (handle->mode & kKmfsDirect) ? 1 : 0; }

uint64_t Span(const std::vector<Extent>& extents) {
  uint64_t span = 0;
  for (const Extent& e : extents) span += e.length;
  return span;
}

// One list of a file's chain: the entry's (buffer is the entry, pinned by the node) or a continuation block's.
struct ListAt {
  CacheBuffer* buffer = nullptr;
  bool entry = true;
  uint8_t* List() const { return BufferData(buffer) + (entry ? kFileList : kContList); }
  uint32_t Room(const KmfsGeometry& geo) const {
    return entry ? EntryListCapacity(geo.meta_size) : ContListCapacity(geo.meta_size);
  }
};

// Reads the continuation block at `location` of the file whose entry is at `owner`.
int32_t GetContinuation(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, uint64_t owner,
                        CacheBuffer** out) {
  int32_t result = GetMetablock(request, geo, location, kTypeContinuation, owner, out);
  if (result != 0) return result;
  // Guards against a chain that leads into another file's continuation block. After a mismatch the
  // block is already unpinned and *out is null; after success the caller has to unpin it.
  if (LoadBe64(BufferData(*out) + kContOwner) != owner) {
    UnpinBlock(*out);
    *out = nullptr;
    KmfsLog(kmfs_event::kBadContents, "bad contents in block %I64x", location);
    return FS_NOT_MINE;
  }
  return 0;
}

// Every extent of a file's chain in order, and the locations of its continuation blocks.
int32_t ReadChain(RFSRequest* request, const KmfsGeometry& geo, const uint8_t* entry, uint64_t location,
                  std::vector<Extent>* extents, std::vector<uint64_t>* blocks) {
  ExtentList list = DecodeList(entry + kFileList, EntryListCapacity(geo.meta_size));
  extents->assign(list.extents.begin(), list.extents.end());
  for (uint64_t next = list.next, steps = 0; next != kNoBlock; ++steps) {
    // Bounds the walk, so that a chain that loops back on itself ends with an error.
    if (steps > MaxChain(geo)) return FS_NOT_MINE;
    CacheBuffer* block = nullptr;
    const int32_t result = GetContinuation(request, geo, next, location, &block);
    if (result != 0) return result;
    blocks->push_back(next);
    list = DecodeList(BufferData(block) + kContList, ContListCapacity(geo.meta_size));
    UnpinBlock(block);
    extents->insert(extents->end(), list.extents.begin(), list.extents.end());
    next = list.next;
  }
  return 0;
}

// --- Data transfers ---

struct TransferTarget {
  KmfsVolume* volume;
  // The location of the file's entry. Cached blocks are tagged with it, and KmfsSyncHandle flushes
  // by that tag.
  uint64_t owner;
  uint32_t device_flags;
};

// Up to the end of the cache block holding `position`, through the cache.
int32_t ThroughCache(RFSRequest* request, const TransferTarget& t, uint64_t position, uint8_t* data, uint64_t length,
                     bool write, uint64_t* done) {
  const KmfsGeometry& geo = t.volume->geo;
  const uint64_t start = position - position % geo.meta_size;
  CacheBuffer* buffer = nullptr;
  const int32_t result =
      GetBlock(request, &buffer, geo.cache, geo.device, start, 0, OwnerHigh(t.owner), OwnerLow(t.owner));
  if (result != 0) return result;
  // Stops at the end of the cache block: with 4096-byte metablocks, position 10000 lies in the
  // block at 8192, so of 5000 bytes min(5000, 12288 - 10000) = 2288 are done and the caller
  // handles the rest.
  const uint64_t n = std::min<uint64_t>(length, start + geo.meta_size - position);
  if (write) {
    std::memcpy(BufferData(buffer) + (position - start), data, n);
    MarkDirty(buffer, nullptr, 0, 0);
  } else {
    std::memcpy(data, BufferData(buffer) + (position - start), n);
  }
  UnpinBlock(buffer);
  *done = n;
  return 0;
}

// Reads or writes `length` bytes at partition position `position`: unaligned ends through the cache, the
// rest straight to the device except where the cache holds a block, which is used instead.
int32_t TransferData(RFSRequest* request, const TransferTarget& t, uint64_t position, uint8_t* data, uint64_t length,
                     bool write) {
  // With 512-byte sectors, 4096-byte metablocks and nothing cached, 5000 bytes at position 10000
  // go in three parts: 2288 through the cache up to 12288, then 2560 (five sectors) directly, and
  // the last 152 through the cache again.
  const KmfsGeometry& geo = t.volume->geo;
  const uint32_t sector = geo.device->GetSectorSize();
  uint64_t done = 0;
  int32_t result = 0;
  if (position % sector != 0 && length > 0) {
    result = ThroughCache(request, t, position, data, length, write, &done);
    if (result != 0) return result;
    position += done, data += done, length -= done;
  }
  while (length >= sector) {
    // The cache may hold newer data than the disk, and a direct write past a cached block would
    // leave that copy out of date. Hence the range is looked up before each transfer, a direct
    // transfer ends where the cached block begins, and that block is then served from memory.
    CacheBuffer* cached = nullptr;
    const bool found = FindBlock(request, &cached, geo.cache, geo.device, position, length, OwnerHigh(t.owner),
                                 OwnerLow(t.owner)) == 0;
    const uint64_t cached_at = found ? BufferPosition(cached) : 0;
    if (!found || cached_at > position) {
      uint64_t n = found ? cached_at - position : length;
      n = std::min<uint64_t>(n - n % sector, 0x40000000);
      if (found) UnpinBlock(cached);
      // Cache positions are relative to the partition; the device needs the partition's base
      // added.
      const uint64_t at = geo.cache->base + position;
      result = write ? WriteDevice(request, geo.device, at, data, static_cast<uint32_t>(n), t.device_flags)
                     : ReadDevice(request, geo.device, at, data, static_cast<uint32_t>(n), t.device_flags);
      if (result != 0) return result;
      done = n;
    } else {
      done = std::min<uint64_t>(length, cached_at + geo.meta_size - position);
      if (write) {
        std::memcpy(BufferData(cached) + (position - cached_at), data, done);
        MarkDirty(cached, nullptr, 0, 0);
      } else {
        std::memcpy(data, BufferData(cached) + (position - cached_at), done);
      }
      UnpinBlock(cached);
    }
    position += done, data += done, length -= done;
  }
  // What is left is shorter than a sector and starts on a sector boundary, so one call covers it.
  if (length > 0) result = ThroughCache(request, t, position, data, length, write, &done);
  return result;
}

// --- Editing extent lists ---

constexpr int32_t kStepDone = 1;

// Does one step of mapping [lo, hi] (file blocks, inside the list's span starting at `base`): allocates a
// run into the first hole piece, or turns the first allocated piece into a hole. 0 when nothing is left to
// do, kStepDone after a step, KMFS_LIST_FULL when the step needs room the list lacks, or an error.
int32_t MapStep(KmfsVolume* volume, std::vector<Extent>* v, uint32_t capacity, uint64_t base, uint64_t lo, uint64_t hi,
                bool allocate, uint64_t hint, uint64_t entry_location) {
  uint64_t p = base;
  for (size_t i = 0; i < v->size(); p += (*v)[i].length, ++i) {
    const Extent e = (*v)[i];
    const uint64_t end = p + (e.length - 1);  // last file block of the extent
    if (end < lo || p > hi) continue;
    if (e.Hole() != allocate) continue;
    // Clips the extent to the wanted range. For a hole of 100 blocks starting at file block 0 and
    // a request for 8 to 15, a full run of 8 gives three pieces: a hole of 8, the run, and a hole
    // of 99 - 16 + 1 = 84.
    const uint64_t a = std::max(p, lo);
    const uint64_t b = std::min(end, hi);
    // A run may come out shorter than the piece and leave a hole after it.
    const size_t need = (a > p ? 1 : 0) + (allocate || b < end ? 1 : 0);
    // `need` counts the extents added beyond the one replaced, at most two. The check comes before
    // the allocator is touched, so KMFS_LIST_FULL leaves the map and the list unchanged.
    if (v->size() + need > capacity) return KMFS_LIST_FULL;
    std::vector<Extent> pieces;
    if (allocate) {
      // Without a hint the search starts at the last block of the nearest allocated extent before
      // this one in the list, or at the entry if there is none. After an extent of 8 blocks at 40
      // it starts at 47, so with units of 8 the first candidate is block 48.
      uint64_t near = hint;
      if (near == kNoBlock) {
        near = entry_location;
        for (size_t j = i; j-- > 0;) {
          if (!(*v)[j].Hole()) {
            near = (*v)[j].first + (*v)[j].length - 1;
            break;
          }
        }
      }
      uint64_t run = 0, got = 0;
      KmfsAllocator& map = *volume->allocator;
      // First a run for the whole piece, then the longest there is. A shorter run leaves a hole
      // after it, which the next step finds and fills, so a file is split only when no single run
      // fits.
      int32_t result = map.Allocate(b - a + 1, near, kFindUnit, &run, &got);
      if (result != 0) result = map.Allocate(b - a + 1, near, kFindUnit | kFindShorter, &run, &got);
      if (result != 0) return result;
      if (a > p) pieces.push_back({kNoBlock, a - p});
      pieces.push_back({run, got});
      if (a + got - 1 < end) pieces.push_back({kNoBlock, end - (a + got) + 1});
    } else {
      // For an extent of 20 blocks at disk block 200 that starts at file block 0, freeing 5 to 9
      // leaves 5 blocks at 200, a hole of 5, and 10 blocks at 210; disk blocks 205 to 209 are
      // released.
      if (a > p) pieces.push_back({e.first, a - p});
      pieces.push_back({kNoBlock, b - a + 1});
      if (b < end) pieces.push_back({e.first + (b + 1 - p), end - b});
      FreeBlocks(volume, e.first + (a - p), b - a + 1);
    }
    v->erase(v->begin() + static_cast<std::ptrdiff_t>(i));
    v->insert(v->begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
    NormalizeExtents(v);
    // One change per call, because the index and `p` no longer match the edited list. MapRange
    // calls again, and the scan restarts from the front.
    return kStepDone;
  }
  return 0;
}

// Writes a changed list back: header, then (allocating) the bitmap before the list, or (freeing) the list
// before the bitmap, so that no block is ever free on the disk while a list there still uses it.
int32_t StoreList(RFSRequest* request, KmfsVolume* volume, const ListAt& at, const ExtentList& list, uint64_t location,
                  bool allocate) {
  EncodeList(at.List(), list);
  const uint32_t count = static_cast<uint32_t>(list.extents.size());
  // The CRC size depends on the number of extents, so the header is set after the list is encoded
  // and before the block is written.
  SetHeader(at.buffer, location, at.entry ? kTypeEntry : kTypeContinuation,
            at.entry ? FileCrcSize(count) : ContCrcSize(count));
  int32_t result = 0;
  if (allocate) result = volume->allocator->Write(request, false);
  if (result == 0) result = WriteMetablockNow(request, volume->geo, at.buffer);
  if (result == 0 && !allocate) result = volume->allocator->Write(request, false);
  return result;
}

// Maps file blocks [lo, hi] list by list. *progress tells whether any step was done.
int32_t MapRange(RFSRequest* request, RFSHandle* handle, uint64_t lo, uint64_t hi, bool allocate, uint64_t hint,
                 bool* progress) {
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  const KmfsGeometry& geo = volume->geo;
  ListAt at{node->entry, true};
  uint64_t location = node->location;
  uint64_t base = 0;
  for (uint64_t steps = 0;; ++steps) {
    ExtentList list = DecodeList(at.List(), at.Room(geo));
    const uint64_t span = Span(list.extents);
    int32_t result = 0;
    if (span > 0 && hi >= base && lo <= base + (span - 1)) {
      bool changed = false;
      while ((result = MapStep(volume, &list.extents, list.capacity, base, lo, hi, allocate, hint, node->location)) ==
             kStepDone) {
        changed = true;
        *progress = true;
      }
      // Steps already done are stored even when the loop ended with a full list or an error,
      // because the allocator's map has changed with them. A failure to store takes the place of
      // the earlier result.
      if (changed) {
        const int32_t stored = StoreList(request, volume, at, list, location, allocate);
        if (stored != 0) result = stored;
      }
    }
    // The entry's pin belongs to the node, so just continuation blocks are unpinned here.
    if (!at.entry) UnpinBlock(at.buffer);
    if (result != 0) return result;
    base += span;
    if (list.next == kNoBlock || base > hi) return 0;
    if (steps > MaxChain(geo)) return FS_NOT_MINE;
    location = list.next;
    at = {nullptr, false};
    result = GetContinuation(request, geo, location, node->location, &at.buffer);
    if (result != 0) return result;
  }
}

// The list limit of a repack: capacity - 2 or seven eighths of the capacity, whichever is less.
uint32_t RepackLimit(uint32_t capacity) {
  // Leaves at least two places free, as many as one MapStep can need, so each repacked list can
  // take a further step. A capacity of 100 gives min(98, 88) = 88 and one of 10 gives min(8, 9) =
  // 8. The capacity must be at least 2, since the subtraction is unsigned.
  return std::min(capacity - 2, (capacity * 7 + 7) / 8);
}

// Spreads the file's extents over the entry and new continuation blocks, each list filled to its limit,
// then frees the old continuation blocks.
int32_t Repack(RFSRequest* request, RFSHandle* handle) {
  // Builds the new chain beside the old one: allocate the blocks, write the bitmap, write the
  // continuation blocks, and store the entry last. Until that last write the entry on the disk
  // still names the old chain. KmfsPop calls this with the node locked exclusively.
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  const KmfsGeometry& geo = volume->geo;
  std::vector<Extent> extents;
  std::vector<uint64_t> old_blocks;
  int32_t result = ReadChain(request, geo, BufferData(node->entry), node->location, &extents, &old_blocks);
  if (result != 0) return result;
  const uint32_t entry_limit = RepackLimit(EntryListCapacity(geo.meta_size));
  const uint32_t cont_capacity = ContListCapacity(geo.meta_size);
  const uint32_t cont_limit = RepackLimit(cont_capacity);
  const size_t in_entry = std::min<size_t>(extents.size(), entry_limit);
  const size_t rest = extents.size() - in_entry;
  const size_t new_count = (rest + cont_limit - 1) / cont_limit;
  std::vector<uint64_t> new_blocks;
  for (size_t i = 0; i < new_count && result == 0; ++i) {
    uint64_t first = 0, got = 0;
    result = volume->allocator->Allocate(geo.mirrors, 0, 0, &first, &got);
    if (result == 0) new_blocks.push_back(first);
  }
  // The new blocks must be marked used on the disk before a list there refers to them.
  if (result == 0) result = volume->allocator->Write(request, false);
  for (size_t i = 0; i < new_count && result == 0; ++i) {
    CacheBuffer* block = nullptr;
    const uint64_t at = new_blocks[i];
    // The whole block is filled here, so reading it first would be wasted; clearing it gives the
    // space after the list known contents.
    result = GetBlock(request, &block, geo.cache, geo.device, at * geo.block_size, kCacheNoRead,
                      OwnerHigh(node->location), OwnerLow(node->location));
    if (result != 0) break;
    std::memset(BufferData(block), 0, geo.meta_size);
    StoreBe64(BufferData(block) + kContOwner, node->location);
    ExtentList list;
    list.capacity = cont_capacity;
    // Each block names its successor, which is possible because all of them were allocated before
    // the first is written.
    list.next = i + 1 < new_count ? new_blocks[i + 1] : kNoBlock;
    const size_t from = in_entry + i * cont_limit;
    const size_t to = std::min(extents.size(), from + cont_limit);
    list.extents.assign(extents.begin() + static_cast<std::ptrdiff_t>(from),
                        extents.begin() + static_cast<std::ptrdiff_t>(to));
    EncodeList(BufferData(block) + kContList, list);
    SetHeader(block, at, kTypeContinuation, ContCrcSize(static_cast<uint32_t>(list.extents.size())));
    block->user |= kMetaVerified;
    result = WriteMetablockNow(request, geo, block);
    if (result != 0) InvalidateBlock(block);
    UnpinBlock(block);
  }
  if (result == 0) {
    ExtentList list;
    list.capacity = EntryListCapacity(geo.meta_size);
    list.next = new_count > 0 ? new_blocks[0] : kNoBlock;
    list.extents.assign(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(in_entry));
    // Passes `allocate` as true since the entry now takes new blocks into use, which puts the
    // bitmap write ahead of the list.
    result = StoreList(request, volume, {node->entry, true}, list, node->location, true);
  }
  // Whichever chain is not in use now goes back.
  for (uint64_t block : result == 0 ? old_blocks : new_blocks) FreeBlocks(volume, block, geo.mirrors);
  const int32_t written = volume->allocator->Write(request, false);
  return result != 0 ? result : written;
}

}  // namespace

// A cached copy of a freed block must go, because a dirty one could later be written over the data
// of the block's next owner. Pinned and busy buffers are passed over as still in use. The whole
// cache is scanned once per call, however small the range.
void DropCachedBlocks(const KmfsGeometry& geo, uint64_t first, uint64_t count) {
  BlockCache* cache = geo.cache;
  const uint64_t start = first * geo.block_size;
  const uint64_t end = (first + count) * geo.block_size;
  for (uint32_t i = 0; i < cache->BlockCount(); ++i) {
    CacheBuffer* buffer = cache->BufferAt(i);
    if (!buffer->device || buffer->pins > 0 || (buffer->flags & kCacheBusy)) continue;
    const uint64_t at = BufferPosition(buffer);
    if (at >= start && at < end) InvalidateBlock(buffer);
  }
}

void FreeBlocks(KmfsVolume* volume, uint64_t first, uint64_t count) {
  // A range outside the volume is ignored without a result. The bits change in memory alone; the
  // caller has to write the allocator for the disk to follow.
  if (!volume->allocator->SetRange(first, count, false)) return;
  DropCachedBlocks(volume->geo, first, count);
}

// Goes list by list, visiting the data runs of a list and then the next continuation block with
// its mirrors. That block is visited before it is read, so a visitor that remembers blocks, such
// as the rebuild's Mark, can stop a loop. The entry itself is not visited, and a non-zero result
// from the visitor ends the walk and is returned.
int32_t ForEachFileRun(RFSRequest* request, const KmfsGeometry& geo, const uint8_t* entry, uint64_t location,
                       const std::function<int32_t(uint64_t first, uint64_t length, bool chain_block)>& visit) {
  ExtentList list = DecodeList(entry + kFileList, EntryListCapacity(geo.meta_size));
  for (uint64_t steps = 0;; ++steps) {
    for (const Extent& e : list.extents) {
      if (e.Hole()) continue;
      const int32_t result = visit(e.first, e.length, false);
      if (result != 0) return result;
    }
    const uint64_t next = list.next;
    if (next == kNoBlock) return 0;
    if (steps > MaxChain(geo)) return FS_NOT_MINE;
    int32_t result = visit(next, geo.mirrors, true);
    if (result != 0) return result;
    CacheBuffer* block = nullptr;
    result = GetContinuation(request, geo, next, location, &block);
    if (result != 0) return result;
    list = DecodeList(BufferData(block) + kContList, ContListCapacity(geo.meta_size));
    UnpinBlock(block);
  }
}

int32_t FreeFileData(RFSRequest* request, KmfsVolume* volume, const uint8_t* entry, uint64_t location) {
  // Collected first: freeing drops cached blocks, and a chain block is read after its mirrors are known.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  const int32_t result = ForEachFileRun(request, volume->geo, entry, location, [&](uint64_t first, uint64_t length, bool) {
    runs.emplace_back(first, length);
    return 0;
  });
  // Runs collected before a failure are freed too. Releasing the entry's own blocks and writing
  // the bitmap are left to the caller.
  for (const auto& [first, length] : runs) FreeBlocks(volume, first, length);
  return result;
}

int32_t GetExtentAtFilePos(RFSRequest* request, RFSHandle* handle, uint64_t position, bool non_blocking,
                           uint64_t* disk_position, uint64_t* contiguous) {
  *disk_position = 0;
  *contiguous = 0;
  // A non-blocking call takes no lock and reads nothing from the disk. It therefore looks at the
  // entry's own list alone, and FS_END_OF_FILE may then just mean that the position lies in a
  // continuation block.
  if (non_blocking) {
    if (IsLockedExclusive(handle)) return FS_IN_USE;
  } else {
    LockNode(request, handle, kLockShared);
  }
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  const KmfsGeometry& geo = volume->geo;
  const uint64_t k = position / geo.block_size;
  const uint64_t within = position % geo.block_size;
  ExtentList list = DecodeList(BufferData(node->entry) + kFileList, EntryListCapacity(geo.meta_size));
  uint64_t base = 0;
  int32_t result = FS_END_OF_FILE;
  for (uint64_t steps = 0;; ++steps) {
    bool found = false;
    for (const Extent& e : list.extents) {
      if (k - base < e.length) {
        const uint64_t offset = k - base;
        // With 4096-byte blocks, position 10000 is block 2, byte 1808. In a first extent of 4
        // blocks at disk block 50 this gives 52 * 4096 + 1808 = 214800, with 2 * 4096 - 1808 =
        // 6384 bytes contiguous. RebuildAllocation reserves block 0, which lets position 0 stand
        // for a hole.
        if (!e.Hole()) *disk_position = (e.first + offset) * geo.block_size + within;
        const uint64_t blocks = e.length - offset;
        const bool open_end = base + e.length == kNoBlock;
        *contiguous = open_end || blocks > UINT64_MAX / geo.block_size ? 0 : blocks * geo.block_size - within;
        found = true;
        break;
      }
      base += e.length;
    }
    if (found) {
      result = 0;
      break;
    }
    if (list.next == kNoBlock || non_blocking || steps > MaxChain(geo)) {
      KmfsTrace("GetExtentAtFilePos: blockNum NULL\n");
      break;
    }
    CacheBuffer* block = nullptr;
    result = GetContinuation(request, geo, list.next, node->location, &block);
    if (result != 0) {
      KmfsTrace("GetExtentAtFilePos: Cache err %x\n", static_cast<unsigned>(result));
      break;
    }
    list = DecodeList(BufferData(block) + kContList, ContListCapacity(geo.meta_size));
    UnpinBlock(block);
    // Resets the success of GetContinuation, which must not pass for a found extent.
    result = FS_END_OF_FILE;
  }
  if (!non_blocking) UnlockNode(request, handle);
  return result;
}

void SetFileSize(RFSHandle* handle, uint64_t size) {
  KmfsNode* node = NodeOf(handle);
  // The size is kept in the entry and in the node, where KmfsRead takes it from, so both change
  // together. The entry is just marked dirty here, and the extents stay as they are.
  StoreBe64(BufferData(node->entry) + kFileSize, size);
  MarkMetablockDirty(VolumeOf(handle)->geo, node->entry);
  handle->node->size = size;
}

int32_t KmfsRead(RFSRequest* request, RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  const uint64_t size = handle->node->size;
  if (handle->position >= size) return FS_END_OF_FILE;
  KmfsVolume* volume = VolumeOf(handle);
  if (size / volume->geo.block_size >= volume->geo.total_blocks) {  // more than the volume can hold
    KmfsLog(kmfs_event::kBadContents, "bad contents in block %I64x", NodeOf(handle)->location);
    return FS_NOT_MINE;
  }
  const TransferTarget target{volume, NodeOf(handle)->location, DeviceFlags(handle)};
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t left = length;
  while (left > 0 && handle->position < size) {
    uint64_t disk = 0, contiguous = 0;
    int32_t result = GetExtentAtFilePos(request, handle, handle->position, false, &disk, &contiguous);
    if (result == FS_END_OF_FILE) break;
    if (result != 0) return result;
    // A contiguous length of 0 means unbounded, not empty, so it must not limit the chunk; the
    // size of the file still does.
    uint64_t chunk = contiguous == 0 ? left : std::min(contiguous, left);
    chunk = std::min(chunk, size - handle->position);
    if (disk == 0) {
      std::memset(out, 0, chunk);
    } else {
      result = TransferData(request, target, disk, out, chunk, false);
      if (result != 0) return result;
    }
    out += chunk, left -= chunk;
    handle->position += chunk;
    *count += static_cast<uint32_t>(chunk);
    request->cost = ReadCost(volume->geo.device, 0, static_cast<uint32_t>(left), target.device_flags);
  }
  return 0;
}

int32_t KmfsWrite(RFSRequest* request, RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  if (length == 0) return 0;
  // Space for the whole range is mapped before data moves. With kKmfsNoAllocate this is skipped,
  // and the loop below gives KMFS_HOLE where it meets a hole, with *count telling how much was
  // written before it.
  if (!(handle->mode & kKmfsNoAllocate)) {
    const int32_t result = KmfsPop(request, handle, handle->position, length, kNoBlock, 0, 1);
    if (result != 0) return result;
  }
  KmfsVolume* volume = VolumeOf(handle);
  const TransferTarget target{volume, NodeOf(handle)->location, DeviceFlags(handle)};
  auto* in = static_cast<uint8_t*>(const_cast<void*>(buffer));
  uint64_t left = length;
  while (left > 0) {
    uint64_t disk = 0, contiguous = 0;
    int32_t result = GetExtentAtFilePos(request, handle, handle->position, false, &disk, &contiguous);
    if (result == FS_END_OF_FILE) return 0;
    if (result != 0) return result;
    if (disk == 0) return KMFS_HOLE;
    const uint64_t chunk = contiguous == 0 ? left : std::min(contiguous, left);
    result = TransferData(request, target, disk, in, chunk, true);
    if (result != 0) return result;
    in += chunk, left -= chunk;
    handle->position += chunk;
    *count += static_cast<uint32_t>(chunk);
    // The size grows after the chunk is transferred, so a failed transfer does not extend the file
    // over it.
    if (handle->position > handle->node->size) SetFileSize(handle, handle->position);
    request->cost = WriteCost(volume->geo.device, 0, static_cast<uint32_t>(left), target.device_flags);
  }
  return 0;
}

int32_t KmfsPop(RFSRequest* request, RFSHandle* handle, uint64_t start, uint64_t length, uint64_t hint, uint32_t,
                uint32_t allocate) {
  // Allocating widens the byte range to whole units, while freeing narrows it to units lying
  // wholly inside, so bytes outside the range are not lost. If space runs out part-way, the runs
  // mapped by then stay.
  if (length == 0 || start > UINT64_MAX - (length - 1)) return length == 0 ? 0 : FS_BAD_ARGUMENT;
  KmfsVolume* volume = VolumeOf(handle);
  const uint64_t bs = volume->geo.block_size;
  const uint64_t unit = volume->unit;
  const uint64_t end = start + (length - 1);  // last byte
  uint64_t lo = 0, hi = 0;
  if (allocate) {
    // With 4096-byte blocks and units of 4, 1000 bytes at 20000 touch blocks 4 and 5 and give lo =
    // 4 and hi = 4 + 3 = 7.
    lo = start / bs / unit * unit;
    hi = end / bs / unit * unit + (unit - 1);
    if (hi >= kNoBlock) hi = kNoBlock - 1;
  } else {
    if (start > UINT64_MAX - bs) return 0;
    uint64_t first = (start + bs - 1) / bs;
    const uint64_t after = end == UINT64_MAX ? UINT64_MAX / bs + 1 : (end + 1) / bs;  // blocks wholly inside end here
    // Same sizes, freeing 60000 bytes at 1000: the first whole block 1 rounds up to 4, and the end
    // at 61000 gives 14, rounded down to 12, so blocks 4 to 11 are freed.
    first = (first + unit - 1) / unit * unit;
    const uint64_t after_units = after / unit * unit;
    if (after_units <= first) return 0;
    lo = first;
    hi = after_units - 1;
  }
  const uint64_t near = hint == kNoBlock ? kNoBlock : hint / bs;
  LockNode(request, handle, kLockExclusive);
  int32_t result = 0;
  // A full list is answered by a repack and another pass from `lo`, which skips what is already
  // mapped. Two passes in a row without a step mean that repacking does not help, and
  // KMFS_LIST_FULL is returned.
  for (bool repacked_without_progress = false;;) {
    bool progress = false;
    result = MapRange(request, handle, lo, hi, allocate != 0, near, &progress);
    if (result != KMFS_LIST_FULL) break;
    if (!progress && repacked_without_progress) break;
    result = Repack(request, handle);
    if (result != 0) break;
    repacked_without_progress = !progress;
  }
  UnlockNode(request, handle);
  return result;
}

int32_t KmfsSyncHandle(RFSRequest* request, RFSHandle* handle) {
  const uint64_t owner = NodeOf(handle)->location;
  return FlushCache(request, VolumeOf(handle)->geo.cache, true, OwnerHigh(owner), OwnerLow(owner));
}

namespace {

// An estimate that takes no lock and reads nothing: it looks in the entry's list alone. For a
// hole, or a position beyond that list, the disk position passed on stays 0.
uint64_t TransferCost(RFSHandle* handle, uint32_t length, bool write) {
  RFSMount* mount = handle->node->mount;
  const KmfsVolume* volume = VolumeOf(mount);
  uint64_t disk = 0;
  if (handle->node->type != kFsFile) return 0;  // a directory's entry holds buckets, not a list
  const ExtentList list =
      DecodeList(BufferData(NodeOf(handle)->entry) + kFileList, EntryListCapacity(volume->geo.meta_size));
  const uint64_t k = handle->position / volume->geo.block_size;
  uint64_t base = 0;
  for (const Extent& e : list.extents) {
    if (k - base < e.length) {
      if (!e.Hole()) disk = mount->position + (e.first + (k - base)) * volume->geo.block_size;
      break;
    }
    base += e.length;
  }
  const uint32_t flags = DeviceFlags(handle);
  return static_cast<uint64_t>(write ? WriteCost(mount->device, disk, length, flags)
                                     : ReadCost(mount->device, disk, length, flags));
}

}  // namespace

uint64_t KmfsReadCost(RFSHandle* handle, uint32_t length) { return TransferCost(handle, length, false); }
uint64_t KmfsWriteCost(RFSHandle* handle, uint32_t length) { return TransferCost(handle, length, true); }

}  // namespace oru
