// Paths, handles and the file commands of FsCore.
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/sysnode.h"
#include "rplatform/interfaces.h"

namespace oru {
namespace {

// Splits a path into its non-empty parts. Runs of slashes and slashes at either end vanish, so
// "/a//b/" gives "a" and "b", while a null path, "" and "/" all give an empty list. The views
// point into path itself, so the caller's string must outlive them, and they are not
// null-terminated: the view of "a" is followed by the rest of the path.
std::vector<std::string_view> Components(const char* path) {
  std::vector<std::string_view> out;
  if (!path) return out;
  const std::string_view all(path);
  size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && all[i] == '/') ++i;
    const size_t start = i;
    while (i < all.size() && all[i] != '/') ++i;
    if (i > start) out.push_back(all.substr(start, i - start));
  }
  return out;
}

// A relative path needs a base handle to start from; without one it is read from the tree root,
// the same as a path with a leading slash. A null path with a base means the base itself.
bool StartsAtTreeRoot(const char* path, RFSHandle* base) { return !base || (path && path[0] == '/'); }

const RFSOperations& Ops(RFSHandle* handle) { return handle->node->mount->module->operations; }
const RFSCosts& Costs(RFSHandle* handle) { return handle->node->mount->module->costs; }
// The result can be null even for a real handle, since a mount may have no device; AttrIn tests
// for that case.
RegisteredBlockDevice* DeviceOf(RFSHandle* handle) { return handle ? handle->node->mount->device : nullptr; }

// A module may leave a cost function null, in which case that step adds nothing to the request's
// estimate.
template <class F, class... A>
uint64_t CostOf(F fn, A... args) {
  return fn ? fn(args...) : 0;
}

}  // namespace

// --- Module services: nodes and handles ---

int32_t NewHandle(RFSHandle** out, RFSNode* node, uint32_t mode) {
  *out = nullptr;
  auto* handle = new (std::nothrow) RFSHandle;
  if (!handle) return FS_OUT_OF_MEMORY;
  handle->node = node;
  handle->mode = mode;
  ++node->ref_count;
  *out = handle;
  return 0;
}

// Creates a node together with its first handle, so a node enters the mount's list with a
// ref_count of 1. On failure ReleaseNode is not called, so module_data still belongs to the
// calling module.
int32_t NewNodeHandle(RFSRequest*, RFSHandle** out, RFSMount* mount, uint32_t type, void* module_data,
                      uint32_t mode) {
  *out = nullptr;
  auto* node = new (std::nothrow) RFSNode;
  if (!node) return FS_OUT_OF_MEMORY;
  node->mount = mount;
  node->type = type;
  node->module_data = module_data;
  const int32_t result = NewHandle(out, node, mode);
  if (result != 0) {
    delete node;
    return result;
  }
  // The node is linked in last, so the failure path above can delete it without having to unlink
  // it.
  mount->nodes.PushFront(node);
  return 0;
}

// Finds the live node that carries the same module_data pointer, by a linear scan of the mount's
// list. Passing the result to NewHandle makes two opens of one file share a node, and the
// ref_count tests in Remove and Replace can notice another open handle only when nodes are shared
// like this.
RFSNode* FindNode(RFSMount* mount, const void* module_data) {
  for (RFSNode* node = mount->nodes.Front(); node; node = mount->nodes.Next(node)) {
    if (node->module_data == module_data) return node;
  }
  return nullptr;
}

// --- Walking ---

RFSMount* FsCore::CostMount(const char* path, RFSHandle* base, std::vector<std::string_view>* remaining) {
  std::vector<std::string_view> parts = Components(path);
  size_t i = 0;
  RFSMount* mount = nullptr;
  // A base inside an ordinary mount settles the answer at once: that mount, with all parts still
  // to be looked up.
  if (!StartsAtTreeRoot(path, base) && base->node->mount != root_mount_) {
    mount = base->node->mount;
  } else {
    // Names can come and go while the tree is read, so the shared lock is held for the whole
    // descent. It is released on return, before the request is scheduled.
    std::shared_lock<std::shared_mutex> hold(tree_lock_);
    // Nodes of the root mount keep their NameTreeNode in module_data, which lets a relative path
    // start in the middle of the tree.
    const NameTreeNode* node =
        StartsAtTreeRoot(path, base) ? tree_root_.get() : static_cast<NameTreeNode*>(base->node->module_data);
    // The loop ends once a child carries a mount, but ++i still runs first, so i is then the first
    // part below the mount point. If "vol" is mounted in "/x/vol/d/f", i ends at 2 and "d" and "f"
    // remain.
    for (; i < parts.size() && !mount; ++i) {
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        node = node->parent;
        continue;
      }
      const NameTreeNode* child = FindTreeChild(node, parts[i], false);
      if (!child) return nullptr;
      mount = child->mount;
      node = child;
    }
  }
  if (mount) remaining->assign(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
  return mount;
}

