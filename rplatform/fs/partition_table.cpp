/*
 * Reads and writes the partition table in a device's first sector, which has four or sixteen
 * entries according to the two signature bytes at offset 510. Each command hands its work to
 * PartitionCommand, which sets up the request and holds the device open meanwhile. Entries to be
 * written pass CompleteAndCheck before EncodePartitionEntry, whose narrow fields would silently
 * cut larger values.
 */
#include "rplatform/fs/partition_table.h"

#include <cstring>

#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/interfaces.h"
#include "rplatform/shell.h"

namespace oru {
namespace {

constexpr uint32_t kWriteThrough = 2;  // device flags of every table write
// 2 TiB: starts and sizes are stored as 32-bit sector counts, and 2^41 bytes is 2^32 sectors of
// 512 bytes.
constexpr uint64_t kLimit = uint64_t{1} << 41;

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Gives a used entry of size 0 the rest of the device and checks it; FS_BAD_ARGUMENT (printed) or
// FS_NO_DEVICE.
int32_t CompleteAndCheck(PartitionEntry* entry, uint64_t device_size) {
  if (entry->type == kPartitionUnused) return 0;
  if (device_size == 0) return FS_NO_DEVICE;
  // With a start beyond the device this wraps, but `end` then comes back to device_size, below
  // `start`, and the entry is refused.
  if (entry->size == 0) entry->size = device_size - entry->start;
  const uint64_t end = entry->start + entry->size;
  const char* message = nullptr;
  // Start 0 is refused because sector 0 holds the table. Wrapping is tested before the limit and
  // the device size, since a wrapped `end` is small and could pass both.
  if (entry->start % kSectorBytes || entry->size % kSectorBytes) {
    message = " not sector-aligned\n";
  } else if (static_cast<int64_t>(entry->start) < static_cast<int64_t>(kSectorBytes)) {
    message = " overlaps partition table\n";
  } else if (end < entry->start) {
    message = " wraps beyond 64 bits\n";
  } else if (entry->start >= kLimit || end >= kLimit) {
    message = " exceeds FAT partition limits\n";
  } else if (end > device_size) {
    ShellPrintf(" exceeds device size %I64d\n", static_cast<int64_t>(device_size));
    return FS_BAD_ARGUMENT;
  }
  if (message) {
    ShellPrintf("%s", message);
    return FS_BAD_ARGUMENT;
  }
  return 0;
}

}  // namespace

uint32_t PartitionTableKind(const uint8_t* sector) {
  if (sector[510] == 0x55 && sector[511] == 0xAA) return kTableKind4;
  if (sector[510] == 0x56 && sector[511] == 0xAB) return kTableKind16;
  return 0;
}

uint32_t PartitionEntryCount(uint32_t kind) { return kind == kTableKind4 ? 4 : kind == kTableKind16 ? 16 : 0; }

// Both layouts end at the signature: 446 + 4 * 16 and 254 + 16 * 16 are 510. An unknown kind also
// gives 254, so callers check the kind first.
uint32_t PartitionEntryOffset(uint32_t kind) { return kind == kTableKind4 ? 446 : 254; }

void EncodePartitionEntry(const PartitionEntry& entry, uint8_t* out) {
  std::memset(out, 0, 16);
  if (entry.type == kPartitionUnused) return;
  // Bit 7 holds the read-only flag: type 0x06, read-only, is stored as 0x86.
  out[4] = static_cast<uint8_t>((entry.type & 0x7F) | ((entry.flags & kPartitionReadOnly) ? 0x80 : 0));
  PutLe32(out + 8, static_cast<uint32_t>(entry.start / kSectorBytes));
  PutLe32(out + 12, static_cast<uint32_t>(entry.size / kSectorBytes));
}

PartitionEntry DecodePartitionEntry(const uint8_t* in) {
  PartitionEntry entry;
  static constexpr uint8_t kZero[16] = {};
  if (std::memcmp(in, kZero, 16) == 0) return entry;
  entry.type = in[4] & 0x7F;
  entry.flags = (in[4] & 0x80) ? kPartitionReadOnly : 0;
  // Widened before multiplying, so that the byte offset is not cut to 32 bits.
  entry.start = uint64_t{GetLe32(in + 8)} * kSectorBytes;
  entry.size = uint64_t{GetLe32(in + 12)} * kSectorBytes;
  return entry;
}

int32_t FsCore::PartitionCommand(const char* device_name,
                                 const std::function<int32_t(RFSRequest*, RegisteredBlockDevice*)>& work) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, nullptr);
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  RegisteredBlockDevice* device = nullptr;
  const int32_t opened = OpenDeviceByName(device_name, &device);
  if (opened != 0) return opened;
  request.device_group = reinterpret_cast<uintptr_t>(device);
  // The result is kept so that the device is closed whether or not the work succeeded.
  const int32_t result = work(&request, device);
  CloseDevice(device);
  return result;
}

