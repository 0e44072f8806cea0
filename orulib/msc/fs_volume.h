// FsVolume: a partition (or the two of a player's disk) of a player's disk mounted through the runtime's
// "IRFileSystem" and offered as a FileSystem. Paths are relative to the volume's root; failures of the
// file system come back through MakeRPlatformStatus.
//
// The volume, its files and directories are used from one thread at a time (the channel's); the runtime
// must outlive them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orulib/msc/block_device.h"
#include "orulib/msc/file_system.h"

namespace oru {

class IRFileSystem;
struct RFSHandle;

// Partition index of CreateFileSystem that mounts partitions 1 and 2 (the root then is partition 2's).
inline constexpr uint32_t kBothPartitions = 3;

class FsVolume : public FileSystem {
 public:
  FsVolume() = default;
  // Unmounts when the adapter still exists.
  ~FsVolume() override;
  FsVolume(const FsVolume&) = delete;
  FsVolume& operator=(const FsVolume&) = delete;

  // Launches the runtime unless it runs, registers an adapter over `device` (not owned; it must outlive
  // the volume), initialises the device and mounts the partition(s). 0 or a failure.
  OruResult Initialize(BlockDevice* device, uint32_t partition);
  // "/dev/<mount name>/" of the last partition mounted.
  const std::string& RootPath() const { return root_; }

  // Unmounts the partitions served and destroys the adapter. When a partition cannot be unmounted (a file
  // is open on it) the adapter stays and the failure is returned.
  OruResult UnmountVolume() override;
  OruResult GetSpace(FsSpace* space) override;
  // An existing file `target` is replaced in one step of the file system (a stop leaves the old file or the
  // new one); a directory, or a file system without that step, has it removed first.
  OruResult RenameOver(const char* target, const char* source) override;
  OruResult OpenExisting(const char* path, RefPtr<VolumeObject>* out) override;
  // Flags kOpenRead, kOpenWrite, kOpenCreate, kOpenReplace (only the low 8 bits count). An existing file is
  // opened unchanged unless kOpenWrite and kOpenReplace remove it first. ORU_E_WRONG_KIND for a directory.
  OruResult OpenOrCreateFile(const char* path, uint32_t flags, RefPtr<VolumeFile>* out) override;
  // ORU_E_WRONG_KIND for a file.
  OruResult OpenOrCreateDirectory(const char* path, uint32_t flags, RefPtr<VolumeDirectory>* out) override;
  OruResult DeletePath(const char* path) override;
  OruResult Check(OruSimpleProgress* progress) override;
  HostDiskAdapter* GetAdapter() override { return adapter_; }

 private:
  std::string Full(const char* path) const;
  bool AdapterAlive() const;

  IRFileSystem* fs_ = nullptr;
  HostDiskAdapter* adapter_ = nullptr;  // owned, unless the runtime's shut-down deleted it
  uint32_t unit_ = 0;
  std::string root_;
  uint32_t partition_ = 0;
};

// Creates and initialises a volume; on failure logs it and gives nothing. 0, the failure, or
// ORU_E_OUTOFMEMORY.
OruResult CreateFileSystem(BlockDevice* device, uint32_t partition, std::unique_ptr<FsVolume>* out);

}  // namespace oru