// Estimates the lookups a path will need, for use before the request is scheduled. The last part
// is priced with the caller's mode and those before it as plain reads, as Walk opens them: three
// remaining parts cost two kFsRead lookups and one in final_mode. The mount is handed back so that
// the caller can add the command's own cost and choose the device.
uint64_t FsCore::WalkCost(const char* path, RFSHandle* base, uint32_t final_mode, RFSMount** mount) {
  std::vector<std::string_view> remaining;
  *mount = CostMount(path, base, &remaining);
  if (!*mount || !(*mount)->module->costs.Lookup) return 0;
  uint64_t cost = 0;
  for (size_t i = 0; i < remaining.size(); ++i) {
    cost += (*mount)->module->costs.Lookup(*mount, i + 1 == remaining.size() ? final_mode : kFsRead);
  }
  return cost;
}

// Ends one handle, and its node too if this was the last handle on it. The results of SyncHandle
// and Close are not looked at, so closing goes through to the end whatever the module reports.
void FsCore::CloseHandle(RFSRequest* request, RFSHandle* handle) {
  RFSNode* node = handle->node;
  RFSMount* mount = node->mount;
  // The handle may belong to a different mount from the one the request last worked on, so the key
  // is set for this mount before its module is called.
  EnsureKey(request, mount);
  const RFSOperations& ops = mount->module->operations;
  if (ops.SyncHandle) ops.SyncHandle(request, handle);
  if (ops.Close) ops.Close(request, handle);
  delete handle;
  if (--node->ref_count > 0) return;
  // ReleaseNode comes before the unlinking and the delete because the module still needs the node
  // to reach its module_data.
  if (ops.ReleaseNode) ops.ReleaseNode(request, node);
  mount->nodes.Remove(node);
  delete node;
}

// Returns 0 when the name is not there, which is success for a caller about to create it. A
// successful lookup becomes FS_EXISTS, and other errors pass through, so a failed read is not
// mistaken for a free name.
int32_t FsCore::NameIsFree(RFSRequest* request, RFSHandle* dir, std::string_view name) {
  RFSHandle* existing = nullptr;
  const int32_t result = LookupOne(request, dir, name, kFsExactCase, &existing);
  if (result == 0) {
    CloseHandle(request, existing);
    return FS_EXISTS;
  }
  return result == FS_NOT_FOUND ? 0 : result;
}

// Opens one name in a directory and on success gives the caller a handle it must close. The key
// may have moved to another mount by the time this returns, which is why callers set it again
// before their next module call.
int32_t FsCore::LookupOne(RFSRequest* request, RFSHandle* dir, std::string_view name, uint32_t mode,
                          RFSHandle** out) {
  *out = nullptr;
  if (dir->node->type != kFsDirectory) return FS_NOT_A_DIR;
  RFSMount* mount = dir->node->mount;
  EnsureKey(request, mount);
  const RFSOperations& ops = mount->module->operations;
  int32_t result;
  if (name == ".") {
    result = ops.Reopen ? ops.Reopen(request, out, dir, mode) : FS_NOT_SUPPORTED;
  } else if (name == "...") {
    // Three dots lead straight to the root of the current mount, however deep dir is.
    result = ops.OpenRoot ? ops.OpenRoot(request, out, mount) : FS_NOT_SUPPORTED;
  } else {
    // The name goes over as pointer and length because it may be a slice from the middle of a
    // path; a module that read on to a terminator would take in the parts that follow.
    result = ops.Lookup ? ops.Lookup(request, out, name.data(), static_cast<uint32_t>(name.size()), dir, mode)
                        : FS_NOT_SUPPORTED;
    // A module knows nothing above its own root, so it answers a step out of it with this code.
    // The walk then goes on at mount_directory_, which belongs to the root mount and needs that
    // mount's key.
    if (result == FS_LEAVES_MOUNT) {
      EnsureKey(request, root_mount_);
      result = SysnodeOpenTreeNode(request, out, mount_directory_, mode);
    }
  }
  if (result != 0) {
    *out = nullptr;
    return result;
  }
  (*out)->mode = mode;
  // A freshly opened directory starts at its first entry. GetNameIn depends on this, as it lists
  // the parent straight after opening it.
  if ((*out)->node->type == kFsDirectory && Ops(*out).RewindDir) Ops(*out).RewindDir(request, *out);
  return 0;
}

