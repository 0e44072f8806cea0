// Virtual disks: up to four physical disks joined into one block device. Each member carries a label
// just after its partition-table sector saying which virtual disk it belongs to, in which slot, and which
// range of the virtual disk it holds. "IRVirtualDisk" scans the registered devices, builds at most two
// virtual disks and registers each as "VDISK:<index>"; members get flag bit 3 so that mounting all disks
// passes them over.
#pragma once

#include <cstdint>
#include <memory>

#include "rplatform/block_device.h"
#include "rplatform/interfaces.h"

namespace oru {

inline constexpr uint32_t kVirtualDiskMagic = 0xD69EF5A0;
inline constexpr uint32_t kDeviceFlagMember = 0x8;    // a disk that belongs to a virtual disk
inline constexpr uint32_t kDeviceFlagVirtual = 0x10;  // a virtual disk
inline constexpr int kMaxVirtualDisks = 2;
inline constexpr int kMaxMembers = 4;

// The label's fields (32-bit little-endian words; 64-bit values low word first).
struct VirtualDiskLabel {
  uint32_t magic = 0;
  uint32_t slot = 0;
  uint32_t total = 0;
  uint64_t virtual_start = 0;
  uint64_t physical_start = 0;
  uint64_t size = 0;
  uint8_t id[16] = {};
};
inline constexpr uint32_t kLabelBytes = 64;
void EncodeLabel(const VirtualDiskLabel& label, uint8_t* out64);
VirtualDiskLabel DecodeLabel(const uint8_t* in64);
// Where the label area starts, and its length: the first whole sectors after byte 512.
uint64_t LabelOffset(uint32_t sector_size);

class IRVirtualDiskImpl;

class VirtualDisk : public RegisteredBlockDevice {
 public:
  struct Member {
    RegisteredBlockDevice* device = nullptr;
    uint64_t virtual_start = 0;
    uint64_t physical_start = 0;
    uint64_t size = 0;
  };

  VirtualDisk(IRVirtualDiskImpl* owner, uint32_t index, IRBlockDevice* devices);
  // Releases the members.
  ~VirtualDisk() override;

  uint64_t GetSize() override;
  uint32_t GetSectorSize() override;
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t flags) override;
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t flags) override;
  int32_t QueryInfo(uint32_t code, void* buffer, uint32_t capacity) override;
  int64_t GetReadCost(uint64_t position, uint32_t length, uint32_t flags) override;
  int64_t GetWriteCost(uint64_t position, uint32_t length, uint32_t flags) override;
  uint8_t IsIdle() override;

  uint8_t id[16] = {};
  uint32_t total = 0;
  Member members[kMaxMembers];

 private:
  // Calls `piece` for every member piece of [position, position + length), in order; 1 or the failure.
  template <class F>
  int32_t Walk(uint64_t position, uint32_t length, F piece);
  // The sum of the members' estimates for the pieces a transfer touches.
  int64_t PieceCosts(uint64_t position, uint32_t length, uint32_t flags, bool write);

  IRVirtualDiskImpl* owner_;
  IRBlockDevice* devices_;
};

// "IRVirtualDisk".
class IRVirtualDisk : public IRInterface {
 public:
  // Rebuilds the virtual disks from the labels of every registered device; 0.
  virtual int32_t ScanDisks() = 0;
  // Traces every virtual disk and member (the traces write nothing); 0.
  virtual int32_t DumpDisks() = 0;
  // Read or write the named device's label area (`capacity` bytes must hold it: 0x806E0004 otherwise);
  // the device's result as a runtime status.
  virtual int32_t ReadLabel(const char* device_name, void* buffer, uint32_t capacity) = 0;
  virtual int32_t WriteLabel(const char* device_name, const void* buffer, uint32_t capacity) = 0;
};

class IRVirtualDiskImpl : public IRVirtualDisk {
 public:
  explicit IRVirtualDiskImpl(IRBlockDevice* devices) : devices_(devices) {}
  // Deletes the virtual disks.
  ~IRVirtualDiskImpl() override;

  int32_t ScanDisks() override;
  int32_t DumpDisks() override;
  int32_t ReadLabel(const char* device_name, void* buffer, uint32_t capacity) override;
  int32_t WriteLabel(const char* device_name, const void* buffer, uint32_t capacity) override;

  int Count() const { return count_; }
  VirtualDisk* Disk(int index) const { return disks_[index].get(); }

 private:
  int32_t LabelTransfer(const char* device_name, void* buffer, uint32_t capacity, bool write);
  void Offer(RegisteredBlockDevice* device, const VirtualDiskLabel& label, bool* taken);
  void DeleteAll();

  IRBlockDevice* devices_;
  std::unique_ptr<VirtualDisk> disks_[kMaxVirtualDisks];
  int count_ = 0;
};

}  // namespace oru
