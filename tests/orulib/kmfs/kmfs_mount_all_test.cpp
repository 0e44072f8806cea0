// The runtime's file-system interface with Kmfs registered, on disk images in files: the start-up mounts
// every partition of every disk whose information flags allow it, and the tear-down unmounts them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"
#include "tests/rplatform/fs/fs_fixture.h"
#include "tools/kmfstool/file_disk.h"

namespace oru {
namespace {

// Prepares partitioned image files through one runtime, destroys it, then attaches the same file
// to a new runtime and looks at what the start-up mounted. A FlaggedDisk is made before Start so
// that the start-up finds it, and a new one is made for each runtime. Results are read through the
// ordinary file calls, with the mounted volumes listed as the entries of "/root". Since the image
// is the only thing that passes from one runtime to the next, data written earlier must have
// reached the file by the time DestroyRPlatform returns.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kBlock = 4096;
// Units of a single 4 KiB block, two mirrors and 1 KiB metablocks, so small partitions suffice.
constexpr KmfsFormatOptions kSmallFormat{4096, 2, 1024};

// An image file that answers the information query with the given flags (or fails it).
class FlaggedDisk : public FileDisk {
 public:
  FlaggedDisk(uint32_t number, const std::string& path, uint32_t flags, bool answers = true)
      : FileDisk("IMG", number, path), flags_(flags), answers_(answers) {}
  int32_t QueryInfo(uint32_t code, void* buffer, uint32_t capacity) override {
    // A disk told not to answer fails in the same way as one asked for an unknown query.
    if (!answers_ || code != kDeviceInfoQuery) return kBlockUnsupported;
    if (capacity < kDeviceInfoBytes) return kBlockBufferTooSmall;
    // The flags travel in the second 32-bit word; the rest of the record is cleared below so the
    // caller reads no leftover bytes.
    const uint32_t words[2] = {1, flags_};
    std::memset(buffer, 0, kDeviceInfoBytes);
    std::memcpy(buffer, words, sizeof words);
    return kBlockOk;
  }

 private:
  uint32_t flags_;
  bool answers_;
};

struct Partition {
  uint64_t start;
  uint64_t size;
  const char* volume;  // null: the entry is unused
  // Ends up as a flag in the partition table only. The volume itself is formatted like the others.
  bool read_only = false;
};

class KmfsMountAllTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so no runtime is left over for the next test.
  void TearDown() override { DestroyRPlatform(); }

  static RPlatformOptions Options() {
    RPlatformOptions options = ManualTickOptions();
    options.fs_modules = {&kKmfsModule};
    return options;
  }
  // fs_ is fetched again each time because the pointer from a destroyed runtime must not be used.
  // An ASSERT failing here returns from Start alone, not from its caller.
  void Start() {
    ASSERT_NE(CreateRPlatform(Options()), nullptr);
    fs_ = CurrentFileSystem();
    ASSERT_NE(fs_, nullptr);
  }

  // Makes the image `name` of `size` bytes (sparse) with a four-entry table and formatted volumes, each
  // holding "/hello.txt" with its volume name, through a runtime of its own.
  std::string MakeImage(const char* name, uint64_t size, const std::vector<Partition>& partitions) {
    const std::string path = folder_.Path() + "/" + name;
    Start();
    // Created after Start, so the start-up mounting has already run and the volumes are mounted by
    // hand below.
    auto* disk = new FileDisk("IMG", 9, path, true);
    EXPECT_TRUE(disk->SetSize(size));
    PartitionTable table;
    table.count = static_cast<uint32_t>(partitions.size());
    for (size_t i = 0; i < partitions.size(); ++i) {
      // The skipped entry keeps its place and counts in table.count, so an unused slot can sit
      // between two used ones.
      if (!partitions[i].volume) continue;
      table.entries[i] = {partitions[i].start, partitions[i].size, 0x4D,
                          partitions[i].read_only ? kPartitionReadOnly : 0};
    }
    EXPECT_EQ(fs_->WritePartTable(&table, "IMG:9", kTableKind4), 0);
    for (const Partition& p : partitions) {
      if (!p.volume) continue;
      EXPECT_EQ(fs_->Format("IMG:9", "KMFS", p.start, p.size, kBlock, p.volume, &kSmallFormat,
                            sizeof kSmallFormat),
                0);
      // Mounted with flags 0 directly by position, not through the table, which is why the file
      // can be written even to a partition marked read-only.
      EXPECT_EQ(fs_->Mount("IMG:9", p.start, p.size, 0, nullptr, 0), 0);
      EXPECT_EQ(Put(std::string("/root/") + p.volume + "/hello.txt", p.volume), 0);
    }
    // The tear-down unmounts the volumes and writes them back, so the image is complete before a
    // test opens it again.
    DestroyRPlatform();
    return path;
  }