// Opens the directories along a path up to, but not including, the last part. For "a/b/c" the
// caller receives a handle on "b", which it must close, and the name "c", which points into path.
// On failure no handle is left open.
int32_t FsCore::Walk(RFSRequest* request, const char* path, RFSHandle* base, uint32_t mode, RFSHandle** parent,
                     std::string_view* last) {
  *parent = nullptr;
  const std::vector<std::string_view> parts = Components(path);
  // With no parts, the starting directory is itself the target and gets the caller's mode;
  // otherwise it is merely passed through and read access is enough.
  const uint32_t start_mode = parts.empty() ? mode : kFsRead;
  RFSHandle* current = nullptr;
  int32_t result;
  if (StartsAtTreeRoot(path, base)) {
    EnsureKey(request, root_mount_);
    result = SysnodeOpenTreeNode(request, &current, tree_root_.get(), start_mode);
  } else {
    if (base->node->type != kFsDirectory) return FS_NOT_A_DIR;
    EnsureKey(request, base->node->mount);
    // The base is reopened and not used directly, since the loop below closes each handle it
    // leaves behind and the base belongs to the caller.
    result = Ops(base).Reopen ? Ops(base).Reopen(request, &current, base, start_mode) : FS_NOT_SUPPORTED;
  }
  if (result != 0) return result;
  // An empty path or "/" has no last name, so "." stands in for it and LookupOne will reopen the
  // same directory. The literal has static storage, so the view stays valid after the return.
  if (parts.empty()) {
    *parent = current;
    *last = ".";
    return 0;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    RFSHandle* next = nullptr;
    result = LookupOne(request, current, parts[i], kFsRead, &next);
    // The old directory is closed after the next one is open and before the result is tested, so
    // one handle is held between steps and a failed lookup leaks nothing.
    CloseHandle(request, current);
    if (result != 0) return result;
    current = next;
  }
  *parent = current;
  *last = parts.back();
  return 0;
}

// --- Commands ---

template <typename ExtraCost, typename Act>
int32_t FsCore::OnePathCommand(const char* path, RFSHandle* base, uint32_t cost_mode, uint32_t walk_mode,
                               const RFSTimeout* timeout, ExtraCost extra_cost, Act act) {
  RFSRequest request;
  RFSMount* cost_mount = nullptr;
  uint64_t cost = WalkCost(path, base, cost_mode, &cost_mount);
  if (cost_mount) cost += extra_cost(cost_mount);
  InitRequest(&request, kOtherRequest, timeout, cost_mount ? cost_mount->device : nullptr);
  request.AddCost(cost);
  FsRequestScope scope(scheduler_.get(), &request, base);
  RFSHandle* parent = nullptr;
  std::string_view last;
  const int32_t walked = Walk(&request, path, base, walk_mode, &parent, &last);
  if (walked != 0) return walked;
  const int32_t result = act(&request, parent, last);
  CloseHandle(&request, parent);
  return result;
}

// Opens what the path names. No extra cost is added because WalkCost has already priced the final
// lookup in the same mode. *out is cleared first, so it is null after each failure past the
// argument check.
int32_t FsCore::Open(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode, const RFSTimeout* timeout) {
  if (!out) return FS_BAD_ARGUMENT;
  *out = nullptr;
  return OnePathCommand(
      path, base, mode, mode, timeout, [](RFSMount*) { return uint64_t{0}; },
      [&](RFSRequest* request, RFSHandle* parent, std::string_view last) {
        RFSHandle* handle = nullptr;
        const int32_t result = LookupOne(request, parent, last, mode, &handle);
        if (result == 0) *out = handle;
        return result;
      });
}

// Closing a null handle succeeds and does nothing. The estimate includes ReleaseNode even if other
// handles will keep the node alive, because that is not settled until the request runs. The result
// is 0 whatever the module's sync returns; Flush on the handle passes that result on.
int32_t FsCore::Close(RFSHandle* handle, const RFSTimeout* timeout) {
  if (!handle) return 0;
  RFSRequest request;
  InitRequest(&request, kOtherRequest, timeout, DeviceOf(handle));
  request.AddCost(CostOf(Costs(handle).SyncHandle, handle) + CostOf(Costs(handle).Close, handle) +
                  CostOf(Costs(handle).ReleaseNode, handle->node));
  FsRequestScope scope(scheduler_.get(), &request, handle);
  CloseHandle(&request, handle);
  return 0;
}

int32_t FsCore::CreateFile(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                           const RFSTimeout* timeout) {
  return CreateEntry(out, path, base, mode, timeout, false);
}

int32_t FsCore::CreateDir(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                          const RFSTimeout* timeout) {
  return CreateEntry(out, path, base, mode, timeout, true);
}

