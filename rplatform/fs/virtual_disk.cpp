/*
 * Joins labelled physical disks into virtual block devices. ScanDisks opens the devices the
 * registry lists, decodes the label of each and hands it to Offer, which puts the device into a
 * slot of the virtual disk with the same id or starts a new disk. Transfers on a virtual disk go
 * through Walk, which cuts them at member boundaries and passes each piece on at the member's
 * physical address; cost estimates take the same path. A member device stays open until its
 * VirtualDisk is destroyed, so a rescan begins by deleting the old disks.
 */
#include "rplatform/fs/virtual_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orulib/base/log.h"
#include "rplatform/status.h"

namespace oru {
namespace {

constexpr uint32_t kMaxSectorSize = 64 * 1024;
constexpr uint32_t kInfoCode = 4;
constexpr uint32_t kInfoBytes = 152;
// The three text fields lie back to back behind an eight-byte head: 8 + 64 = 72, 72 + 64 = 136,
// and 136 + 16 = 152, which is kInfoBytes. Changing one size moves the later offsets and the
// total.
constexpr uint32_t kTextOffsets[3] = {8, 72, 136};
constexpr uint32_t kTextSizes[3] = {64, 64, 16};

uint32_t Le32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (uint64_t{Le32(p + 4)} << 32); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Appends text to a NUL-terminated field of `size` bytes, cutting it to fit.
void AppendCut(char* field, uint32_t size, const std::string& text) {
  // strnlen keeps the scan inside the field even if it holds no NUL; such a field counts as full
  // and is left alone. In a 16-byte field that holds the 7 characters of "VDISK: ", at most 16 - 1
  // - 7 = 8 more fit.
  const size_t used = strnlen(field, size);
  if (used + 1 >= size) return;
  const size_t n = std::min(text.size(), size - 1 - used);
  std::memcpy(field + used, text.data(), n);
  field[used + n] = '\0';
}

}  // namespace

// Bytes 4 to 11 and 20 to 23 belong to no field and are written as zero. The offsets must stay in
// step with DecodeLabel.
void EncodeLabel(const VirtualDiskLabel& label, uint8_t* out) {
  std::memset(out, 0, kLabelBytes);
  Put32(out, label.magic);
  Put32(out + 12, label.slot);
  Put32(out + 16, label.total);
  Put64(out + 24, label.virtual_start);
  Put64(out + 32, label.physical_start);
  Put64(out + 40, label.size);
  std::memcpy(out + 48, label.id, sizeof label.id);
}

// Accepts whatever bytes it is given; Offer checks the magic and the slot range afterwards.
VirtualDiskLabel DecodeLabel(const uint8_t* in) {
  VirtualDiskLabel label;
  label.magic = Le32(in);
  label.slot = Le32(in + 12);
  label.total = Le32(in + 16);
  label.virtual_start = Le64(in + 24);
  label.physical_start = Le64(in + 32);
  label.size = Le64(in + 40);
  std::memcpy(label.id, in + 48, sizeof label.id);
  return label;
}

// Rounds 512 up to whole sectors: sector sizes 128 and 512 give 512, 520 gives 520, and 4096 gives
// 4096. Callers use the result both as the position of the label area and as its length. A zero
// size is answered first because it would be a divisor below.
uint64_t LabelOffset(uint32_t sector_size) {
  if (sector_size == 0) return 512;
  return uint64_t{(512 + sector_size - 1) / sector_size} * sector_size;
}

// --- The virtual disk device ---

VirtualDisk::VirtualDisk(IRVirtualDiskImpl* owner, uint32_t index, IRBlockDevice* devices)
    : RegisteredBlockDevice("VDISK", index), owner_(owner), devices_(devices) {
  // The value includes kDeviceFlagVirtual (0x10), by which Offer refuses to make a virtual disk a
  // member of another.
  flags |= 0x15;
}

// Closes the opens that ScanDisks left in place for taken devices, so the device registry must
// outlive the virtual disk.
VirtualDisk::~VirtualDisk() {
  for (Member& member : members) {
    if (member.device) devices_->CloseDevice(member.device);
    member.device = nullptr;
  }
}

uint64_t VirtualDisk::GetSize() {
  uint64_t size = 0;
  for (const Member& member : members) {
    if (member.device) size += member.size;
  }
  return size;
}

uint32_t VirtualDisk::GetSectorSize() {
  uint32_t size = 0;
  for (const Member& member : members) {
    if (member.device) size = std::max(size, member.device->GetSectorSize());
  }
  return size;
}

// Relies on members being in ascending virtual order by slot. With member 0 holding bytes 0 to 999
// and member 1 holding 1000 to 1999 from physical byte 64, a transfer of 300 bytes at 900 becomes
// 100 bytes at offset 900 of member 0's range, then 200 bytes at physical 64 with a buffer offset
// of 100.
template <class F>
int32_t VirtualDisk::Walk(uint64_t position, uint32_t length, F piece) {
  // The manager must already count this disk; otherwise the transfer fails before a member is
  // touched.
  if (static_cast<int>(Number()) >= owner_->Count()) {
    OruTrace("vdisk:%ld not found\n", static_cast<long>(Number()));
    return kBlockFailed;
  }
  uint64_t remaining = length;
  uint64_t done = 0;
  for (uint32_t slot = 0; slot < total && slot < kMaxMembers; ++slot) {
    if (remaining == 0) return kBlockOk;
    const Member& member = members[slot];
    if (!member.device || member.size == 0) continue;
    // Earlier slots ended before this position and this one starts after it, so the range has a
    // hole here.
    if (position < member.virtual_start) {
      OruTrace("Pos %I64d missing from vdisk:%ld\n", position, static_cast<long>(Number()));
      return kBlockFailed;
    }
    const uint64_t end = member.virtual_start + member.size;
    if (position >= end) continue;
    const uint64_t n = std::min(remaining, end - position);
    const int32_t result = piece(member, position - member.virtual_start + member.physical_start, done,
                                 static_cast<uint32_t>(n));
    // Stops at the first failure; pieces already transferred are not undone.
    if (result != kBlockOk) return result;
    position += n;
    done += n;
    remaining -= n;
  }
  if (remaining == 0) return kBlockOk;
  OruTrace("Disk missing from vdisk:%ld (pos %I64d, size %ld)\n", static_cast<long>(Number()), position,
           static_cast<long>(remaining));
  return kBlockFailed;
}

int32_t VirtualDisk::ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t device_flags) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return Walk(position, length, [&](const Member& m, uint64_t at, uint64_t offset, uint32_t n) {
    return m.device->ReadAt(at, bytes + offset, n, device_flags);
  });
}

