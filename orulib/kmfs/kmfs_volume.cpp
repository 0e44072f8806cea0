// The volume side of the module: probing the anchor, mount and unmount, format, read-format, resize and
// the volume name, and the module record with its cost estimates.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "orulib/kmfs/kmfs_internal.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/scheduler.h"
#include "rplatform/shell.h"

namespace oru {
namespace {

// 61 buffers, the same 3 * n + 1 rule that KmfsMount applies to the cache_metablocks option, here
// with n = 20.
constexpr uint32_t kDefaultCacheBuffers = 3 * 20 + 1;
// Used by KmfsResize whenever the volume doesn't grow, as shrinking has to rebuild the allocation
// through the cache.
constexpr uint32_t kShrinkCacheBuffers = 28;

// Each mount takes the current value and advances it, so the first one gets 1.
std::atomic<uint32_t> g_next_mount_id{1};

// What the anchor of a partition says, checked.
struct Probe {
  // ProbeVolume clears the name in here, because the bytes it refers to don't outlive the probe.
  AnchorFields anchor;
  uint32_t sector = 0;
  uint64_t size = 0;           // the partition size (total blocks x block size when given as 0)
  bool total_matches = true;   // the anchor's total blocks are the partition's
};

// Reads and decodes the start of the partition but checks only the magic; callers apply
// AnchorGeometryValid themselves. The decoded name points into `bytes`, so that vector must
// outlive any use of it.
int32_t ReadAnchor(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                   uint32_t* sector, AnchorFields* anchor, std::vector<uint8_t>* bytes) {
  *sector = device->GetSectorSize();
  // A zero sector size would also divide by zero in the rounding below.
  if (*sector == 0) return FS_NO_DEVICE;
  const uint64_t device_size = device->GetSize();
  // Written as a subtraction because position + size could wrap around.
  if (position > device_size || size > device_size - position) {
    KmfsTrace("Partition %llx,%llx does not fit on device size %llx\n", static_cast<unsigned long long>(position),
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(device_size));
    return FS_BAD_ARGUMENT;
  }
  // Rounds up to whole sectors: 100 bytes on 512-byte sectors would give (100 + 511) / 512 * 512 =
  // 512.
  const uint32_t length = (kAnchorBytes + *sector - 1) / *sector * *sector;
  // The check above covers only `size`, which may be 0 or shorter than the anchor, so the read
  // length needs its own check against the device end.
  if (device_size - position < length) return FS_NOT_MINE;
  bytes->assign(length, 0);
  const int32_t result = ReadDevice(request, device, position, bytes->data(), length, 0);
  if (result != 0) return result;
  *anchor = DecodeAnchor(bytes->data());
  return anchor->magic == kAnchorMagic ? 0 : FS_NOT_MINE;
}

// The geometry rules every reader applies to an anchor (also to a resize's).
bool AnchorGeometryValid(const AnchorFields& a, uint32_t sector) {
  // The order matters: the minimum sizes are tested before the remainders, and super_location
  // before it is subtracted. The limit on total_blocks keeps total_blocks * block_size within 64
  // bits, which later position arithmetic relies on. Block 0 holds the anchor, so the super block
  // starts at 1 or later. With 4096-byte blocks and 512-byte sectors a meta_size of 1024 passes,
  // while 1536 fails because 4096 % 1536 is 1024.
  return a.block_size >= kMinBlockSize && a.meta_size >= kMinBlockSize && a.meta_size <= a.block_size &&
         a.block_size % a.meta_size == 0 && a.block_size % sector == 0 && a.meta_size % sector == 0 &&
         a.mirrors >= 1 && a.mirrors <= kMaxMirrors && a.total_blocks >= kMinTotalBlocks &&
         a.total_blocks <= UINT64_MAX / a.block_size && a.super_location >= 1 &&
         a.super_location < a.total_blocks && a.mirrors <= a.total_blocks - a.super_location;
}

// Reads and validates the anchor, then compares its block count with the partition. A differing
// count is not an error here: KmfsMount may be able to repair it, while KmfsReadFormat refuses it.
int32_t ProbeVolume(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                    Probe* out) {
  std::vector<uint8_t> bytes;
  int32_t result = ReadAnchor(request, device, position, size, &out->sector, &out->anchor, &bytes);
  if (result != 0) return result;
  const AnchorFields& a = out->anchor;
  if (!AnchorGeometryValid(a, out->sector)) return FS_BAD_ARGUMENT;
  out->anchor.name = {};  // points into `bytes`
  // Without a given size the anchor's count is taken as it stands, so total_matches stays true.
  if (size == 0) {
    out->size = a.total_blocks * a.block_size;
    return 0;
  }
  out->size = size;
  // A partial block at the end doesn't count: 10000 bytes in 4096-byte blocks are 2 blocks.
  out->total_matches = size / a.block_size == a.total_blocks;
  if (!out->total_matches) {
    KmfsTrace("Cannot mount with size %llx; formatted with %llx\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(a.total_blocks * a.block_size));
  }
  return 0;
}

// Takes the block count from the anchor; KmfsMount replaces it with the partition's own count
// afterwards.
KmfsGeometry GeometryOf(const AnchorFields& a, BlockCache* cache, RegisteredBlockDevice* device) {
  KmfsGeometry geo;
  geo.cache = cache;
  geo.device = device;
  geo.block_size = a.block_size;
  geo.meta_size = a.meta_size;
  geo.mirrors = a.mirrors;
  geo.total_blocks = a.total_blocks;
  geo.super_location = a.super_location;
  return geo;
}

// DecodeSuper fills these by position, so the member order has to match its initializer list.
struct SuperFields {
  uint64_t total = 0;
  uint64_t root = 0;
  uint64_t bitmap = 0;
  uint32_t block_size = 0;
  uint32_t unit = 0;
  uint32_t mirrors = 0;
  uint32_t meta_size = 0;
};

SuperFields DecodeSuper(const uint8_t* b) {
  return {LoadBe64(b + kSuperTotal),      LoadBe64(b + kSuperRoot),  LoadBe64(b + kSuperBitmap),
          LoadBe32(b + kSuperBlockSize),  LoadBe32(b + kSuperUnit),  LoadBe32(b + kSuperMirrors),
          LoadBe32(b + kSuperMetaSize)};
}

// The expected total is a separate argument because the anchor's may be out of date during a
// mount.
bool SuperMatchesAnchor(const SuperFields& s, const AnchorFields& a, uint64_t total) {
  return s.block_size == a.block_size && s.meta_size == a.meta_size && s.mirrors == a.mirrors && s.total == total;
}

// Counts the volume blocks the bitmap takes, in whole chunks and rounded up. With 16 chunks to a
// block, 17 chunks need (17 + 15) / 16 = 2 blocks. A block smaller than one chunk would make
// per_block 0 and the division fail.
uint64_t BitmapBlocks(uint64_t total, uint32_t block_size) {
  const uint64_t per_block = block_size / KmfsAllocator::kChunk;
  return (BitmapBytes(total) / KmfsAllocator::kChunk + per_block - 1) / per_block;
}

// Reads the super block and checks it against the anchor. With `total` the expected total blocks.
int32_t ReadSuper(RFSRequest* request, const KmfsGeometry& geo, const AnchorFields& a, uint64_t total,
                  CacheBuffer** out, SuperFields* fields) {
  // Goes straight to the repairing read, so all mirrors of the super block are compared each time,
  // not just mirror 0.
  int32_t result = ReadMetablockRepairing(request, geo, a.super_location, kTypeSuper, a.super_location, out);
  if (result != 0) return result;
  *fields = DecodeSuper(BufferData(*out));
  // Tested ahead of the comparison so that an impossible mirror count gets its own log entry.
  if (fields->mirrors == 0 || fields->mirrors > kMaxMirrors) {
    KmfsLog(kmfs_event::kBadMirrorCount, "Meta mirrors %ld should be between 1 and %ld", fields->mirrors,
            kMaxMirrors);
  } else if (!SuperMatchesAnchor(*fields, a, total)) {
    KmfsLog(kmfs_event::kSuperMismatch, "Super block doesn't match anchor block");
  } else {
    return 0;
  }
  // The pin is given back on a mismatch, so callers own the buffer only when the result is 0.
  UnpinBlock(*out);
  *out = nullptr;
  return FS_NOT_MINE;
}

// Reads the anchor's sectors, replaces just the total and writes them back, so the other anchor
// fields and the rest of the last sector are preserved.
int32_t WriteAnchorTotal(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint32_t sector,
                         uint64_t total) {
  const uint32_t length = (kAnchorBytes + sector - 1) / sector * sector;
  std::vector<uint8_t> bytes(length);
  int32_t result = ReadDevice(request, device, position, bytes.data(), length, 0);
  if (result != 0) return result;
  StoreBe64(bytes.data() + kAnchorTotal, total);
  return WriteDevice(request, device, position, bytes.data(), length, 2);
}

// Validates the anchor and super block through a new cache, then registers the mount and loads the
// allocation bitmap. Each stage that fails has to release what the earlier ones acquired, with the
// super block's pin given back before the cache goes.
int32_t KmfsMount(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                  uint32_t flags, const void* options, uint32_t options_length) {
  if (options_length > sizeof(KmfsMountOptions)) return FS_TOO_SMALL;
  // Options may be shorter than the struct; words that were not passed stay 0, which selects the
  // default.
  KmfsMountOptions words{0, 0, 0};
  if (options) std::memcpy(&words, options, options_length);
  if (size == 0) return FS_BAD_ARGUMENT;
  Probe probe;
  int32_t result = ProbeVolume(request, device, position, size, &probe);
  if (result != 0) return result;
  const AnchorFields& a = probe.anchor;
  const uint64_t partition_total = size / a.block_size;

  uint32_t buffers = kDefaultCacheBuffers;
  // A size in bytes takes precedence over a count of metablocks. 65536 bytes with 1024-byte
  // metablocks give 64 buffers; cache_metablocks = 10 gives 31.
  if (options && words.cache_bytes != 0) {
    buffers = std::max<uint32_t>(words.cache_bytes / a.meta_size, 1);
  } else if (options && words.cache_metablocks != 0) {
    // Counts for which 3 * n + 1 would exceed 32 bits are set to the maximum instead of wrapping.
    buffers = words.cache_metablocks > (UINT32_MAX - 1) / 3 ? UINT32_MAX : 3 * words.cache_metablocks + 1;
  }
  buffers = std::max<uint32_t>(buffers, 4);  // the super block, an entry, a chain block and a data block
  BlockCache* cache = nullptr;
  // Cache buffers are meta_size long, not block_size. The cache starts at the partition, so block
  // positions passed to GetBlock are relative to it.
  result = CreateCache(&cache, a.meta_size, buffers, position, partition_total * a.block_size);
  if (result != 0) return result;
  KmfsGeometry geo = GeometryOf(a, cache, device);
  // The super block is checked against the partition's size, not the anchor's, which may be left
  // over from before a resize.
  geo.total_blocks = partition_total;

  // A resize writes the super block before the anchor: a super block that already has the partition's
  // size wins over an anchor left behind, which is repaired.
  CacheBuffer* super = nullptr;
  SuperFields s;
  result = ReadSuper(request, geo, a, partition_total, &super, &s);
  if (result == 0 && !probe.total_matches) {
    if (flags & kMountReadOnly) {
      // The anchor can't be corrected on a read-only mount, so the size mismatch stands.
      result = FS_BAD_ARGUMENT;
    } else {
      result = WriteAnchorTotal(request, device, position, probe.sector, partition_total);
      if (result == 0) KmfsLog(kmfs_event::kAnchorRepaired, "anchor total set to %I64x", partition_total);
    }
    // Unpinned here because the shared error exit below only frees the cache.
    if (result != 0) UnpinBlock(super);
  } else if (result == FS_NOT_MINE && !probe.total_matches) {
    // Neither the anchor nor a usable super block has this size, so the failure is reported as a
    // wrong size rather than a foreign volume.
    result = FS_BAD_ARGUMENT;
  }
  // Root mirrors and bitmap must both lie inside the volume; each start is tested before it is
  // subtracted, so nothing wraps. A bitmap of kNoBlock is what FormatIn stores until its last
  // step, so a format that stopped halfway isn't mounted.
  if (result == 0 && (s.unit == 0 || s.root >= s.total || s.mirrors > s.total - s.root ||
                      s.bitmap == kNoBlock || s.bitmap >= s.total ||
                      BitmapBlocks(s.total, s.block_size) > s.total - s.bitmap)) {
    KmfsLog(kmfs_event::kBadContents, "bad contents in block %I64x", a.super_location);
    UnpinBlock(super);
    result = FS_NOT_MINE;
  }
  if (result != 0) {
    FreeCache(request, cache);
    return result;
  }

  auto* volume = new (std::nothrow) KmfsVolume;
  if (!volume) {
    UnpinBlock(super);
    FreeCache(request, cache);
    return FS_OUT_OF_MEMORY;
  }
  volume->geo = geo;
  // The super block stays pinned for the life of the mount; KmfsUnmount releases it.
  volume->super = super;
  volume->unit = s.unit;
  volume->root = s.root;
  volume->bitmap = s.bitmap;
  volume->mount_id = g_next_mount_id.fetch_add(1);
  const std::string name(reinterpret_cast<const char*>(BufferData(super) + kSuperName));
  RFSMount* mount = nullptr;
  result = AddMount(request, &mount, name.c_str(), &kKmfsModule, volume, device, position, size, a.block_size,
                    cache, flags, options, options_length);
  // Until AddMount succeeds, the cache and volume have to be released by hand.
  if (result != 0) {
    UnpinBlock(super);
    FreeCache(request, cache);
    delete volume;
    return result;
  }
  volume->mount = mount;
  volume->allocator = KmfsAllocator::Create(s.total, s.unit);
  // The allocator takes an absolute device position, hence the added partition start, unlike cache
  // reads, which are relative to it.
  result = volume->allocator ? volume->allocator->Load(request, device, position + s.bitmap * s.block_size)
                             : FS_OUT_OF_MEMORY;
  if (result != 0) {
    volume->allocator.reset();
    UnpinBlock(super);
    // Once the mount is registered, cleanup goes through DropMount in place of FreeCache. The
    // super block is unpinned first, and the volume is deleted last.
    DropMount(request, mount);
    delete volume;
  }
  return result;
}

int32_t KmfsUnmount(RFSRequest* request, RFSMount* mount) {
  KmfsVolume* volume = VolumeOf(mount);
  // The bitmap is written while the allocator still exists, and the super block is unpinned before
  // the volume that refers to it is deleted.
  if (volume->allocator) volume->allocator->Write(request, false);
  volume->allocator.reset();
  if (volume->super) UnpinBlock(volume->super);
  delete volume;
  mount->volume = nullptr;
  return 0;
}

int32_t KmfsSyncMount(RFSRequest* request, RFSMount* mount) {
  KmfsVolume* volume = VolumeOf(mount);
  // The allocator writes the bitmap itself, so flushing the cache alone would leave it out.
  volume->allocator->Write(request, false);
  FlushCache(request, mount->cache, false, 0, 0);
  return 0;
}

int32_t KmfsSetVolumeName(RFSRequest* request, RFSMount* mount, const char* name, uint32_t length) {
  KmfsVolume* volume = VolumeOf(mount);
  // strnlen stops at `length` or at a terminator, whichever comes first, so the name needn't be
  // terminated.
  StoreName(BufferData(volume->super) + kSuperName, kMaxNameLength + 1,
            std::string_view(name, strnlen(name, length)));
  // The edit above doesn't set the stale flag, so WriteMetablockNow would otherwise write the new
  // name under the old CRC.
  RebuildHeader(volume->super);
  return WriteMetablockNow(request, volume->geo, volume->super);
}

// A zeroed metablock buffer at `location` without reading, pinned.
int32_t NewMetablock(RFSRequest* request, const KmfsGeometry& geo, uint64_t location, CacheBuffer** out) {
  int32_t result = GetBlock(request, out, geo.cache, geo.device, location * geo.block_size, kCacheNoRead,
                            static_cast<uint32_t>(location >> 32), static_cast<uint32_t>(location));
  if (result != 0) return result;
  // Nothing was read, so the buffer may hold anything until it is cleared. The caller still has to
  // fill in the contents and call SetHeader.
  std::memset(BufferData(*out), 0, geo.meta_size);
  return 0;
}

// Lays out the anchor in block 0, the super block and its mirrors from block 1, and the root
// directory from block n + 1. With 2 mirrors that is 0, 1 to 2 and 3 to 4. The bitmap goes
// wherever the allocator finds room, so the super block is written twice: first without a bitmap,
// and again once it is on disk.
int32_t FormatIn(RFSRequest* request, const KmfsGeometry& geo, const char* volume_name, uint32_t unit) {
  const uint32_t n = geo.mirrors;
  const std::string_view name = volume_name ? std::string_view(volume_name, strnlen(volume_name, 4096)) : "";
  CacheBuffer* buffer = nullptr;
  int32_t result = NewMetablock(request, geo, 0, &buffer);
  if (result != 0) return result;
  AnchorFields anchor;
  anchor.super_location = 1;
  anchor.total_blocks = geo.total_blocks;
  anchor.block_size = geo.block_size;
  anchor.mirrors = n;
  anchor.meta_size = geo.meta_size;
  // The anchor has its own format with no metablock header and no mirrors, so it is written with a
  // plain WriteBlock.
  EncodeAnchor(BufferData(buffer), anchor, name);
  result = WriteBlock(request, buffer, 2);
  InvalidateBlock(buffer);
  UnpinBlock(buffer);
  if (result != 0) return result;

  CacheBuffer* super = nullptr;
  result = NewMetablock(request, geo, 1, &super);
  if (result != 0) return result;
  uint8_t* s = BufferData(super);
  StoreBe64(s + kSuperTotal, geo.total_blocks);
  StoreBe64(s + kSuperRoot, n + 1);
  // Marks the format as incomplete: KmfsMount refuses this value until the final write replaces
  // it.
  StoreBe64(s + kSuperBitmap, kNoBlock);
  StoreBe32(s + kSuperBlockSize, geo.block_size);
  StoreBe32(s + kSuperUnit, unit);
  StoreBe32(s + kSuperMirrors, n);
  StoreName(s + kSuperName, kMaxNameLength + 1, name);
  StoreBe32(s + kSuperMetaSize, geo.meta_size);
  // Comes after the fields are stored, because the header's CRC covers them.
  SetHeader(super, 1, kTypeSuper, kSuperCrcSize);
  // The block was built here and not read, so it is marked by hand; otherwise, once dirty, it
  // would pass for file data in HoldsData.
  super->user |= kMetaVerified;
  result = WriteMetablockNow(request, geo, super);

  if (result == 0) {
    CacheBuffer* root = nullptr;
    result = NewMetablock(request, geo, n + 1, &root);
    if (result == 0) {
      InitEntry(BufferData(root), geo.meta_size, kKindDirectory, "", kNoBlock);
      // The CRC covers everything after the header, not just the used part of the entry.
      SetHeader(root, n + 1, kTypeEntry, geo.meta_size - kHeaderSize);
      root->user |= kMetaVerified;
      result = WriteMetablockNow(request, geo, root);
      UnpinBlock(root);
    }
  }
  std::unique_ptr<KmfsAllocator> allocator;
  // Derives the used blocks from the root directory, which therefore has to be written first. No
  // bitmap exists yet, so kNoBlock is passed for it.
  if (result == 0) result = RebuildAllocation(request, geo, n + 1, unit, kNoBlock, {}, &allocator);
  if (result == 0) {
    uint64_t first = 0, length = 0;
    result = allocator->Allocate(BitmapBlocks(geo.total_blocks, geo.block_size), 0, 0, &first, &length);
    if (result == 0) {
      // `s` still points into the pinned super block; only memory changes here, and the disk
      // follows after the bitmap is written.
      StoreBe64(s + kSuperBitmap, first);
      allocator->Bind(geo.device, geo.cache->base + first * geo.block_size);
      result = allocator->Write(request, true);
    }
  }
  if (result == 0) {
    // The bitmap field was stored directly, so the header has to be renewed before this write, the
    // one that makes the volume mountable.
    RebuildHeader(super);
    result = WriteMetablockNow(request, geo, super);
  }
  UnpinBlock(super);
  return result;
}

// Checks the options and partition, then lets FormatIn write the volume through a temporary cache.
// Unlike a mount, formatting requires options of exactly the expected size.
int32_t KmfsFormat(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                   uint32_t block_size, const char* volume_name, const void* options, uint32_t options_length) {
  KmfsFormatOptions o;
  if (!options || options_length != sizeof o) return FS_BAD_ARGUMENT;
  std::memcpy(&o, options, sizeof o);
  const uint32_t sector = device->GetSectorSize();
  if (sector == 0) return FS_NO_DEVICE;
  // The minimum sizes are tested before they are used as divisors. A unit must be a whole number
  // of blocks and that number must fit in 32 bits, which makes the cast below lossless. For
  // example, 16384 bytes with 4096-byte blocks are 4 blocks.
  if (block_size < kMinBlockSize || size / block_size < kMinTotalBlocks || o.mirrors < 1 ||
      o.mirrors > kMaxMirrors || o.unit_bytes < block_size || o.unit_bytes % block_size != 0 ||
      o.unit_bytes / block_size > UINT32_MAX || o.meta_size < kMinBlockSize || block_size % o.meta_size != 0 ||
      block_size % sector != 0 || o.meta_size % sector != 0) {
    return FS_BAD_ARGUMENT;
  }
  const uint64_t device_size = device->GetSize();
  if (position > device_size || size > device_size - position) {
    ShellPrintf("Partition %I64x,%I64x does not fit on device size %I64x\n", position, size, device_size);
    return FS_BAD_ARGUMENT;
  }
  const uint64_t total = size / block_size;
  BlockCache* cache = nullptr;
  int32_t result = CreateCache(&cache, o.meta_size, o.mirrors + 2, position, total * block_size);
  if (result != 0) return result;
  KmfsGeometry geo{cache, device, block_size, o.meta_size, o.mirrors, total, 1};
  result = FormatIn(request, geo, volume_name, static_cast<uint32_t>(o.unit_bytes / block_size));
  // Releasing the cache can fail as well; that error is returned only if formatting itself
  // succeeded.
  const int32_t freed = FreeCache(request, cache);
  return result != 0 ? result : freed;
}

// Reports the parameters of an existing volume. A size of 0 is accepted and means the anchor's own
// block count; any other size has to match it, with no attempt at repair.
int32_t KmfsReadFormat(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                       uint32_t* block_size, char* volume_name, void* options, uint32_t options_capacity,
                       uint32_t* options_length) {
  Probe probe;
  int32_t result = ProbeVolume(request, device, position, size, &probe);
  if (result != 0) return result;
  if (!probe.total_matches) return FS_BAD_ARGUMENT;
  const AnchorFields& a = probe.anchor;
  BlockCache* cache = nullptr;
  // Two buffers are enough: the mirror comparison pins at most the reference copy and the one
  // being compared.
  result = CreateCache(&cache, a.meta_size, 2, position, a.total_blocks * a.block_size);
  if (result != 0) return result;
  const KmfsGeometry geo = GeometryOf(a, cache, device);
  CacheBuffer* super = nullptr;
  SuperFields s;
  result = ReadSuper(request, geo, a, a.total_blocks, &super, &s);
  if (result == FS_NOT_MINE) ShellWrite("### Super block doesn't match anchor block\n");
  if (result == 0) {
    if (block_size) *block_size = a.block_size;
    if (volume_name) std::strcpy(volume_name, reinterpret_cast<const char*>(BufferData(super) + kSuperName));
    // Turns the unit back into bytes, the form KmfsFormat takes: 4 blocks of 4096 become 16384.
    const KmfsFormatOptions o{uint64_t{s.unit} * s.block_size, s.mirrors, s.meta_size};
    // Checked even when `options` is null. By this point the block size and name have already been
    // stored, despite the error.
    if (options_capacity < sizeof o) {
      result = FS_TOO_SMALL;
    } else {
      if (options) std::memcpy(options, &o, sizeof o);
      if (options_length) *options_length = sizeof o;
    }
    UnpinBlock(super);
  }
  FreeCache(request, cache);
  return result;
}

// Grows the volume in memory: the old bitmap in an allocator of the new size, moved to new blocks when it
// no longer fits in its own.
int32_t GrowBitmap(RFSRequest* request, const KmfsGeometry& geo, const SuperFields& s, uint64_t new_total,
                   uint64_t* bitmap) {
  // Two allocators are needed because each is sized for its own block count; the old one only
  // serves to load the stored bitmap.
  std::unique_ptr<KmfsAllocator> old_map = KmfsAllocator::Create(s.total, s.unit);
  std::unique_ptr<KmfsAllocator> grown = KmfsAllocator::Create(new_total, s.unit);
  if (!old_map || !grown) return FS_OUT_OF_MEMORY;
  const uint64_t base = geo.cache->base;
  int32_t result = old_map->Load(request, geo.device, base + s.bitmap * s.block_size);
  if (result != 0) return result;
  std::memcpy(grown->Data(), old_map->Data(), old_map->Bytes());
  // The bytes were copied in directly, so the allocator's counts have to be brought into line
  // before it allocates.
  grown->Recount();
  const uint64_t old_blocks = BitmapBlocks(s.total, s.block_size);
  const uint64_t new_blocks = BitmapBlocks(new_total, s.block_size);
  *bitmap = s.bitmap;
  if (new_blocks > old_blocks) {
    // The old bitmap stays untouched until the super block points at the new one.
    uint64_t first = 0, length = 0;
    // s.total is the first added block. The old bitmap is still marked used at this point, so the
    // new one can't be placed on top of it.
    result = grown->Allocate(new_blocks, s.total, 0, &first, &length);
    if (result != 0) return result;
    // Frees the old bitmap in the new map only; its bytes on disk aren't touched.
    grown->SetRange(s.bitmap, old_blocks, false);
    *bitmap = first;
  }
  // If the block count didn't change, this is the old position and the bitmap is overwritten in
  // place.
  grown->Bind(geo.device, base + *bitmap * s.block_size);
  return grown->Write(request, true);
}

// Grows or shrinks an existing volume to `size`, without moving any file data. The bitmap is
// written first, then the super block, then the anchor. KmfsMount depends on the last two being in
// this order to recover from an interruption between them.
int32_t KmfsResize(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size) {
  uint32_t sector = 0;
  AnchorFields a;
  std::vector<uint8_t> bytes;
  int32_t result = ReadAnchor(request, device, position, size, &sector, &a, &bytes);
  if (result != 0) return result;
  if (!AnchorGeometryValid(a, sector)) return FS_BAD_ARGUMENT;
  const uint64_t new_total = size / a.block_size;
  if (new_total < kMinTotalBlocks) return FS_BAD_ARGUMENT;
  const bool growing = new_total > a.total_blocks;
  BlockCache* cache = nullptr;
  // The cache spans the larger of the two sizes, since growing reaches blocks past the old end and
  // shrinking inspects those past the new one.
  result = CreateCache(&cache, a.meta_size, growing ? a.mirrors + 2 : kShrinkCacheBuffers, position,
                       std::max(new_total, a.total_blocks) * a.block_size);
  if (result != 0) return result;
  const KmfsGeometry geo = GeometryOf(a, cache, device);
  CacheBuffer* super = nullptr;
  SuperFields s;
  // Compared with the old total, as neither the super block nor the anchor has been changed yet.
  result = ReadSuper(request, geo, a, a.total_blocks, &super, &s);
  if (result == 0 && (s.unit == 0 || s.bitmap == kNoBlock || s.bitmap >= s.total)) {
    UnpinBlock(super);
    result = FS_NOT_MINE;
  }
  if (result != 0) {
    FreeCache(request, cache);
    return result;
  }
  uint64_t bitmap = s.bitmap;
  if (growing) {
    result = GrowBitmap(request, geo, s, new_total, &bitmap);
  } else if (new_total < a.total_blocks) {
    std::unique_ptr<KmfsAllocator> rebuilt;
    RebuildOptions options;
    // Counts the bitmap's own blocks as used, so a shrink that would cut them off is refused too.
    options.include_bitmap = true;
    result = RebuildAllocation(request, geo, s.root, s.unit, s.bitmap, options, &rebuilt);
    // One used block past the new end stops the shrink. Going from 1000 to 800 blocks checks 800
    // to 999.
    for (uint64_t b = new_total; result == 0 && b < a.total_blocks; ++b) {
      if (rebuilt->IsUsed(b)) result = KMFS_SHRINK_IN_USE;
    }
  }
  // An unchanged block count writes neither the super block nor the anchor.
  if (result == 0 && new_total != a.total_blocks) {
    uint8_t* b = BufferData(super);
    StoreBe64(b + kSuperTotal, new_total);
    StoreBe64(b + kSuperBitmap, bitmap);
    RebuildHeader(super);
    result = WriteMetablockNow(request, geo, super);
    // The anchor is touched only after the super block was written; if this write fails, the next
    // writable mount at the new size corrects the anchor.
    if (result == 0) result = WriteAnchorTotal(request, device, position, sector, new_total);
  }
  UnpinBlock(super);
  const int32_t flushed = FreeCache(request, cache);
  return result != 0 ? result : flushed;
}

// --- Costs ---

uint64_t MetaRead(RFSMount* mount) {
  const KmfsVolume* v = VolumeOf(mount);
  return static_cast<uint64_t>(ReadCost(mount->device, 0, v->geo.meta_size, 0));
}
uint64_t MetaWrite(RFSMount* mount) {
  const KmfsVolume* v = VolumeOf(mount);
  // A metablock write goes to every mirror, so its cost is multiplied; a read is counted once
  // because normally one copy is enough.
  return static_cast<uint64_t>(WriteCost(mount->device, 0, v->geo.meta_size, 2)) * v->geo.mirrors;
}

uint64_t CostLookup(RFSMount* mount, uint32_t) { return MetaRead(mount); }
uint64_t CostClose(RFSHandle*) { return 0; }
uint64_t CostCreate(RFSMount* mount, uint32_t) { return 2 * MetaWrite(mount); }
// With 2 mirrors this comes to 6 device writes and 1 read.
uint64_t CostRename(RFSMount* mount) { return 3 * MetaWrite(mount) + MetaRead(mount); }
uint64_t CostRemove(RFSMount* mount) { return MetaWrite(mount) + MetaRead(mount); }
uint64_t CostPop(RFSHandle* handle, uint64_t) { return MetaWrite(handle->node->mount); }
uint64_t CostReadDir(RFSHandle* handle) {
  RFSMount* mount = handle->node->mount;
  // A position of kNoBlock isn't a real place on the device, so the estimate uses 0 instead.
  return static_cast<uint64_t>(
      ReadCost(mount->device, handle->position == kNoBlock ? 0 : handle->position, VolumeOf(mount)->geo.block_size, 0));
}
uint64_t CostRewindDir(RFSHandle*) { return 0; }
uint64_t CostAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t, void*, uint32_t) {
  // Only setting the time or unit writes a metablock; a query, which passes no input, costs
  // nothing.
  return (code == kKmfsAttrTime || code == kKmfsAttrUnit) && input ? MetaWrite(handle->node->mount) : 0;
}
uint64_t CostSyncHandle(RFSHandle* handle) {
  RFSMount* mount = handle->node->mount;
  // A fixed guess of four plain writes, not scaled by the mirror count; CostSyncMount assumes ten.
  return 4 * static_cast<uint64_t>(WriteCost(mount->device, 0, VolumeOf(mount)->geo.meta_size, 0));
}
uint64_t CostSyncMount(RFSMount* mount) {
  return 10 * static_cast<uint64_t>(WriteCost(mount->device, 0, VolumeOf(mount)->geo.meta_size, 0));
}
uint64_t CostReleaseNode(RFSNode*) { return 0; }

// Ties each operation to its function and cost estimate. A new operation needs an entry here, and
// one in the cost table if it is to be estimated.
constexpr RFSModule MakeModule() {
  RFSModule m{kFsModuleVersion, "KMFS", {}, {}};
  RFSOperations& o = m.operations;
  o.OpenRoot = KmfsOpenRoot;
  o.Lookup = KmfsLookup;
  o.Reopen = KmfsReopen;
  o.Close = KmfsClose;
  o.CreateFile = KmfsCreateFile;
  o.CreateDir = KmfsCreateDir;
  o.Rename = KmfsRename;
  o.SetVolumeName = KmfsSetVolumeName;
  o.Remove = KmfsRemove;
  o.Read = KmfsRead;
  o.Write = KmfsWrite;
  o.Pop = KmfsPop;
  o.ReadDir = KmfsReadDir;
  o.RewindDir = KmfsRewindDir;
  o.Attr = KmfsAttr;
  o.SyncHandle = KmfsSyncHandle;
  o.SyncMount = KmfsSyncMount;
  o.Mount = KmfsMount;
  o.ReleaseNode = KmfsReleaseNode;
  o.Unmount = KmfsUnmount;
  o.Format = KmfsFormat;
  o.ReadFormat = KmfsReadFormat;
  o.Resize = KmfsResize;
  o.Debug = KmfsDebug;
  o.Replace = KmfsReplace;
  RFSCosts& c = m.costs;
  c.Lookup = CostLookup;
  c.Close = CostClose;
  c.CreateFile = CostCreate;
  // Files and directories share one estimate.
  c.CreateDir = CostCreate;
  c.Rename = CostRename;
  c.Remove = CostRemove;
  c.Read = KmfsReadCost;
  c.Write = KmfsWriteCost;
  c.Pop = CostPop;
  c.ReadDir = CostReadDir;
  c.RewindDir = CostRewindDir;
  c.Attr = CostAttr;
  c.SyncHandle = CostSyncHandle;
  c.SyncMount = CostSyncMount;
  c.ReleaseNode = CostReleaseNode;
  return m;
}

}  // namespace

const RFSModule kKmfsModule = MakeModule();

RPlatformOptions KmfsPlatformOptions() {
  RPlatformOptions options = DefaultPlatformOptions();
  // Replaces the default module list, leaving KMFS as the only file system.
  options.fs_modules = {&kKmfsModule};
  return options;
}

int32_t WriteSuper(RFSRequest* request, KmfsVolume* volume) {
  // Callers edit the pinned super block directly, so the header is renewed whether or not the
  // stale flag is set.
  RebuildHeader(volume->super);
  return WriteMetablockNow(request, volume->geo, volume->super);
}

}  // namespace oru
