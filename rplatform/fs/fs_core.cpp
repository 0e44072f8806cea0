/*
 * Starts and stops the process's file-system core and carries out the commands that work on whole
 * mounts. A mount command builds a request on its stack, holds the whole file system through an
 * FsRequestScope, opens the device and passes the range to the modules' operation tables. A module
 * that accepts a range calls back into AddMount, which enters the record in mounts_ and in the
 * name tree; FreeMount undoes both. The request is what lets mounts_ and modules_ be read here
 * without a lock, while tree_lock_ covers changes that readers outside such a request could see. A
 * mount owns one open reference to its device, which Unmount gives back.
 */
#include "rplatform/fs/fs_core.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "orulib/base/log.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/block_cache.h"
#include "rplatform/fs/sysnode.h"
#include "rplatform/rcore/rt_list.h"
#include "rplatform/interfaces.h"

namespace oru {
namespace {

// Set only once the core is fully started and cleared before it stops, so CurrentFsCore does not
// hand out a half-built core. The pointer carries no reference count: callers must be done with it
// before StopFsCore deletes the core.
std::atomic<FsCore*> g_core{nullptr};

// Exclusive end of a range, held at UINT64_MAX instead of wrapping. With position 0x10 and size
// UINT64_MAX the sum would wrap to 0xF, and the overlap test would then miss mounts above that;
// here the range runs to the end.
uint64_t RangeEnd(uint64_t position, uint64_t size) {
  return size > UINT64_MAX - position ? UINT64_MAX : position + size;
}

// Different registered devices can answer with the same identity, so ranges are compared per disk
// and not per device pointer.
const void* DiskOf(RegisteredBlockDevice* device) { return device ? device->DiskIdentity() : nullptr; }

}  // namespace

// --- Start and stop ---

FsCore* StartFsCore(IRPlatform* platform, const std::vector<const RFSModule*>& modules) {
  if (g_core.load()) {
    AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return nullptr;
  }
  auto* core = new FsCore;
  core->platform_ = platform;
  core->time_ = dynamic_cast<IRTime*>(platform->AcquireInterface("IRTime"));
  core->devices_ = dynamic_cast<IRBlockDevice*>(platform->AcquireInterface("IRBlockDevice"));
  core->scheduler_ = std::make_unique<FsScheduler>(platform, core->time_, core->devices_);
  // The name tree has to stand before another module can mount, because AddMount hangs named
  // mounts under the tree's two directories. It has no device to open by name, so its Mount is
  // called directly instead of through FsCore::Mount.
  core->AddMod(&kSysnodeModule);
  RFSRequest request;
  core->InitRequest(&request, kOtherRequest, nullptr, nullptr);
  kSysnodeModule.operations.Mount(&request, nullptr, 0, 0, 0, nullptr, 0);
  for (const RFSModule* module : modules) core->AddMod(module);
  g_core.store(core);
  return core;
}

void StopFsCore() {
  // The exchange gives the core to one caller only; a second call finds null and returns.
  FsCore* core = g_core.exchange(nullptr);
  if (!core) return;
  core->Stop();
  delete core;
}

FsCore* CurrentFsCore() { return g_core.load(); }

void FsCore::Stop() {
  // Mounts with a device go first, while the name tree that holds their nodes still exists.
  // Unmount skips the tree's own mount, which has no device, so that one is freed separately
  // below. Mounts with open nodes stay in the table and are counted in the log line.
  Unmount(nullptr, 0, 0);
  if (root_mount_) {
    RFSRequest request;
    InitRequest(&request, kOtherRequest, nullptr, nullptr);
    FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
    FreeMount(&request, root_mount_, true);
    root_mount_ = nullptr;
  }
  if (!mounts_.empty()) DebugPrintf(__FILE__, __LINE__, "%zu mounts still open at stop\n", mounts_.size());
  platform_->ReleaseInterface(time_);
  platform_->ReleaseInterface(devices_);
}

FsCore::~FsCore() = default;

void FsCore::InitRequest(RFSRequest* request, uint32_t kind, const RFSTimeout* timeout,
                         RegisteredBlockDevice* group) {
  // AddMount and DropMount find the core through this field, so a request must be initialised here
  // before a module sees it.
  request->core = this;
  scheduler_->InitRequest(request, kind, timeout, group);
}

void FsCore::EnsureKey(RFSRequest* request, RFSMount* mount) {
  // A mount's key is its address, which cannot collide with key 1, the whole file system, because
  // the record is aligned.
  const auto key = reinterpret_cast<uintptr_t>(mount);
  if (request->key != key) scheduler_->SetRequestKeyTo(request, key);
}

void FsCore::AddMod(const RFSModule* module) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, nullptr);
  // Appending may reallocate the vector, so it waits until no other command is walking the list.
  // Only the pointer is stored: the module table must outlive the core.
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  modules_.push_back(module);
}

