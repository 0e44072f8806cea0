/*
 * Lets the platform file system use a player's disk by turning byte positions into whole 512-byte
 * sectors and passing them to the BlockDevice. The constructor draws a unit from a process-wide
 * counter, and that unit goes with each request to the device. Failures of the device come back as
 * the runtime's block codes, not as an OruResult.
 */
#include "orulib/msc/host_disk.h"

#include <atomic>
#include <cstring>

#include "rplatform/fs/file_system.h"

namespace oru {
namespace {

std::atomic<uint32_t> g_next_unit{0};

// Whole sectors of a transfer: false when the position or length is not a multiple of 512 or the first
// sector does not fit 32 bits.
bool Sectors(uint64_t position, uint32_t length, uint32_t* first, uint32_t* count) {
  // Position 1024 with length 4096 gives first sector 2 and count 8. The outputs are written only
  // when all three tests pass.
  if (position % 512 != 0 || length % 512 != 0 || position / 512 > UINT32_MAX) return false;
  *first = static_cast<uint32_t>(position / 512);
  *count = length / 512;
  return true;
}

void PutText(uint8_t* record, uint32_t offset, const char* text, size_t limit) {
  // A text that fills its limit gets no terminator; a shorter one relies on the record having been
  // zeroed before.
  std::memcpy(record + offset, text, strnlen(text, limit));
}

}  // namespace

HostDiskAdapter::HostDiskAdapter(BlockDevice* device)
    : RegisteredBlockDevice("IDE", g_next_unit.fetch_add(1)), device_(device) {
  name_ = BlockDeviceName(*this);
  flags |= kHostDiskFlags;
}

bool HostDiskAdapter::StillRegistered(const HostDiskAdapter* adapter, uint32_t unit) {
  for (size_t i = 0;; ++i) {
    RegisteredBlockDevice* device = BlockDeviceAt(i);
    if (!device) return false;
    // The address alone is not enough, because a later device may be allocated where a deleted
    // adapter was; kind and unit tell them apart.
    if (device == adapter && device->Number() == unit && std::strcmp(device->Kind(), "IDE") == 0) return true;
  }
}

uint64_t HostDiskAdapter::GetSize() {
  DeviceIdentity identity;
  if (OruFailed(device_->Identity(Number(), &identity))) return 0;
  return identity.sector_count * 512;
}

int32_t HostDiskAdapter::ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) {
  uint32_t first = 0, count = 0;
  if (!Sectors(position, length, &first, &count)) return kBlockBadArgument;
  return OruFailed(device_->ReadSectors(Number(), first, count, buffer)) ? kBlockDeviceFailure : kBlockOk;
}

int32_t HostDiskAdapter::WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t) {
  uint32_t first = 0, count = 0;
  if (!Sectors(position, length, &first, &count)) return kBlockBadArgument;
  return OruFailed(device_->WriteSectors(Number(), first, count, buffer)) ? kBlockDeviceFailure : kBlockOk;
}

int32_t HostDiskAdapter::QueryInfo(uint32_t code, void* buffer, uint32_t capacity) {
  if (code != kDeviceInfoQuery) return kBlockUnsupported;
  if (capacity < kDeviceInfoBytes) return kBlockBufferTooSmall;
  auto* record = static_cast<uint8_t*>(buffer);
  std::memset(record, 0, kDeviceInfoBytes);
  // A local copy, so what this query finds does not stick to the adapter. With only kHostDiskFlags
  // set, 0x24 becomes 0x27 when the disk is identified and readable.
  uint32_t info_flags = flags;
  DeviceIdentity identity;
  if (OruSucceeded(device_->Identity(Number(), &identity))) {
    if (identity.flag) info_flags |= kDiskIdentified;
    PutText(record, 8, identity.model, 40);
    PutText(record, 72, identity.serial, 20);
    PutText(record, 136, identity.revision, 8);
  }
  uint8_t probe[512];
  if (OruSucceeded(device_->ReadSectors(Number(), 1, 1, probe))) info_flags |= kDiskReadable;
  const uint32_t words[2] = {1, info_flags};
  std::memcpy(record, words, sizeof words);
  return kBlockOk;
}

}  // namespace oru