int32_t FsCore::ReadPart(PartitionEntry* out, const char* device_name, uint32_t index) {
  return PartitionCommand(device_name, [&](RFSRequest* request, RegisteredBlockDevice* device) {
    uint8_t sector[kSectorBytes];
    const int32_t result = ReadDevice(request, device, 0, sector, sizeof sector, 0);
    if (result != 0) return result;
    const uint32_t kind = PartitionTableKind(sector);
    // Index 4 of a four-entry table is refused here, leaving `out` untouched.
    if (kind == 0 || index >= PartitionEntryCount(kind)) return FS_BAD_PARTITION;
    *out = DecodePartitionEntry(sector + PartitionEntryOffset(kind) + 16 * index);
    return 0;
  });
}

int32_t FsCore::WritePartEntry(const PartitionEntry* entry, const char* device_name, uint32_t index) {
  return PartitionCommand(device_name, [&](RFSRequest* request, RegisteredBlockDevice* device) {
    // A size of 0 is filled in on this copy, not in the caller's entry.
    PartitionEntry completed = *entry;
    int32_t result = CompleteAndCheck(&completed, devices_->DeviceSize(device));
    if (result != 0) return result;
    uint8_t sector[kSectorBytes];
    result = ReadDevice(request, device, 0, sector, sizeof sector, 0);
    if (result != 0) return result;
    const uint32_t kind = PartitionTableKind(sector);
    if (kind == 0 || index >= PartitionEntryCount(kind)) return FS_BAD_PARTITION;
    // Replaces 16 bytes and keeps the rest as read; index 2 of a four-entry table lies at 446 + 32
    // = 478.
    EncodePartitionEntry(completed, sector + PartitionEntryOffset(kind) + 16 * index);
    return WriteDevice(request, device, 0, sector, sizeof sector, kWriteThrough);
  });
}

int32_t FsCore::WritePartTable(const PartitionTable* table, const char* device_name, uint32_t kind) {
  const uint32_t capacity = PartitionEntryCount(kind);
  if (capacity == 0 || table->count > capacity) return FS_BAD_ARGUMENT;
  return PartitionCommand(device_name, [&](RFSRequest* request, RegisteredBlockDevice* device) {
    // Starting from zeros leaves entries past `count` unused and drops whatever else the sector
    // held. The one write comes last, so a refused entry leaves the old table in place.
    uint8_t sector[kSectorBytes] = {};
    const uint64_t device_size = devices_->DeviceSize(device);
    for (uint32_t i = 0; i < table->count; ++i) {
      PartitionEntry completed = table->entries[i];
      const int32_t result = CompleteAndCheck(&completed, device_size);
      if (result != 0) return result;
      EncodePartitionEntry(completed, sector + PartitionEntryOffset(kind) + 16 * i);
    }
    sector[510] = kind == kTableKind4 ? 0x55 : 0x56;
    sector[511] = kind == kTableKind4 ? 0xAA : 0xAB;
    return WriteDevice(request, device, 0, sector, sizeof sector, kWriteThrough);
  });
}

}  // namespace oru
