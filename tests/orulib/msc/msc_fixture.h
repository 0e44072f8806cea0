// Volume-layer tests: a runtime with Kmfs (injected ticks) that the library's bridge finds, players' disks
// as sparse image files in a private folder, and a disk that counts and fails transfers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "orulib/msc/file_system.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "tests/rplatform/runtime_fixture.h"
#include "tools/mscvol/image_device.h"

namespace oru {

inline constexpr uint64_t kMiB = 1 << 20;

// An image disk that counts transfers and fails those touching the given sectors.
class TestDisk : public ImageDevice {
 public:
  using ImageDevice::ImageDevice;
  // The count goes up before the failure check, so refused reads are counted too. A refused read
  // returns without reaching the image and leaves the buffer as it was.
  OruResult ReadSectors(uint32_t unit, uint32_t first, uint32_t count, void* buffer) override {
    ++reads;
    if (Touches(first, count, failing_reads)) return ORU_E_DEVICE_GONE;
    return ImageDevice::ReadSectors(unit, first, count, buffer);
  }
  // Writes are only counted; failing_reads has no effect here, so a sector can be unreadable and
  // still take writes.
  OruResult WriteSectors(uint32_t unit, uint32_t first, uint32_t count, const void* buffer) override {
    ++writes;
    return ImageDevice::WriteSectors(unit, first, count, buffer);
  }
  // The base call fills the identity first and the test's values then replace its strings and
  // flag. Each strncpy stops one byte short of its field, so the last byte stays as the base call
  // left it.
  OruResult Identity(uint32_t unit, DeviceIdentity* identity) override {
    const OruResult result = ImageDevice::Identity(unit, identity);
    if (identity && OruSucceeded(result)) {
      std::strncpy(identity->model, model.c_str(), sizeof identity->model - 1);
      std::strncpy(identity->serial, serial.c_str(), sizeof identity->serial - 1);
      std::strncpy(identity->revision, revision.c_str(), sizeof identity->revision - 1);
      identity->flag = flag;
    }
    return result;
  }
  int reads = 0;
  int writes = 0;
  // Sector numbers, compared without regard to the unit. Touches depends on the set being sorted.
  std::set<uint32_t> failing_reads;
  std::string model, serial, revision;
  uint8_t flag = 0;

 private:
  // Finds the lowest listed sector not below first and asks whether it lies before the end of the
  // range. With first 8 and count 4, sector 11 matches and 12 does not; a count of 0 matches
  // nothing. The 64-bit sum keeps a range near the top of 32 bits from wrapping.
  static bool Touches(uint32_t first, uint32_t count, const std::set<uint32_t>& sectors) {
    auto it = sectors.lower_bound(first);
    return it != sectors.end() && *it < uint64_t{first} + count;
  }
};

// The whole file of a volume, or "<missing>" when it cannot be opened.
inline std::string VolumeFileText(FileSystem* volume, const char* path) {
  RefPtr<VolumeFile> file;
  if (OruFailed(volume->OpenOrCreateFile(path, kOpenRead, &file))) return "<missing>";
  std::string out;
  char buffer[1 << 16];
  uint32_t n = 0;
  OruResult r = ORU_S_OK;
  while (r == ORU_S_OK) {
    r = file->Read(buffer, sizeof buffer, &n);
    // Appended before the result is looked at, so bytes delivered together with the final result
    // are kept.
    out.append(buffer, n);
  }
  // The loop must end on result 1. Another ending fails the test but still returns the text so
  // far, and a volume that reports its end as ORU_S_OK with no bytes would never leave the loop.
  EXPECT_EQ(r, 1) << path;
  return out;
}

// The names a volume's directory lists, in its order; {"<no directory>"} when it cannot be opened.
inline std::vector<std::string> DirectoryNames(FileSystem* volume, const char* path) {
  RefPtr<VolumeDirectory> dir;
  // The marker entry lets a test tell a directory that did not open from an empty one.
  if (OruFailed(volume->OpenOrCreateDirectory(path, 0, &dir))) return {"<no directory>"};
  std::vector<std::string> names;
  std::string name;
  while (OruSucceeded(dir->ReadEntry(&name))) names.push_back(name);
  return names;
}

class MscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "msc-test-XXXXXX").string();
    // mkdtemp rewrites the X characters in place, which is why pattern is a writable string and
    // not a constant.
    folder_ = ::mkdtemp(pattern.data());
    g_fake_now = 0;
    RPlatformOptions options = ManualTickOptions();
    options.fs_modules = {&kKmfsModule};
    // The clock gives one fixed value, so times that Kmfs takes from it do not vary between runs.
    SetKmfsClockForTesting([] { return uint64_t{1700000000000}; });
    ASSERT_NE(CreateRPlatform(options), nullptr);
  }
  void TearDown() override {
    // The runtime goes first, so that nothing it does while closing runs without the fixed clock
    // or the image folder.
    ReleaseRPlatform();
    DestroyRPlatform();
    SetKmfsClockForTesting(nullptr);
    // With an error code, remove_all reports a failed deletion here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string ImagePath(const char* name) const { return folder_ + "/" + name; }
  // A sparse image of `size` bytes.
  std::unique_ptr<TestDisk> NewDisk(const char* name, uint64_t size) {
    auto disk = std::make_unique<TestDisk>(ImagePath(name), true);
    // These are EXPECT checks because ASSERT can only be used in functions returning void; the
    // disk is returned even when one fails.
    EXPECT_TRUE(disk->Valid());
    EXPECT_TRUE(disk->SetSize(size));
    return disk;
  }
  std::unique_ptr<TestDisk> FormattedDisk(const char* name, uint64_t size) {
    auto disk = NewDisk(name, size);
    // The counters are not reset afterwards, so transfers made by formatting stay in reads and
    // writes. Tests that count should compare with values taken after this call.
    EXPECT_EQ(Kmfs::Format(disk.get(), Kmfs::kWholeDisk), 0);
    return disk;
  }
  // Reads the image file directly, past the disk's counters and failing sectors. Bytes beyond the
  // end of the file come back as zeros.
  std::string ReadImage(const char* name, uint64_t position, size_t length) {
    std::ifstream in(ImagePath(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(position));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return bytes;
  }
  void WriteImage(const char* name, uint64_t position, const std::string& bytes) {
    // Opening for both input and output keeps the existing content and does not create a missing
    // image.
    std::fstream out(ImagePath(name), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(position));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  OutputCapture output_;
  std::string folder_;
};

}  // namespace oru
