// The partition table in a disk's first 512-byte sector: the classic kind with 4 entries at byte 446
// (signature 0x55 0xAA) and the extended kind with 16 entries at byte 254 (signature 0x56 0xAB). An entry
// is 16 bytes, little-endian: 4 zero bytes, the type in bits 0-6 of byte 4 (bit 7: read-only), 3 zero
// bytes, the first sector and the sector count. An all-zero entry is unused. The commands that read and
// write it on a device are FsCore's ReadPart, WritePartEntry and WritePartTable.
#pragma once

#include <cstdint>

namespace oru {

inline constexpr uint32_t kSectorBytes = 512;
inline constexpr uint32_t kPartitionUnused = 0xFFFFFFFF;
inline constexpr uint32_t kPartitionReadOnly = 0x1;
inline constexpr uint32_t kTableKind4 = 1;
inline constexpr uint32_t kTableKind16 = 2;

// A decoded entry; unused: start 0, size 0, type 0xFFFFFFFF, flags 0.
struct PartitionEntry {
  uint64_t start = 0;  // bytes
  uint64_t size = 0;   // bytes
  uint32_t type = kPartitionUnused;
  uint32_t flags = 0;  // bit 0 read-only
};

// What WritePartTable takes: two words it does not read around the entry count, then the entries.
struct PartitionTable {
  uint32_t reserved_a = 0;
  uint32_t count = 0;
  uint32_t reserved_b = 0;
  PartitionEntry entries[16];
};

// The table kind the sector carries (kTableKind4 or kTableKind16), or 0 for none.
uint32_t PartitionTableKind(const uint8_t* sector);
// The kind's number of entries and their offset in the sector.
uint32_t PartitionEntryCount(uint32_t kind);
uint32_t PartitionEntryOffset(uint32_t kind);
void EncodePartitionEntry(const PartitionEntry& entry, uint8_t* out16);
PartitionEntry DecodePartitionEntry(const uint8_t* in16);

}  // namespace oru
