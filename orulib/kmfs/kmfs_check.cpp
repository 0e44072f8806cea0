// The volume check: the allocation map rebuilt from the metadata alone, and the bitmap check that mends the
// mounted map from it.
#include <atomic>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/kmfs/kmfs_internal.h"

namespace oru {
namespace {

// Parent fields corrected by rebuilds, and corrections whose write failed (read by nothing but a debugger).
std::atomic<uint32_t> g_parents_corrected{0};
// Counts a subset of g_parents_corrected, which rises for a failed write as well.
std::atomic<uint32_t> g_parent_corrections_failed{0};

// Starts from an empty map, so a block reached twice shows up as a bit already set. This also ends
// the walk on damaged metadata: entries below the root and continuation blocks are marked before
// they are read, so a loop in a hash chain, in the tree or in a file's chain fails in Mark instead
// of running on. After a failure the bits set so far remain, and the map must be discarded.
class Rebuild {
 public:
  Rebuild(RFSRequest* request, const KmfsGeometry& geo, KmfsAllocator* map, OruSimpleProgress* progress)
      : request_(request), geo_(geo), map_(map), progress_(progress, 5 * DirBucketCount(geo.meta_size)) {}

  int32_t Mark(uint64_t first, uint64_t count) {
    if (first >= geo_.total_blocks || count > geo_.total_blocks - first) {
      KmfsLog(kmfs_event::kOutsideVolume, "Block range %I64x,%I64x is outside volume range 0,%I64x", first, count,
              geo_.total_blocks - 1);
      return FS_NOT_MINE;
    }
    for (uint64_t b = first; b < first + count; ++b) {
      if (map_->IsUsed(b)) {
        KmfsLog(kmfs_event::kDoubleAllocated, "Block %I64x double-allocated", b);
        return FS_NOT_MINE;
      }
      map_->SetBlock(b, true);
    }
    return 0;
  }

  // Walks the tree below the root (whose blocks the caller marked).
  int32_t Walk(uint64_t root) {
    std::vector<uint64_t> directories{root};
    const uint32_t buckets = DirBucketCount(geo_.meta_size);
    while (!directories.empty()) {
      const uint64_t dir = directories.back();
      directories.pop_back();
      std::vector<uint64_t> heads(buckets);
      CacheBuffer* buffer = nullptr;
      int32_t result = GetMetablock(request_, geo_, dir, kTypeEntry, dir, &buffer);
      if (result != 0) return result;
      // The bucket heads are copied out so that the directory's buffer need not stay pinned while
      // its chains are read.
      for (uint32_t i = 0; i < buckets; ++i) heads[i] = LoadBe64(BufferData(buffer) + kDirBuckets + 8 * i);
      UnpinBlock(buffer);
      for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
        progress_.Step();
        for (uint64_t at = heads[bucket]; at != kNoBlock;) {
          result = Entry(dir, bucket, at, &directories, &at);
          if (result != 0) return result;
        }
      }
    }
    return 0;
  }

 private:
  // Marks and checks one entry of `dir`'s chain `bucket`; *next is the chain's next location.
  int32_t Entry(uint64_t dir, uint32_t bucket, uint64_t at, std::vector<uint64_t>* directories, uint64_t* next) {
    int32_t result = Mark(at, geo_.mirrors);
    if (result != 0) return result;
    CacheBuffer* buffer = nullptr;
    result = GetMetablock(request_, geo_, at, kTypeEntry, at, &buffer);
    if (result != 0) return result;
    uint8_t* e = BufferData(buffer);
    *next = LoadBe64(e + kEntryNext);
    const std::string name(EntryNameOf(e));
    const uint32_t hashed = NameBucket(name.data(), name.size(), DirBucketCount(geo_.meta_size));
    // An entry in the wrong chain ends the rebuild, unlike a wrong parent, which is corrected
    // below while the walk goes on.
    if (hashed != bucket) {
      KmfsLog(kmfs_event::kWrongChain, "\"%s\" is in hash chain %ld instead of %ld", name.c_str(), bucket, hashed);
      UnpinBlock(buffer);
      return FS_NOT_MINE;
    }
    const uint64_t parent = LoadBe64(e + kEntryParent);
    if (parent != dir) {
      // The directory through which the entry was reached decides its parent. A failed write is
      // logged and counted but not returned, and a correction stays on the disk even if the
      // rebuild fails later.
      StoreBe64(e + kEntryParent, dir);
      RebuildHeader(buffer);
      const int32_t written = WriteMetablockNow(request_, geo_, buffer);
      KmfsLog(kmfs_event::kBadParent, "Bad parent %s: %I64x != %I64x err %lx", name.c_str(), parent, dir,
              static_cast<uint32_t>(written));
      ++g_parents_corrected;
      if (written != 0) ++g_parent_corrections_failed;
    }
    const uint32_t kind = LoadBe32(e + kEntryKind);
    if (kind == kKindDirectory) {
      directories->push_back(at);
    } else if (kind == kKindFile) {
      // Data runs and continuation blocks with their mirrors go through the same Mark, so an
      // overlap between two files, or between data and metadata, is found.
      result = ForEachFileRun(request_, geo_, e, at, [this](uint64_t first, uint64_t length, bool) {
        return Mark(first, length);
      });
    } else {
      KmfsLog(kmfs_event::kBadEntryType, "Bad entry type %lx", kind);
      result = FS_NOT_MINE;
    }
    UnpinBlock(buffer);
    return result;
  }


