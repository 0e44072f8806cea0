/*
 * Mounts one or both partitions of a block device in the platform's file system runtime and serves
 * their files through the FileSystem interface. Initialize registers a disk adapter, mounts
 * through it and derives the root path that is put before every path passed in. Opening yields
 * reference-counted objects that each own one runtime handle and close it when destroyed.
 * Unmounting must come before the adapter is deleted, since the mounts read through it. The
 * runtime may delete the adapter first, so its registration is checked before it is used for
 * unmounting.
 */
#include "orulib/msc/fs_volume.h"

#include <cstring>
#include <new>
#include <vector>

#include "orulib/base/log.h"
#include "orulib/kmfs/kmfs.h"
#include "orulib/msc/host_disk.h"
#include "orulib/msc/platform_bridge.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"

namespace oru {
namespace {

constexpr const char* kFsLogSource = "filesystem/fs";

// The result of GetAttr is not looked at: an attribute that fails without writing reads as 0, and
// Stat still succeeds.
uint64_t Attr64(IRFileSystem* fs, RFSHandle* handle, uint32_t code) {
  uint64_t value = 0;
  fs->GetAttr(handle, code, &value, sizeof value, nullptr);
  return value;
}

// Fields of FsStat that files and directories share: bytes occupied and time.
void StatCommon(IRFileSystem* fs, RFSHandle* handle, FsStat* stat) {
  stat->allocated = static_cast<uint32_t>(Attr64(fs, handle, kKmfsAttrOccupied));
  // The attribute counts milliseconds, while FsStat wants seconds: 5999 becomes 5.
  stat->time = static_cast<uint32_t>(Attr64(fs, handle, kKmfsAttrTime) / 1000);
}

// The handle a file or directory object owns; closed once.
class OwnedHandle {
 public:
  OwnedHandle(IRFileSystem* fs, RFSHandle* handle) : fs_(fs), handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  // Closing again is a success that does nothing, so an explicit Close followed by the destructor
  // reaches the runtime once.
  OruResult Close() {
    if (!handle_) return ORU_S_OK;
    const int32_t result = fs_->Close(handle_, nullptr);
    // Cleared even when the runtime reports a failure; a second attempt on the same handle is
    // never made.
    handle_ = nullptr;
    return result == 0 ? ORU_S_OK : ORU_E_FAIL;
  }

 protected:
  IRFileSystem* fs_;
  RFSHandle* handle_;
};

// The handle base is private, so users see only the VolumeFile interface, and destroying the
// object closes a handle that is still open.
class FsFile : public VolumeFile, private OwnedHandle {
 public:
  FsFile(IRFileSystem* fs, RFSHandle* handle) : OwnedHandle(fs, handle) {}

