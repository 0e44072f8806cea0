// "IRFileSystem": the runtime interface through which the program reaches the platform file system. Every
// operation but the mount-all pair forwards to the running core's command of the same name (fs_core.h) with
// the same arguments and returns its result. One IRFileSystemImpl exists at a time; the runtime creates it
// at start-up (which starts the core with the options' modules) and destroys it at tear-down (which stops
// the core).
#pragma once

#include <cstdint>
#include <vector>

#include "rplatform/fs/fs_core.h"
#include "rplatform/interfaces.h"

namespace oru {

class IRPlatformImpl;

// The information record a block device answers to query 4 (152 bytes): its flags are the second word.
inline constexpr uint32_t kDeviceInfoQuery = 4;
inline constexpr uint32_t kDeviceInfoBytes = 152;
// Flags of a disk MountAll mounts: bits 0 and 2 set, bit 3 (member of a virtual disk) clear.
inline constexpr uint32_t kDiskMountable = 0x5;
inline constexpr uint32_t kDiskInVirtualDisk = 0x8;

class IRFileSystem : public IRInterface {
 public:
  virtual int32_t Open(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                       const RFSTimeout* timeout) = 0;
  virtual int32_t Close(RFSHandle* handle, const RFSTimeout* timeout) = 0;
  virtual int32_t CreateFile(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                             const RFSTimeout* timeout) = 0;
  virtual int32_t CreateDir(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                            const RFSTimeout* timeout) = 0;
  virtual int32_t Remove(const char* path, RFSHandle* base, const RFSTimeout* timeout) = 0;
  virtual int32_t Rename(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                         const RFSTimeout* timeout) = 0;
  virtual int32_t ReadFile(RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count,
                           const RFSTimeout* timeout) = 0;
  virtual int32_t WriteFile(RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count,
                            const RFSTimeout* timeout) = 0;
  virtual int32_t VReadFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                            const RFSTimeout* timeout) = 0;
  virtual int32_t VWriteFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                             const RFSTimeout* timeout) = 0;
  virtual int32_t Seek(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t* position) = 0;
  // Passed on with flag 1.
  virtual int32_t Pop(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length, uint64_t value,
                      uint32_t word, const RFSTimeout* timeout) = 0;
  // Passed on with value all ones, word 0 and flag 0.
  virtual int32_t PopWithoutValue(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length,
                                  const RFSTimeout* timeout) = 0;
  virtual int32_t ReadDir(RFSHandle* handle, char* buffer, uint32_t length, uint32_t unused) = 0;
  virtual int32_t RewindDir(RFSHandle* handle, const RFSTimeout* timeout) = 0;
  virtual int32_t SetAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
                          uint32_t output_length, const RFSTimeout* timeout) = 0;
  virtual int32_t GetAttr(RFSHandle* handle, uint32_t code, void* output, uint32_t output_length,
                          const RFSTimeout* timeout) = 0;
  virtual int32_t Flush(RFSHandle* handle, const RFSTimeout* timeout) = 0;
  virtual int32_t Mount(const char* device_name, uint64_t position, uint64_t size, uint32_t flags,
                        const void* options, uint32_t options_length) = 0;
  virtual int32_t Unmount(const char* device_name, uint64_t position, uint64_t size) = 0;
  // Mounts every partition of every registered disk whose information flags allow it; 0.
  virtual int32_t MountAll() = 0;
  // Unmounts mount after mount until one cannot be unmounted (a mount with open nodes); 0.
  virtual int32_t UnmountAll() = 0;
  virtual int32_t GetMount(uintptr_t* cursor, char* device_name, uint32_t device_name_length, char* mount_name,
                           uint32_t mount_name_length, uint64_t* position, uint64_t* size, uint32_t* flags,
                           void* options, uint32_t options_capacity, uint32_t* options_length) = 0;
  virtual int32_t Format(const char* device_name, const char* module_name, uint64_t position, uint64_t size,
                         uint32_t block_size, const char* volume_name, const void* options,
                         uint32_t options_length) = 0;
  virtual int32_t ReadFormat(const char* device_name, char* module_name, uint32_t module_name_length,
                             uint64_t position, uint64_t size, uint32_t* block_size, char* volume_name,
                             void* options, uint32_t options_capacity, uint32_t* options_length) = 0;
  virtual int32_t Resize(const char* device_name, uint64_t position, uint64_t size) = 0;
  virtual int32_t GetName(RFSHandle* dir, char* buffer, uint32_t length) = 0;
  virtual int32_t GetPath(RFSHandle* handle, char* buffer, uint32_t length) = 0;
  virtual int32_t MakeMountName(char* buffer, uint32_t length, const char* device_name, uint64_t position,
                                uint64_t size) = 0;
  virtual int32_t Debug(RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) = 0;
  virtual int32_t ReadPart(PartitionEntry* out, const char* device_name, uint32_t index) = 0;
  virtual int32_t WritePartTable(const PartitionTable* table, const char* device_name, uint32_t kind) = 0;
  virtual int32_t WritePartEntry(const PartitionEntry* entry, const char* device_name, uint32_t index) = 0;
  // Renames the file `old_path` onto the existing file `new_path` in one step of the module (FsCore::Replace).
  virtual int32_t Replace(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                          const RFSTimeout* timeout) = 0;
};

