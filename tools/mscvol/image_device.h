// A player's disk in a host image file, as the BlockDevice the volume layer works on: sectors are pread and
// pwrite at sector * 512. Identity reports the last sector's address as the sector count, as a player's
// answer to READ CAPACITY is read over USB, so the disk seen is one sector shorter than the image and a
// layout written here is the one the player's own path computes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orulib/msc/block_device.h"

namespace oru {

class ImageDevice : public BlockDevice {
 public:
  // Opens (with `create`, creates) the image read-write; Valid() tells whether that worked.
  explicit ImageDevice(const std::string& path, bool create = false) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  }
  ~ImageDevice() override {
    if (fd_ >= 0) ::close(fd_);
  }
  ImageDevice(const ImageDevice&) = delete;
  ImageDevice& operator=(const ImageDevice&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // Grows (sparse) or cuts the image.
  bool SetSize(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  uint64_t ImageSize() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  OruResult Initialize() override { return fd_ >= 0 ? ORU_S_OK : ORU_E_FAIL; }
  OruResult ReadSectors(uint32_t, uint32_t first, uint32_t count, void* buffer) override {
    return Transfer(first, count, buffer, false);
  }
  OruResult WriteSectors(uint32_t, uint32_t first, uint32_t count, const void* buffer) override {
    return Transfer(first, count, const_cast<void*>(buffer), true);
  }
  OruResult Identity(uint32_t, DeviceIdentity* identity) override {
    if (!identity) return ORU_S_OK;
    if (fd_ < 0) return ORU_E_FAIL;
    const uint64_t sectors = ImageSize() / 512;
    *identity = DeviceIdentity{};
    identity->sector_count = sectors > 0 ? sectors - 1 : 0;
    return ORU_S_OK;
  }

 private:
  // Whole transfers inside the image; anything else fails.
  OruResult Transfer(uint32_t first, uint32_t count, void* buffer, bool write) {
    const uint64_t end = (uint64_t{first} + count) * 512;
    if (fd_ < 0 || end > ImageSize()) return ORU_E_FAIL;
    auto* p = static_cast<char*>(buffer);
    uint64_t position = uint64_t{first} * 512;
    uint64_t left = uint64_t{count} * 512;
    while (left > 0) {
      const ssize_t n = write ? ::pwrite(fd_, p, left, static_cast<off_t>(position))
                              : ::pread(fd_, p, left, static_cast<off_t>(position));
      if (n <= 0) return ORU_E_FAIL;
      p += n, position += static_cast<uint64_t>(n), left -= static_cast<uint64_t>(n);
    }
    return ORU_S_OK;
  }
  int fd_ = -1;
};

}  // namespace oru
