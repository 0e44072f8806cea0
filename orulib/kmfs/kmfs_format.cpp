/*
 * Turns Kmfs metablocks, extent lists and the anchor into bytes and back, and judges whether bytes
 * read from a volume can be used. A writer fills a metablock's contents first and seals it last
 * through WriteHeader or RefreshHeader, because the CRC and the header checksum depend on
 * everything before them. A reader passes the block through CheckCopy, which ends in
 * ContentsValid, and only then takes names and lists out of it. The functions keep no state beyond
 * a constant CRC table, and the string views they return point into the caller's buffer.
 */
#include "orulib/kmfs/kmfs_format.h"

#include <algorithm>
#include <array>

namespace oru {
namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    // The value is 32 bits wide, so bits pushed past bit 15 pile up above it until the cast drops
    // them. For i = 1, seven shifts give 0x8000 and the eighth gives 0x10000 ^ 0x1021, stored as
    // 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

uint8_t HeaderXor(const uint8_t* block) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < kHeaderSize; ++i) x ^= block[i];
  return x;
}

bool Terminated(const uint8_t* field, uint32_t capacity) { return std::memchr(field, 0, capacity) != nullptr; }

bool LocationOrNone(uint64_t location, uint64_t total) { return location == kNoBlock || location < total; }

// A list's count, capacity, next location and extents: inside the block, the volume and 64 bits.
bool ListValid(const uint8_t* list, uint32_t max_capacity, uint64_t total) {
  const uint32_t count = LoadBe32(list + kListCount);
  const uint32_t capacity = LoadBe32(list + kListCapacity);
  // Must precede the loop: max_capacity comes from the metablock size, so count <= capacity <=
  // max_capacity keeps every extent read inside the block.
  if (capacity > max_capacity || count > capacity) return false;
  if (!LocationOrNone(LoadBe64(list + kListNext), total)) return false;
  uint64_t span = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = list + kListExtents + i * kExtentSize;
    const uint64_t first = LoadBe64(e);
    const uint64_t length = LoadBe64(e + 8);
    // Holes have no volume limit, so this test alone keeps the sum of the lengths within 64 bits.
    if (length == 0 || length > kNoBlock - span) return false;
    // Subtracting avoids overflow in first + length, and first >= total is tested first so that
    // total - first cannot wrap. With total 100 and first 90, length 10 passes and 11 fails.
    if (first != kNoBlock && (first >= total || length > total - first)) return false;
    span += length;
  }
  return true;
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(crc << 8) ^ kCrcTable[(crc >> 8) ^ data[i]];
  return crc;
}

// The caller fills the contents beforehand, and crc_size bytes after the header must lie inside
// the block. RefreshHeader reads the size back from the block, so it is stored before that call.
void WriteHeader(uint8_t* block, uint64_t location, uint8_t type, uint32_t crc_size) {
  StoreBe64(block + kHdrLocation, location);
  StoreBe32(block + kHdrCrcSize, crc_size);
  block[kHdrType] = type;
  RefreshHeader(block);
}

void RefreshHeader(uint8_t* block) {
  const uint32_t crc_size = LoadBe32(block + kHdrCrcSize);
  StoreBe16(block + kHdrCrc, Crc16(block + kHeaderSize, crc_size));
  block[14] = block[15] = 0;
  block[kHdrVersion] = kMetaVersion;
  block[kHdrMagic] = kMetaMagic;
  std::memset(block + 20, 0, 4);
  // The checksum byte is zeroed so that the XOR covers the other 23 bytes, which must be final by
  // now, CRC included. If they XOR to 0x5A, storing 0x5A brings the whole header to 0.
  block[kHdrChecksum] = 0;
  block[kHdrChecksum] = HeaderXor(block);
}