int32_t VirtualDisk::WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t device_flags) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return Walk(position, length, [&](const Member& m, uint64_t at, uint64_t offset, uint32_t n) {
    return m.device->WriteAt(at, bytes + offset, n, device_flags);
  });
}

int32_t VirtualDisk::QueryInfo(uint32_t code, void* buffer, uint32_t capacity) {
  // Codes 1 to 3 go to every member with the same buffer. A failure does not stop the loop, and
  // the last one becomes the answer.
  if (code >= 1 && code <= 3) {
    int32_t answer = kBlockOk;
    for (const Member& member : members) {
      if (!member.device) continue;
      const int32_t result = member.device->QueryInfo(code, buffer, capacity);
      if (result != kBlockOk) answer = result;
    }
    return answer;
  }
  if (code != kInfoCode) return kBlockUnsupported;
  if (!buffer || capacity < kInfoBytes) return kBlockBufferTooSmall;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, kInfoBytes);
  Put32(out, 1);
  Put32(out + 4, flags);
  char* texts[3];
  for (int i = 0; i < 3; ++i) {
    texts[i] = reinterpret_cast<char*>(out + kTextOffsets[i]);
    AppendCut(texts[i], kTextSizes[i], "VDISK: ");
  }
  for (const Member& member : members) {
    if (!member.device) continue;
    // Member texts are chained, so members reporting "A" and "B" give "VDISK: A; B; ". A member
    // that fails adds its error code to the text instead, and the query still succeeds.
    uint8_t info[kInfoBytes] = {};
    const int32_t result = member.device->QueryInfo(kInfoCode, info, sizeof info);
    for (int i = 0; i < 3; ++i) {
      if (result == kBlockOk) {
        const char* field = reinterpret_cast<const char*>(info + kTextOffsets[i]);
        AppendCut(texts[i], kTextSizes[i], std::string(field, strnlen(field, kTextSizes[i])));
      } else {
        char error[24];
        std::snprintf(error, sizeof error, "ERR(%x)", static_cast<unsigned>(result));
        AppendCut(texts[i], kTextSizes[i], error);
      }
      AppendCut(texts[i], kTextSizes[i], "; ");
    }
  }
  return kBlockOk;
}