class IRFileSystemImpl : public IRFileSystem {
 public:
  IRFileSystemImpl();
  // Stops the core when this object started it.
  ~IRFileSystemImpl() override;
  IRFileSystemImpl(const IRFileSystemImpl&) = delete;
  IRFileSystemImpl& operator=(const IRFileSystemImpl&) = delete;

  // Starts the core with "sysnode" and then `modules`; 0, or FS_BUSY when a core already runs.
  int32_t Initialize(IRPlatform* platform, const std::vector<const RFSModule*>& modules);
  // Mounts every used partition of the named device (read-only ones with flag 1); the number mounted.
  int32_t MountDevice(const char* device_name);

  int32_t Open(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
               const RFSTimeout* timeout) override;
  int32_t Close(RFSHandle* handle, const RFSTimeout* timeout) override;
  int32_t CreateFile(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                     const RFSTimeout* timeout) override;
  int32_t CreateDir(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                    const RFSTimeout* timeout) override;
  int32_t Remove(const char* path, RFSHandle* base, const RFSTimeout* timeout) override;
  int32_t Rename(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                 const RFSTimeout* timeout) override;
  int32_t ReadFile(RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count,
                   const RFSTimeout* timeout) override;
  int32_t WriteFile(RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count,
                    const RFSTimeout* timeout) override;
  int32_t VReadFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                    const RFSTimeout* timeout) override;
  int32_t VWriteFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                     const RFSTimeout* timeout) override;
  int32_t Seek(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t* position) override;
  int32_t Pop(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length, uint64_t value, uint32_t word,
              const RFSTimeout* timeout) override;
  int32_t PopWithoutValue(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length,
                          const RFSTimeout* timeout) override;
  int32_t ReadDir(RFSHandle* handle, char* buffer, uint32_t length, uint32_t unused) override;
  int32_t RewindDir(RFSHandle* handle, const RFSTimeout* timeout) override;
  int32_t SetAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
                  uint32_t output_length, const RFSTimeout* timeout) override;
  int32_t GetAttr(RFSHandle* handle, uint32_t code, void* output, uint32_t output_length,
                  const RFSTimeout* timeout) override;
  int32_t Flush(RFSHandle* handle, const RFSTimeout* timeout) override;
  int32_t Mount(const char* device_name, uint64_t position, uint64_t size, uint32_t flags, const void* options,
                uint32_t options_length) override;
  int32_t Unmount(const char* device_name, uint64_t position, uint64_t size) override;
  int32_t MountAll() override;
  int32_t UnmountAll() override;
  int32_t GetMount(uintptr_t* cursor, char* device_name, uint32_t device_name_length, char* mount_name,
                   uint32_t mount_name_length, uint64_t* position, uint64_t* size, uint32_t* flags, void* options,
                   uint32_t options_capacity, uint32_t* options_length) override;
  int32_t Format(const char* device_name, const char* module_name, uint64_t position, uint64_t size,
                 uint32_t block_size, const char* volume_name, const void* options,
                 uint32_t options_length) override;
  int32_t ReadFormat(const char* device_name, char* module_name, uint32_t module_name_length, uint64_t position,
                     uint64_t size, uint32_t* block_size, char* volume_name, void* options,
                     uint32_t options_capacity, uint32_t* options_length) override;
  int32_t Resize(const char* device_name, uint64_t position, uint64_t size) override;
  int32_t GetName(RFSHandle* dir, char* buffer, uint32_t length) override;
  int32_t GetPath(RFSHandle* handle, char* buffer, uint32_t length) override;
  int32_t MakeMountName(char* buffer, uint32_t length, const char* device_name, uint64_t position,
                        uint64_t size) override;
  int32_t Debug(RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) override;
  int32_t Replace(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                  const RFSTimeout* timeout) override;
  int32_t ReadPart(PartitionEntry* out, const char* device_name, uint32_t index) override;
  int32_t WritePartTable(const PartitionTable* table, const char* device_name, uint32_t kind) override;
  int32_t WritePartEntry(const PartitionEntry* entry, const char* device_name, uint32_t index) override;

 private:
  FsCore* core_ = nullptr;
  IRPlatform* platform_ = nullptr;
};

// The process's file-system interface, or null.
IRFileSystemImpl* CurrentFileSystem();

// Construction steps: "IRFileSystem" creates and initialises the interface with the options' modules;
// "disks" scans the virtual disks and then mounts every disk.
bool StepFileSystem(IRPlatformImpl& platform);

}  // namespace oru