// Creates a file or a directory and returns it open. The read-only test comes before the name
// test, so a read-only mount gives FS_ACCESS even for a name that exists. The name is checked here
// through NameIsFree before the module's create function is called.
int32_t FsCore::CreateEntry(RFSHandle** out, const char* path, RFSHandle* base, uint32_t mode,
                            const RFSTimeout* timeout, bool directory) {
  if (!out) return FS_BAD_ARGUMENT;
  *out = nullptr;
  return OnePathCommand(
      path, base, kFsExactCase, mode, timeout,
      [&](RFSMount* cost_mount) {
        const RFSCosts& costs = cost_mount->module->costs;
        return directory ? CostOf(costs.CreateDir, cost_mount, mode) : CostOf(costs.CreateFile, cost_mount, mode);
      },
      [&](RFSRequest* request, RFSHandle* parent, std::string_view last) -> int32_t {
        RFSMount* mount = parent->node->mount;
        if (mount->ReadOnly()) return FS_ACCESS;
        int32_t result = NameIsFree(request, parent, last);
        if (result != 0) return result;
        // The check for the name may have opened and closed a handle on another mount and left the
        // key there.
        EnsureKey(request, mount);
        const RFSOperations& ops = mount->module->operations;
        auto create = directory ? ops.CreateDir : ops.CreateFile;
        RFSHandle* handle = nullptr;
        result = create ? create(request, &handle, last.data(), static_cast<uint32_t>(last.size()), parent, mode)
                        : FS_NOT_SUPPORTED;
        if (result == 0) *out = handle;
        return result;
      });
}

// Removes a name whose node has no other open handle.
int32_t FsCore::Remove(const char* path, RFSHandle* base, const RFSTimeout* timeout) {
  return OnePathCommand(
      path, base, kFsExactCase, 0, timeout,
      [&](RFSMount* cost_mount) { return CostOf(cost_mount->module->costs.Remove, cost_mount); },
      [&](RFSRequest* request, RFSHandle* parent, std::string_view last) -> int32_t {
        RFSMount* mount = parent->node->mount;
        if (mount->ReadOnly()) return FS_ACCESS;
        RFSHandle* found = nullptr;
        const int32_t result = LookupOne(request, parent, last, 0, &found);
        if (result != 0) return result;
        // The lookup's own handle counts as one, so 2 or more means that someone else has the node
        // open. The test has to come before CloseHandle, which may free the node.
        const bool in_use = found->node->ref_count >= 2;
        CloseHandle(request, found);
        if (in_use) return FS_IN_USE;
        EnsureKey(request, mount);
        const RFSOperations& ops = mount->module->operations;
        return ops.Remove ? ops.Remove(request, last.data(), static_cast<uint32_t>(last.size()), parent)
                          : FS_NOT_SUPPORTED;
      });
}

// The frame for Rename and Replace, with the new path first in each argument list. It opens both
// parent directories, insists that they lie on one mount, and closes them after act, which just
// borrows them. The device and the extra costs come from the new path's mount; that suits both,
// since two different mounts end in FS_CROSS_MOUNT.
int32_t FsCore::TwoPathCommand(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                               const RFSTimeout* timeout, bool replace, const TwoPathAction& act) {
  RFSRequest request;
  RFSMount* cost_mount = nullptr;
  RFSMount* old_cost_mount = nullptr;
  uint64_t cost = WalkCost(new_path, new_base, kFsExactCase, &cost_mount) +
                  WalkCost(old_path, old_base, kFsExactCase, &old_cost_mount);
  if (cost_mount) cost += CostOf(cost_mount->module->costs.Rename, cost_mount);
  if (cost_mount && replace) cost += CostOf(cost_mount->module->costs.Remove, cost_mount);
  InitRequest(&request, kOtherRequest, timeout, cost_mount ? cost_mount->device : nullptr);
  request.AddCost(cost);
  FsRequestScope scope(scheduler_.get(), &request, new_base);
  RFSHandle* new_parent = nullptr;
  std::string_view new_last;
  int32_t result = Walk(&request, new_path, new_base, 0, &new_parent, &new_last);
  if (result != 0) return result;
  RFSMount* mount = new_parent->node->mount;
  // Testing the new side covers the old side as well, because act runs only if both parents share
  // this mount.
  if (mount->ReadOnly()) {
    CloseHandle(&request, new_parent);
    return FS_ACCESS;
  }
  RFSHandle* old_parent = nullptr;
  std::string_view old_last;
  result = Walk(&request, old_path, old_base, 0, &old_parent, &old_last);
  if (result != 0) {
    CloseHandle(&request, new_parent);
    return result;
  }
  result = old_parent->node->mount != mount ? FS_CROSS_MOUNT
                                              : act(&request, mount, new_parent, new_last, old_parent, old_last);
  CloseHandle(&request, old_parent);
  CloseHandle(&request, new_parent);
  return result;
}

