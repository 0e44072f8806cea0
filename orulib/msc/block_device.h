// BlockDevice: a player's disk as a device of 512-byte sectors (the USB mass-storage device, or a stand-in
// over an image), as the host disk adapter of the volume layer reads and writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "orulib/device/result.h"

namespace oru {

// What Identity reports of the disk. The texts are NUL-terminated within their fields.
struct DeviceIdentity {
  uint64_t sector_count = 0;
  char serial[21] = {};
  char model[41] = {};
  char revision[9] = {};
  uint8_t flag = 0;
};
static_assert(std::is_trivially_copyable_v<DeviceIdentity>);

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  // Brings the device up; called by the volume layer before its first transfer. 0 or a failure.
  virtual OruResult Initialize() = 0;
  // Reads or writes `count` sectors from `first` (unit: the caller's number for the disk, which a device of
  // one disk ignores). A count of 0 does nothing. 0 or a failure (negative).
  virtual OruResult ReadSectors(uint32_t unit, uint32_t first, uint32_t count, void* buffer) = 0;
  virtual OruResult WriteSectors(uint32_t unit, uint32_t first, uint32_t count, const void* buffer) = 0;
  // Fills *identity (a null identity: 0 at once). On failure *identity is left as it was.
  virtual OruResult Identity(uint32_t unit, DeviceIdentity* identity) = 0;
};

}  // namespace oru
