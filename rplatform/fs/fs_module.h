// The file-system module interface: the records the core shares with its modules (mount, node, handle),
// and the table of plain functions through which the core calls a module for every command.
//
// Three modules exist: the name tree "sysnode" and the host directory "WinFS" (built in), and the player's
// file system "KMFS". A module record is statically allocated and lives for the whole program; the core
// keeps its registered modules in registration order.
//
// Every operation gets the running request first and returns a file-system result code (fs_status.h). An
// operation a module leaves null answers FS_NOT_SUPPORTED; a cost function it leaves null adds nothing.
// Names are passed as a pointer and a byte length, not NUL-terminated.
#pragma once

#include <cstdint>
#include <vector>

#include "rplatform/fs/fs_list.h"
#include "rplatform/fs/fs_status.h"

namespace oru {

class RegisteredBlockDevice;
class BlockCache;
struct RFSRequest;
struct RFSModule;
struct NameTreeNode;

// Mode bits of a handle.
inline constexpr uint32_t kFsRead = 0x1;
inline constexpr uint32_t kFsWrite = 0x2;
inline constexpr uint32_t kFsAppend = 0x100;
inline constexpr uint32_t kFsExactCase = 0x200;  // otherwise a name differing only in A-Z case matches

// Node types.
inline constexpr uint32_t kFsFile = 1;
inline constexpr uint32_t kFsDirectory = 2;

// Mount flags: the core refuses writes through a read-only mount; bit 1 is read by KMFS alone.
inline constexpr uint32_t kMountReadOnly = 0x1;

// What a caller passes to every command that accepts a time-out. Neither bit (or no record): no deadline.
struct RFSTimeout {
  uint32_t flags;     // bit 0: `time` is an absolute deadline; bit 1: relative to the request's creation
  uint32_t reserved;
  int64_t time;       // in the clock unit of "IRTime"
};
inline constexpr uint32_t kTimeoutAbsolute = 0x1;
inline constexpr uint32_t kTimeoutRelative = 0x2;

// One entry of VReadFile / VWriteFile.
struct RFSVector {
  void* buffer;
  uint32_t length;
  uint32_t done;    // out: bytes transferred
  int32_t result;   // out: the entry's result
};

// One open file or directory, shared by every handle on it. Created by NewNodeHandle with one reference;
// freed (after the module's ReleaseNode) when the last handle closes.
struct RFSNode {
  FsLink<RFSNode> link;  // in the mount's node list
  struct RFSMount* mount = nullptr;
  uint32_t type = 0;      // kFsFile or kFsDirectory
  uint64_t size = 0;      // kept by the module
  void* module_data = nullptr;
  uint32_t ref_count = 0;
};

// One opening of a node.
struct RFSHandle {
  RFSNode* node = nullptr;
  uint32_t mode = 0;
  uint64_t position = 0;
};

// One mounted volume. Created by AddMount from a module's Mount operation; freed by Unmount.
struct RFSMount {
  uint64_t position = 0;  // start on the device, in the device's units
  uint64_t size = 0;
  const RFSModule* module = nullptr;
  void* volume = nullptr;  // the module's
  std::vector<uint8_t> options;  // a private copy of the mount options
  RegisteredBlockDevice* device = nullptr;  // null for the name tree's own mount
  NameTreeNode* device_name_node = nullptr;  // in "/dev"
  NameTreeNode* mount_name_node = nullptr;   // in "/root"
  BlockCache* cache = nullptr;               // freed with the mount
  uint32_t block_size = 0;
  uint32_t flags = 0;
  FsList<RFSNode, &RFSNode::link> nodes;     // open nodes, newest first