// Moves a name to one that must still be free. The old name is not looked up here, so a missing
// source is for the module's Rename to report.
int32_t FsCore::Rename(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                       const RFSTimeout* timeout) {
  return TwoPathCommand(
      new_path, new_base, old_path, old_base, timeout, false,
      [&](RFSRequest* request, RFSMount* mount, RFSHandle* new_parent, std::string_view new_last, RFSHandle* old_parent,
          std::string_view old_last) {
        const int32_t result = NameIsFree(request, new_parent, new_last);
        if (result != 0) return result;
        EnsureKey(request, mount);
        const RFSOperations& ops = mount->module->operations;
        return ops.Rename ? ops.Rename(request, new_last.data(), static_cast<uint32_t>(new_last.size()), new_parent,
                                       old_last.data(), static_cast<uint32_t>(old_last.size()), old_parent)
                          : FS_NOT_SUPPORTED;
      });
}

// Unlike Rename, this needs the new name to exist already, as an idle file; a missing one gives
// the error from the lookup.
int32_t FsCore::Replace(const char* new_path, RFSHandle* new_base, const char* old_path, RFSHandle* old_base,
                        const RFSTimeout* timeout) {
  return TwoPathCommand(
      new_path, new_base, old_path, old_base, timeout, true,
      [&](RFSRequest* request, RFSMount* mount, RFSHandle* new_parent, std::string_view new_last, RFSHandle* old_parent,
          std::string_view old_last) {
        // Both must be files that nobody holds open.
        const auto idle_file = [&](RFSHandle* dir, std::string_view name) {
          RFSHandle* found = nullptr;
          int32_t looked = LookupOne(request, dir, name, kFsExactCase, &found);
          if (looked != 0) return looked;
          if (found->node->type != kFsFile) {
            looked = FS_NOT_A_FILE;
          } else if (found->node->ref_count >= 2) {
            looked = FS_IN_USE;
          }
          CloseHandle(request, found);
          return looked;
        };
        int32_t result = idle_file(new_parent, new_last);
        if (result == 0) result = idle_file(old_parent, old_last);
        if (result != 0) return result;
        EnsureKey(request, mount);
        const RFSOperations& ops = mount->module->operations;
        return ops.Replace ? ops.Replace(request, new_last.data(), static_cast<uint32_t>(new_last.size()), new_parent,
                                         old_last.data(), static_cast<uint32_t>(old_last.size()), old_parent)
                           : FS_NOT_SUPPORTED;
      });
}

// Carries out reads and writes for the single and the vector calls. done counts the entries tried,
// including the one that failed: if the second of three fails, *done is 2, its error is in that
// entry's result, and the third entry is left untouched. Zero entries succeed once the checks have
// passed.
int32_t FsCore::Transfer(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                         const RFSTimeout* timeout, bool write) {
  if (done) *done = 0;
  // Refusals come before the cost step: a module's cost reads the node as a file.
  RFSMount* mount = handle->node->mount;
  if (write ? (!(handle->mode & kFsWrite) || mount->ReadOnly()) : !(handle->mode & kFsRead)) return FS_ACCESS;
  if (handle->node->type != kFsFile) return FS_NOT_A_FILE;
  RFSRequest request;
  InitRequest(&request, kDataRequest, timeout, DeviceOf(handle));
  for (uint32_t i = 0; i < entries; ++i) {
    request.AddCost(write ? CostOf(Costs(handle).Write, handle, vector[i].length)
                          : CostOf(Costs(handle).Read, handle, vector[i].length));
  }
  FsRequestScope scope(scheduler_.get(), &request, handle);
  // Append mode moves to the end of the file inside the scope, so that the size read here is still
  // current when the write starts. This happens once per call, not once per entry.
  if (write && (handle->mode & kFsAppend)) handle->position = handle->node->size;
  const RFSOperations& ops = mount->module->operations;
  int32_t result = 0;
  // Nothing in this loop moves handle->position, and the module gets no offset. Its Read and Write
  // must advance the position themselves for the next entry to follow on.
  for (uint32_t i = 0; i < entries; ++i) {
    RFSVector& entry = vector[i];
    entry.done = 0;
    if (write) {
      result = ops.Write ? ops.Write(&request, handle, entry.buffer, entry.length, &entry.done) : FS_NOT_SUPPORTED;
    } else {
      result = ops.Read ? ops.Read(&request, handle, entry.buffer, entry.length, &entry.done) : FS_NOT_SUPPORTED;
    }
    entry.result = result;
    if (done) ++*done;
    if (result != 0) break;
  }
  return result;
}

