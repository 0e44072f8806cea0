// Mass-storage player tests: a disk image in a private temporary folder, served by an emulated player
// behind an emulated connection, on the virtual clock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/usb_block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/fs/partition_table.h"
#include "testsupport/oru/emulated_hardware.h"
#include "testsupport/oru/msc_player.h"
#include "testsupport/oru/virtual_clock.h"
#include "tools/kmfstool/file_disk.h"

namespace oru_test {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// A sparse file of `size` bytes.
inline void MakeSparseImage(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

inline std::vector<uint8_t> ReadImage(const std::string& path, uint64_t position, size_t length) {
  std::vector<uint8_t> bytes(length);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(position)), static_cast<ssize_t>(length));
  ::close(fd);
  return bytes;
}

// Runs `work` on the image registered as "IMG:7" in a runtime with Kmfs made for the call.
template <class Work>
void WithImageDisk(const std::string& path, Work work) {
  ASSERT_EQ(oru::CurrentFsCore(), nullptr);
  ASSERT_NE(oru::CreateRPlatform(oru::KmfsPlatformOptions()), nullptr);
  auto* disk = new oru::FileDisk("IMG", 7, path);
  work(oru::CurrentFsCore(), disk);
  delete disk;
  oru::DestroyRPlatform();
}

// The player's layout on a disk of `size` bytes (a 16-entry table: 1 "system" and 2 "kmfs"; 3 reserved)
// with a Kmfs volume in partition 2. Another `system_size` makes a layout the player does not expect.
inline void LayOutPlayerDisk(const std::string& path, uint64_t size, uint64_t system_size = 0x4000000) {
  WithImageDisk(path, [&](oru::FsCore* core, oru::FileDisk*) {
    oru::PartitionTable table;
    table.count = 4;
    table.entries[1] = {0x1000400, system_size, 0x4D, 0};
    table.entries[2] = {0x5000400, size - 0x5004400, 0x4D, 0};
    ASSERT_EQ(core->WritePartTable(&table, "IMG:7", oru::kTableKind16), 0);
    const oru::KmfsFormatOptions options{0x10000, 2, 0x800};
    ASSERT_EQ(core->Format("IMG:7", "KMFS", 0x5000400, size - 0x5004400, 0x2000, "kmfs", &options, sizeof options),
              0);
  });
}