// --- Mount records ---

int32_t AddMount(RFSRequest* request, RFSMount** out, const char* mount_name, const RFSModule* module, void* volume,
                 RegisteredBlockDevice* device, uint64_t position, uint64_t size, uint32_t block_size,
                 BlockCache* cache, uint32_t flags, const void* options, uint32_t options_length) {
  FsCore* core = request->core;
  *out = nullptr;
  // Checked before anything is allocated. On this and every later failure *out stays null and no
  // record remains, so the caller still has its volume and cache to release.
  if (device && core->Overlaps(device, position, size)) return FS_BUSY;
  auto* mount = new (std::nothrow) RFSMount;
  if (!mount) return FS_OUT_OF_MEMORY;
  if (options && options_length) {
    const auto* bytes = static_cast<const uint8_t*>(options);
    mount->options.assign(bytes, bytes + options_length);
  }
  mount->position = position;
  mount->size = size;
  mount->module = module;
  mount->volume = volume;
  mount->device = device;
  mount->block_size = block_size;
  mount->flags = flags;
  if (mount_name) {
    char device_name[32];
    int32_t result = core->devices_->GetDeviceName(device, device_name, sizeof device_name);
    // The longest text fits: 31 name characters, "@", 16 digits, ",", 16 digits and the terminator
    // make 66 bytes.
    char full_name[80];
    if (result == 0) {
      result = FsCore::MakeMountName(full_name, sizeof full_name, device_name, position, size);
    }
    if (result != 0) {
      delete mount;
      return result;
    }
    // The nodes are added only after both names could be made, so the failure path above has
    // nothing to take out of the tree.
    std::unique_lock<std::shared_mutex> hold(core->tree_lock_);
    mount->device_name_node = AddTreeChild(core->device_directory_, full_name, mount);
    mount->mount_name_node = AddTreeChild(core->mount_directory_, mount_name, mount);
  }
  // Set after the last failure return: from here on the cache belongs to the mount, and FreeMount
  // frees it.
  mount->cache = cache;
  {
    std::unique_lock<std::shared_mutex> hold(core->tree_lock_);
    core->mounts_.push_back(mount);
  }
  *out = mount;
  return 0;
}

// Skips the module's Unmount operation. FreeMount does not touch the volume, so the calling module
// must release that itself.
void DropMount(RFSRequest* request, RFSMount* mount) { request->core->FreeMount(request, mount, false); }

// The module's Unmount runs first, while the record, its names and its cache are still whole. The
// mount then leaves the tree and the table before its cache and record are freed, so no look-up
// can reach freed memory. The device is not closed here; the caller must save the pointer
// beforehand and close it.
void FsCore::FreeMount(RFSRequest* request, RFSMount* mount, bool call_module) {
  if (call_module && mount->module->operations.Unmount) mount->module->operations.Unmount(request, mount);
  {
    std::unique_lock<std::shared_mutex> hold(tree_lock_);
    if (mount->device_name_node) RemoveTreeNode(mount->device_name_node);
    if (mount->mount_name_node) RemoveTreeNode(mount->mount_name_node);
    mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), mount), mounts_.end());
  }
  FreeCache(request, mount->cache);
  delete mount;
}

