// The platform file system's core: one per process, from StartFsCore to StopFsCore. It keeps the registered
// modules, the mount table, the name tree that makes every mount reachable by path, and the request
// scheduler, and offers the commands on whole mounts, on paths and handles, and on partition tables.
//
// Every command runs as a request (scheduler.h) and returns a file-system result code. Mount commands and
// partition commands hold the whole file system (key 1); file commands hold the mount they work on, moving
// from mount to mount along a path. Any thread may call any command; handles may be used from any thread
// but not by two commands at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "rplatform/fs/fs_module.h"
#include "rplatform/fs/name_tree.h"
#include "rplatform/fs/partition_table.h"
#include "rplatform/fs/scheduler.h"

namespace oru {

class IRPlatform;
class IRTime;
class IRBlockDevice;

// Origins of Seek and Pop.
inline constexpr uint32_t kSeekSet = 0;
inline constexpr uint32_t kSeekCurrent = 1;
inline constexpr uint32_t kSeekEnd = 2;

// Attribute codes the core answers.
inline constexpr uint32_t kAttrType = 1;
inline constexpr uint32_t kAttrSize = 2;
inline constexpr uint32_t kAttrBlockSize = 3;
inline constexpr uint32_t kAttrDeviceSectorSize = 6;
inline constexpr uint32_t kAttrIdentity = 7;  // answered by the modules: 16 bytes, equal for one node

class FsCore {
 public:
  // --- Modules ---
  // Appends a module to the module list (a request of its own).
  void AddMod(const RFSModule* module);

  // --- Mount commands ---
  // Offers the named device's range to every module in registration order; the first success wins.
  // FS_NO_MODULE when no module gave a result other than FS_NOT_MINE or FS_NOT_SUPPORTED.
  int32_t Mount(const char* device_name, uint64_t position, uint64_t size, uint32_t flags, const void* options,
                uint32_t options_length);
  // Unmounts every mount without open nodes that is on the named device (any device when null) and matches
  // the range: size non-zero: position and size equal; size 0 and position non-zero: the position equal;
  // both 0: any. FS_BUSY when a matching mount had open nodes; FS_NOTHING_TO_UNMOUNT when none matched.
  int32_t Unmount(const char* device_name, uint64_t position, uint64_t size);
  // Walks the mounts that have a device: cursor 0 starts, the returned cursor continues, 1 ends
  // (FS_END_OF_LIST). Each output pointer may be null.
  int32_t GetMount(uintptr_t* cursor, char* device_name, uint32_t device_name_length, char* mount_name,
                   uint32_t mount_name_length, uint64_t* position, uint64_t* size, uint32_t* flags, void* options,
                   uint32_t options_capacity, uint32_t* options_length);
  // Writes an empty volume with the module of that name (compared without regard to A-Z case).
  int32_t Format(const char* device_name, const char* module_name, uint64_t position, uint64_t size,
                 uint32_t block_size, const char* volume_name, const void* options, uint32_t options_length);
  // Asks every module in order for the format of the volume at that place; the first that recognises it
  // gives its name (FS_TOO_SMALL when it does not fit). The result is the last module's.
  int32_t ReadFormat(const char* device_name, char* module_name, uint32_t module_name_length, uint64_t position,
                     uint64_t size, uint32_t* block_size, char* volume_name, void* options,
                     uint32_t options_capacity, uint32_t* options_length);
  int32_t Resize(const char* device_name, uint64_t position, uint64_t size);
  // Code 1 does nothing; any other goes to the module of the handle's mount.
  int32_t Debug(RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);
  // "<device>@<position>,<size>" in upper-case hexadecimal; FS_TOO_SMALL (text cut) when it does not fit.
  static int32_t MakeMountName(char* buffer, uint32_t length, const char* device_name, uint64_t position,
                               uint64_t size);
  // Unmounts mount after mount in table order until one cannot be unmounted.
  void UnmountAll();

