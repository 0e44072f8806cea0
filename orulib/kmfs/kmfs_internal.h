// The Kmfs module's own state and the routines its parts share: metablock access with mirrors and repair,
// the volume record, nodes and their locks, and the entry points of the directory and data parts.
//
// Every routine runs inside a file-system request that holds the mount's key; a request gives the key up
// only while it waits for a transfer or a token, so what is shared stays consistent between such waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "orulib/kmfs/kmfs.h"
#include "orulib/kmfs/kmfs_allocator.h"
#include "rplatform/fs/block_cache.h"
#include "rplatform/fs/fs_module.h"
#include "rplatform/interfaces.h"
#include "rplatform/log_shorthands.h"

namespace oru {

class OruSimpleProgress;

// Log events of the driver (system log "fs", bits 1, destinations 3).
namespace kmfs_event {
inline constexpr uint32_t kBadParent = 0x820001;
inline constexpr uint32_t kRebuildFailed = 0x820003;
inline constexpr uint32_t kWrongChain = 0x820004;
inline constexpr uint32_t kReadError = 0x820005;
inline constexpr uint32_t kCannotReload = 0x820006;
inline constexpr uint32_t kRepairMirror = 0x820007;
inline constexpr uint32_t kRereadError = 0x820008;
inline constexpr uint32_t kWriteError = 0x820009;
inline constexpr uint32_t kMirrorDiffers = 0x82000A;
inline constexpr uint32_t kOutsideVolume = 0x82000C;
inline constexpr uint32_t kBadEntryType = 0x82000E;
inline constexpr uint32_t kBadMirrorCount = 0x82000F;
inline constexpr uint32_t kReformat = 0x820012;
inline constexpr uint32_t kCannotRepair = 0x820013;
inline constexpr uint32_t kSuperMismatch = 0x820014;
inline constexpr uint32_t kCrc = 0x820015;
inline constexpr uint32_t kCrcSize = 0x820016;
inline constexpr uint32_t kChecksum = 0x820017;
inline constexpr uint32_t kLocation = 0x820018;
inline constexpr uint32_t kMagic = 0x820019;
inline constexpr uint32_t kType = 0x82001A;
inline constexpr uint32_t kVersion = 0x82001B;
inline constexpr uint32_t kDoubleAllocated = 0x82001C;
inline constexpr uint32_t kBadContents = 0x820020;  // a copy whose header is right but whose fields are not
inline constexpr uint32_t kAnchorRepaired = 0x820021;
}  // namespace kmfs_event

// A line of the system log under "fs" (the runtime's format: "%I64x" for 64-bit values, "%x" "%lx" "%d" 32-bit).
template <class... A>
void KmfsLog(uint32_t event, const char* format, A... args) {
  RLog("fs", 1, kLogToFile | kLogToShell, event, format, args...);
}
// The halves of a block's owner as the block cache takes them.
inline uint32_t OwnerHigh(uint64_t owner) { return static_cast<uint32_t>(owner >> 32); }
inline uint32_t OwnerLow(uint64_t owner) { return static_cast<uint32_t>(owner); }

// A trace line (printf format) on the debug output.
void KmfsTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// User-byte flags of a metablock buffer.
inline constexpr uint8_t kMetaStale = 0x1;     // contents changed; the header must be rebuilt
inline constexpr uint8_t kMetaVerified = 0x2;  // passed the checks since it was read
// Cache state bit: a repair read or a mirror write is running.
inline constexpr uint32_t kRepairBit = 0x1;

// What metablock access needs to know of a volume.
struct KmfsGeometry {
  BlockCache* cache = nullptr;
  RegisteredBlockDevice* device = nullptr;
  uint32_t block_size = 0;  // the stride between mirrors
  uint32_t meta_size = 0;
  uint32_t mirrors = 0;
  uint64_t total_blocks = 0;
  uint64_t super_location = 1;
};

// The pinned buffer of block `location` holding a verified copy of a metablock of `type`; the caller unpins
// it. Falls back to the repairing read when the cached copy fails. FS_NOT_MINE when no copy is valid.
int32_t GetMetablock(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, uint8_t type, uint64_t owner,
                     CacheBuffer** out);
// Reads mirror after mirror, keeps the first valid copy, rewrites the others from it.
int32_t ReadMetablockRepairing(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, uint8_t type,
                               uint64_t owner, CacheBuffer** out);
// Recomputes the header from the buffer's own location, type and CRC size; clears the stale flag.
void RebuildHeader(CacheBuffer* buffer);
// Sets location, type and CRC size, then rebuilds.
void SetHeader(CacheBuffer* buffer, uint64_t location, uint8_t type, uint32_t crc_size);
// Writes the buffer to all its mirrors now. Fails (mirrors 1 and on untouched, the buffer reloaded from
// the disk) when mirror 0 fails; succeeds when mirror 0 was written.
int32_t WriteMetablock(RFSRequest* request, CacheBuffer* buffer, uint32_t stride, uint32_t mirrors,
                       uint32_t device_flags);
int32_t WriteMetablockNow(RFSRequest* request, const KmfsGeometry& geo, CacheBuffer* buffer);
// Marks the header stale and the buffer dirty; the cache's write-back rebuilds and writes the mirrors.
void MarkMetablockDirty(const KmfsGeometry& geo, CacheBuffer* buffer);

// A mounted volume.
struct KmfsVolume {
  KmfsGeometry geo;
  RFSMount* mount = nullptr;
  CacheBuffer* super = nullptr;  // pinned while mounted
  std::unique_ptr<KmfsAllocator> allocator;
  uint32_t mount_id = 0;
  uint32_t unit = 1;  // blocks
  uint64_t root = 0;
  uint64_t bitmap = 0;
};
inline KmfsVolume* VolumeOf(RFSMount* mount) { return static_cast<KmfsVolume*>(mount->volume); }

// An open entry (the core's node's module data).
struct KmfsNode {
  CacheBuffer* entry = nullptr;  // pinned once per handle
  uint64_t location = 0;
  uint32_t writers = 0;
  uint32_t lock = 0;  // 0 free, 1 shared, 2 exclusive
  uint32_t holders = 0;
  uint32_t token = 0;
};
inline KmfsNode* NodeOf(RFSHandle* handle) { return static_cast<KmfsNode*>(handle->node->module_data); }
inline KmfsVolume* VolumeOf(RFSHandle* handle) { return VolumeOf(handle->node->mount); }

inline constexpr uint32_t kLockShared = 1;
inline constexpr uint32_t kLockExclusive = 2;
void LockNode(RFSRequest* request, RFSHandle* handle, uint32_t kind);
void UnlockNode(RFSRequest* request, RFSHandle* handle);
bool IsLockedExclusive(RFSHandle* handle);

// Bounds of the walks over a damaged disk: no chain can be longer than the volume has metablocks.
inline uint64_t MaxChain(const KmfsGeometry& geo) { return geo.total_blocks / geo.mirrors + 1; }

// Milliseconds since 1970 now.
uint64_t KmfsNowMilliseconds();

// --- Directories and nodes (kmfs_dir.cpp) ---
int32_t KmfsOpenRoot(RFSRequest*, RFSHandle** out, RFSMount* mount);
int32_t KmfsLookup(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir, uint32_t mode);
int32_t KmfsReopen(RFSRequest*, RFSHandle** out, RFSHandle* handle, uint32_t mode);
int32_t KmfsClose(RFSRequest*, RFSHandle* handle);
int32_t KmfsReleaseNode(RFSRequest*, RFSNode* node);
int32_t KmfsCreateFile(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                       uint32_t mode);
int32_t KmfsCreateDir(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                      uint32_t mode);
int32_t KmfsRemove(RFSRequest*, const char* name, uint32_t length, RFSHandle* dir);
int32_t KmfsRename(RFSRequest*, const char* new_name, uint32_t new_length, RFSHandle* new_dir, const char* old_name,
                   uint32_t old_length, RFSHandle* old_dir);
// Rename onto an existing file in one metablock write: the source gives its data up (an empty file), the
// target's entry takes that data, size and time stamp (the switch), then the target's old data and the
// source's entry are freed. A stop leaves the old file, or the new one; at worst blocks no entry refers
// to (which the volume check frees). FS_NOT_SUPPORTED for a source with continuation blocks.
int32_t KmfsReplace(RFSRequest*, const char* new_name, uint32_t new_length, RFSHandle* new_dir, const char* old_name,
                    uint32_t old_length, RFSHandle* old_dir);
int32_t KmfsReadDir(RFSRequest*, RFSHandle* dir, char* buffer, uint32_t length);
int32_t KmfsRewindDir(RFSRequest*, RFSHandle* dir);
// Fills a zeroed metablock as a new entry of `kind` named `name` under `parent`.
void InitEntry(uint8_t* block, uint32_t meta_size, uint32_t kind, std::string_view name, uint64_t parent);

// --- File data (kmfs_data.cpp) ---
int32_t KmfsRead(RFSRequest*, RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count);
int32_t KmfsWrite(RFSRequest*, RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count);
int32_t KmfsPop(RFSRequest*, RFSHandle* handle, uint64_t start, uint64_t length, uint64_t hint, uint32_t word,
                uint32_t allocate);
int32_t KmfsSyncHandle(RFSRequest*, RFSHandle* handle);
uint64_t KmfsReadCost(RFSHandle* handle, uint32_t length);
uint64_t KmfsWriteCost(RFSHandle* handle, uint32_t length);
// Drops the cache's unpinned buffers that hold blocks [first, first + count) (freed blocks), so that nothing
// cached for them is ever written back or trusted again.
void DropCachedBlocks(const KmfsGeometry& geo, uint64_t first, uint64_t count);
// Frees blocks, dropping what the cache holds of them.
void FreeBlocks(KmfsVolume* volume, uint64_t first, uint64_t count);
int32_t GetExtentAtFilePos(RFSRequest* request, RFSHandle* handle, uint64_t position, bool non_blocking,
                           uint64_t* disk_position, uint64_t* contiguous);
void SetFileSize(RFSHandle* handle, uint64_t size);
// Frees every non-hole extent and every continuation block of the file whose entry is `entry`.
int32_t FreeFileData(RFSRequest* request, KmfsVolume* volume, const uint8_t* entry, uint64_t location);
// Calls `visit(first, length, chain_block)` for every run the file uses: its non-hole extents and its
// continuation blocks' mirrors. Reads the chain with GetMetablock (bounded); stops at the first failure of either and returns it.
int32_t ForEachFileRun(RFSRequest* request, const KmfsGeometry& geo, const uint8_t* entry, uint64_t location,
                       const std::function<int32_t(uint64_t first, uint64_t length, bool chain_block)>& visit);

// --- Volume check (kmfs_check.cpp) ---
struct RebuildOptions {
  bool include_bitmap = false;  // count the bitmap's own blocks (at the super block's location)
  OruSimpleProgress* progress = nullptr;
};
// An allocator filled from the metadata alone: anchor, super block, every entry and what files use.
// FS_NOT_MINE when the metadata is inconsistent (a block used twice, a range outside the volume, an entry
// in the wrong chain, an unknown kind).
int32_t RebuildAllocation(RFSRequest* request, const KmfsGeometry& geo, uint64_t root, uint32_t unit,
                          uint64_t bitmap, const RebuildOptions& options, std::unique_ptr<KmfsAllocator>* out);
int32_t CheckBitmap(RFSRequest* request, KmfsVolume* volume, OruSimpleProgress* progress);

// --- Volume (kmfs_volume.cpp), attributes and diagnostics (kmfs_attr.cpp) ---
int32_t KmfsAttr(RFSRequest*, RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length,
                 void* output, uint32_t output_length);
int32_t KmfsDebug(RFSRequest*, RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);
// Rewrites the super block's mirrors now.
int32_t WriteSuper(RFSRequest* request, KmfsVolume* volume);

}  // namespace oru
