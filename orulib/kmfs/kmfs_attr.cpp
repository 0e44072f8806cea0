// Attributes and diagnostics of Kmfs objects and volumes.
#include <cstring>

#include "orulib/device/progress.h"
#include "orulib/kmfs/kmfs_internal.h"
#include "rplatform/block_device.h"

namespace oru {
namespace {

// Copies a value out: FS_TOO_SMALL when the output is shorter; FS_READ_ONLY_ATTR for a set without output.
int32_t Answer(const void* value, uint32_t size, const void* input, void* output, uint32_t output_length) {
  if (output) {
    if (output_length < size) return FS_TOO_SMALL;
    std::memcpy(output, value, size);
    return 0;
  }
  return input ? FS_READ_ONLY_ATTR : 0;
}

bool Writable(RFSHandle* handle) { return (handle->mode & kFsWrite) && !handle->node->mount->ReadOnly(); }

int32_t Occupied(RFSRequest* request, RFSHandle* handle, uint64_t* bytes) {
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  // The entry counts as one block whatever the number of mirrors, and holes add nothing because
  // ForEachFileRun skips them. A file with runs of 8 and 3 blocks and one continuation block
  // occupies 1 + 11 + 1 = 13 blocks.
  uint64_t blocks = 1;
  if (handle->node->type == kFsFile) {
    // A continuation block counts once, not once per mirror.
    const int32_t result = ForEachFileRun(request, volume->geo, BufferData(node->entry), node->location,
                                          [&](uint64_t, uint64_t length, bool chain_block) {
                                            blocks += chain_block ? 1 : length;
                                            return 0;
                                          });
    if (result != 0) return result;
  }
  *bytes = blocks * volume->geo.block_size;
  return 0;
}

}  // namespace

// One switch serves both directions: input without output is a set, and other combinations are
// treated as a get. Values are exchanged in host byte order while the entry and the superblock
// hold big-endian ones, hence the LoadBe and StoreBe calls.
int32_t KmfsAttr(RFSRequest* request, RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length,
                 void* output, uint32_t output_length) {
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  const KmfsGeometry& geo = volume->geo;
  uint8_t* entry = BufferData(node->entry);
  const bool set = input && !output;
  const bool settable = code == 2 || code == kKmfsAttrTime || code == kKmfsAttrUnit;
  // The codes that can be set copy eight bytes from the input, so the length is checked once for
  // them here.
  if (set && settable && input_length < 8) return FS_BAD_ARGUMENT;
  switch (code) {
    case 2: {
      if (!set) return FS_READ_ONLY_ATTR;
      uint64_t size = 0;
      std::memcpy(&size, input, sizeof size);
      SetFileSize(handle, size);
      return 0;
    }
    case kKmfsAttrUsage: {
      const KmfsAllocator& map = *volume->allocator;
      // The second figure counts whole units: with units of 8, three used blocks spread over two
      // units give 16 blocks there and 3 in the third figure.
      const uint64_t value[3] = {geo.total_blocks * geo.block_size, map.BlocksInNonEmptyUnits() * geo.block_size,
                                 map.UsedBlocks() * geo.block_size};
      return Answer(value, sizeof value, input, output, output_length);
    }
    case kKmfsAttrOccupied: {
      // Without an output there is nothing to report, so this returns before walking the extent
      // chain, which may read from the disk.
      if (!output) return input ? FS_READ_ONLY_ATTR : 0;
      uint64_t bytes = 0;
      const int32_t result = Occupied(request, handle, &bytes);
      return result != 0 ? result : Answer(&bytes, sizeof bytes, input, output, output_length);
    }
    case 7: {
      // Bytes 0 to 3 take the mount id, 4 to 11 the entry's location, and 12 to 15 stay zero.
      uint8_t value[16] = {};
      std::memcpy(value, &volume->mount_id, 4);
      std::memcpy(value + 4, &node->location, 8);
      return Answer(value, sizeof value, input, output, output_length);
    }
    case kKmfsAttrTime: {
      if (!set) {
        const uint64_t time = LoadBe64(entry + kEntryTime);
        return Answer(&time, sizeof time, input, output, output_length);
      }
      if (!Writable(handle)) return FS_ACCESS;
      uint64_t time = 0;
      std::memcpy(&time, input, sizeof time);
      StoreBe64(entry + kEntryTime, time);
      RebuildHeader(node->entry);
      return WriteMetablockNow(request, geo, node->entry);
    }
    case kKmfsAttrMetaSize: {
      if (!handle->node->mount->cache) return KMFS_NO_CACHE;
      return Answer(&geo.meta_size, sizeof geo.meta_size, input, output, output_length);
    }
    case kKmfsAttrUnit: {
      if (!set) {
        const uint64_t bytes = uint64_t{volume->unit} * geo.block_size;
        return Answer(&bytes, sizeof bytes, input, output, output_length);
      }
      if (handle->node->mount->ReadOnly()) return FS_ACCESS;
      uint64_t bytes = 0;
      std::memcpy(&bytes, input, sizeof bytes);
      // The unit must be one or more whole blocks, and their number must fit the 32-bit field of
      // the superblock. With 4096-byte blocks, 8192 is stored as 2 and 6000 is refused.
      if (bytes < geo.block_size || bytes % geo.block_size != 0 || bytes / geo.block_size > UINT32_MAX) {
        return FS_BAD_ARGUMENT;
      }
      const auto unit = static_cast<uint32_t>(bytes / geo.block_size);
      // Created before the superblock is touched, so that running out of memory cannot leave the
      // disk with a unit the mounted map does not use.
      std::unique_ptr<KmfsAllocator> map = KmfsAllocator::Create(geo.total_blocks, unit);
      if (!map) return FS_OUT_OF_MEMORY;
      StoreBe32(BufferData(volume->super) + kSuperUnit, unit);
      const int32_t result = WriteSuper(request, volume);
      if (result != 0) {
        // The write failed, so the cached superblock goes back to the unit that stays in force.
        StoreBe32(BufferData(volume->super) + kSuperUnit, volume->unit);
        RebuildHeader(volume->super);
        return result;
      }
      // The same bits under the new unit.
      std::memcpy(map->Data(), volume->allocator->Data(), map->Bytes());
      // The number of used blocks is the same, but the non-empty units depend on the unit size:
      // used blocks 0 and 5 touch two units of 4 blocks but a single unit of 8.
      map->Recount();
      map->Bind(geo.device, geo.cache->base + volume->bitmap * geo.block_size);
      volume->allocator = std::move(map);
      volume->unit = unit;
      return 0;
    }
    default: return FS_READ_ONLY_ATTR;
  }
}

int32_t KmfsDebug(RFSRequest* request, RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  KmfsVolume* volume = VolumeOf(handle);
  KmfsNode* node = NodeOf(handle);
  const KmfsGeometry& geo = volume->geo;
  switch (code) {
    case kKmfsDebugSpaceNeeded: {
      auto* query = reinterpret_cast<KmfsSpaceQuery*>(a);
      if (!query) return FS_BAD_ARGUMENT;
      const uint64_t unit_bytes = uint64_t{volume->unit} * geo.block_size;
      // Rounds the size up to whole units, then adds a thousandth and two blocks. With 4096-byte
      // blocks and units of 8, a file of 100000 bytes needs 4 units or 32 blocks, and 32 + 0 + 2 =
      // 34 blocks make 139264 bytes.
      const uint64_t blocks = (query->file_size + unit_bytes - 1) / unit_bytes * volume->unit;
      query->space_needed = (blocks + blocks / 1000 + 2) * geo.block_size;
      return 0;
    }
    case kKmfsDebugCheck: return CheckBitmap(request, volume, reinterpret_cast<OruSimpleProgress*>(a));
    case kKmfsDebugExtent: {
      if (handle->node->type != kFsFile) return FS_NOT_A_FILE;
      if (!a || b < sizeof(KmfsExtentQuery)) return FS_TOO_SMALL;
      auto* query = reinterpret_cast<KmfsExtentQuery*>(a);
      return GetExtentAtFilePos(request, handle, query->file_position, false, &query->disk_position,
                                &query->contiguous);
    }
    case kKmfsDebugUsedRanges: {
      const KmfsAllocator& map = *volume->allocator;
      // Ranges are printed as a start sector on the device and a sector count, in hexadecimal.
      // With 4096-byte blocks, 512-byte sectors and the partition at sector 2048, used blocks 3
      // and 4 print as 818,10.
      const uint64_t sectors = geo.block_size / geo.device->GetSectorSize();
      const uint64_t base = geo.cache->base / geo.device->GetSectorSize();
      for (uint64_t block = 0; block < geo.total_blocks;) {
        if (!map.IsUsed(block)) {
          ++block;
          continue;
        }
        uint64_t end = block;
        while (end < geo.total_blocks && map.IsUsed(end)) ++end;
        KmfsTrace("used sectors %llx,%llx\n", static_cast<unsigned long long>(base + block * sectors),
                  static_cast<unsigned long long>((end - block) * sectors));
        block = end;
      }
      return 0;
    }
    case kKmfsDebugName: {
      const std::string_view name = EntryNameOf(BufferData(node->entry));
      // The terminator needs room too: a 5-byte name takes a buffer of 6.
      if (!a || b < name.size() + 1) return FS_TOO_SMALL;
      std::memcpy(reinterpret_cast<char*>(a), name.data(), name.size());
      reinterpret_cast<char*>(a)[name.size()] = '\0';
      return 0;
    }
    default: return FS_NOT_SUPPORTED;
  }
}

}  // namespace oru