  // Every operation after Close fails.
  OruResult Stat(FsStat* stat) override {
    if (!handle_) return ORU_E_FAIL;
    stat->kind = kStatFile;
    stat->size = static_cast<uint32_t>(Attr64(fs_, handle_, kAttrSize));
    StatCommon(fs_, handle_, stat);
    return ORU_S_OK;
  }
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    *count = 0;
    if (!handle_) return ORU_E_FAIL;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The runtime may deliver less than asked. If 60 of 100 bytes arrive, the next round asks for
    // 40 at offset 60.
    while (*count < length) {
      uint32_t n = 0;
      const int32_t result = fs_->ReadFile(handle_, bytes + *count, length - *count, &n, nullptr);
      if (result == FS_END_OF_FILE) return ORU_S_FALSE;
      if (result != 0) return MakeRPlatformStatus(result);
      // Without this a success that delivers nothing would loop forever; *count tells the caller
      // how much arrived.
      if (n == 0) break;
      *count += n;
    }
    return ORU_S_OK;
  }
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    *count = 0;
    if (!handle_) return ORU_E_FAIL;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (*count < length) {
      uint32_t n = 0;
      const int32_t result = fs_->WriteFile(handle_, bytes + *count, length - *count, &n, nullptr);
      if (result != 0) return MakeRPlatformStatus(result);
      // As in Read, a success without progress ends the loop, so a caller must compare *count with
      // length even when the result is ORU_S_OK.
      if (n == 0) break;
      *count += n;
    }
    return ORU_S_OK;
  }
  // An offset of -16 means position 4294967280 from the start, but 16 bytes back from the current
  // position or the end, where it is sign-extended to 64 bits.
  OruResult Seek(int32_t offset, uint32_t origin) override {
    if (origin > kSeekEnd) return ORU_E_BAD_INDEX;
    if (!handle_) return ORU_E_FAIL;
    // From the start the offset is a 32-bit position (files reach 4 GiB); otherwise a signed distance.
    const uint64_t distance = origin == kSeekSet ? uint64_t{static_cast<uint32_t>(offset)}
                                                 : static_cast<uint64_t>(int64_t{offset});
    uint64_t position = 0;
    return MakeRPlatformStatus(fs_->Seek(handle_, distance, origin, &position));
  }
  OruResult Tell(uint32_t* position) override {
    *position = 0;
    if (!handle_) return ORU_E_FAIL;
    uint64_t at = 0;
    // A move by zero from the current position leaves the file where it is and reports that
    // position, of which the low 32 bits are returned.
    const int32_t result = fs_->Seek(handle_, 0, kSeekCurrent, &at);
    *position = static_cast<uint32_t>(at);
    return MakeRPlatformStatus(result);
  }
  OruResult Flush() override { return handle_ && fs_->Flush(handle_, nullptr) == 0 ? ORU_S_OK : ORU_E_FAIL; }
  OruResult SetLength(uint32_t length) override {
    // The size attribute is set from a 64-bit value, hence the widened copy whose address is
    // passed.
    const uint64_t value = length;
    const bool set = handle_ && fs_->SetAttr(handle_, kAttrSize, &value, sizeof value, nullptr, 0, nullptr) == 0;
    return set ? ORU_S_OK : ORU_E_FAIL;
  }
  OruResult Close() override { return OwnedHandle::Close(); }
};

class FsDirectory : public VolumeDirectory, private OwnedHandle {
 public:
  FsDirectory(IRFileSystem* fs, RFSHandle* handle) : OwnedHandle(fs, handle) {}

  OruResult Stat(FsStat* stat) override {
    if (!handle_) return ORU_E_FAIL;
    stat->kind = kStatDirectory;
    stat->size = 0;
    StatCommon(fs_, handle_, stat);
    return ORU_S_OK;
  }
  OruResult ReadEntry(std::string* name) override {
    char buffer[256];
    if (!handle_ || fs_->ReadDir(handle_, buffer, sizeof buffer, 0) != 0) return ORU_E_FAIL;
    // Ends the name inside the buffer even if ReadDir filled all 256 bytes.
    buffer[sizeof buffer - 1] = '\0';
    *name = buffer;
    return ORU_S_OK;
  }
  OruResult Rewind() override {
    return handle_ && fs_->RewindDir(handle_, nullptr) == 0 ? ORU_S_OK : ORU_E_FAIL;
  }
  OruResult Close() override { return OwnedHandle::Close(); }
};

// Gives 0 when the type cannot be read, so a caller needs no separate error path.
uint32_t NodeType(IRFileSystem* fs, RFSHandle* handle) {
  uint32_t type = 0;
  return fs->GetAttr(handle, kAttrType, &type, sizeof type, nullptr) == 0 ? type : 0;
}

// The partitions a partition index stands for.
std::vector<uint32_t> Served(uint32_t partition) {
  return partition == kBothPartitions ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{partition};
}

}  // namespace

// The result is dropped here: if unmounting fails, the adapter stays registered and is not
// deleted.
FsVolume::~FsVolume() {
  if (AdapterAlive()) UnmountVolume();
}

// unit_ was copied when the adapter was made, so the question can be asked without reading through
// adapter_, which may already be deleted.
bool FsVolume::AdapterAlive() const { return adapter_ && HostDiskAdapter::StillRegistered(adapter_, unit_); }