// Runs `work(core, root)` with the Kmfs volume in partition `partition` of the image mounted at `root`
// ("/root/<mount>/").
template <class Work>
void WithImageVolume(const std::string& image, uint32_t partition, Work work) {
  WithImageDisk(image, [&](oru::FsCore* core, oru::FileDisk*) {
    oru::PartitionEntry entry;
    ASSERT_EQ(core->ReadPart(&entry, "IMG:7", partition), 0);
    const oru::KmfsMountOptions options;
    ASSERT_EQ(core->Mount("IMG:7", entry.start, entry.size, 0, &options, sizeof options), 0);
    char mount[256] = "";
    uintptr_t cursor = 0;
    ASSERT_EQ(core->GetMount(&cursor, nullptr, 0, mount, sizeof mount, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              0);
    work(core, "/root/" + std::string(mount) + "/");
    core->UnmountAll();
  });
}

// The file `path` of the Kmfs volume in partition `partition`, or nothing when it cannot be read.
inline std::optional<std::vector<uint8_t>> ReadVolumeFile(const std::string& image, uint32_t partition,
                                                          const std::string& path) {
  std::optional<std::vector<uint8_t>> out;
  WithImageVolume(image, partition, [&](oru::FsCore* core, const std::string& root) {
    oru::RFSHandle* file = nullptr;
    if (core->Open(&file, (root + path).c_str(), nullptr, oru::kFsRead, nullptr) == 0) {
      std::vector<uint8_t> bytes;
      uint8_t buffer[65536];
      uint32_t count = 0;
      while (core->ReadFile(file, buffer, sizeof buffer, &count, nullptr) == 0 && count > 0) {
        bytes.insert(bytes.end(), buffer, buffer + count);
      }
      core->Close(file, nullptr);
      out = std::move(bytes);
    }
  });
  return out;
}

// The free blocks of the Kmfs volume in partition `partition`: 0, or the attribute read's status.
inline int32_t VolumeFreeBlocks(const std::string& image, uint32_t partition, uint64_t* free_blocks) {
  int32_t result = -1;
  WithImageVolume(image, partition, [&](oru::FsCore* core, const std::string& root) {
    oru::RFSHandle* handle = nullptr;
    result = core->Open(&handle, root.c_str(), nullptr, oru::kFsRead, nullptr);
    if (result != 0) return;
    uint32_t block_size = 0;
    uint64_t usage[3] = {};
    result = core->GetAttr(handle, oru::kAttrBlockSize, &block_size, sizeof block_size, nullptr);
    if (result == 0) result = core->GetAttr(handle, oru::kKmfsAttrUsage, usage, sizeof usage, nullptr);
    core->Close(handle, nullptr);
    if (result == 0 && block_size != 0) *free_blocks = (usage[0] - usage[2]) / block_size;
  });
  return result;
}

// Whether `path` is a folder on the Kmfs volume in partition `partition`.
inline bool IsVolumeFolder(const std::string& image, uint32_t partition, const std::string& path) {
  bool folder = false;
  WithImageVolume(image, partition, [&](oru::FsCore* core, const std::string& root) {
    oru::RFSHandle* handle = nullptr;
    if (core->Open(&handle, (root + path).c_str(), nullptr, oru::kFsRead, nullptr) == 0) {
      uint32_t type = 0;
      folder = core->GetAttr(handle, oru::kAttrType, &type, sizeof type, nullptr) == 0 && type == oru::kFsDirectory;
      core->Close(handle, nullptr);
    }
  });
  return folder;
}

// The custom commands the player took ("CUSTOM 4" ...), each run of sector reads and writes as "sectors".
inline std::vector<std::string> CommandOutline(const EmulatedMscPlayer& player) {
  std::vector<std::string> out;
  for (const MscCommand& c : player.CommandLog()) {
    if (c.kind == MscCommand::kCustom) out.push_back("CUSTOM " + std::to_string(c.code));
    if (c.kind == MscCommand::kScsi && (c.code == 0x28 || c.code == 0x2A) && (out.empty() || out.back() != "sectors")) {
      out.push_back("sectors");
    }
  }
  return out;
}

class EmulatedPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "msc-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    oru::ReleaseRPlatform();  // a runtime the volume layer launched
    oru::DestroyRPlatform();
    device_.reset();
    hardware_.reset();
    player_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A player over a new sparse image of `size` bytes, opened and with its device created (not initialised).
  void Start(uint64_t size = 128 * kMiB, uint16_t product_id = kMscProductId, bool lay_out = false) {
    image_ = folder_ + "/disk.img";
    MakeSparseImage(image_, size);
    if (lay_out) LayOutPlayerDisk(image_, size);
    player_ = std::make_shared<EmulatedMscPlayer>("emu:msc", image_, product_id);
    hardware_ = std::make_unique<EmulatedHardware>(player_);
    ASSERT_EQ(hardware_->Open(), oru::ORU_S_OK);
    ASSERT_EQ(oru::CreateUsbMassStorageDevice(hardware_.get(), &device_), oru::ORU_S_OK);
  }
  void StartInitialised(uint64_t size = 128 * kMiB, uint16_t product_id = kMscProductId) {
    Start(size, product_id);
    ASSERT_EQ(device_->Initialize(), oru::ORU_S_OK);
    player_->ClearLog();
  }

  ScopedVirtualClock clock_;
  std::string folder_;
  std::string image_;
  std::shared_ptr<EmulatedMscPlayer> player_;
  std::unique_ptr<EmulatedHardware> hardware_;
  std::unique_ptr<oru::UsbMassStorageDeviceImpl> device_;
};

}  // namespace oru_test
