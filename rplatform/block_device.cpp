/*
 * Keeps a process-wide, locked map of live devices and gives callers access to them by name or
 * position. The base-class constructor and destructor enter and remove a device; OpenDevice turns
 * a name into a pointer, which the caller passes to the read, write, query and size calls, and
 * CloseDevice lowers the count again. The map holds plain pointers and those later calls do not
 * consult it, so a device must outlive its use by callers. The lock covers the map and the open
 * counts, and is not held during reads, writes or queries.
 */
#include "rplatform/block_device.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rplatform/status.h"

namespace oru {
namespace {

using Key = std::pair<uint32_t, std::string>;  // number, then kind

// The key pair orders by number first and then by kind, which fixes the order that enumeration
// shows; numbers compare as integers, so 2 comes before 10.
struct DeviceRegistry {
  std::mutex lock;
  std::map<Key, RegisteredBlockDevice*> devices;
};

DeviceRegistry& TheRegistry() {
  // Allocated once and never freed, so devices destroyed during static destruction at exit can
  // still lock the registry.
  static DeviceRegistry* registry = new DeviceRegistry;
  return *registry;
}

bool SameNameIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The terminator needs room too: VDISK:10 has 8 characters and takes a buffer of 9. On failure the
// buffer is untouched.
int32_t CopyName(const std::string& name, char* buffer, uint32_t size) {
  if (name.size() + 1 > size) return kRBlockBufferTooSmall;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace

std::string BlockDeviceName(const RegisteredBlockDevice& device) {
  return std::string(device.Kind() ? device.Kind() : "") + ":" + std::to_string(device.Number());
}

// Devices report success as 1 and the runtime as 0, so results must not be passed through raw; a
// device's 0 or an unlisted number becomes kRBlockFailure.
int32_t MapBlockDeviceResult(int32_t result) {
  switch (result) {
    case kBlockOk: return 0;
    case kBlockFailed: return kRBlockDeviceFailed;
    case kBlockBadArgument: return kRStatusInvalidArgument;
    case kBlockBufferTooSmall: return kRBlockBufferTooSmall;
    case kBlockUnsupported: return kRBlockUnsupported;
    case kBlockDeviceFailure: return kRBlockDeviceError;
    default: return kRBlockFailure;
  }
}

RegisteredBlockDevice::RegisteredBlockDevice(const char* kind, uint32_t number) : kind_(kind), number_(number) {
  DeviceRegistry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.devices[Key(number, kind ? kind : "")] = this;
}

RegisteredBlockDevice::~RegisteredBlockDevice() {
  DeviceRegistry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.devices.find(Key(number_, kind_ ? kind_ : ""));
  // A later device may have taken over the key; erasing without comparing pointers would remove
  // that one from the registry.
  if (it != registry.devices.end() && it->second == this) registry.devices.erase(it);
}

int32_t RegisteredBlockDevice::OpenCount() const {
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  return open_count_;
}

size_t BlockDeviceCount() {
  DeviceRegistry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.devices.size();
}

RegisteredBlockDevice* BlockDeviceAt(size_t n) {
  DeviceRegistry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (n >= registry.devices.size()) return nullptr;
  auto it = registry.devices.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(n));
  return it->second;
}

void DeleteAllBlockDevices() {
  // Pointers are collected first because the base destructor takes the same lock and erases its
  // own map element; deleting inside the loop would lock a non-recursive mutex twice and
  // invalidate the iteration.
  std::vector<RegisteredBlockDevice*> doomed;
  {
    DeviceRegistry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (auto& [key, device] : registry.devices) doomed.push_back(device);
  }
  for (RegisteredBlockDevice* device : doomed) delete device;
}

int32_t IRBlockDeviceImpl::OpenDevice(RegisteredBlockDevice** device, const char* name) {
  if (device) *device = nullptr;
  if (!device || !name) return kRBlockNoSuchName;
  RegisteredBlockDevice* found = nullptr;
  {
    DeviceRegistry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (auto& [key, candidate] : registry.devices) {
      if (SameNameIgnoringCase(BlockDeviceName(*candidate), name)) {
        found = candidate;
        ++found->open_count_;
        break;
      }
    }
  }
  if (!found) return kRBlockNoSuchName;
  // Called with the lock released, so an override can call OpenCount, which takes that lock.
  found->OpenCountChanged();
  *device = found;
  return 0;
}

int32_t IRBlockDeviceImpl::CloseDevice(RegisteredBlockDevice* device) {
  if (!device) return kRBlockNoDevice;
  {
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    --device->open_count_;
  }
  device->OpenCountChanged();
  return 0;
}

int32_t IRBlockDeviceImpl::DeviceRead(RegisteredBlockDevice* device, uint64_t position, void* buffer,
                                      uint32_t length, uint32_t flags) {
  return device ? MapBlockDeviceResult(device->ReadAt(position, buffer, length, flags)) : kRBlockNoDevice;
}

int32_t IRBlockDeviceImpl::DeviceWrite(RegisteredBlockDevice* device, uint64_t position, const void* buffer,
                                       uint32_t length, uint32_t flags) {
  return device ? MapBlockDeviceResult(device->WriteAt(position, buffer, length, flags)) : kRBlockNoDevice;
}

int32_t IRBlockDeviceImpl::DeviceQuery(RegisteredBlockDevice* device, uint32_t code, void* buffer,
                                       uint32_t capacity) {
  return device ? MapBlockDeviceResult(device->QueryInfo(code, buffer, capacity)) : kRBlockNoDevice;
}

int64_t IRBlockDeviceImpl::DeviceReadCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                                          uint32_t flags) {
  // The cost is a duration, not a result code, so it is not mapped.
  return device ? device->GetReadCost(position, length, flags) : kRBlockNoDevice;
}

int64_t IRBlockDeviceImpl::DeviceWriteCost(RegisteredBlockDevice* device, uint64_t position, uint32_t length,
                                           uint32_t flags) {
  return device ? device->GetWriteCost(position, length, flags) : kRBlockNoDevice;
}

int32_t IRBlockDeviceImpl::GetDeviceName(RegisteredBlockDevice* device, char* buffer, uint32_t size) {
  if (!device || !device->Kind() || !buffer) return kRBlockNoDevice;
  return CopyName(BlockDeviceName(*device), buffer, size);
}

// A stateless walk: passing each returned name back gives the next one, in map order, until
// kRBlockEndOfList. If the previous device has gone meanwhile, its name is not found and the walk
// has to start over from an empty name.
int32_t IRBlockDeviceImpl::GetNextDeviceName(const char* previous, char* buffer, uint32_t size) {
  if (!previous || !buffer) return kRBlockMissingArgument;
  DeviceRegistry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.devices.begin();
  if (previous[0] != '\0') {
    while (it != registry.devices.end() && !SameNameIgnoringCase(BlockDeviceName(*it->second), previous)) ++it;
    if (it == registry.devices.end()) return kRBlockNoSuchName;
    ++it;
  }
  if (it == registry.devices.end()) return kRBlockEndOfList;
  return CopyName(BlockDeviceName(*it->second), buffer, size);
}

uint32_t IRBlockDeviceImpl::DeviceSectorSize(RegisteredBlockDevice* device) {
  return device ? device->GetSectorSize() : static_cast<uint32_t>(kRBlockNoDevice);
}

uint64_t IRBlockDeviceImpl::DeviceSize(RegisteredBlockDevice* device) {
  // Going through uint32_t keeps the upper half of the 64-bit return value zero, so 0x806E0002 is
  // not sign-extended.
  return device ? device->GetSize() : static_cast<uint32_t>(kRBlockNoDevice);
}

uint8_t IRBlockDeviceImpl::DeviceIdle(RegisteredBlockDevice* device) { return device ? device->IsIdle() : 1; }

}  // namespace oru