  RFSRequest* request_;
  const KmfsGeometry& geo_;
  KmfsAllocator* map_;
  AsymptoticProgress progress_;
};

// Chunks are rounded up to whole blocks: with 4096-byte blocks a block holds 8 chunks, so a bitmap
// of 5120 bytes, or 10 chunks, takes (10 + 7) / 8 = 2 blocks.
uint64_t BitmapBlockCount(const KmfsGeometry& geo) {
  const uint64_t per_block = geo.block_size / KmfsAllocator::kChunk;
  return (BitmapBytes(geo.total_blocks) / KmfsAllocator::kChunk + per_block - 1) / per_block;
}

}  // namespace

// Marks the fixed areas first and then walks the tree; the root has to be marked here because Walk
// does not do it. The first failure skips the steps after it, and *out is set on success alone.
// Without include_bitmap the bitmap's blocks stay free in the result.
int32_t RebuildAllocation(RFSRequest* request, const KmfsGeometry& geo, uint64_t root, uint32_t unit,
                          uint64_t bitmap, const RebuildOptions& options, std::unique_ptr<KmfsAllocator>* out) {
  std::unique_ptr<KmfsAllocator> map = KmfsAllocator::Create(geo.total_blocks, unit);
  if (!map) {
    KmfsLog(kmfs_event::kRebuildFailed, "err %lx", static_cast<uint32_t>(FS_OUT_OF_MEMORY));
    return FS_OUT_OF_MEMORY;
  }
  Rebuild rebuild(request, geo, map.get(), options.progress);
  int32_t result = rebuild.Mark(0, 1);
  if (result == 0) result = rebuild.Mark(geo.super_location, geo.mirrors);
  if (result == 0) result = rebuild.Mark(root, geo.mirrors);
  if (result == 0 && options.include_bitmap) result = rebuild.Mark(bitmap, BitmapBlockCount(geo));
  if (result == 0) result = rebuild.Walk(root);
  if (result == 0) *out = std::move(map);
  return result;
}

int32_t CheckBitmap(RFSRequest* request, KmfsVolume* volume, OruSimpleProgress* progress) {
  if (progress) progress->Progress(0, 100);
  std::unique_ptr<KmfsAllocator> rebuilt;
  RebuildOptions options;
  // The bitmap's own blocks must be in the rebuilt map, or the comparison below would take them
  // for wrongly used and free them.
  options.include_bitmap = true;
  int32_t result = RebuildAllocation(request, volume->geo, volume->root, volume->unit, volume->bitmap, options,
                                     &rebuilt);
  // A failed rebuild leaves the mounted map as it was, since an incomplete map would make blocks
  // in use look free.
  if (result != 0) return result;
  KmfsAllocator& mounted = *volume->allocator;
  const uint64_t total = volume->geo.total_blocks;
  for (uint64_t b = 0; b < total; ++b) {
    const bool used = mounted.IsUsed(b);
    const bool needed = rebuilt->IsUsed(b);
    if (used && !needed) {
      KmfsTrace("block %llx: bit is incorrectly marked used\n", static_cast<unsigned long long>(b));
      // FreeBlocks, unlike SetBlock, also drops cached copies of the block, which could otherwise
      // outlive its release.
      FreeBlocks(volume, b, 1);
    } else if (!used && needed) {
      // A block the metadata uses must never be handed out again.
      KmfsTrace("block %llx: bit is incorrectly marked FREE - Havoc will ensue...\n",
                static_cast<unsigned long long>(b));
      mounted.SetBlock(b, true);
    }
    if (progress && b % 1024 == 0) progress->Progress(b, total);
  }
  result = mounted.Write(request, false);
  if (progress) progress->Progress(100, 100);
  return result;
}

}  // namespace oru