  const void* Options() const { return options.empty() ? nullptr : options.data(); }
  uint32_t OptionsLength() const { return static_cast<uint32_t>(options.size()); }
  bool ReadOnly() const { return (flags & kMountReadOnly) != 0; }
};

// The operation slots, in slot order.
struct RFSOperations {
  // 0: open the mount's root directory.
  int32_t (*OpenRoot)(RFSRequest*, RFSHandle** out, RFSMount* mount) = nullptr;
  // 1: open the named entry of `dir`; FS_NOT_FOUND when absent, FS_LEAVES_MOUNT when the name leads above
  // the mount's root.
  int32_t (*Lookup)(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                    uint32_t mode) = nullptr;
  // 2: a second handle on the same node.
  int32_t (*Reopen)(RFSRequest*, RFSHandle** out, RFSHandle* handle, uint32_t mode) = nullptr;
  // 3: release the module's state for this handle (the core frees the handle).
  int32_t (*Close)(RFSRequest*, RFSHandle* handle) = nullptr;
  // 4, 5: create and open.
  int32_t (*CreateFile)(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                        uint32_t mode) = nullptr;
  int32_t (*CreateDir)(RFSRequest*, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                       uint32_t mode) = nullptr;
  // 6: both directories are on this mount.
  int32_t (*Rename)(RFSRequest*, const char* new_name, uint32_t new_length, RFSHandle* new_dir,
                    const char* old_name, uint32_t old_length, RFSHandle* old_dir) = nullptr;
  // 7
  int32_t (*SetVolumeName)(RFSRequest*, RFSMount* mount, const char* name, uint32_t length) = nullptr;
  // 8
  int32_t (*Remove)(RFSRequest*, const char* name, uint32_t length, RFSHandle* dir) = nullptr;
  // 9, 10: at the handle's position, which they advance.
  int32_t (*Read)(RFSRequest*, RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count) = nullptr;
  int32_t (*Write)(RFSRequest*, RFSHandle* handle, const void* buffer, uint32_t length,
                   uint32_t* count) = nullptr;
  // 11
  int32_t (*Pop)(RFSRequest*, RFSHandle* handle, uint64_t start, uint64_t length, uint64_t value, uint32_t word,
                 uint32_t flag) = nullptr;
  // 12: the next entry's name, NUL-terminated; FS_END_OF_LIST after the last.
  int32_t (*ReadDir)(RFSRequest*, RFSHandle* dir, char* buffer, uint32_t length) = nullptr;
  // 13
  int32_t (*RewindDir)(RFSRequest*, RFSHandle* dir) = nullptr;
  // 14: get (output given) or set (input given) an attribute the core does not answer itself.
  int32_t (*Attr)(RFSRequest*, RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length,
                  void* output, uint32_t output_length) = nullptr;
  // 15, 16: write back what is pending.
  int32_t (*SyncHandle)(RFSRequest*, RFSHandle* handle) = nullptr;
  int32_t (*SyncMount)(RFSRequest*, RFSMount* mount) = nullptr;
  // 17: recognise the volume at that place and create the mount with AddMount; FS_NOT_MINE otherwise.
  int32_t (*Mount)(RFSRequest*, RegisteredBlockDevice* device, uint64_t position, uint64_t size, uint32_t flags,
                   const void* options, uint32_t options_length) = nullptr;
  // 18: the last handle on the node has closed.
  int32_t (*ReleaseNode)(RFSRequest*, RFSNode* node) = nullptr;
  // 19: free the module's volume state (the core frees the record).
  int32_t (*Unmount)(RFSRequest*, RFSMount* mount) = nullptr;
  // 20: write an empty volume. The volume name and options are the module's.
  int32_t (*Format)(RFSRequest*, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                    uint32_t block_size, const char* volume_name, const void* options,
                    uint32_t options_length) = nullptr;
  // 21: the format parameters of the volume at that place; 0 when recognised.
  int32_t (*ReadFormat)(RFSRequest*, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                        uint32_t* block_size, char* volume_name, void* options, uint32_t options_capacity,
                        uint32_t* options_length) = nullptr;
  // 22
  int32_t (*Resize)(RFSRequest*, RegisteredBlockDevice* device, uint64_t position, uint64_t size) = nullptr;
  // 23: module-specific diagnostics.
  int32_t (*Debug)(RFSRequest*, RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) = nullptr;
  // 24: the file `old_name` takes the place of the existing file `new_name`, whose data goes; both
  // directories are on this mount and neither file is open.
  int32_t (*Replace)(RFSRequest*, const char* new_name, uint32_t new_length, RFSHandle* new_dir,
                     const char* old_name, uint32_t old_length, RFSHandle* old_dir) = nullptr;
};

// Cost estimates, in the clock unit of "IRTime": the time an operation is expected to take. Only the
// slots the core asks for exist; each is named after its operation.
struct RFSCosts {
  uint64_t (*Lookup)(RFSMount* mount, uint32_t mode) = nullptr;
  uint64_t (*Close)(RFSHandle* handle) = nullptr;
  uint64_t (*CreateFile)(RFSMount* mount, uint32_t mode) = nullptr;
  uint64_t (*CreateDir)(RFSMount* mount, uint32_t mode) = nullptr;
  uint64_t (*Rename)(RFSMount* mount) = nullptr;
  uint64_t (*Remove)(RFSMount* mount) = nullptr;
  uint64_t (*Read)(RFSHandle* handle, uint32_t length) = nullptr;
  uint64_t (*Write)(RFSHandle* handle, uint32_t length) = nullptr;
  uint64_t (*Pop)(RFSHandle* handle, uint64_t start) = nullptr;
  uint64_t (*ReadDir)(RFSHandle* handle) = nullptr;
  uint64_t (*RewindDir)(RFSHandle* handle) = nullptr;
  uint64_t (*Attr)(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
                   uint32_t output_length) = nullptr;
  uint64_t (*SyncHandle)(RFSHandle* handle) = nullptr;
  uint64_t (*SyncMount)(RFSMount* mount) = nullptr;
  uint64_t (*ReleaseNode)(RFSNode* node) = nullptr;
};

inline constexpr uint32_t kFsModuleVersion = 1;

// A module's record: version (every module passes 1), name (at most 15 characters), operations, costs.
struct RFSModule {
  uint32_t version;
  char name[16];
  RFSOperations operations;
  RFSCosts costs;
};

// Services of the core that modules call (fs_core.cpp).

// Creates the mount record of a volume the module recognised and, when `mount_name` is given, its names
// in "/dev" (the device name of the mount) and "/root". FS_BUSY when the range overlaps a mounted range of
// the same disk; the table is unchanged on any failure. The mount takes over `cache`.
int32_t AddMount(RFSRequest* request, RFSMount** out, const char* mount_name, const RFSModule* module, void* volume,
                 RegisteredBlockDevice* device, uint64_t position, uint64_t size, uint32_t block_size,
                 BlockCache* cache, uint32_t flags, const void* options, uint32_t options_length);
// Takes back a mount that the module's own Mount operation added and then failed to complete: frees the
// record, its names, its options copy and its cache, without calling the module's Unmount.
void DropMount(RFSRequest* request, RFSMount* mount);

// A handle at position 0 on an existing node, adding a node reference. FS_OUT_OF_MEMORY on failure.
int32_t NewHandle(RFSHandle** out, RFSNode* node, uint32_t mode);
// A new node (one reference, size 0) at the front of the mount's node list and a handle on it.
int32_t NewNodeHandle(RFSRequest* request, RFSHandle** out, RFSMount* mount, uint32_t type, void* module_data,
                      uint32_t mode);
// The node of `mount` whose module data is `module_data`, or null.
RFSNode* FindNode(RFSMount* mount, const void* module_data);

}  // namespace oru