  // --- Paths, handles and files ---
  // Paths are "/"-separated; a path starting with "/", or given without base, starts at the name-tree root;
  // any other starts at `base`, a directory. "." is the directory itself, ".." its parent (above a volume's
  // root: "/root"), "..." the root of the volume the walk is in. Time-outs may be null.
  int32_t Open(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode, const RFSTimeout* timeout);
  // Syncs and closes; always 0.
  int32_t Close(RFSHandle* handle, const RFSTimeout* timeout);
  int32_t CreateFile(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode, const RFSTimeout* timeout);
  int32_t CreateDir(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode, const RFSTimeout* timeout);
  // FS_IN_USE when another handle has the entry open.
  int32_t Remove(const char* path, RFSHandle* base, const RFSTimeout* timeout);
  // FS_CROSS_MOUNT between mounts, FS_EXISTS onto an existing name.
  int32_t Rename(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                 const RFSTimeout* timeout);
  // Rename onto an existing file, which the module replaces in one step: FS_NOT_FOUND when `new_path` does
  // not exist, FS_IN_USE when either file is open, FS_NOT_SUPPORTED by a module without the operation.
  int32_t Replace(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                  const RFSTimeout* timeout);
  int32_t ReadFile(RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count, const RFSTimeout* timeout);
  // With the append mode writes at the end, wherever the position was.
  int32_t WriteFile(RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count,
                    const RFSTimeout* timeout);
  // Entry by entry until the first failure; *done counts the entries tried; the last one's result.
  int32_t VReadFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                    const RFSTimeout* timeout);
  int32_t VWriteFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                     const RFSTimeout* timeout);
  // Origin 0 the offset, 1 the position plus it, 2 the size plus it (modulo 2^64), any other 0.
  int32_t Seek(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t* position);
  int32_t Pop(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length, uint64_t value, uint32_t word,
              uint32_t flag, const RFSTimeout* timeout);
  // Gets (output given, in preference) or sets (input given) an attribute.
  int32_t SetAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
                  uint32_t output_length, const RFSTimeout* timeout);
  int32_t GetAttr(RFSHandle* handle, uint32_t code, void* output, uint32_t output_length,
                  const RFSTimeout* timeout);
  // With a handle its sync; without, every mount's (results ignored, 0).
  int32_t Flush(RFSHandle* handle, const RFSTimeout* timeout);
  int32_t RewindDir(RFSHandle* handle, const RFSTimeout* timeout);
  // The next entry's name; FS_END_OF_LIST after the last.
  int32_t ReadDir(RFSHandle* handle, char* buffer, uint32_t length, uint32_t unused);
  // The directory's own name in its parent ("/" for the tree root); FS_NOT_FOUND when the parent does not
  // list it.
  int32_t GetName(RFSHandle* dir, char* buffer, uint32_t length);
  // The directory's full path, ending with "/" ("/root/kmfs/var/").
  int32_t GetPath(RFSHandle* dir, char* buffer, uint32_t length);

  // --- Partition tables (partition_table.cpp) ---
  int32_t ReadPart(PartitionEntry* out, const char* device_name, uint32_t index);
  int32_t WritePartEntry(const PartitionEntry* entry, const char* device_name, uint32_t index);
  int32_t WritePartTable(const PartitionTable* table, const char* device_name, uint32_t kind);

  // --- For modules and the runtime ---
  FsScheduler* Scheduler() { return scheduler_.get(); }
  IRBlockDevice* Devices() const { return devices_; }
  IRPlatform* Platform() const { return platform_; }
  RFSMount* RootMount() const { return root_mount_; }
  NameTreeNode* TreeRoot() const { return tree_root_.get(); }
  NameTreeNode* DeviceDirectory() const { return device_directory_; }
  NameTreeNode* MountDirectory() const { return mount_directory_; }
  // Guards the name tree's names and shape against readers outside a request of the root mount.
  std::shared_mutex& TreeLock() { return tree_lock_; }
  // A request of this core that has not begun (for module calls outside the scheduler).
  void InitRequest(RFSRequest* request, uint32_t kind, const RFSTimeout* timeout, RegisteredBlockDevice* group);
  // Makes `mount` the request's key unless it already is.
  void EnsureKey(RFSRequest* request, RFSMount* mount);

  // Number of mounts, the name tree's own included.
  size_t MountCountForTesting() const { return mounts_.size(); }

 private:
  friend FsCore* StartFsCore(IRPlatform*, const std::vector<const RFSModule*>&);
  friend void StopFsCore();
  friend int32_t AddMount(RFSRequest*, RFSMount**, const char*, const RFSModule*, void*, RegisteredBlockDevice*,
                          uint64_t, uint64_t, uint32_t, BlockCache*, uint32_t, const void*, uint32_t);
  friend void DropMount(RFSRequest*, RFSMount*);
  friend int32_t SysnodeMount(RFSRequest*, RegisteredBlockDevice*, uint64_t, uint64_t, uint32_t, const void*,
                              uint32_t);
  friend int32_t SysnodeUnmount(RFSRequest*, RFSMount*);

  struct Walked;

  FsCore() = default;
  ~FsCore();
  void Stop();

  // Mount table.
  bool Overlaps(RegisteredBlockDevice* device, uint64_t position, uint64_t size) const;
  void FreeMount(RFSRequest* request, RFSMount* mount, bool call_module);
  const RFSModule* FindModule(std::string_view name) const;
  int32_t OpenDeviceByName(const char* name, RegisteredBlockDevice** device);
  void CloseDevice(RegisteredBlockDevice* device);
  // Runs `body(request, device)` as a whole-file-system request on the named device, opened for it and
  // grouped by it. Returns the open failure or what `body` returns. The device is closed afterwards,
  // except after a 0 from `body` when `keep_open_on_success` (the new mount holds it then).
  template <typename Body>
  int32_t OnDevice(const char* device_name, bool keep_open_on_success, Body body);
  // Runs `act(request, parent, last)` in one request on `path`: costed at the walk (in `cost_mode`) plus
  // `extra_cost(mount)` for the mount the path reaches, then walked (in `walk_mode`) to its parent folder
  // and last part. Returns the walk's failure or what `act` returns; the parent is closed afterwards.
  template <typename ExtraCost, typename Act>
  int32_t OnePathCommand(const char* path, RFSHandle* base, uint32_t cost_mode, uint32_t walk_mode,
                         const RFSTimeout* timeout, ExtraCost extra_cost, Act act);

  // Paths.
  RFSMount* CostMount(const char* path, RFSHandle* base, std::vector<std::string_view>* remaining);
  uint64_t WalkCost(const char* path, RFSHandle* base, uint32_t final_mode, RFSMount** mount);
  // Rename and Replace: both parents walked on one writable mount, then `act`.
  using TwoPathAction = std::function<int32_t(RFSRequest*, RFSMount*, RFSHandle* new_parent, std::string_view new_last,
                                              RFSHandle* old_parent, std::string_view old_last)>;
  int32_t TwoPathCommand(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                         const RFSTimeout* timeout, bool replace, const TwoPathAction& act);
  int32_t Walk(RFSRequest* request, const char* path, RFSHandle* base, uint32_t mode, RFSHandle** parent,
               std::string_view* last);
  int32_t LookupOne(RFSRequest* request, RFSHandle* dir, std::string_view name, uint32_t mode, RFSHandle** out);
  void CloseHandle(RFSRequest* request, RFSHandle* handle);
  // 0 when `dir` holds no entry named `name` (exact case); FS_EXISTS when it does; any other failure of the
  // look-up as it came.
  int32_t NameIsFree(RFSRequest* request, RFSHandle* dir, std::string_view name);
  int32_t CreateEntry(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode, const RFSTimeout* timeout,
                      bool directory);
  int32_t Transfer(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                   const RFSTimeout* timeout, bool write);
  int32_t AttrIn(RFSRequest* request, RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length,
                 void* output, uint32_t output_length);
  int32_t GetNameIn(RFSRequest* request, RFSHandle* dir, char* buffer, uint32_t length, bool* is_root);
  // Copies `name` and its terminator; FS_TOO_SMALL when they do not fit.
  static int32_t CopyName(std::string_view name, char* buffer, uint32_t length);
  int32_t PartitionCommand(const char* device_name, const std::function<int32_t(RFSRequest*,
                                                                                RegisteredBlockDevice*)>& work);

  IRPlatform* platform_ = nullptr;
  IRTime* time_ = nullptr;
  IRBlockDevice* devices_ = nullptr;
  std::unique_ptr<FsScheduler> scheduler_;
  RFSMount* root_mount_ = nullptr;
  std::unique_ptr<NameTreeNode> tree_root_;
  NameTreeNode* device_directory_ = nullptr;
  NameTreeNode* mount_directory_ = nullptr;
  std::vector<const RFSModule*> modules_;
  std::vector<RFSMount*> mounts_;
  std::shared_mutex tree_lock_;
};

// Starts the process's core: the lock, "IRTime" and "IRBlockDevice" from the platform, the name tree's
// module "sysnode" registered and mounted, then `modules` registered in order. Null while a core runs.
FsCore* StartFsCore(IRPlatform* platform, const std::vector<const RFSModule*>& modules);
// Unmounts every mount with a device, frees the name tree and stops the core. Nothing without a core.
void StopFsCore();
// The running core, or null.
FsCore* CurrentFsCore();

}  // namespace oru
