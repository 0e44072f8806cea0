// The bytes of a Kmfs volume: the anchor in block 0, metablocks (super block, entries, continuation blocks)
// with their 24-byte header, CRC and mirrors, extent lists, directory hashing and the format options that
// format and read-format exchange. Every integer on the disk is big-endian.
//
// Everything here works on byte buffers and is free of I/O; a disk is outside input, so every decoder
// checks what it reads against the buffer and the volume before anyone uses it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace oru {

// --- Big-endian fields ---
inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void StoreBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A block location; all ones means none.
inline constexpr uint64_t kNoBlock = ~uint64_t{0};

// --- Limits ---
inline constexpr uint32_t kMinBlockSize = 0x220;  // also the smallest metablock
inline constexpr uint32_t kSizeGranule = 512;     // block and metablock sizes are multiples of it
inline constexpr uint32_t kMaxMirrors = 8;
inline constexpr uint64_t kMinTotalBlocks = 10;
inline constexpr uint32_t kMaxNameLength = 255;
inline constexpr uint32_t kMaxAnchorNameLength = 63;

// --- Metablock header ---
inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint8_t kMetaVersion = 1;
inline constexpr uint8_t kMetaMagic = 0xD2;
inline constexpr uint8_t kTypeSuper = 0x73;         // 's'
inline constexpr uint8_t kTypeEntry = 0x65;         // 'e'
inline constexpr uint8_t kTypeContinuation = 0x63;  // 'c'

inline constexpr uint32_t kHdrLocation = 0x00;
inline constexpr uint32_t kHdrCrcSize = 0x08;
inline constexpr uint32_t kHdrCrc = 0x0C;
inline constexpr uint32_t kHdrVersion = 0x10;
inline constexpr uint32_t kHdrType = 0x11;
inline constexpr uint32_t kHdrMagic = 0x12;
inline constexpr uint32_t kHdrChecksum = 0x13;

// --- Anchor (block 0; not a metablock) ---
inline constexpr uint32_t kAnchorBytes = 0x120;
inline constexpr uint32_t kAnchorName = 0xC0;
inline constexpr uint32_t kAnchorSuper = 0x100;
inline constexpr uint32_t kAnchorTotal = 0x108;
inline constexpr uint32_t kAnchorMagicAt = 0x110;
inline constexpr uint32_t kAnchorBlockSize = 0x114;
inline constexpr uint32_t kAnchorMirrors = 0x118;
inline constexpr uint32_t kAnchorMetaSize = 0x11C;
inline constexpr uint32_t kAnchorMagic = 0xC2993D87;

// --- Super block ---
inline constexpr uint32_t kSuperTotal = 0x20;
inline constexpr uint32_t kSuperRoot = 0x28;
inline constexpr uint32_t kSuperBitmap = 0x30;
inline constexpr uint32_t kSuperBlockSize = 0x38;
inline constexpr uint32_t kSuperUnit = 0x3C;
inline constexpr uint32_t kSuperMirrors = 0x44;
inline constexpr uint32_t kSuperName = 0x48;
inline constexpr uint32_t kSuperMetaSize = 0x148;
inline constexpr uint32_t kSuperCrcSize = 0x138;

// --- Entries ---
inline constexpr uint32_t kEntryParent = 0x18;
inline constexpr uint32_t kEntryNext = 0x20;
inline constexpr uint32_t kEntryTime = 0x28;
inline constexpr uint32_t kEntryKind = 0x50;
inline constexpr uint32_t kEntryOne = 0x54;
inline constexpr uint32_t kEntryName = 0x98;
inline constexpr uint32_t kEntryNameField = 256;
inline constexpr uint32_t kDirBuckets = 0x1B8;
inline constexpr uint32_t kFileSize = 0x198;
inline constexpr uint32_t kFileReservedA = 0x1A0;
inline constexpr uint32_t kFileReservedB = 0x1A8;
inline constexpr uint32_t kFileList = 0x1D0;
inline constexpr uint32_t kFileCrcBase = 0x1C8;
inline constexpr uint32_t kKindDirectory = 0x44;  // 'D'
inline constexpr uint32_t kKindFile = 0x46;       // 'F'

// --- Continuation blocks ---
inline constexpr uint32_t kContOwner = 0x18;
inline constexpr uint32_t kContList = 0x40;
inline constexpr uint32_t kContCrcBase = 0x38;

// --- Extent lists (offsets inside a list) ---
inline constexpr uint32_t kListNext = 0;
inline constexpr uint32_t kListCount = 8;
inline constexpr uint32_t kListCapacity = 12;
inline constexpr uint32_t kListExtents = 16;
inline constexpr uint32_t kExtentSize = 16;

