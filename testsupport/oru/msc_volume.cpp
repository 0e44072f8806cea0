// The emulated mass-storage player's own work on its disk: the database it builds on request, written
// into its data volume through the process's platform file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "orulib/kmfs/kmfs.h"
#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/fs_status.h"
#include "rplatform/fs/partition_table.h"
#include "testsupport/oru/msc_player.h"
#include "tests/orulib/memorydb/image_builder.h"

namespace oru_test {

using namespace oru;

namespace {

// The image file as a registered block device, for the time of one piece of work.
class ImageDisk : public RegisteredBlockDevice {
 public:
  ImageDisk(uint32_t number, const std::string& path) : RegisteredBlockDevice("EMSC", number) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ImageDisk() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  uint64_t GetSize() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint32_t GetSectorSize() override { return 512; }
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) override {
    return ::pread(fd_, buffer, length, static_cast<off_t>(position)) == static_cast<ssize_t>(length)
               ? kBlockOk
               : kBlockDeviceFailure;
  }
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t) override {
    return ::pwrite(fd_, buffer, length, static_cast<off_t>(position)) == static_cast<ssize_t>(length)
               ? kBlockOk
               : kBlockDeviceFailure;
  }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return kBlockUnsupported; }
  int64_t GetReadCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  uint8_t IsIdle() override { return 1; }

 private:
  int fd_ = -1;
};

std::atomic<uint32_t> g_next_disk{1};

int32_t WriteFile(FsCore* core, const std::string& root, const std::string& path, const std::vector<uint8_t>& bytes) {
  // Folders on the way, then the file afresh.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    RFSHandle* dir = nullptr;
    const int32_t made = core->CreateDir(&dir, (root + path.substr(0, slash)).c_str(), nullptr, kFsRead, nullptr);
    if (made == 0) core->Close(dir, nullptr);
    else if (made != FS_EXISTS) return made;
  }
  const std::string file_path = root + path;
  core->Remove(file_path.c_str(), nullptr, nullptr);
  RFSHandle* file = nullptr;
  int32_t result = core->CreateFile(&file, file_path.c_str(), nullptr, kFsRead | kFsWrite | kFsExactCase, nullptr);
  if (result != 0) return result;
  uint32_t count = 0;
  if (!bytes.empty()) {
    result = core->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &count, nullptr);
    if (result == 0 && count != bytes.size()) result = FS_DEVICE_ERROR;
  }
  core->Close(file, nullptr);
  return result;
}

int32_t WriteOnDisk(FsCore* core, const char* device, uint32_t partition, const std::string& path,
                    const std::vector<uint8_t>& bytes) {
  PartitionEntry entry;
  int32_t result = core->ReadPart(&entry, device, partition);
  if (result != 0) return result;
  if (entry.type == kPartitionUnused) return FS_NOT_FOUND;
  const KmfsMountOptions options;
  result = core->Mount(device, entry.start, entry.size, 0, &options, sizeof options);
  if (result != 0) return result;
  char mount[256] = "";
  char name[64] = "";
  uintptr_t cursor = 0;
  bool found = false;
  while (!found && core->GetMount(&cursor, name, sizeof name, mount, sizeof mount, nullptr, nullptr, nullptr, nullptr,
                                  0, nullptr) == 0) {
    found = std::string(name) == device;
  }
  result = found ? WriteFile(core, "/root/" + std::string(mount) + "/", path, bytes) : FS_NOT_FOUND;
  core->Unmount(device, entry.start, entry.size);
  return result;
}

}  // namespace

std::vector<uint8_t> DefaultDatabaseImage() {
  testing::ImageBuilder b;
  b.Schema(8, 3)
      .Field("fid", kDbInt32, kDbIndexed)
      .Field("fid_generation", kDbInt32)
      .Field("type", kDbText)
      .Field("title", kDbText)
      .Field("artist", kDbText)
      .Field("source", kDbText)
      .Field("genre", kDbText)
      .Field("codec", kDbText)
      .Field("length", kDbInt32)
      .Field("duration", kDbInt32)
      .Field("year", kDbInt32)
      .Field("tracknr", kDbInt32)
      .Field("options", kDbInt32)
      .Field("playlist", kDbBinary)
      .Field("profile", kDbBinary);
  return b.Build().bytes;
}

int32_t WriteVolumeFile(const std::string& image_path, uint32_t partition, const std::string& path,
                        const std::vector<uint8_t>& bytes) {
  FsCore* core = CurrentFsCore();
  const bool own_runtime = core == nullptr;
  if (own_runtime) {
    if (!CreateRPlatform(KmfsPlatformOptions())) return FS_NO_DEVICE;
    core = CurrentFsCore();
  }
  int32_t result = FS_NO_DEVICE;
  if (core) {
    const uint32_t number = g_next_disk.fetch_add(1);
    // Made after the runtime's start-up (which mounts what it finds) and gone before its end (which deletes
    // what is still registered).
    auto* disk = new ImageDisk(number, image_path);
    const std::string device = "EMSC:" + std::to_string(number);
    if (disk->Valid()) result = WriteOnDisk(core, device.c_str(), partition, path, bytes);
    delete disk;
  }
  if (own_runtime) DestroyRPlatform();
  return result;
}

}  // namespace oru_test