OruResult FsVolume::Initialize(BlockDevice* device, uint32_t partition) {
  fs_ = RunningFileSystem();
  if (!fs_) return ORU_E_FAIL;
  adapter_ = new (std::nothrow) HostDiskAdapter(device);
  if (!adapter_) return ORU_E_OUTOFMEMORY;
  // From here on a failing return leaves adapter_ set, and the destructor unmounts whatever was
  // mounted and deletes the adapter.
  unit_ = adapter_->Number();
  partition_ = partition;
  const OruResult ready = device->Initialize();
  if (OruFailed(ready)) return ready;

  int32_t mounted = 0;
  for (uint32_t index : Served(partition)) {
    PartitionEntry entry;
    // Each partition asked for must exist and be in use; otherwise initialization ends here.
    if (fs_->ReadPart(&entry, adapter_->Name().c_str(), index) != 0 || entry.type == kPartitionUnused) {
      return ORU_E_FAIL;
    }
    OruTrace("About to mount volume.\n");
    const KmfsMountOptions options;
    // A partition marked read-only in the table is mounted read-only.
    const uint32_t mount_flags = (entry.flags & kPartitionReadOnly) ? 1 : 0;
    mounted = fs_->Mount(adapter_->Name().c_str(), entry.start, entry.size, mount_flags, &options, sizeof options);
    if (mounted != 0) continue;
    OruTrace("Volume mounted.\n");
    char name[96];
    if (fs_->MakeMountName(name, sizeof name, adapter_->Name().c_str(), entry.start, entry.size) == 0) {
      // The trailing "/" lets Full append a relative path directly. When both partitions mount,
      // the second one's name replaces the first, and paths then lead to partition 2.
      root_ = std::string("/dev/") + name + "/";
    }
  }
  if (mounted != 0) {
    OruTrace("Failed to mount volume: %ld\n", static_cast<long>(mounted));
    return MakeRPlatformStatus(mounted);
  }
  return ORU_S_OK;
}

// May be called repeatedly: once the adapter is gone there is nothing to do. After a failure
// adapter_ is kept, so a later call can try again.
OruResult FsVolume::UnmountVolume() {
  if (!adapter_) return ORU_S_OK;
  if (!AdapterAlive()) {
    adapter_ = nullptr;  // deleted with the runtime's devices
    return ORU_S_OK;
  }
  OruResult failed = ORU_S_OK;
  for (uint32_t index : Served(partition_)) {
    PartitionEntry entry;
    const int32_t read = fs_->ReadPart(&entry, adapter_->Name().c_str(), index);
    if (read != 0) {
      LogSite{kFsLogSource, __LINE__}.Printf("ReadPartitionTableEntry failed for %s, %d\n", adapter_->Name().c_str(),
                                          static_cast<int>(index));
      // Without the entry every mount of the volume's own adapter goes, so that none outlives it.
      const int32_t all = fs_->Unmount(adapter_->Name().c_str(), 0, 0);
      if (all != 0 && all != FS_NOTHING_TO_UNMOUNT) failed = MakeRPlatformStatus(all);
      continue;
    }
    if (entry.type == kPartitionUnused) continue;
    const int32_t result = fs_->Unmount(adapter_->Name().c_str(), entry.start, entry.size);
    // Having nothing to unmount is no failure, which covers a partition that was never mounted or
    // that an earlier, partly failed call already released.
    if (result != 0 && result != FS_NOTHING_TO_UNMOUNT) {
      LogSite{kFsLogSource, __LINE__}.Printf("UnmountVol failed for %s, %lld:%lld\n", adapter_->Name().c_str(),
                                          static_cast<long long>(entry.start), static_cast<long long>(entry.size));
      // The loop goes on to the other partition, and of two failures the later one is returned.
      failed = MakeRPlatformStatus(result);
    }
  }
  // A mount still on the adapter would read a deleted device: the adapter then stays registered.
  if (OruFailed(failed)) return failed;
  delete adapter_;
  adapter_ = nullptr;
  return ORU_S_OK;
}