int32_t FsCore::ReadFile(RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count,
                         const RFSTimeout* timeout) {
  if (count) *count = 0;
  RFSVector entry{buffer, length, 0, 0};
  const int32_t result = Transfer(handle, &entry, 1, nullptr, timeout, false);
  // The count is passed on even when the transfer failed, so the caller can see a partial read; if
  // Transfer refused the call it is still 0.
  if (count) *count = entry.done;
  return result;
}

int32_t FsCore::WriteFile(RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count,
                          const RFSTimeout* timeout) {
  if (count) *count = 0;
  // RFSVector has one buffer field for both directions, hence the cast. With write set, Transfer
  // hands the buffer to the module's Write and not to Read.
  RFSVector entry{const_cast<void*>(buffer), length, 0, 0};
  const int32_t result = Transfer(handle, &entry, 1, nullptr, timeout, true);
  if (count) *count = entry.done;
  return result;
}

int32_t FsCore::VReadFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                          const RFSTimeout* timeout) {
  return Transfer(handle, vector, entries, done, timeout, false);
}

int32_t FsCore::VWriteFile(RFSHandle* handle, RFSVector* vector, uint32_t entries, uint32_t* done,
                           const RFSTimeout* timeout) {
  return Transfer(handle, vector, entries, done, timeout, true);
}

namespace {

// Turns an offset and origin into an absolute position. The sum is unsigned and wraps, so a
// negative offset passed as its 64-bit pattern moves backwards: position 100 with UINT64_MAX - 9,
// which is -10, gives 90. The result is not compared with the file size, and an unknown origin
// gives 0.
uint64_t StartPosition(const RFSHandle* handle, uint64_t offset, uint32_t origin) {
  switch (origin) {
    case kSeekSet: return offset;
    case kSeekCurrent: return handle->position + offset;
    case kSeekEnd: return handle->node->size + offset;
    default: return 0;
  }
}

}  // namespace

int32_t FsCore::Seek(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t* position) {
  RFSRequest request;
  InitRequest(&request, kDataRequest, nullptr, DeviceOf(handle));
  // Even this short change goes through the scheduler, since reads and writes on the same handle
  // use the position too.
  FsRequestScope scope(scheduler_.get(), &request, handle);
  if (handle->node->type != kFsFile) return FS_NOT_A_FILE;
  handle->position = StartPosition(handle, offset, origin);
  if (position) *position = handle->position;
  return 0;
}

// Hands a range of an open file to the module's Pop without moving handle->position.
int32_t FsCore::Pop(RFSHandle* handle, uint64_t offset, uint32_t origin, uint64_t length, uint64_t value,
                    uint32_t word, uint32_t flag, const RFSTimeout* timeout) {
  RFSRequest request;
  InitRequest(&request, kDataRequest, timeout, DeviceOf(handle));
  FsRequestScope scope(scheduler_.get(), &request, handle);
  RFSMount* mount = handle->node->mount;
  if (!(handle->mode & kFsWrite) || mount->ReadOnly()) return FS_ACCESS;
  if (handle->node->type != kFsFile) return FS_NOT_A_FILE;
  // The start may depend on the handle's position or the file's size, so it is worked out inside
  // the scope. The cost depends on the start and therefore follows it.
  const uint64_t start = StartPosition(handle, offset, origin);
  request.AddCost(CostOf(Costs(handle).Pop, handle, start));
  const RFSOperations& ops = mount->module->operations;
  return ops.Pop ? ops.Pop(&request, handle, start, length, value, word, flag) : FS_NOT_SUPPORTED;
}

// Answers attributes the core knows by itself and sends the others to the module. A null input
// means a query. It runs within the caller's request, so GetNameIn can use it many times without
// scheduling again.
int32_t FsCore::AttrIn(RFSRequest* request, RFSHandle* handle, uint32_t code, const void* input,
                       uint32_t input_length, void* output, uint32_t output_length) {
  RFSNode* node = handle->node;
  RFSMount* mount = node->mount;
  EnsureKey(request, mount);
  // Serves a value that cannot be set here. With an output it copies the value, or fails if the
  // buffer is too short; with just an input it refuses the change; with neither it returns 0,
  // which tells the caller that the attribute exists.
  auto answer = [&](const void* value, uint32_t size) -> int32_t {
    if (output) {
      if (output_length < size) return FS_TOO_SMALL;
      std::memcpy(output, value, size);
      return 0;
    }
    return input ? FS_READ_ONLY_ATTR : 0;
  };
  switch (code) {
    case kAttrType: return answer(&node->type, sizeof node->type);
    case kAttrSize:
      if (node->type != kFsFile) return FS_NOT_A_FILE;
      // If an output is given, this counts as a query even when an input is present too. A size
      // change thus means input alone, needs a writable handle and mount, and is carried out by
      // the module below.
      if (output || !input) return answer(&node->size, sizeof node->size);
      if (!(handle->mode & kFsWrite) || mount->ReadOnly()) return FS_ACCESS;
      break;
    case kAttrBlockSize: return answer(&mount->block_size, sizeof mount->block_size);
    case kAttrDeviceSectorSize: {
      if (!mount->device) return FS_NO_DEVICE;
      const uint32_t value = devices_->DeviceSectorSize(mount->device);
      return answer(&value, sizeof value);
    }
    default: break;
  }
  const RFSOperations& ops = mount->module->operations;
  return ops.Attr ? ops.Attr(request, handle, code, input, input_length, output, output_length) : FS_NOT_SUPPORTED;
}