  int32_t Put(const std::string& path, const std::string& bytes) {
    RFSHandle* file = nullptr;
    int32_t result = fs_->CreateFile(&file, path.c_str(), nullptr, kFsRead | kFsWrite, nullptr);
    if (result != 0) return result;
    uint32_t count = 0;
    result = fs_->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &count, nullptr);
    fs_->Close(file, nullptr);
    return result;
  }
  // A single read of up to 256 bytes is enough for the short texts used here; an open failure
  // gives a text that no test expects.
  std::string Cat(const std::string& path) {
    RFSHandle* file = nullptr;
    if (fs_->Open(&file, path.c_str(), nullptr, kFsRead, nullptr) != 0) return "<open failed>";
    char buffer[256];
    uint32_t count = 0;
    fs_->ReadFile(file, buffer, sizeof buffer, &count, nullptr);
    fs_->Close(file, nullptr);
    return std::string(buffer, count);
  }
  // Names come in the order ReadDir gives them, and the tests compare that order too. A failed
  // open gives an entry that matches no expected list, so it can't pass for "nothing mounted".
  std::vector<std::string> Mounts() {
    std::vector<std::string> names;
    RFSHandle* dir = nullptr;
    if (fs_->Open(&dir, "/root", nullptr, kFsRead, nullptr) != 0) return {"<open failed>"};
    char name[256];
    while (fs_->ReadDir(dir, name, sizeof name, 0) == 0) names.emplace_back(name);
    fs_->Close(dir, nullptr);
    return names;
  }

  OutputCapture output_;
  // Members are destroyed after TearDown, so the runtime is gone before the folder holding its
  // images.
  TempFolder folder_;
  IRFileSystemImpl* fs_ = nullptr;
};

TEST_F(KmfsMountAllTest, StartUpMountsEveryUsedPartitionAndReadOnlyOnesRefuseWrites) {
  const std::string image = MakeImage("two.img", 32 * kMiB,
                                      {{1 * kMiB, 8 * kMiB, "data"}, {9 * kMiB, 8 * kMiB, nullptr},
                                       {17 * kMiB, 8 * kMiB, "music", true}});
  new FlaggedDisk(0, image, kDiskMountable);
  Start();
  EXPECT_EQ(Mounts(), (std::vector<std::string>{"data", "music"}));
  EXPECT_EQ(Cat("/root/data/hello.txt"), "data");
  EXPECT_EQ(Cat("/root/music/hello.txt"), "music");
  EXPECT_EQ(Put("/root/data/new.txt", "new"), 0);
  EXPECT_EQ(Put("/root/music/new.txt", "new"), FS_ACCESS);
  RFSHandle* file = nullptr;
  uint32_t count = 0;
  // Refusing the open for writing and refusing the write are both accepted; what matters is that
  // no write succeeds, which the read below confirms.
  if (fs_->Open(&file, "/root/music/hello.txt", nullptr, kFsRead | kFsWrite, nullptr) == 0) {
    EXPECT_EQ(fs_->WriteFile(file, "x", 1, &count, nullptr), FS_ACCESS);
    fs_->Close(file, nullptr);
  }
  EXPECT_EQ(Cat("/root/music/hello.txt"), "music");

  // The tear-down unmounts (and so writes back) what was written; a second start sees it.
  DestroyRPlatform();
  new FlaggedDisk(0, image, kDiskMountable);
  Start();
  EXPECT_EQ(Cat("/root/data/new.txt"), "new");
  EXPECT_EQ(fs_->UnmountAll(), 0);
  EXPECT_EQ(Mounts(), std::vector<std::string>{});
  // The result is the number of volumes mounted, not a status: two of the three table entries are
  // used. An unknown device therefore gives 0 as well.
  EXPECT_EQ(fs_->MountDevice("IMG:0"), 2);
  EXPECT_EQ(fs_->MountDevice("IMG:7"), 0);  // no such device
}

