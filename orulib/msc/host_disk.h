// The host disk adapter: a player's disk (a BlockDevice) registered with the runtime as the block device
// "IDE:<n>", so that the platform file system reads and writes its partitions. Units come from one
// process-wide counter (the first adapter is IDE:0); adapters over one BlockDevice are one disk to the file
// system.
#pragma once

#include <cstdint>
#include <string>

#include "orulib/msc/block_device.h"
#include "rplatform/block_device.h"

namespace oru {

// The information record of query 4 (kDeviceInfoBytes): word 0 is 1, word 1 the flags, texts at 8, 72, 136.
inline constexpr uint32_t kHostDiskFlags = 0x24;
inline constexpr uint32_t kDiskIdentified = 0x2;  // the identity's flag is set
inline constexpr uint32_t kDiskReadable = 0x1;    // 512 bytes at byte 512 can be read

class HostDiskAdapter : public RegisteredBlockDevice {
 public:
  // Registers the adapter over `device` (not owned; it must outlive the adapter) with the next unit.
  explicit HostDiskAdapter(BlockDevice* device);

  // "IDE:<unit>".
  const std::string& Name() const { return name_; }
  BlockDevice* Device() const { return device_; }
  // Whether the runtime's registry still holds `adapter` (its shut-down deletes every device). `adapter` is
  // only compared, never read.
  static bool StillRegistered(const HostDiskAdapter* adapter, uint32_t unit);

  // The identity's sector count times 512; 0 when the identity cannot be had.
  uint64_t GetSize() override;
  uint32_t GetSectorSize() override { return 512; }
  // Whole sectors only: a position or length that is not a multiple of 512 is refused (kBlockBadArgument).
  // A failing transfer answers kBlockDeviceFailure.
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t flags) override;
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t flags) override;
  // Code 4 only (others kBlockUnsupported); kBlockBufferTooSmall below kDeviceInfoBytes.
  int32_t QueryInfo(uint32_t code, void* buffer, uint32_t capacity) override;
  int64_t GetReadCost(uint64_t, uint32_t, uint32_t) override { return 0; }
  int64_t GetWriteCost(uint64_t, uint32_t, uint32_t) override { return 0; }
  uint8_t IsIdle() override { return 1; }
  const void* DiskIdentity() const override { return device_; }

 private:
  BlockDevice* device_;
  std::string name_;
};

}  // namespace oru
