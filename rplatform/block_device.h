// Registered block devices: the base of every block device of the runtime, which enters itself in the
// process-wide registry under its name (kind and number, such as VDISK:0) when constructed and leaves it
// when destroyed, and "IRBlockDevice", through which runtime users find, enumerate and call them.
//
// The registry is guarded by its own lock; devices are listed in ascending number, then kind name. Opening
// counts but does not keep a device alive: deleting devices is their owners' business and the runtime's
// shut-down's.
#pragma once

#include <cstdint>
#include <string>

#include "rplatform/interfaces.h"

namespace oru {

// Answers of a device's operations.
enum BlockDeviceResult : int32_t {
  kBlockOk = 1,
  kBlockFailed = 2,
  kBlockBadArgument = 3,
  kBlockBufferTooSmall = 4,
  kBlockUnsupported = 5,
  kBlockDeviceFailure = 6,
};

class RegisteredBlockDevice {
 public:
  // Registers the device as "<kind>:<number>". `kind` must stay valid for the device's life. A device of
  // the same name already registered can no longer be found.
  RegisteredBlockDevice(const char* kind, uint32_t number);
  // Leaves the registry (only where it still holds this device).
  virtual ~RegisteredBlockDevice();
  RegisteredBlockDevice(const RegisteredBlockDevice&) = delete;
  RegisteredBlockDevice& operator=(const RegisteredBlockDevice&) = delete;

  virtual uint64_t GetSize() = 0;
  virtual uint32_t GetSectorSize() = 0;
  virtual int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t flags) = 0;
  virtual int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t flags) = 0;
  virtual int32_t QueryInfo(uint32_t code, void* buffer, uint32_t capacity) = 0;
  // Estimated durations in the clock unit of "IRTime".
  virtual int64_t GetReadCost(uint64_t position, uint32_t length, uint32_t flags) = 0;
  virtual int64_t GetWriteCost(uint64_t position, uint32_t length, uint32_t flags) = 0;
  virtual uint8_t IsIdle() = 0;
  // Called after every open and close.
  virtual void OpenCountChanged() {}
  // The disk the device's positions address: devices that adapt one disk answer the same identity, so the
  // file system never mounts one range of it twice.
  virtual const void* DiskIdentity() const { return this; }

  const char* Kind() const { return kind_; }
  uint32_t Number() const { return number_; }
  int32_t OpenCount() const;
  uint32_t flags = 0;

 private:
  friend class IRBlockDeviceImpl;
  const char* kind_;
  uint32_t number_;
  int32_t open_count_ = 0;  // under the registry's lock
};

// Registry functions.
size_t BlockDeviceCount();
// The n-th device in listing order, null past the end.
RegisteredBlockDevice* BlockDeviceAt(size_t n);
// Deletes every registered device (the runtime's shut-down).
void DeleteAllBlockDevices();

class IRBlockDeviceImpl : public IRBlockDevice {
 public:
  // 0 and the device with its open count raised; 0x806E0003 and null when no device has the name
  // (compared without regard to ASCII case).
  int32_t OpenDevice(RegisteredBlockDevice** device, const char* name) override;
  int32_t CloseDevice(RegisteredBlockDevice* device) override;
  // The device's answer mapped: 1 0, 2 0x806E0006, 3 0x80000002, 4 0x806E0004, 5 0x806E0007,
  // 6 0x806E0008, else 0x806E0001. 0x806E0002 for a null device.
  int32_t DeviceRead(RegisteredBlockDevice* device, uint64_t position, void* buffer, uint32_t length,
                     uint32_t flags) override;
  int32_t DeviceWrite(RegisteredBlockDevice* device, uint64_t position, const void* buffer, uint32_t length,
                      uint32_t flags) override;
  int32_t DeviceQuery(RegisteredBlockDevice* device, uint32_t code, void* buffer, uint32_t capacity) override;
  int64_t DeviceReadCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                         uint32_t flags) override;
  int64_t DeviceWriteCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                          uint32_t flags) override;
  // 0x806E0002 without device or kind; 0x806E0004 when the name and terminator do not fit.
  int32_t GetDeviceName(RegisteredBlockDevice* device, char* buffer, uint32_t size) override;
  // The name after `previous` (the first for an empty one); 0x806E0009 for null arguments, 0x806E0003
  // for an unknown previous name, 0x806E0005 after the last.
  int32_t GetNextDeviceName(const char* previous, char* buffer, uint32_t size) override;
  uint32_t DeviceSectorSize(RegisteredBlockDevice* device) override;
  uint64_t DeviceSize(RegisteredBlockDevice* device) override;
  // 1 for a null device.
  uint8_t DeviceIdle(RegisteredBlockDevice* device) override;
};

// "<kind>:<number>".
std::string BlockDeviceName(const RegisteredBlockDevice& device);
// A device result as a runtime status.
int32_t MapBlockDeviceResult(int32_t result);

}  // namespace oru
