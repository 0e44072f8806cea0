/*
 * Puts the file system core behind the platform's interface: most methods pass their arguments
 * straight to core_, where the scheduling and checks take place. StepFileSystem builds the object,
 * has Initialize start the core, and registers it with the platform. Forwarding methods use core_
 * without testing it, so Initialize must have succeeded first. Mounting is a separate step:
 * MountAll goes through the block devices and MountDevice through the partitions of one. The
 * current object is also kept in a global pointer, set by the constructor and cleared by the
 * destructor.
 */
#include "rplatform/fs/file_system.h"

#include <atomic>
#include <cstring>

#include "orulib/base/log.h"
#include "rplatform/fs/fs_status.h"
#include "rplatform/fs/virtual_disk.h"
#include "rplatform/platform.h"

namespace oru {
namespace {

// Atomic because the pointer may be read on one thread while an object is created or destroyed on
// another. It does not own the object.
std::atomic<IRFileSystemImpl*> g_file_system{nullptr};

// Copies the bytes instead of casting the pointer, since the buffer need not be aligned for a
// 32-bit read. The word is taken in the machine's own byte order.
uint32_t LoadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

// Null before the first object is built and after the current one is destroyed, so callers have to
// test it.
IRFileSystemImpl* CurrentFileSystem() { return g_file_system.load(); }

// The object becomes visible here, before Initialize has given it a core. If several are built,
// the latest one is current.
IRFileSystemImpl::IRFileSystemImpl() { g_file_system.store(this); }

// The core is stopped first, so CurrentFileSystem still returns this object while that happens. An
// object whose Initialize failed has no core to stop.
IRFileSystemImpl::~IRFileSystemImpl() {
  if (core_) StopFsCore();
  IRFileSystemImpl* self = this;
  // Clears the pointer only if it still refers to this object, so destroying an older one does not
  // unregister a newer one. A failed exchange writes to its first argument, hence the local copy
  // of this.
  g_file_system.compare_exchange_strong(self, nullptr);
}

// Keeps the platform for MountAll and starts the core with the given modules. Failure to get a
// core is reported as FS_BUSY.
int32_t IRFileSystemImpl::Initialize(IRPlatform* platform, const std::vector<const RFSModule*>& modules) {
  platform_ = platform;
  core_ = StartFsCore(platform, modules);
  return core_ ? 0 : FS_BUSY;
}

// Tries each block device in turn. The result is 0 even if there is no block device interface or
// nothing could be mounted, so it says nothing about how many mounts were made.
int32_t IRFileSystemImpl::MountAll() {
  auto* devices = dynamic_cast<IRBlockDevice*>(platform_->AcquireInterface("IRBlockDevice"));
  if (!devices) return 0;
  char name[32] = "";
  char next[32];
  while (devices->GetNextDeviceName(name, next, sizeof next) == 0) {
    // name is the cursor for the next call, so it is advanced before anything can skip the device.
    // Otherwise a device that fails to open would be returned again and again.
    std::memcpy(name, next, sizeof name);
    OruTrace("Mounting: %s\r\n", name);
    RegisteredBlockDevice* device = nullptr;
    if (devices->OpenDevice(&device, name) != 0) continue;
    uint8_t info[kDeviceInfoBytes] = {};
    const int32_t queried = devices->DeviceQuery(device, kDeviceInfoQuery, info, sizeof info);
    // The device was opened just for the query and is closed before MountDevice goes to it by
    // name.
    devices->CloseDevice(device);
    const uint32_t flags = LoadWord(info + 4);
    // kDiskMountable is compared as a whole mask, so each of its bits must be set. Disks marked as
    // lying in a virtual disk are left out.
    if (queried == 0 && (flags & kDiskMountable) == kDiskMountable && !(flags & kDiskInVirtualDisk)) {
      MountDevice(name);
    }
  }
  platform_->ReleaseInterface(devices);
  return 0;
}

// Mounts the partitions of one device and returns how many succeeded, not an error code. With four
// entries, one unused and one that fails to mount, the result is 2.
int32_t IRFileSystemImpl::MountDevice(const char* device_name) {
  // No cache size given: the module's default.
  const uint32_t options[3] = {12, 0, 0};
  int32_t mounted = 0;
  PartitionEntry entry;
  // The first index that ReadPart refuses ends the loop, so a device without a readable table
  // gives 0.
  for (uint32_t index = 0; core_->ReadPart(&entry, device_name, index) == 0; ++index) {
    // An unused slot can sit between used ones, so it is skipped and the search goes on.
    if (entry.type == kPartitionUnused) continue;
    // The partition's read-only mark is turned into mount flag 1, so the mount is asked to honour
    // it.
    const uint32_t flags = (entry.flags & kPartitionReadOnly) ? 1 : 0;
    // One partition that cannot be mounted does not keep the later ones from being tried.
    if (core_->Mount(device_name, entry.start, entry.size, flags, options, sizeof options) == 0) ++mounted;
  }
  return mounted;
}

int32_t IRFileSystemImpl::UnmountAll() {
  core_->UnmountAll();
  return 0;
}

int32_t IRFileSystemImpl::Open(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                               const RFSTimeout* timeout) {
  return core_->Open(out, path, base, mode, timeout);
}
int32_t IRFileSystemImpl::Close(RFSHandle* handle, const RFSTimeout* timeout) {
  return core_->Close(handle, timeout);
}
int32_t IRFileSystemImpl::CreateFile(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                                     const RFSTimeout* timeout) {
  return core_->CreateFile(out, path, base, mode, timeout);
}
int32_t IRFileSystemImpl::CreateDir(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                                    const RFSTimeout* timeout) {
  return core_->CreateDir(out, path, base, mode, timeout);
}
int32_t IRFileSystemImpl::Remove(const char* path, RFSHandle* base, const RFSTimeout* timeout) {
  return core_->Remove(path, base, timeout);
}
int32_t IRFileSystemImpl::Rename(const char* new_path, RFSHandle* new_base, const char* old_path,
                                 RFSHandle* old_base, const RFSTimeout* timeout) {
  return core_->Rename(new_path, new_base, old_path, old_base, timeout);
}
int32_t IRFileSystemImpl::Replace(const char* new_path, RFSHandle* new_base, const char* old_path,
                                  RFSHandle* old_base, const RFSTimeout* timeout) {
  return core_->Replace(new_path, new_base, old_path, old_base, timeout);
}
int32_t IRFileSystemImpl::ReadFile(RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count,
                                   const RFSTimeout* timeout) {
  return core_->ReadFile(handle, buffer, length, count, timeout);
}
int32_t IRFileSystemImpl::WriteFile(RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count,
                                    const RFSTimeout* timeout) {
  return core_->WriteFile(handle, buffer, length, count, timeout);
}
int32_t IRFileSystemImpl::VReadFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                                    const RFSTimeout* timeout) {
  return core_->VReadFile(handle, vector, entries, done, timeout);
}
int32_t IRFileSystemImpl::VWriteFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                                     const RFSTimeout* timeout) {
  return core_->VWriteFile(handle, vector, entries, done, timeout);
}
int32_t IRFileSystemImpl::Seek(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t* position) {
  return core_->Seek(handle, offset, origin, position);
}
// Passes flag 1 to tell the module's Pop that value and word come from the caller.
int32_t IRFileSystemImpl::Pop(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length, uint64_t value,
                              uint32_t word, const RFSTimeout* timeout) {
  return core_->Pop(handle, offset, origin, length, value, word, 1, timeout);
}
// The same core call with flag 0. UINT64_MAX and 0 fill the places of the value and word that this
// caller does not supply.
int32_t IRFileSystemImpl::PopWithoutValue(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length,
                                          const RFSTimeout* timeout) {
  return core_->Pop(handle, offset, origin, length, UINT64_MAX, 0, 0, timeout);
}
int32_t IRFileSystemImpl::ReadDir(RFSHandle* handle, char* buffer, uint32_t length, uint32_t unused) {
  return core_->ReadDir(handle, buffer, length, unused);
}
int32_t IRFileSystemImpl::RewindDir(RFSHandle* handle, const RFSTimeout* timeout) {
  return core_->RewindDir(handle, timeout);
}
int32_t IRFileSystemImpl::SetAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length,
                                  void* output, uint32_t output_length, const RFSTimeout* timeout) {
  return core_->SetAttr(handle, code, input, input_length, output, output_length, timeout);
}
int32_t IRFileSystemImpl::GetAttr(RFSHandle* handle, uint32_t code, void* output, uint32_t output_length,
                                  const RFSTimeout* timeout) {
  return core_->GetAttr(handle, code, output, output_length, timeout);
}
int32_t IRFileSystemImpl::Flush(RFSHandle* handle, const RFSTimeout* timeout) {
  return core_->Flush(handle, timeout);
}
int32_t IRFileSystemImpl::Mount(const char* device_name, uint64_t position, uint64_t size, uint32_t flags,
                                const void* options, uint32_t options_length) {
  return core_->Mount(device_name, position, size, flags, options, options_length);
}
int32_t IRFileSystemImpl::Unmount(const char* device_name, uint64_t position, uint64_t size) {
  return core_->Unmount(device_name, position, size);
}
int32_t IRFileSystemImpl::GetMount(uintptr_t* cursor, char* device_name, uint32_t device_name_length,
                                   char* mount_name, uint32_t mount_name_length, uint64_t* position, uint64_t* size,
                                   uint32_t* flags, void* options, uint32_t options_capacity,
                                   uint32_t* options_length) {
  return core_->GetMount(cursor, device_name, device_name_length, mount_name, mount_name_length, position, size,
                         flags, options, options_capacity, options_length);
}
int32_t IRFileSystemImpl::Format(const char* device_name, const char* module_name, uint64_t position,
                                 uint64_t size, uint32_t block_size, const char* volume_name, const void* options,
                                 uint32_t options_length) {
  return core_->Format(device_name, module_name, position, size, block_size, volume_name, options,
                       options_length);
}
int32_t IRFileSystemImpl::ReadFormat(const char* device_name, char* module_name, uint32_t module_name_length,
                                     uint64_t position, uint64_t size, uint32_t* block_size, char* volume_name,
                                     void* options, uint32_t options_capacity, uint32_t* options_length) {
  return core_->ReadFormat(device_name, module_name, module_name_length, position, size, block_size, volume_name,
                           options, options_capacity, options_length);
}
int32_t IRFileSystemImpl::Resize(const char* device_name, uint64_t position, uint64_t size) {
  return core_->Resize(device_name, position, size);
}
int32_t IRFileSystemImpl::GetName(RFSHandle* dir, char* buffer, uint32_t length) {
  return core_->GetName(dir, buffer, length);
}
int32_t IRFileSystemImpl::GetPath(RFSHandle* handle, char* buffer, uint32_t length) {
  return core_->GetPath(handle, buffer, length);
}
// Calls a static function of FsCore, so unlike its neighbours it works without a started core.
int32_t IRFileSystemImpl::MakeMountName(char* buffer, uint32_t length, const char* device_name, uint64_t position,
                                        uint64_t size) {
  return FsCore::MakeMountName(buffer, length, device_name, position, size);
}
int32_t IRFileSystemImpl::Debug(RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  return core_->Debug(handle, code, a, b);
}
int32_t IRFileSystemImpl::ReadPart(PartitionEntry* out, const char* device_name, uint32_t index) {
  return core_->ReadPart(out, device_name, index);
}
int32_t IRFileSystemImpl::WritePartTable(const PartitionTable* table, const char* device_name, uint32_t kind) {
  return core_->WritePartTable(table, device_name, kind);
}
int32_t IRFileSystemImpl::WritePartEntry(const PartitionEntry* entry, const char* device_name, uint32_t index) {
  return core_->WritePartEntry(entry, device_name, index);
}

// Creates the file system and hands it to the platform. If the core does not start, the object is
// deleted, which also clears the global pointer, and nothing is registered. Success means that the
// service is running, not that any device is mounted.
bool StepFileSystem(IRPlatformImpl& platform) {
  auto* file_system = new IRFileSystemImpl;
  if (file_system->Initialize(&platform, platform.Options().fs_modules) != 0) {
    delete file_system;
    return false;
  }
  platform.SetBuiltin(Builtin::kFileSystem, file_system);
  return true;
}

}  // namespace oru