int32_t FsCore::SetAttr(RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
                        uint32_t output_length, const RFSTimeout* timeout) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, timeout, DeviceOf(handle));
  request.AddCost(CostOf(Costs(handle).Attr, handle, code, input, input_length, output, output_length));
  FsRequestScope scope(scheduler_.get(), &request, handle);
  return AttrIn(&request, handle, code, input, input_length, output, output_length);
}

int32_t FsCore::GetAttr(RFSHandle* handle, uint32_t code, void* output, uint32_t output_length,
                        const RFSTimeout* timeout) {
  // A query is a SetAttr without input, so both share one cost function and one path through
  // AttrIn.
  return SetAttr(handle, code, nullptr, 0, output, output_length, timeout);
}

// With a handle, syncs that file and returns the module's result. With null, syncs each mount
// whose module supports it and returns 0 whatever they report.
int32_t FsCore::Flush(RFSHandle* handle, const RFSTimeout* timeout) {
  RFSRequest request;
  if (handle) {
    InitRequest(&request, kOtherRequest, timeout, DeviceOf(handle));
    request.AddCost(CostOf(Costs(handle).SyncHandle, handle));
    FsRequestScope scope(scheduler_.get(), &request, handle);
    return Ops(handle).SyncHandle ? Ops(handle).SyncHandle(&request, handle) : FS_NOT_SUPPORTED;
  }
  InitRequest(&request, kOtherRequest, timeout, nullptr);
  {
    // The mount list is read here before the scope is entered, so the tree lock guards it. The
    // inner block drops the lock before the request has to wait for its turn.
    std::shared_lock<std::shared_mutex> hold(tree_lock_);
    for (RFSMount* mount : mounts_) request.AddCost(CostOf(mount->module->costs.SyncMount, mount));
  }
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  for (RFSMount* mount : mounts_) {
    if (mount->module->operations.SyncMount) mount->module->operations.SyncMount(&request, mount);
  }
  return 0;
}

// The next ReadDir starts again at the first entry. This needs a handle opened for reading.
int32_t FsCore::RewindDir(RFSHandle* handle, const RFSTimeout* timeout) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, timeout, DeviceOf(handle));
  request.AddCost(CostOf(Costs(handle).RewindDir, handle));
  FsRequestScope scope(scheduler_.get(), &request, handle);
  if (!(handle->mode & kFsRead)) return FS_ACCESS;
  if (handle->node->type != kFsDirectory) return FS_NOT_A_DIR;
  return Ops(handle).RewindDir ? Ops(handle).RewindDir(&request, handle) : FS_NOT_SUPPORTED;
}

// Gives one entry name per call and moves the module's place in the listing; FS_END_OF_LIST marks
// the end. The last parameter is ignored.
int32_t FsCore::ReadDir(RFSHandle* handle, char* buffer, uint32_t length, uint32_t) {
  if (handle->node->type != kFsDirectory) return FS_NOT_A_DIR;
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, DeviceOf(handle));
  request.AddCost(CostOf(Costs(handle).ReadDir, handle));
  FsRequestScope scope(scheduler_.get(), &request, handle);
  return Ops(handle).ReadDir ? Ops(handle).ReadDir(&request, handle, buffer, length) : FS_NOT_SUPPORTED;
}

// --- Names and paths ---

namespace {
// Size of the buffer for kAttrIdentity. Two handles are taken to mean the same directory when all
// 16 bytes agree.
constexpr uint32_t kIdentitySize = 16;
}

