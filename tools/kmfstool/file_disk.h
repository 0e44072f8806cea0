// A disk image in a host file as a registered block device of 512-byte sectors, for the image tool, the
// benchmark and the fuzz target. Transfers are pread and pwrite at the position; Sync is fsync.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rplatform/block_device.h"

namespace oru {

class FileDisk : public RegisteredBlockDevice {
 public:
  // Opens (or, with `create`, creates) the image read-write. Valid() tells whether that worked.
  FileDisk(const char* kind, uint32_t number, const std::string& path, bool create = false)
      : RegisteredBlockDevice(kind, number) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  }
  ~FileDisk() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  // Grows or cuts the image to `size` bytes.
  bool SetSize(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  bool Sync() { return ::fsync(fd_) == 0; }

  uint64_t GetSize() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint32_t GetSectorSize() override { return 512; }
  int32_t ReadAt(uint64_t position, void* buffer, uint32_t length, uint32_t) override {
    return Transfer(position, buffer, length, false);
  }
  int32_t WriteAt(uint64_t position, const void* buffer, uint32_t length, uint32_t) override {
    return Transfer(position, const_cast<void*>(buffer), length, true);
  }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return kBlockUnsupported; }
  int64_t GetReadCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  int64_t GetWriteCost(uint64_t, uint32_t length, uint32_t) override { return length / 512 + 1; }
  uint8_t IsIdle() override { return 1; }

 private:
  int32_t Transfer(uint64_t position, void* buffer, uint32_t length, bool write) {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
      const ssize_t n = write ? ::pwrite(fd_, p, length, static_cast<off_t>(position))
                              : ::pread(fd_, p, length, static_cast<off_t>(position));
      if (n <= 0) return kBlockDeviceFailure;
      p += n, position += static_cast<uint64_t>(n), length -= static_cast<uint32_t>(n);
    }
    return kBlockOk;
  }
  int fd_ = -1;
};

}  // namespace oru