bool FsCore::Overlaps(RegisteredBlockDevice* device, uint64_t position, uint64_t size) const {
  const uint64_t end = RangeEnd(position, size);
  for (const RFSMount* mount : mounts_) {
    if (!mount->device || DiskOf(mount->device) != DiskOf(device)) continue;
    // Ranges are half-open, so neighbours do not collide: with a mount at 0 of size 0x1000, a new
    // range at 0x1000 fails the first test, while one at 0xFFF overlaps.
    if (position < RangeEnd(mount->position, mount->size) && mount->position < end) return true;
  }
  return false;
}

const RFSModule* FsCore::FindModule(std::string_view name) const {
  for (const RFSModule* module : modules_) {
    if (SameNameIgnoringAsciiCase(module->name, name)) return module;
  }
  return nullptr;
}

// Every successful open needs one CloseDevice, either at the end of the command or when the mount
// that kept the device is unmounted.
int32_t FsCore::OpenDeviceByName(const char* name, RegisteredBlockDevice** device) {
  return devices_->OpenDevice(device, name);
}

void FsCore::CloseDevice(RegisteredBlockDevice* device) { devices_->CloseDevice(device); }

// --- Mount commands ---

template <typename Body>
int32_t FsCore::OnDevice(const char* device_name, bool keep_open_on_success, Body body) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, nullptr);
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  RegisteredBlockDevice* device = nullptr;
  const int32_t opened = OpenDeviceByName(device_name, &device);
  if (opened != 0) return opened;
  // The device is known only after the open, so the request starts without a group and receives it
  // here, before a module uses the request.
  request.device_group = reinterpret_cast<uintptr_t>(device);
  const int32_t result = body(request, device);
  if (result != 0 || !keep_open_on_success) CloseDevice(device);
  return result;
}

int32_t FsCore::Mount(const char* device_name, uint64_t position, uint64_t size, uint32_t flags, const void* options,
                      uint32_t options_length) {
  if (!options_length) options = nullptr;
  return OnDevice(device_name, true, [&](RFSRequest& request, RegisteredBlockDevice* device) -> int32_t {
    int32_t result = FS_NO_MODULE;
    // Walks a copy, so a change of modules_ while a module is working cannot invalidate the loop.
    const std::vector<const RFSModule*> modules = modules_;
    for (const RFSModule* module : modules) {
      if (!module->operations.Mount) continue;
      const int32_t answer =
          module->operations.Mount(&request, device, position, size, flags, options, options_length);
      if (answer == 0) return 0;  // the mount keeps the device open
      // Keeps the last answer that says something about the volume. If the modules answer
      // FS_NOT_MINE, FS_OUT_OF_MEMORY, FS_NOT_MINE, the caller gets FS_OUT_OF_MEMORY and not
      // FS_NO_MODULE.
      if (answer != FS_NOT_MINE && answer != FS_NOT_SUPPORTED) result = answer;
    }
    return result;
  });
}

int32_t FsCore::Unmount(const char* device_name, uint64_t position, uint64_t size) {
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, nullptr);
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  RegisteredBlockDevice* device = nullptr;
  if (device_name) {
    const int32_t result = OpenDeviceByName(device_name, &device);
    if (result != 0) return result;
  }
  auto matches = [&](const RFSMount* mount) {
    if (!mount->device) return false;
    // Compares device pointers, not disk identities as Overlaps does: a mount made through another
    // device of the same disk does not match.
    if (device && mount->device != device) return false;
    if (size != 0) return mount->position == position && mount->size == size;
    if (position != 0) return mount->position == position;
    return true;
  };
  int unmounted = 0;
  bool busy = false;
  // FreeMount erases from mounts_, so the search starts again from the front after each unmount.
  // The final pass finds no victim and has therefore seen the whole table, which is why busy is
  // reset per pass and that pass decides it. With A open and B and C idle, B and C are unmounted
  // and the result is still FS_BUSY.
  for (;;) {
    RFSMount* victim = nullptr;
    busy = false;
    for (RFSMount* mount : mounts_) {
      if (!matches(mount)) continue;
      if (!mount->nodes.Empty()) {
        busy = true;
        continue;
      }
      victim = mount;
      break;
    }
    if (!victim) break;
    if (victim->module->operations.SyncMount) victim->module->operations.SyncMount(&request, victim);
    // Saved because FreeMount deletes the record. This close returns the reference the mount held;
    // the one this command opened by name is closed after the loop.
    RegisteredBlockDevice* mounted = victim->device;
    FreeMount(&request, victim, true);
    CloseDevice(mounted);
    ++unmounted;
  }
  if (device) CloseDevice(device);
  if (unmounted == 0 && !busy) return FS_NOTHING_TO_UNMOUNT;
  return busy ? FS_BUSY : 0;
}

