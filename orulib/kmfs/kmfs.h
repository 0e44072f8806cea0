// Kmfs, the file system of a mass-storage player's partitions, as a module of the platform file system:
// register kKmfsModule (RPlatformOptions::fs_modules or StartFsCore's list) and reach volumes through the
// core's commands. Format takes the block size, the volume name and a KmfsFormatOptions record; a mount
// takes the optional KmfsMountOptions record.
#pragma once

#include <cstdint>

#include "orulib/kmfs/kmfs_format.h"
#include "rplatform/fs/fs_module.h"
#include "rplatform/platform.h"

namespace oru {

extern const RFSModule kKmfsModule;

// The runtime's default options with Kmfs registered: the disks found at start-up are mounted with it.
RPlatformOptions KmfsPlatformOptions();

// ReadFormat copies the volume name into a buffer of at least 256 bytes.

// Result codes Kmfs gives besides the core's.
inline constexpr int32_t KMFS_HOLE = FsCode(0x03);          // a write reached a hole
inline constexpr int32_t KMFS_NO_SPACE = FsCode(0x12);      // no free blocks of the kind asked for
inline constexpr int32_t KMFS_NO_CACHE = FsCode(0x16);
inline constexpr int32_t KMFS_DIR_NOT_EMPTY = FsCode(0x1F);
inline constexpr int32_t KMFS_LIST_FULL = FsCode(0x20);     // internal: answered by repacking
inline constexpr int32_t KMFS_SHRINK_IN_USE = FsCode(0x2A);  // a block a shrink would cut off is in use

// Mount options (host byte order): a word Kmfs does not read (callers put 12), the cache size in bytes,
// the cache size in metablocks. Neither size: a cache of 61 metablock buffers.
struct KmfsMountOptions {
  uint32_t length = 12;
  uint32_t cache_bytes = 0;
  uint32_t cache_metablocks = 0;
};
static_assert(sizeof(KmfsMountOptions) == 12);

// Handle mode bits Kmfs reads besides the core's.
inline constexpr uint32_t kKmfsDirect = 0x400;      // direct transfers go to the device with flags 1
inline constexpr uint32_t kKmfsNoAllocate = 0x800;  // write only into space already allocated

// Attribute codes Kmfs answers.
inline constexpr uint32_t kKmfsAttrUsage = 4;       // 24 bytes: total, in non-empty units, in used blocks
inline constexpr uint32_t kKmfsAttrOccupied = 5;    // 8 bytes: bytes the object occupies
inline constexpr uint32_t kKmfsAttrTime = 8;        // 8 bytes: milliseconds since 1970
inline constexpr uint32_t kKmfsAttrMetaSize = 1001;  // 4 bytes
inline constexpr uint32_t kKmfsAttrUnit = 1002;      // 8 bytes: the allocation unit in bytes

// Debug codes.
inline constexpr uint32_t kKmfsDebugSpaceNeeded = 4;   // a: KmfsSpaceQuery in and out
inline constexpr uint32_t kKmfsDebugCheck = 0x65;      // a: OruSimpleProgress* or 0
inline constexpr uint32_t kKmfsDebugExtent = 0x66;     // a: KmfsExtentQuery (b: its length)
inline constexpr uint32_t kKmfsDebugUsedRanges = 0x67;
inline constexpr uint32_t kKmfsDebugName = 0x7B;       // a: buffer (b: its length)

struct KmfsSpaceQuery {
  uint64_t file_size = 0;
  uint64_t space_needed = 0;  // out
};
struct KmfsExtentQuery {
  uint64_t file_position = 0;
  uint64_t disk_position = 0;  // out: partition-relative; 0 in a hole
  uint64_t contiguous = 0;     // out: 0 when unbounded
};

// Replaces the clock of new entries' time stamps (milliseconds since 1970); null restores the real one.
void SetKmfsClockForTesting(uint64_t (*now)());

}  // namespace oru