// Walk's result is dropped: if the range runs into a hole, the cost of the pieces before it is
// returned.
int64_t VirtualDisk::PieceCosts(uint64_t position, uint32_t length, uint32_t device_flags, bool write) {
  int64_t cost = 0;
  Walk(position, length, [&](const Member& m, uint64_t at, uint64_t, uint32_t n) {
    cost += write ? m.device->GetWriteCost(at, n, device_flags) : m.device->GetReadCost(at, n, device_flags);
    return kBlockOk;
  });
  return cost;
}

int64_t VirtualDisk::GetReadCost(uint64_t position, uint32_t length, uint32_t device_flags) {
  return PieceCosts(position, length, device_flags, false);
}

int64_t VirtualDisk::GetWriteCost(uint64_t position, uint32_t length, uint32_t device_flags) {
  return PieceCosts(position, length, device_flags, true);
}

uint8_t VirtualDisk::IsIdle() {
  for (const Member& member : members) {
    if (member.device && !member.device->IsIdle()) return 0;
  }
  return 1;
}

// --- The manager ---

IRVirtualDiskImpl::~IRVirtualDiskImpl() { DeleteAll(); }

// Destroying the disks closes their members, which lets ScanDisks open the same devices afresh.
void IRVirtualDiskImpl::DeleteAll() {
  for (auto& disk : disks_) disk.reset();
  count_ = 0;
}

// Moves the whole label area, not just the 64 label bytes: with 4096-byte sectors that is 4096
// bytes at position 4096. Once the open has succeeded, each outcome passes through CloseDevice.
int32_t IRVirtualDiskImpl::LabelTransfer(const char* device_name, void* buffer, uint32_t capacity, bool write) {
  RegisteredBlockDevice* device = nullptr;
  int32_t result = devices_->OpenDevice(&device, device_name);
  if (result != 0) return result;
  const uint32_t sector = devices_->DeviceSectorSize(device);
  const uint64_t offset = LabelOffset(sector);
  if (sector > kMaxSectorSize || !buffer || capacity < offset) {
    result = kRBlockBufferTooSmall;
  } else if (write) {
    result = devices_->DeviceWrite(device, offset, buffer, static_cast<uint32_t>(offset), 0);
  } else {
    result = devices_->DeviceRead(device, offset, buffer, static_cast<uint32_t>(offset), 0);
  }
  devices_->CloseDevice(device);
  return result;
}

int32_t IRVirtualDiskImpl::ReadLabel(const char* device_name, void* buffer, uint32_t capacity) {
  return LabelTransfer(device_name, buffer, capacity, false);
}

int32_t IRVirtualDiskImpl::WriteLabel(const char* device_name, const void* buffer, uint32_t capacity) {
  // The const is dropped only to share LabelTransfer, which with write set passes the buffer to
  // nothing but DeviceWrite.
  return LabelTransfer(device_name, const_cast<void*>(buffer), capacity, true);
}