// The cursor is the address of the mount to report next. With mounts A and B, cursor 0 reports A
// and becomes B's address, the next call reports B and sets 1, and the third returns
// FS_END_OF_LIST. If the mount a cursor names is unmounted between calls, the result is
// FS_NOT_FOUND and the walk must start over. A failure leaves the cursor as it was, so a call with
// too small a buffer can be repeated.
int32_t FsCore::GetMount(uintptr_t* cursor, char* device_name, uint32_t device_name_length, char* mount_name,
                         uint32_t mount_name_length, uint64_t* position, uint64_t* size, uint32_t* flags,
                         void* options, uint32_t options_capacity, uint32_t* options_length) {
  if (!cursor) return FS_NOT_FOUND;
  if (*cursor == 1) return FS_END_OF_LIST;
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, nullptr);
  FsRequestScope scope(scheduler_.get(), &request, kWholeFileSystem);
  size_t index = 0;
  while (index < mounts_.size() &&
         (!mounts_[index]->device || (*cursor != 0 && reinterpret_cast<uintptr_t>(mounts_[index]) != *cursor))) {
    ++index;
  }
  if (index == mounts_.size()) return FS_NOT_FOUND;
  RFSMount* mount = mounts_[index];
  if (device_name) {
    if (devices_->GetDeviceName(mount->device, device_name, device_name_length) != 0) return FS_TOO_SMALL;
  }
  if (mount_name) {
    // Mounts added without a mount name have no node here, so asking for their name fails, while a
    // null mount_name still lets them be listed.
    if (!mount->mount_name_node) return FS_NOT_FOUND;
    std::shared_lock<std::shared_mutex> hold(tree_lock_);
    const int32_t result = CopyName(mount->mount_name_node->name, mount_name, mount_name_length);
    if (result != 0) return result;
  }
  if (position) *position = mount->position;
  if (size) *size = mount->size;
  if (flags) *flags = mount->flags;
  if (options) std::memcpy(options, mount->options.data(), std::min<size_t>(options_capacity, mount->options.size()));
  if (options_length) *options_length = mount->OptionsLength();
  uintptr_t next = 1;
  for (size_t i = index + 1; i < mounts_.size(); ++i) {
    if (mounts_[i]->device) {
      next = reinterpret_cast<uintptr_t>(mounts_[i]);
      break;
    }
  }
  *cursor = next;
  return 0;
}

int32_t FsCore::Format(const char* device_name, const char* module_name, uint64_t position, uint64_t size,
                       uint32_t block_size, const char* volume_name, const void* options, uint32_t options_length) {
  return OnDevice(device_name, false, [&](RFSRequest& request, RegisteredBlockDevice* device) -> int32_t {
    const RFSModule* module = module_name ? FindModule(module_name) : nullptr;
    // A mounted volume must not be overwritten beneath its module. The test comes before the
    // module checks, so FS_BUSY is reported even when the module name is unknown.
    if (Overlaps(device, position, size)) return FS_BUSY;
    if (!module) return FS_NO_MODULE;
    if (!module->operations.Format) return FS_NOT_SUPPORTED;
    return module->operations.Format(&request, device, position, size, block_size, volume_name, options,
                                     options_length);
  });
}