// Finds a directory's own name by opening its parent and looking for the entry with the same
// identity, as a handle does not store its name. It costs a lookup and an attribute query per
// entry tried, so large parents are slow.
int32_t FsCore::GetNameIn(RFSRequest* request, RFSHandle* dir, char* buffer, uint32_t length, bool* is_root) {
  *is_root = false;
  uint8_t own[kIdentitySize];
  uint8_t other[kIdentitySize];
  int32_t result = AttrIn(request, dir, kAttrIdentity, nullptr, 0, own, sizeof own);
  if (result != 0) return result;
  RFSHandle* parent = nullptr;
  result = LookupOne(request, dir, "..", 0, &parent);
  if (result != 0) return result;
  result = AttrIn(request, parent, kAttrIdentity, nullptr, 0, other, sizeof other);
  // A directory that is its own parent is the root of the whole tree, which ends the climb in
  // GetPath.
  if (result == 0 && std::memcmp(own, other, sizeof own) == 0) {
    *is_root = true;
    result = CopyName("/", buffer, length);
  } else if (result == 0) {
    // This stands if the listing ends without a match, for instance because the directory was
    // removed from its parent.
    result = FS_NOT_FOUND;
    char entry[256];
    for (;;) {
      // Opening and closing a child can move the key to the child's mount, so it is set back
      // before each read of the parent.
      EnsureKey(request, parent->node->mount);
      const int32_t listed = Ops(parent).ReadDir ? Ops(parent).ReadDir(request, parent, entry, sizeof entry)
                                                 : FS_NOT_SUPPORTED;
      if (listed == FS_END_OF_LIST) break;
      if (listed != 0) {
        result = listed;
        break;
      }
      RFSHandle* child = nullptr;
      // An entry that cannot be opened is passed over, so one bad neighbour does not hide the name
      // being sought.
      if (LookupOne(request, parent, entry, kFsExactCase, &child) != 0) continue;
      const int32_t got = AttrIn(request, child, kAttrIdentity, nullptr, 0, other, sizeof other);
      CloseHandle(request, child);
      if (got == 0 && std::memcmp(own, other, sizeof own) == 0) {
        result = CopyName(entry, buffer, length);
        break;
      }
    }
  }
  CloseHandle(request, parent);
  return result;
}

// The terminator needs room as well: "abc" fits a length of 4 but not 3. If the name does not fit,
// the buffer is left unchanged.
int32_t FsCore::CopyName(std::string_view name, char* buffer, uint32_t length) {
  if (name.size() + 1 > length) return FS_TOO_SMALL;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return 0;
}

int32_t FsCore::GetName(RFSHandle* dir, char* buffer, uint32_t length) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, DeviceOf(dir));
  FsRequestScope scope(scheduler_.get(), &request, dir);
  bool is_root = false;
  return GetNameIn(&request, dir, buffer, length, &is_root);
}

// Builds the path from its end towards the root. The front of the buffer is scratch space for
// GetNameIn while finished parts gather at the back, so no second buffer is needed. With length
// 16, "b" leaves end at 13, "a" at 11 and the root's slash at 10; the result is "/a/b/", with a
// closing slash.
int32_t FsCore::GetPath(RFSHandle* dir, char* buffer, uint32_t length) {
  if (!buffer || length == 0) return FS_TOO_SMALL;
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, DeviceOf(dir));
  FsRequestScope scope(scheduler_.get(), &request, dir);
  uint32_t end = length - 1;  // the path is built in [end, length)
  buffer[end] = '\0';
  RFSHandle* current = dir;
  // Tells whether current was opened here. The first handle is the caller's and must stay open;
  // the parents found on the way up must be closed.
  bool owned = false;
  int32_t result = 0;
  for (;;) {
    bool is_root = false;
    result = GetNameIn(&request, current, buffer, end, &is_root);
    if (result != 0) break;
    if (is_root) {
      buffer[--end] = '/';
      break;
    }
    const uint32_t n = static_cast<uint32_t>(std::strlen(buffer));
    if (n + 1 >= end) {  // the root's "/" must still fit in front
      result = FS_TOO_SMALL;
      break;
    }
    buffer[end - 1] = '/';
    // Source and target can overlap when little room is left, so this has to be memmove. The slash
    // written just before lies beyond the name, because n is at most end - 2.
    std::memmove(buffer + end - 1 - n, buffer, n);
    end -= n + 1;
    RFSHandle* parent = nullptr;
    result = LookupOne(&request, current, "..", 0, &parent);
    // The child is closed after its parent has been opened from it, and before the result is
    // tested, so a failed climb leaves no handle behind.
    if (owned) CloseHandle(&request, current);
    owned = false;
    if (result != 0) break;
    current = parent;
    owned = true;
  }
  if (owned) CloseHandle(&request, current);
  // Moves the finished part, terminator included, to the front. After an error the buffer holds
  // leftovers and must not be read as a path.
  if (result == 0) std::memmove(buffer, buffer + end, length - end);
  return result;
}

}  // namespace oru
