/*
 * Serves the top of the name space, the directories that hold devices and mounts, from a tree in
 * memory owned by the core. SysnodeMount builds that tree and registers the root mount; from then
 * on each handle's node points to its tree node. Lookup walks the tree and, on reaching a child
 * that carries a mount, passes the open to that mount's module. The tree is shared by all
 * requests, so the operations read it under a shared lock and change it under an exclusive one.
 */
#include "rplatform/fs/sysnode.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "rplatform/fs/fs_core.h"

namespace oru {
// The module's operations, named apart from other modules' own.
namespace sysnode {
namespace {

// Valid only for handles of this module, whose nodes SysnodeOpenTreeNode creates with the tree
// node as their data.
NameTreeNode* TreeNodeOf(RFSHandle* handle) { return static_cast<NameTreeNode*>(handle->node->module_data); }

int32_t OpenRoot(RFSRequest* request, RFSHandle** out, RFSMount*) {
  return SysnodeOpenTreeNode(request, out, request->core->TreeRoot(), kFsRead);
}

int32_t Lookup(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
               uint32_t mode) {
  FsCore* core = request->core;
  const std::string_view wanted(name, length);
  NameTreeNode* node = TreeNodeOf(dir);
  NameTreeNode* child;
  RFSMount* mount = nullptr;
  {
    // The lock covers just the search and the read of the mount pointer. It is dropped before any
    // node is opened or another module is called.
    std::shared_lock<std::shared_mutex> hold(core->TreeLock());
    // The root is its own parent, so ".." there opens the root again.
    child = wanted == ".." ? node->parent : FindTreeChild(node, wanted, (mode & kFsExactCase) != 0);
    if (!child) return FS_NOT_FOUND;
    mount = child->mount;
  }
  if (!mount) return SysnodeOpenTreeNode(request, out, child, mode);
  // The mount's root belongs to that mount's module, under that mount's key.
  core->EnsureKey(request, mount);
  if (!mount->module->operations.OpenRoot) return FS_NOT_SUPPORTED;
  return mount->module->operations.OpenRoot(request, out, mount);
}

int32_t Reopen(RFSRequest*, RFSHandle** out, RFSHandle* handle, uint32_t mode) {
  return NewHandle(out, handle->node, mode);
}

int32_t Nothing(RFSRequest*, RFSHandle*) { return 0; }
int32_t NothingForNode(RFSRequest*, RFSNode*) { return 0; }

// Renaming an entry of the mount directory means renaming the volume behind it, so both
// directories must be the mount directory. The request moves to that mount's key before its module
// is called.
int32_t Rename(RFSRequest* request, const char* new_name, uint32_t new_length, RFSHandle* new_dir,
               const char* old_name, uint32_t old_length, RFSHandle* old_dir) {
  FsCore* core = request->core;
  NameTreeNode* mounts = core->MountDirectory();
  if (TreeNodeOf(new_dir) != mounts || TreeNodeOf(old_dir) != mounts) return FS_NOT_SUPPORTED;
  NameTreeNode* child;
  {
    std::shared_lock<std::shared_mutex> hold(core->TreeLock());
    child = FindTreeChild(mounts, std::string_view(old_name, old_length), false);
  }
  if (!child || !child->mount) return FS_NOT_FOUND;
  RFSMount* mount = child->mount;
  core->EnsureKey(request, mount);
  if (!mount->module->operations.SetVolumeName) return FS_NOT_SUPPORTED;
  const int32_t result = mount->module->operations.SetVolumeName(request, mount, new_name, new_length);
  if (result != 0) return result;
  // The tree follows only after the module has accepted the new name, so a refused rename leaves
  // the old one visible. The exclusive lock is taken this late so that it isn't held during the
  // module's work.
  std::unique_lock<std::shared_mutex> hold(core->TreeLock());
  child->name.assign(new_name, new_length);
  return 0;
}

// The handle's position is an index into the children, so an entry added or removed between two
// calls can shift what comes next. Names too long for the buffer are cut without an error: with
// length 4, "storage" is returned as "sto" and a terminator.
int32_t ReadDir(RFSRequest* request, RFSHandle* dir, char* buffer, uint32_t length) {
  std::shared_lock<std::shared_mutex> hold(request->core->TreeLock());
  NameTreeNode* node = TreeNodeOf(dir);
  if (dir->position >= node->children.size()) return FS_END_OF_LIST;
  // Checked before the position moves, so the same entry can be read again with a larger buffer.
  if (length == 0) return FS_TOO_SMALL;
  const std::string& name = node->children[dir->position]->name;
  const size_t n = std::min<size_t>(name.size(), length - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  ++dir->position;
  return 0;
}

int32_t RewindDir(RFSRequest*, RFSHandle* dir) {
  dir->position = 0;
  return 0;
}

// Identity: the node's mount record and tree node, both full pointers.
int32_t Attr(RFSRequest*, RFSHandle* handle, uint32_t code, const void* input, uint32_t, void* output,
             uint32_t output_length) {
  if (code != kAttrIdentity) return FS_NOT_SUPPORTED;
  if (output) {
    if (output_length < 16) return FS_TOO_SMALL;
    // Starts zeroed so that all 16 output bytes are defined even where two pointers fill only 8 of
    // them.
    uint8_t value[16] = {};
    const uintptr_t words[2] = {reinterpret_cast<uintptr_t>(handle->node->mount),
                                reinterpret_cast<uintptr_t>(handle->node->module_data)};
    static_assert(sizeof words <= sizeof value);
    std::memcpy(value, words, sizeof words);
    std::memcpy(output, value, sizeof value);
    return 0;
  }
  // With no output buffer, an input counts as an attempt to set the identity and is refused; with
  // neither, 0 just says that the attribute is supported.
  return input ? FS_READ_ONLY_ATTR : 0;
}

}  // namespace
}  // namespace sysnode

// Takes only a mount without a device, and answers FS_NOT_MINE for any other.
int32_t SysnodeMount(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                     uint32_t flags, const void* options, uint32_t options_length) {
  if (device) return FS_NOT_MINE;
  FsCore* core = request->core;
  {
    std::unique_lock<std::shared_mutex> hold(core->TreeLock());
    core->tree_root_ = std::make_unique<NameTreeNode>();
    core->tree_root_->name = "/";
    core->tree_root_->parent = core->tree_root_.get();
    core->device_directory_ = AddTreeChild(core->tree_root_.get(), "dev", nullptr);
    core->mount_directory_ = AddTreeChild(core->tree_root_.get(), "root", nullptr);
  }
  RFSMount* mount = nullptr;
  const int32_t result = AddMount(request, &mount, nullptr, &kSysnodeModule, nullptr, nullptr, position, size, 0,
                                  nullptr, flags, options, options_length);
  if (result != 0) return result;
  // Set only after AddMount succeeds. SysnodeOpenTreeNode attaches its nodes to this mount, so no
  // tree node can be opened before.
  core->root_mount_ = mount;
  return 0;
}

// Removes what it can and reports FS_NOT_EMPTY if anything remains. Each removed directory's
// pointer is nulled, so a repeated call skips it and tries only what is left; the root goes last,
// once it has no children.
int32_t SysnodeUnmount(RFSRequest* request, RFSMount*) {
  FsCore* core = request->core;
  std::unique_lock<std::shared_mutex> hold(core->TreeLock());
  int32_t result = 0;
  for (NameTreeNode** node : {&core->mount_directory_, &core->device_directory_}) {
    if (*node && RemoveTreeNode(*node)) {
      *node = nullptr;
    } else if (*node) {
      result = FS_NOT_EMPTY;
    }
  }
  if (core->tree_root_ && core->tree_root_->children.empty()) {
    core->tree_root_.reset();
  } else if (core->tree_root_) {
    result = FS_NOT_EMPTY;
  }
  return result;
}

// Operations not named here stay null, so a caller has to test an entry before using it, as Lookup
// does with OpenRoot.
const RFSModule kSysnodeModule = {
    kFsModuleVersion,
    "sysnode",
    {
        .OpenRoot = sysnode::OpenRoot,
        .Lookup = sysnode::Lookup,
        .Reopen = sysnode::Reopen,
        .Close = sysnode::Nothing,
        .Rename = sysnode::Rename,
        .ReadDir = sysnode::ReadDir,
        .RewindDir = sysnode::RewindDir,
        .Attr = sysnode::Attr,
        .Mount = SysnodeMount,
        .ReleaseNode = sysnode::NothingForNode,
        .Unmount = SysnodeUnmount,
    },
    {},
};

// Reuses the node that already stands for this tree node, if there is one, so several handles on a
// directory share a node while each keeps its own read position.
int32_t SysnodeOpenTreeNode(RFSRequest* request, RFSHandle** out, NameTreeNode* tree_node, uint32_t mode) {
  RFSMount* root = request->core->RootMount();
  if (RFSNode* node = FindNode(root, tree_node)) return NewHandle(out, node, mode);
  return NewNodeHandle(request, out, root, kFsDirectory, tree_node, mode);
}

}  // namespace oru