// Leading slashes are dropped because root_ already ends in one: "/system/a" and "system/a" name
// the same file, and "" or "/" names the root itself.
std::string FsVolume::Full(const char* path) const {
  while (*path == '/') ++path;
  return root_ + path;
}

OruResult FsVolume::GetSpace(FsSpace* space) {
  RFSHandle* root = nullptr;
  if (fs_->Open(&root, root_.c_str(), nullptr, kFsRead, nullptr) != 0) return ORU_E_FAIL;
  uint32_t block_size = 0;
  // Filled with the total bytes, the bytes in non-empty allocation units and the bytes in used
  // blocks, in that order.
  uint64_t usage[3] = {};
  int32_t result = fs_->GetAttr(root, kAttrBlockSize, &block_size, sizeof block_size, nullptr);
  if (result == 0) result = fs_->GetAttr(root, kKmfsAttrUsage, usage, sizeof usage, nullptr);
  fs_->Close(root, nullptr);
  if (result != 0) return MakeRPlatformStatus(result);
  // Guards the divisions below; *space has not been touched on any failing path.
  if (block_size == 0) return ORU_E_FAIL;
  space->version = 64;
  space->block_size = block_size;
  // With 4096-byte blocks and usage 40,960,000, 8,192,000 and 4,096,000, the total is 10000
  // blocks, unit_free_blocks 8000 and free_blocks 9000.
  space->total_blocks = static_cast<uint32_t>(usage[0] / block_size);
  space->unit_free_blocks = static_cast<uint32_t>((usage[0] - usage[1]) / block_size);
  space->free_blocks = static_cast<uint32_t>((usage[0] - usage[2]) / block_size);
  return ORU_S_OK;
}

OruResult FsVolume::RenameOver(const char* target, const char* source) {
  const std::string to = Full(target);
  const std::string from = Full(source);
  // An existing target is replaced in one step where the file system can; otherwise it is removed first
  // (a stop in between leaves only the source, which its owner must recognise).
  int32_t result = fs_->Replace(to.c_str(), nullptr, from.c_str(), nullptr, nullptr);
  if (result == FS_NOT_SUPPORTED || result == FS_NOT_A_FILE) {
    fs_->Remove(to.c_str(), nullptr, nullptr);
    // With the target removed, the case is the same as a target that never existed, so the rename
    // below takes over. A failed removal is not reported by itself; the rename decides the result.
    result = FS_NOT_FOUND;
  }
  if (result == FS_NOT_FOUND) result = fs_->Rename(to.c_str(), nullptr, from.c_str(), nullptr, nullptr);
  return result == 0 ? ORU_S_OK : ORU_E_FAIL;
}

OruResult FsVolume::OpenExisting(const char* path, RefPtr<VolumeObject>* out) {
  RFSHandle* handle = nullptr;
  const int32_t result = fs_->Open(&handle, Full(path).c_str(), nullptr, kFsRead, nullptr);
  if (result != 0) return MakeRPlatformStatus(result);
  VolumeObject* object = nullptr;
  // Anything not known to be a file becomes a directory object, including a node whose type could
  // not be read.
  if (NodeType(fs_, handle) == kFsFile) {
    object = new (std::nothrow) FsFile(fs_, handle);
  } else {
    object = new (std::nothrow) FsDirectory(fs_, handle);
  }
  // No object took over the handle, so it has to be closed here or it would leak.
  if (!object) {
    fs_->Close(handle, nullptr);
    return ORU_E_OUTOFMEMORY;
  }
  *out = RefPtr<VolumeObject>(object);
  return ORU_S_OK;
}