TEST_F(KmfsMountAllTest, OnlyDisksFlaggedMountableAndNotInAVirtualDiskAreMounted) {
  const std::string image = MakeImage("one.img", 16 * kMiB, {{1 * kMiB, 8 * kMiB, "data"}});
  struct Case {
    uint32_t flags;
    bool answers;
    bool mounted;
  };
  // 0x1 and 0x4 alone are not enough, so bits 0 and 2 are both needed. 0x7 shows that bit 1 does
  // not matter, and 0xD is 0x5 with bit 3 added, which rules the disk out.
  const Case cases[] = {
      {0x5, true, true},  {0x7, true, true},    {0xD, true, false},  // bit 3: member of a virtual disk
      {0x1, true, false}, {0x4, true, false},   {0x5, false, false},  // the query fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " answers " << c.answers);
    new FlaggedDisk(0, image, c.flags, c.answers);
    Start();
    EXPECT_EQ(Mounts(), c.mounted ? std::vector<std::string>{"data"} : std::vector<std::string>{});
    // Each case needs a start-up of its own, because the flags are looked at when the runtime
    // starts.
    DestroyRPlatform();
  }
  // A disk without a partition table mounts nothing.
  const std::string blank = folder_.Path() + "/blank.img";
  { std::ofstream create(blank); }
  // Growing the empty file fills it with zeros, so the disk has a size but no table to read.
  std::filesystem::resize_file(blank, 4 * kMiB);
  new FlaggedDisk(5, blank, kDiskMountable);
  Start();
  EXPECT_EQ(Mounts(), std::vector<std::string>{});
  EXPECT_EQ(fs_->MountDevice("IMG:5"), 0);
}

TEST_F(KmfsMountAllTest, UnmountAllStopsAtAVolumeWithAnOpenFile) {
  const std::string image = MakeImage("three.img", 32 * kMiB,
                                      {{1 * kMiB, 8 * kMiB, "one"}, {9 * kMiB, 8 * kMiB, "two"},
                                       {17 * kMiB, 8 * kMiB, "three"}});
  new FlaggedDisk(0, image, kDiskMountable);
  Start();
  ASSERT_EQ(Mounts(), (std::vector<std::string>{"one", "two", "three"}));
  RFSHandle* file = nullptr;
  ASSERT_EQ(fs_->Open(&file, "/root/two/hello.txt", nullptr, kFsRead, nullptr), 0);
  // "one" is unmounted, then "two" is held by the open file and the walk ends there, so "three"
  // stays mounted although nothing uses it. The call still returns 0, so a caller can't tell from
  // the result that volumes remain.
  EXPECT_EQ(fs_->UnmountAll(), 0);
  EXPECT_EQ(Mounts(), (std::vector<std::string>{"two", "three"}));
  fs_->Close(file, nullptr);
  // With the file closed, a second call takes up the remaining volumes; stopping early leaves them
  // usable and able to be unmounted later.
  EXPECT_EQ(fs_->UnmountAll(), 0);
  EXPECT_EQ(Mounts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace oru
