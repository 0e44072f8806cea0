// The device library's bridge to the platform runtime: creation on first use, launch with the file system,
// release, and the status mapping.
#include "orulib/msc/platform_bridge.h"

#include <gtest/gtest.h>

#include "rplatform/block_device.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/platform_pointer.h"
#include "tests/rplatform/runtime_fixture.h"

namespace oru {
namespace {

TEST(MakeRPlatformStatusTest, Table) {
  struct Case {
    uint32_t status, result;
  };
  for (const Case& c : {
           Case{0, 0},
           Case{0x80000000, 0x80004005},
           Case{0x80000001, 0xC004000B},
           Case{0x80000002, 0x8007000E},
           Case{0x80000003, 0xC0004006},
           Case{0x80000004, 0xC0040002},
           Case{0x80000005, 0x80004001},
           Case{0x80000006, 0x80004005},
           Case{0x80820001, 0xC0004009},  // first file-system code
           Case{0x80820005, 0xC0040002},  // FS_NOT_FOUND
           Case{0x8082000B, 0x80004005},  // no row of its own
           Case{0x80820013, 0xC004A00C},
           Case{0x80820017, 0xC004000C},  // FS_END_OF_FILE
           Case{0x80820026, 0xC004A01D},  // FS_BAD_PARTITION
           Case{0x8082002A, 0xC004A021},  // last file-system code
           Case{0x80820000, 0x80004005},
           Case{0x8082002B, 0x80004005},
           Case{0x806E0001, 0x80004005},  // another service's code
           Case{0x80004005, 0x80004005},
           Case{1, 0x80004005},
       }) {
    EXPECT_EQ(static_cast<uint32_t>(MakeRPlatformStatus(static_cast<int32_t>(c.status))), c.result)
        << std::hex << c.status;
  }
}

// A block device that only registers itself: the runtime's stop deletes it with every registered device.
class Marker : public RegisteredBlockDevice {
 public:
  Marker() : RegisteredBlockDevice("MARK", 7) {}
  uint64_t GetSize() override { return 0; }
  uint32_t GetSectorSize() override { return 512; }
  int32_t ReadAt(uint64_t, void*, uint32_t, uint32_t) override { return kBlockFailed; }
  int32_t WriteAt(uint64_t, const void*, uint32_t, uint32_t) override { return kBlockFailed; }
  int32_t QueryInfo(uint32_t, void*, uint32_t) override { return kBlockUnsupported; }
  int64_t GetReadCost(uint64_t, uint32_t, uint32_t) override { return 0; }
  int64_t GetWriteCost(uint64_t, uint32_t, uint32_t) override { return 0; }
  uint8_t IsIdle() override { return 1; }
};

class PlatformBridgeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ReleaseRPlatform();
    DestroyRPlatform();
  }
  OutputCapture output_;
};

TEST_F(PlatformBridgeTest, LaunchCreatesTheRuntimeWithItsFileSystemAndAgainStartsOver) {
  ASSERT_EQ(ReadPlatformPointer(), nullptr);
  EXPECT_EQ(LaunchedPlatform(), nullptr);
  ASSERT_EQ(LaunchRPlatform(), 0);
  IRPlatform* first = LaunchedPlatform();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, ReadPlatformPointer());
  EXPECT_EQ(LaunchedFileSystem(), CurrentFileSystem());
  EXPECT_NE(LaunchedFileSystem(), nullptr);
  EXPECT_EQ(AcquireRPlatform(), first);  // kept: acquiring again creates nothing

  new Marker;  // lives as long as the runtime
  ASSERT_EQ(BlockDeviceCount(), 1u);
  ASSERT_EQ(LaunchRPlatform(), 0);  // releases the runtime it holds and creates a new one
  EXPECT_EQ(BlockDeviceCount(), 0u);
  EXPECT_NE(LaunchedPlatform(), nullptr);
  EXPECT_EQ(LaunchedPlatform(), ReadPlatformPointer());
  EXPECT_EQ(LaunchedFileSystem(), CurrentFileSystem());

  ReleaseRPlatform();
  EXPECT_EQ(ReadPlatformPointer(), nullptr);
  EXPECT_EQ(LaunchedPlatform(), nullptr);
  EXPECT_EQ(LaunchedFileSystem(), nullptr);
  ReleaseRPlatform();  // nothing kept: nothing happens
}

TEST_F(PlatformBridgeTest, LibraryStartAndStopAcquireAndReleaseTheRuntime) {
  IRPlatform* platform = StartOruLibrary();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform, ReadPlatformPointer());
  EXPECT_NE(CurrentFileSystem(), nullptr);  // created with the file system
  EXPECT_EQ(StartOruLibrary(), platform);
  StopOruLibrary();
  EXPECT_EQ(ReadPlatformPointer(), nullptr);
}

TEST_F(PlatformBridgeTest, FailedFileSystemLeavesTheRuntimeKeptAndTheFileSystemNull) {
  RPlatformOptions options = ManualTickOptions();
  for (ConstructionStep& step : options.steps) {
    if (step.name == "IRFileSystem") step.run = [](IRPlatformImpl&) { return false; };
  }
  IRPlatformImpl* own = CreateRPlatform(options);
  ASSERT_NE(own, nullptr);

  EXPECT_EQ(LaunchRPlatform(), 1);
  EXPECT_EQ(LaunchedPlatform(), own);
  EXPECT_EQ(LaunchedFileSystem(), nullptr);
  EXPECT_EQ(LaunchRPlatform(), 1);  // starts over, finds the same runtime without a file system
  EXPECT_EQ(LaunchedPlatform(), own);

  // The program's own runtime is not the library's to destroy.
  ReleaseRPlatform();
  EXPECT_EQ(LaunchedPlatform(), nullptr);
  EXPECT_EQ(ReadPlatformPointer(), own);
}

TEST_F(PlatformBridgeTest, ProgramRuntimeIsUsedAndAStaleOneForgotten) {
  IRPlatformImpl* own = CreateRPlatform(ManualTickOptions());
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(LaunchRPlatform(), 0);
  EXPECT_EQ(LaunchedPlatform(), own);
  EXPECT_EQ(LaunchedFileSystem(), CurrentFileSystem());

  DestroyRPlatform();  // behind the library's back
  IRPlatform* fresh = AcquireRPlatform();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh, ReadPlatformPointer());
  EXPECT_EQ(LaunchedPlatform(), nullptr);
  ReleaseRPlatform();
  EXPECT_EQ(ReadPlatformPointer(), nullptr);
}

}  // namespace
}  // namespace oru