OruResult FsVolume::OpenOrCreateFile(const char* path, uint32_t flags, RefPtr<VolumeFile>* out) {
  const std::string full = Full(path);
  const uint32_t mode = kFsExactCase | ((flags & kOpenRead) ? kFsRead : 0) | ((flags & kOpenWrite) ? kFsWrite : 0);
  // Replacing needs write access as well. The removal's result is ignored because the file may not
  // exist; without kOpenCreate the open below then finds nothing to open.
  if ((flags & kOpenWrite) && (flags & kOpenReplace)) fs_->Remove(full.c_str(), nullptr, nullptr);
  RFSHandle* handle = nullptr;
  int32_t result = fs_->Open(&handle, full.c_str(), nullptr, mode, nullptr);
  bool created = false;
  // Creation is tried after any failed open, not just for a missing file, and its status replaces
  // that of the open.
  if (result != 0 && (flags & kOpenCreate)) {
    result = fs_->CreateFile(&handle, full.c_str(), nullptr, mode, nullptr);
    created = result == 0;
  }
  if (result != 0) return MakeRPlatformStatus(result);
  // Opening can also succeed on a directory, which must not be wrapped as a file; a handle that
  // CreateFile just made needs no such check.
  if (!created && NodeType(fs_, handle) != kFsFile) {
    fs_->Close(handle, nullptr);
    return ORU_E_WRONG_KIND;
  }
  auto* file = new (std::nothrow) FsFile(fs_, handle);
  if (!file) {
    fs_->Close(handle, nullptr);
    return ORU_E_OUTOFMEMORY;
  }
  *out = RefPtr<VolumeFile>(file);
  return ORU_S_OK;
}

OruResult FsVolume::OpenOrCreateDirectory(const char* path, uint32_t flags, RefPtr<VolumeDirectory>* out) {
  const std::string full = Full(path);
  RFSHandle* handle = nullptr;
  // Opening comes first, so an existing directory is used as it is and creation is only the
  // fallback.
  int32_t result = fs_->Open(&handle, full.c_str(), nullptr, kFsRead, nullptr);
  if (result != 0 && flags == kOpenCreateDirectory) {
    result = fs_->CreateDir(&handle, full.c_str(), nullptr, kFsExactCase | kFsRead, nullptr);
  }
  if (result != 0) return MakeRPlatformStatus(result);
  // A file of that name opens without error too, so the kind is checked before the handle is
  // wrapped.
  if (NodeType(fs_, handle) != kFsDirectory) {
    fs_->Close(handle, nullptr);
    return ORU_E_WRONG_KIND;
  }
  auto* directory = new (std::nothrow) FsDirectory(fs_, handle);
  if (!directory) {
    fs_->Close(handle, nullptr);
    return ORU_E_OUTOFMEMORY;
  }
  *out = RefPtr<VolumeDirectory>(directory);
  return ORU_S_OK;
}

OruResult FsVolume::DeletePath(const char* path) {
  return MakeRPlatformStatus(fs_->Remove(Full(path).c_str(), nullptr, nullptr));
}

OruResult FsVolume::Check(OruSimpleProgress* progress) {
  RFSHandle* root = nullptr;
  if (fs_->Open(&root, root_.c_str(), nullptr, kFsRead, nullptr) != 0) return ORU_E_FAIL;
  // The progress object travels as a plain number through Debug's argument, so its pointer must be
  // of exactly the type the check expects.
  const int32_t result = fs_->Debug(root, kKmfsDebugCheck, reinterpret_cast<uintptr_t>(progress), 0);
  fs_->Close(root, nullptr);
  return MakeRPlatformStatus(result);
}

OruResult CreateFileSystem(BlockDevice* device, uint32_t partition, std::unique_ptr<FsVolume>* out) {
  std::unique_ptr<FsVolume> volume(new (std::nothrow) FsVolume);
  if (!volume) return ORU_E_OUTOFMEMORY;
  const OruResult result = volume->Initialize(device, partition);
  // Returning destroys the half-initialized volume, whose destructor undoes the mounts made so
  // far; *out is left unchanged.
  if (OruFailed(result)) {
    LogSite{kFsLogSource, __LINE__}.Printf("Failed to initialise filesystem on device %p partition %d\n",
                                        static_cast<void*>(device), static_cast<int>(partition));
    return result;
  }
  *out = std::move(volume);
  return ORU_S_OK;
}

}  // namespace oru