CopyCheck CheckCopy(const uint8_t* block, uint32_t meta_size, uint64_t location, uint8_t type,
                    uint64_t total_blocks) {
  if (block[kHdrMagic] != kMetaMagic) return CopyCheck::kMagic;
  if (block[kHdrVersion] != kMetaVersion) return CopyCheck::kVersion;
  if (LoadBe64(block + kHdrLocation) != location) return CopyCheck::kLocation;
  if (HeaderXor(block) != 0) return CopyCheck::kChecksum;
  const uint32_t crc_size = LoadBe32(block + kHdrCrcSize);
  // crc_size comes from the disk, so it is bounded before Crc16 uses it as a length. meta_size
  // must be at least kHeaderSize, or the subtraction wraps.
  if (crc_size > meta_size - kHeaderSize) return CopyCheck::kCrcSize;
  if (Crc16(block + kHeaderSize, crc_size) != LoadBe16(block + kHdrCrc)) return CopyCheck::kCrc;
  if (block[kHdrType] != type) return CopyCheck::kType;
  if (!ContentsValid(block, meta_size, type, total_blocks)) return CopyCheck::kContents;
  return CopyCheck::kOk;
}

bool ContentsValid(const uint8_t* block, uint32_t meta_size, uint8_t type, uint64_t total) {
  const uint32_t crc_size = LoadBe32(block + kHdrCrcSize);
  switch (type) {
    case kTypeSuper:
      // The name field ends at 0x48 + 256 = 0x148, where the 4-byte metablock size follows. The
      // root must be a real block, while the bitmap may be absent.
      return meta_size >= kSuperMetaSize + 4 && Terminated(block + kSuperName, 256) &&
             LoadBe64(block + kSuperRoot) < total && LocationOrNone(LoadBe64(block + kSuperBitmap), total);
    case kTypeEntry: {
      if (!Terminated(block + kEntryName, kEntryNameField)) return false;
      if (!LocationOrNone(LoadBe64(block + kEntryParent), total)) return false;
      if (!LocationOrNone(LoadBe64(block + kEntryNext), total)) return false;
      const uint32_t kind = LoadBe32(block + kEntryKind);
      if (kind == kKindDirectory) {
        // Guarantees at least one bucket and keeps the subtraction in DirBucketCount from
        // wrapping.
        if (meta_size < kDirBuckets + 8) return false;
        const uint32_t buckets = DirBucketCount(meta_size);
        for (uint32_t i = 0; i < buckets; ++i) {
          if (!LocationOrNone(LoadBe64(block + kDirBuckets + 8 * i), total)) return false;
        }
        return true;
      }
      if (kind != kKindFile || meta_size < kFileList + kListExtents) return false;
      const uint8_t* list = block + kFileList;
      // The CRC must reach the end of the last extent in use. For two extents FileCrcSize gives
      // 0x1E8, which with the 24 header bytes ends at 0x200, just as 0x1E0 + 2 * 16 does.
      // ListValid runs first, so count is already bounded here.
      return ListValid(list, EntryListCapacity(meta_size), total) &&
             crc_size >= FileCrcSize(LoadBe32(list + kListCount));
    }
    case kTypeContinuation: {
      if (meta_size < kContList + kListExtents || LoadBe64(block + kContOwner) >= total) return false;
      const uint8_t* list = block + kContList;
      return ListValid(list, ContListCapacity(meta_size), total) &&
             crc_size >= ContCrcSize(LoadBe32(list + kListCount));
    }
    default: return false;
  }
}

uint32_t NameHash(const char* name, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    // Sign extension is part of the hash: a byte of 0x80 or more also sets the high bits, and
    // reading it as unsigned would select other buckets.
    int32_t c = static_cast<int8_t>(name[i]);
    // Folds the same letters as NamesNearlyEqual, so names that differ only in case share a
    // bucket.
    if (c >= 'A' && c <= 'Z') c += 0x20;
    // "ab" gives 0x61 ^ (0x62 << 1) = 0xA5, and so does "AB".
    h ^= static_cast<uint32_t>(c) << (i % 24);
  }
  return h;
}

bool NamesNearlyEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

std::string_view EntryNameOf(const uint8_t* entry) {
  const char* name = reinterpret_cast<const char*>(entry + kEntryName);
  return std::string_view(name, strnlen(name, kEntryNameField - 1));
}