// Capacities for a metablock size.
inline uint32_t DirBucketCount(uint32_t meta_size) { return (meta_size - kDirBuckets) / 8; }
inline uint32_t EntryListCapacity(uint32_t meta_size) { return (meta_size - 0x1E0) / kExtentSize; }
inline uint32_t ContListCapacity(uint32_t meta_size) { return (meta_size - 0x50) / kExtentSize; }
inline uint32_t FileCrcSize(uint32_t count) { return kFileCrcBase + kExtentSize * count; }
inline uint32_t ContCrcSize(uint32_t count) { return kContCrcBase + kExtentSize * count; }

// CRC-16/XMODEM (polynomial 0x1021, initial 0, most significant bit first, no final XOR).
uint16_t Crc16(const uint8_t* data, size_t length);

// Fills the header of a metablock of `meta_size` bytes: location, CRC size, CRC over the covered bytes,
// version, type, magic and the checksum that makes the 24 header bytes XOR to 0.
void WriteHeader(uint8_t* block, uint64_t location, uint8_t type, uint32_t crc_size);
// Recomputes CRC and checksum from the block's own location, type and CRC size.
void RefreshHeader(uint8_t* block);

// Why a metablock copy was refused, in the order the checks run; kCopyOk when it passed.
enum class CopyCheck { kOk, kMagic, kVersion, kLocation, kChecksum, kCrcSize, kCrc, kType, kContents };
// Checks a copy read at `location`: header, CRC, type, and then the contents of its type (counts, name
// terminator, extents inside the volume), so that nothing read later can run outside the block.
CopyCheck CheckCopy(const uint8_t* block, uint32_t meta_size, uint64_t location, uint8_t type,
                    uint64_t total_blocks);
// The contents check alone (CheckCopy's last step).
bool ContentsValid(const uint8_t* block, uint32_t meta_size, uint8_t type, uint64_t total_blocks);

// The bucket of a name: the hash of the format modulo `buckets`.
uint32_t NameHash(const char* name, size_t length);
inline uint32_t NameBucket(const char* name, size_t length, uint32_t buckets) {
  return NameHash(name, length) % buckets;
}
// Equal but for the case of A-Z.
bool NamesNearlyEqual(std::string_view a, std::string_view b);

// The name stored in an entry (terminated inside its field; checked on read).
std::string_view EntryNameOf(const uint8_t* entry);
// Writes `name`, cut to `capacity - 1` bytes, into a zeroed field of `capacity` bytes.
void StoreName(uint8_t* field, uint32_t capacity, std::string_view name);

// --- Extent lists ---
struct Extent {
  uint64_t first;   // kNoBlock for a hole
  uint64_t length;  // in blocks
  bool Hole() const { return first == kNoBlock; }
  bool operator==(const Extent&) const = default;
};

// An extent list inside a metablock (an entry's at kFileList, a continuation block's at kContList).
struct ExtentList {
  uint64_t next = kNoBlock;
  uint32_t capacity = 0;
  std::vector<Extent> extents;
};
// `room` is how many extents the block has space for: a count or capacity beyond it is cut to it, so a
// damaged list never reads past its block (the copy check refuses such a block before this is reached).
ExtentList DecodeList(const uint8_t* list, uint32_t room);
// Writes the list (count, capacity, next and extents; unused extent slots are zeroed).
void EncodeList(uint8_t* list, const ExtentList& value);
// Merges neighbouring holes and physically contiguous runs.
void NormalizeExtents(std::vector<Extent>* extents);

// --- Anchor and format options ---
struct AnchorFields {
  uint64_t super_location = 0;
  uint64_t total_blocks = 0;
  uint32_t magic = 0;
  uint32_t block_size = 0;
  uint32_t mirrors = 0;
  uint32_t meta_size = 0;  // 0 on the disk means the block size; decoded as the effective size
  std::string_view name;   // inside the decoded bytes
};
AnchorFields DecodeAnchor(const uint8_t* anchor);
void EncodeAnchor(uint8_t* anchor, const AnchorFields& fields, std::string_view name);

// What format takes and read-format gives: the volume's allocation unit in bytes, mirror count and
// metablock size (host byte order; not stored as such).
struct KmfsFormatOptions {
  uint64_t unit_bytes = 0;
  uint32_t mirrors = 0;
  uint32_t meta_size = 0;
};
static_assert(sizeof(KmfsFormatOptions) == 16);

// The allocation bitmap's byte size for a volume of `total_blocks`.
inline uint64_t BitmapBytes(uint64_t total_blocks) { return (total_blocks / 8 / 512 + 1) * 512; }

}  // namespace oru