int32_t FsCore::ReadFormat(const char* device_name, char* module_name, uint32_t module_name_length,
                           uint64_t position, uint64_t size, uint32_t* block_size, char* volume_name, void* options,
                           uint32_t options_capacity, uint32_t* options_length) {
  return OnDevice(device_name, false, [&](RFSRequest& request, RegisteredBlockDevice* device) -> int32_t {
    int32_t result = FS_NO_MODULE;
    for (const RFSModule* module : modules_) {
      // Overwritten on every turn, unlike in Mount: an error from one module is lost when a later
      // one answers FS_NOT_MINE. There is no overlap test, so a mounted range can be queried too.
      result = module->operations.ReadFormat
                   ? module->operations.ReadFormat(&request, device, position, size, block_size, volume_name,
                                                   options, options_capacity, options_length)
                   : FS_NOT_SUPPORTED;
      if (result == 0) return module_name ? CopyName(module->name, module_name, module_name_length) : 0;
    }
    return result;
  });
}

// Works only on a range that no mount overlaps, so the volume has to be unmounted first. The
// modules are tried in order until one succeeds, and failures are chosen as in Mount.
int32_t FsCore::Resize(const char* device_name, uint64_t position, uint64_t size) {
  return OnDevice(device_name, false, [&](RFSRequest& request, RegisteredBlockDevice* device) -> int32_t {
    if (Overlaps(device, position, size)) return FS_BUSY;
    int32_t result = FS_NO_MODULE;
    for (const RFSModule* module : modules_) {
      if (!module->operations.Resize) continue;
      const int32_t answer = module->operations.Resize(&request, device, position, size);
      if (answer == 0) return 0;
      if (answer != FS_NOT_MINE && answer != FS_NOT_SUPPORTED) result = answer;
    }
    return result;
  });
}

int32_t FsCore::Debug(RFSHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  if (!handle) return FS_NOT_FOUND;
  RFSRequest request;
  InitRequest(&request, kOtherRequest, nullptr, handle->node->mount->device);
  FsRequestScope scope(scheduler_.get(), &request, handle);
  // Tested after the scope has begun, so code 1 still passes through the scheduler before it
  // returns 0.
  if (code == 1) return 0;
  const RFSModule* module = handle->node->mount->module;
  return module->operations.Debug ? module->operations.Debug(&request, handle, code, a, b) : FS_NOT_SUPPORTED;
}

int32_t FsCore::MakeMountName(char* buffer, uint32_t length, const char* device_name, uint64_t position,
                              uint64_t size) {
  if (!buffer || length == 0) return FS_TOO_SMALL;
  // For "disk0", 0x100000 and 0x20000000 this gives "disk0@100000,20000000", 21 characters.
  // snprintf returns the full length even when it cuts, so a 21-byte buffer yields FS_TOO_SMALL
  // and 22 bytes are enough.
  const int n = std::snprintf(buffer, length, "%.31s@%" PRIX64 ",%" PRIX64, device_name ? device_name : "",
                              position, size);
  return n < 0 || static_cast<uint32_t>(n) >= length ? FS_TOO_SMALL : 0;
}

void FsCore::UnmountAll() {
  for (;;) {
    // Starts from the first mount each round, because the unmount below makes an old cursor
    // useless. The look-up and the unmount are separate requests, so other commands may run
    // between them. Unlike Unmount with a null name, which passes over busy mounts, this stops at
    // the first one and leaves those behind it mounted.
    uintptr_t cursor = 0;
    char device_name[256];
    uint64_t position = 0;
    uint64_t size = 0;
    if (GetMount(&cursor, device_name, sizeof device_name, nullptr, 0, &position, &size, nullptr, nullptr, 0,
                 nullptr) != 0) {
      return;
    }
    if (Unmount(device_name, position, size) != 0) return;
  }
}

}  // namespace oru