void StoreName(uint8_t* field, uint32_t capacity, std::string_view name) {
  // Clearing first supplies the terminator, so capacity must be at least 1 and name must not point
  // into this field.
  std::memset(field, 0, capacity);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), capacity - 1));
}

ExtentList DecodeList(const uint8_t* list, uint32_t room) {
  ExtentList out;
  out.next = LoadBe64(list + kListNext);
  out.capacity = std::min(LoadBe32(list + kListCapacity), room);
  const uint32_t count = std::min(LoadBe32(list + kListCount), out.capacity);
  out.extents.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = list + kListExtents + i * kExtentSize;
    out.extents.push_back({LoadBe64(e), LoadBe64(e + 8)});
  }
  return out;
}

// The caller keeps extents.size() within capacity, since the count is taken from the vector while
// the loop stops at capacity. The block must have room for capacity extents.
void EncodeList(uint8_t* list, const ExtentList& value) {
  StoreBe64(list + kListNext, value.next);
  StoreBe32(list + kListCount, static_cast<uint32_t>(value.extents.size()));
  StoreBe32(list + kListCapacity, value.capacity);
  for (uint32_t i = 0; i < value.capacity; ++i) {
    uint8_t* e = list + kListExtents + i * kExtentSize;
    if (i < value.extents.size()) {
      StoreBe64(e, value.extents[i].first);
      StoreBe64(e + 8, value.extents[i].length);
    } else {
      std::memset(e, 0, kExtentSize);
    }
  }
}

// Compacts in place: out never passes i, so no unread extent is overwritten. {10,4}, {14,2}, hole
// 3, hole 1 becomes {10,6}, hole 4. Empty extents are dropped, as ListValid refuses them.
void NormalizeExtents(std::vector<Extent>* extents) {
  std::vector<Extent>& list = *extents;
  size_t out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].length == 0) continue;
    if (out > 0) {
      Extent& last = list[out - 1];
      const bool both_holes = last.Hole() && list[i].Hole();
      // The hole tests matter because kNoBlock + length wraps: a hole of length 11 would otherwise
      // seem to run into block 10.
      const bool contiguous = !last.Hole() && !list[i].Hole() && last.first + last.length == list[i].first;
      if (both_holes || contiguous) {
        last.length += list[i].length;
        continue;
      }
    }
    list[out++] = list[i];
  }
  list.resize(out);
}

// Values are returned as stored, except for a zero metablock size, so comparing the magic is left
// to the caller. The name is valid only as long as the anchor buffer.
AnchorFields DecodeAnchor(const uint8_t* anchor) {
  AnchorFields f;
  f.super_location = LoadBe64(anchor + kAnchorSuper);
  f.total_blocks = LoadBe64(anchor + kAnchorTotal);
  f.magic = LoadBe32(anchor + kAnchorMagicAt);
  f.block_size = LoadBe32(anchor + kAnchorBlockSize);
  f.mirrors = LoadBe32(anchor + kAnchorMirrors);
  f.meta_size = LoadBe32(anchor + kAnchorMetaSize);
  if (f.meta_size == 0) f.meta_size = f.block_size;
  const char* name = reinterpret_cast<const char*>(anchor + kAnchorName);
  f.name = std::string_view(name, strnlen(name, kMaxAnchorNameLength));
  return f;
}

void EncodeAnchor(uint8_t* anchor, const AnchorFields& f, std::string_view name) {
  // Wipes the old anchor, so a name decoded from this same buffer must be copied before the call.
  // The name comes from the parameter and the magic from the constant; f.name and f.magic are not
  // used.
  std::memset(anchor, 0, kAnchorBytes);
  StoreName(anchor + kAnchorName, kMaxAnchorNameLength + 1, name);
  StoreBe64(anchor + kAnchorSuper, f.super_location);
  StoreBe64(anchor + kAnchorTotal, f.total_blocks);
  StoreBe32(anchor + kAnchorMagicAt, kAnchorMagic);
  StoreBe32(anchor + kAnchorBlockSize, f.block_size);
  StoreBe32(anchor + kAnchorMirrors, f.mirrors);
  StoreBe32(anchor + kAnchorMetaSize, f.meta_size);
}

}  // namespace oru