void IRVirtualDiskImpl::Offer(RegisteredBlockDevice* device, const VirtualDiskLabel& label, bool* taken) {
  *taken = false;
  // Clears the mark of an earlier scan first, so a disk whose label is gone counts as an ordinary
  // one again.
  device->flags &= ~kDeviceFlagMember;
  if ((device->flags & kDeviceFlagVirtual) || label.magic != kVirtualDiskMagic) return;
  // Setting taken hands the open device over to the virtual disk; ScanDisks closes it otherwise.
  auto take = [&](VirtualDisk* disk) {
    VirtualDisk::Member& member = disk->members[label.slot];
    member.device = device;
    member.virtual_start = label.virtual_start;
    member.physical_start = label.physical_start;
    member.size = label.size;
    device->flags |= kDeviceFlagMember;
    *taken = true;
  };
  for (int i = 0; i < count_; ++i) {
    VirtualDisk* disk = disks_[i].get();
    if (std::memcmp(disk->id, label.id, sizeof label.id) != 0) continue;
    if (label.slot >= kMaxMembers) {
      OruTrace("seq too big %ld\n", static_cast<long>(label.slot));
      continue;
    }
    if (disk->members[label.slot].device) {
      OruTrace("Already have device at seq %ld\n", static_cast<long>(label.slot));
      continue;
    }
    // A differing total is only traced; the first label seen for the disk decides.
    if (label.total != disk->total) OruTrace("SetTotal %ld != %ld", static_cast<long>(label.total), disk->total);
    take(disk);
    return;
  }
  if (label.slot >= kMaxMembers) return;
  if (count_ >= kMaxVirtualDisks) {
    OruTrace("Too many virtual disks\n");
    return;
  }
  auto disk = std::make_unique<VirtualDisk>(this, static_cast<uint32_t>(count_), devices_);
  std::memcpy(disk->id, label.id, sizeof label.id);
  disk->total = label.total;
  // The total bounds Walk's loop over members, so a label claiming 7 is cut to 4.
  if (disk->total > kMaxMembers) {
    OruTrace("Set total %ld > %d\n", static_cast<long>(label.total), kMaxMembers);
    disk->total = kMaxMembers;
  }
  take(disk.get());
  disks_[count_++] = std::move(disk);
}

// Devices that cannot be opened or read are passed over, and the result is 0 even then.
int32_t IRVirtualDiskImpl::ScanDisks() {
  DeleteAll();
  char name[32] = "";
  // The same buffer supplies the previous name and receives the next, so the loop must not alter
  // it.
  while (devices_->GetNextDeviceName(name, name, sizeof name) == 0) {
    OruTrace("GetNextDevName: %s\r\n", name);
    RegisteredBlockDevice* device = nullptr;
    if (devices_->OpenDevice(&device, name) != 0) continue;
    const uint32_t sector = devices_->DeviceSectorSize(device);
    bool taken = false;
    // Bounds the allocation below, since the area is at least one sector long.
    if (sector > 0 && sector <= kMaxSectorSize) {
      std::vector<uint8_t> area(LabelOffset(sector));
      if (devices_->DeviceRead(device, LabelOffset(sector), area.data(), static_cast<uint32_t>(area.size()), 0) == 0) {
        Offer(device, DecodeLabel(area.data()), &taken);
      }
    }
    if (!taken) devices_->CloseDevice(device);  // a member stays open while its virtual disk exists
  }
  return 0;
}

int32_t IRVirtualDiskImpl::DumpDisks() {
  for (int i = 0; i < count_; ++i) {
    OruTrace("vdisk:%d total %ld\n", i, static_cast<long>(disks_[i]->total));
    for (const VirtualDisk::Member& member : disks_[i]->members) {
      if (member.device) OruTrace("  %I64d %I64d %I64d\n", member.virtual_start, member.physical_start, member.size);
    }
  }
  return 0;
}

}  // namespace oru
