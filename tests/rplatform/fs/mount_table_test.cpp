/*
 * Checks how the file-system core picks a module for a mount, guards disk ranges, lists and
 * unmounts volumes, and resolves names under /dev and /root. Three fake modules take their Mount
 * answers from g_answers, and several callbacks append a line to g_calls, so a test can compare
 * the order of module calls as well as the result. An accepted mount carries a FakeVolume from
 * FakeMount to Unmount, which frees it. The globals outlive a test, so the fixture resets them
 * before it starts the core.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {
namespace {

// Three modules whose Mount answers come from the test; a success adds a mount named "vol<n>".
std::vector<std::string> g_calls;
int32_t g_answers[3];
// Raised only when a module accepts, so names follow the order of acceptance: the first accepted
// mount is "vol1" whichever module took it.
int g_mount_counter;
int32_t g_volume_name_answer;

struct FakeVolume {};

template <int N>
int32_t FakeMount(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                  uint32_t flags, const void* options, uint32_t options_length);

// The mount pointer also serves as the key of the root node. A second open while the node lives
// finds it and adds a handle, rather than making another node for the same root.
int32_t OpenRoot(RFSRequest* request, RFSHandle** out, RFSMount* mount) {
  if (RFSNode* node = FindNode(mount, mount)) return NewHandle(out, node, kFsRead);
  return NewNodeHandle(request, out, mount, kFsDirectory, mount, kFsRead);
}
// Only ".." is known, and it tells the core that the walk leaves this volume. Since "..." opens
// the volume root in the path test, the core must settle that name before it gets here.
int32_t Lookup(RFSRequest*, RFSHandle**, const char* name, uint32_t length, RFSHandle*, uint32_t) {
  return std::string_view(name, length) == ".." ? FS_LEAVES_MOUNT : FS_NOT_FOUND;
}
int32_t Reopen(RFSRequest*, RFSHandle** out, RFSHandle* handle, uint32_t mode) {
  return NewHandle(out, handle->node, mode);
}
int32_t ReadDir(RFSRequest*, RFSHandle*, char*, uint32_t) { return FS_END_OF_LIST; }
// The identity is the mount pointer, so handles on one mount share it. The 16 bytes are cleared
// first because the pointer does not fill them, and stray bytes would make equal identities
// differ.
int32_t Attr(RFSRequest*, RFSHandle* handle, uint32_t code, const void*, uint32_t, void* output, uint32_t) {
  if (code != kAttrIdentity || !output) return FS_NOT_SUPPORTED;
  std::memset(output, 0, 16);
  std::memcpy(output, &handle->node->mount, sizeof(void*));
  return 0;
}
int32_t SetVolumeName(RFSRequest*, RFSMount*, const char* name, uint32_t length) {
  g_calls.push_back("name " + std::string(name, length));
  return g_volume_name_answer;
}
int32_t Format(RFSRequest*, RegisteredBlockDevice*, uint64_t position, uint64_t, uint32_t block_size,
               const char* volume_name, const void*, uint32_t) {
  g_calls.push_back("format " + std::to_string(position) + " " + std::to_string(block_size) + " " + volume_name);
  return 0;
}
int32_t Debug(RFSRequest*, RFSHandle*, uint32_t code, uintptr_t, uintptr_t) {
  g_calls.push_back("debug " + std::to_string(code));
  return 0;
}
int32_t Unmount(RFSRequest*, RFSMount* mount) {
  g_calls.push_back("unmount " + std::to_string(mount->position));
  delete static_cast<FakeVolume*>(mount->volume);
  return 0;
}
int32_t SyncMount(RFSRequest*, RFSMount* mount) {
  g_calls.push_back("sync " + std::to_string(mount->position));
  return 0;
}

// Mount is absent here because it differs per module; MakeModule sets it on its own copy of the
// table.
constexpr RFSOperations kOps = {
    .OpenRoot = OpenRoot, .Lookup = Lookup, .Reopen = Reopen, .SetVolumeName = SetVolumeName,
    .ReadDir = ReadDir, .Attr = Attr, .SyncMount = SyncMount, .Unmount = Unmount, .Format = Format,
    .Debug = Debug};

// The empty initialiser zero-fills the name array, and the copy stops one short of its size, so
// the name stays terminated even when it is cut.
RFSModule MakeModule(const char* name, decltype(RFSOperations::Mount) mount) {
  RFSModule module{kFsModuleVersion, "", kOps, {}};
  std::strncpy(module.name, name, sizeof module.name - 1);
  module.operations.Mount = mount;
  return module;
}

// The index must equal the template argument, since FakeMount<N> logs kFakes[N].name and hands
// &kFakes[N] to AddMount as the mount's module.
const RFSModule kFakes[3] = {MakeModule("one", FakeMount<0>), MakeModule("two", FakeMount<1>),
                             MakeModule("three", FakeMount<2>)};

template <int N>
int32_t FakeMount(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size,
                  uint32_t flags, const void* options, uint32_t options_length) {
  g_calls.push_back(kFakes[N].name);
  if (g_answers[N] != 0) return g_answers[N];
  auto* volume = new FakeVolume;
  RFSMount* mount = nullptr;
  const std::string name = "vol" + std::to_string(++g_mount_counter);
  const int32_t result = AddMount(request, &mount, name.c_str(), &kFakes[N], volume, device, position, size, 512,
                                  nullptr, flags, options, options_length);
  // A failed AddMount leaves no mount whose Unmount would free the volume, so it is freed here.
  if (result != 0) delete volume;
  return result;
}

class MountTableTest : public FsTest {
 protected:
  // The globals are set before the core starts, and the disks are made after it, when the runtime
  // is up. By default the first two modules decline and the third accepts, so a plain mount goes
  // through all three.
  void SetUp() override {
    g_calls.clear();
    g_answers[0] = g_answers[1] = g_answers[2] = FS_NOT_MINE;
    g_answers[2] = 0;
    g_mount_counter = 0;
    g_volume_name_answer = 0;
    FsTest::SetUp();
    disk0_ = NewDisk("IDE", 0, 1 << 20);
    disk1_ = NewDisk("IDE", 1, 1 << 20);
  }
  std::vector<const RFSModule*> Modules() override { return {&kFakes[0], &kFakes[1], &kFakes[2]}; }

  int32_t MountAt(const char* device, uint64_t position, uint64_t size, uint32_t flags = 0) {
    return core_->Mount(device, position, size, flags, nullptr, 0);
  }
  // (device, position, size) of every mount, through GetMount.
  std::vector<std::string> Mounts() {
    std::vector<std::string> out;
    // Zero starts the walk and GetMount moves the cursor on. Any nonzero result ends the loop, an
    // error as well as the end of the list. An entry reads "IDE:1 vol1 63+4096", with decimal
    // numbers.
    uintptr_t cursor = 0;
    char device[32];
    char name[32];
    uint64_t position = 0;
    uint64_t size = 0;
    while (core_->GetMount(&cursor, device, sizeof device, name, sizeof name, &position, &size, nullptr, nullptr, 0,
                           nullptr) == 0) {
      out.push_back(std::string(device) + " " + name + " " + std::to_string(position) + "+" + std::to_string(size));
    }
    return out;
  }

  MemoryDisk* disk0_ = nullptr;
  MemoryDisk* disk1_ = nullptr;
};

TEST_F(MountTableTest, ModulesAreOfferedInRegistrationOrderUntilOneAccepts) {
  struct Case {
    int32_t answers[3];
    int32_t result;
    std::vector<std::string> calls;
  };
  // FS_NOT_MINE and FS_NOT_SUPPORTED just pass the device on. Another error is remembered while
  // later modules are still asked: in the third row it becomes the result because nobody accepts,
  // in the fourth the third module's success replaces it.
  const Case cases[] = {
      {{FS_NOT_MINE, FS_NOT_SUPPORTED, 0}, 0, {"one", "two", "three"}},
      {{0, 0, 0}, 0, {"one"}},
      {{FS_NOT_MINE, FS_DEVICE_ERROR, FS_NOT_MINE}, FS_DEVICE_ERROR, {"one", "two", "three"}},
      {{FS_DEVICE_ERROR, FS_NOT_MINE, 0}, 0, {"one", "two", "three"}},
      {{FS_NOT_MINE, FS_NOT_SUPPORTED, FS_NOT_MINE}, FS_NO_MODULE, {"one", "two", "three"}},
  };
  uint64_t position = 0;
  for (const Case& c : cases) {
    std::memcpy(g_answers, c.answers, sizeof g_answers);
    g_calls.clear();
    // Moving on by 100 gives the ranges 100-199, 200-299 and so on, so an earlier mount cannot
    // cause FS_BUSY. The lower-case name shows that devices are found without regard to case.
    EXPECT_EQ(MountAt("ide:0", position += 100, 100), c.result);
    EXPECT_EQ(g_calls, c.calls);
  }
  EXPECT_EQ(MountAt("IDE:7", 0, 100), kRBlockNoSuchName);
  EXPECT_EQ(disk0_->OpenCount(), 3);  // one per mount
}

TEST_F(MountTableTest, AnOverlappingRangeOfTheSameDiskIsRefused) {
  // Occupies bytes 1000 to 1999. The range from 1999 shares its last byte and 0-1000 its first, so
  // both are refused, while 0-999 only touches it.
  ASSERT_EQ(MountAt("IDE:0", 1000, 1000), 0);
  EXPECT_EQ(MountAt("IDE:0", 1999, 10), FS_BUSY);
  EXPECT_EQ(MountAt("IDE:0", 0, 1001), FS_BUSY);
  EXPECT_EQ(MountAt("IDE:0", 0, 1000), 0);
  EXPECT_EQ(MountAt("IDE:1", 1000, 1000), 0);
  // A second adapter over the first disk.
  MemoryDisk* again = NewDisk("IDE", 2, 1 << 20);
  // Ranges are compared by DiskIdentity, not by device name: this device now reports disk0_ as its
  // disk, so mounts on IDE:0 also block IDE:2.
  again->disk = disk0_;
  EXPECT_EQ(MountAt("IDE:2", 1500, 10), FS_BUSY);
  EXPECT_EQ(core_->Format("IDE:2", "one", 1500, 10, 512, "v", nullptr, 0), FS_BUSY);
  EXPECT_EQ(core_->Resize("IDE:0", 500, 1000), FS_BUSY);
  EXPECT_EQ(core_->Format("IDE:2", "one", 2000, 10, 512, "v", nullptr, 0), 0);
}

TEST_F(MountTableTest, TheCursorWalksTheMountsThatHaveADevice) {
  uintptr_t cursor = 0;
  char device[32];
  // With no mounts a fresh cursor answers FS_NOT_FOUND; FS_END_OF_LIST comes from a walk that has
  // passed its last mount.
  EXPECT_EQ(core_->GetMount(&cursor, device, sizeof device, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            FS_NOT_FOUND);
  const uint8_t options[12] = {12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_EQ(core_->Mount("IDE:1", 0x3F, 0x1000, 1, options, sizeof options), 0);
  ASSERT_EQ(MountAt("IDE:0", 512, 512), 0);
  EXPECT_EQ(Mounts(), (std::vector<std::string>{"IDE:1 vol1 63+4096", "IDE:0 vol2 512+512"}));

  cursor = 0;
  uint32_t flags = 0;
  uint8_t copy[8] = {};
  uint32_t options_length = 0;
  // Null outputs are skipped. The options buffer holds 8 of the 12 bytes: the call still succeeds,
  // copies what fits and reports the full length, so a caller can notice the cut.
  ASSERT_EQ(core_->GetMount(&cursor, nullptr, 0, nullptr, 0, nullptr, nullptr, &flags, copy, sizeof copy,
                            &options_length),
            0);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(options_length, 12u);
  EXPECT_EQ(std::memcmp(copy, options, sizeof copy), 0);
  // "IDE:0" needs 6 bytes with its terminator. The failure must leave the cursor where it was,
  // because the next call still delivers this second mount.
  ASSERT_EQ(core_->GetMount(&cursor, device, 5, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            FS_TOO_SMALL);
  ASSERT_EQ(core_->GetMount(&cursor, device, sizeof device, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr),
            0);
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(core_->GetMount(&cursor, device, sizeof device, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr),
            FS_END_OF_LIST);
  cursor = 0x1234;  // names no mount
  EXPECT_EQ(core_->GetMount(&cursor, device, sizeof device, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr),
            FS_NOT_FOUND);
}

TEST_F(MountTableTest, UnmountMatchesDeviceAndRange) {
  ASSERT_EQ(MountAt("IDE:0", 0, 100), 0);
  ASSERT_EQ(MountAt("IDE:0", 100, 100), 0);
  ASSERT_EQ(MountAt("IDE:0", 200, 50), 0);
  ASSERT_EQ(MountAt("IDE:1", 100, 100), 0);
  g_calls.clear();
  EXPECT_EQ(core_->Unmount("IDE:0", 100, 99), FS_NOTHING_TO_UNMOUNT);
  EXPECT_EQ(core_->Unmount("IDE:0", 100, 100), 0);
  // The volume is synced before it is released, and the failed attempt above logged nothing.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"sync 100", "unmount 100"}));
  // Size 0 accepts whatever size is mounted at that position, here 50.
  EXPECT_EQ(core_->Unmount("IDE:0", 200, 0), 0);
  EXPECT_EQ(Mounts(), (std::vector<std::string>{"IDE:0 vol1 0+100", "IDE:1 vol4 100+100"}));
  EXPECT_EQ(core_->Unmount("IDE:9", 0, 0), kRBlockNoSuchName);
  EXPECT_EQ(core_->Unmount(nullptr, 0, 0), 0);
  EXPECT_TRUE(Mounts().empty());
  EXPECT_EQ(core_->Unmount(nullptr, 0, 0), FS_NOTHING_TO_UNMOUNT);
  EXPECT_EQ(disk0_->OpenCount(), 0);
  EXPECT_EQ(List("/root"), std::vector<std::string>{});
}

TEST_F(MountTableTest, AMountWithOpenNodesStaysAndTheOthersGo) {
  ASSERT_EQ(MountAt("IDE:0", 0, 100), 0);
  ASSERT_EQ(MountAt("IDE:1", 0, 100), 0);
  RFSHandle* open = nullptr;
  ASSERT_EQ(core_->Open(&open, "/root/vol1", nullptr, kFsRead, nullptr), 0);
  // The busy mount does not stop the sweep: vol2 goes, vol1 stays because of its open handle, and
  // the result reports FS_BUSY.
  EXPECT_EQ(core_->Unmount(nullptr, 0, 0), FS_BUSY);
  EXPECT_EQ(Mounts(), (std::vector<std::string>{"IDE:0 vol1 0+100"}));
  core_->UnmountAll();
  EXPECT_EQ(Mounts().size(), 1u);
  core_->Close(open, nullptr);
  core_->UnmountAll();
  EXPECT_TRUE(Mounts().empty());
}

TEST_F(MountTableTest, TheNameTreeListsDevThenRootAndEveryMountTwice) {
  EXPECT_EQ(List("/"), (std::vector<std::string>{"dev", "root"}));
  EXPECT_EQ(List(""), (std::vector<std::string>{"dev", "root"}));
  ASSERT_EQ(MountAt("IDE:1", 0x3F, 0x1000), 0);
  ASSERT_EQ(MountAt("IDE:0", 0, 0x200), 0);
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"vol1", "vol2"}));
  EXPECT_EQ(List("/dev"), (std::vector<std::string>{"IDE:1@3F,1000", "IDE:0@0,200"}));
  EXPECT_EQ(List("/name/system/user"), (std::vector<std::string>{"<open failed>"}));
}

TEST_F(MountTableTest, PathsOfTheNameTreeAndOfAVolumeRoot) {
  ASSERT_EQ(MountAt("IDE:0", 0, 0x200), 0);
  struct Case {
    const char* path;
    uint32_t mode;
    int32_t result;
    const char* where;  // GetPath of the handle
  };
  // GetPath gives the stored spelling with a closing slash, whatever case or doubled slashes were
  // used to open. A volume's parent is /root even when it was reached through /dev, and ".." at
  // the top stays at "/".
  const Case cases[] = {
      {"/", kFsRead, 0, "/"},
      {"", kFsRead, 0, "/"},
      {"//root//", kFsRead, 0, "/root/"},
      {"/root/vol1", kFsRead, 0, "/root/vol1/"},
      {"/ROOT/Vol1", kFsRead, 0, "/root/vol1/"},
      {"/ROOT/VOL1", kFsRead | kFsExactCase, FS_NOT_FOUND, nullptr},
      {"/ROOT/vol1", kFsRead | kFsExactCase, 0, "/root/vol1/"},  // only the last name is exact
      {"/dev/IDE:0@0,200/..", kFsRead, 0, "/root/"},
      {"/root/vol1/../vol1/.", kFsRead, 0, "/root/vol1/"},
      {"/root/vol1/...", kFsRead, 0, "/root/vol1/"},
      {"/root/..", kFsRead, 0, "/"},
      {"/../..", kFsRead, 0, "/"},
      {"/root/vol1/missing", kFsRead, FS_NOT_FOUND, nullptr},
      {"/name/user", 0, FS_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A non-null start value, so the null check below proves that a failed Open clears the output.
    RFSHandle* handle = reinterpret_cast<RFSHandle*>(1);
    EXPECT_EQ(core_->Open(&handle, c.path, nullptr, c.mode, nullptr), c.result);
    if (!c.where) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    char path[64];
    EXPECT_EQ(core_->GetPath(handle, path, sizeof path), 0);
    EXPECT_STREQ(path, c.where);
    core_->Close(handle, nullptr);
  }
  RFSHandle* root = nullptr;
  ASSERT_EQ(core_->Open(&root, "/", nullptr, kFsRead, nullptr), 0);
  char name[4];
  EXPECT_EQ(core_->GetName(root, name, sizeof name), 0);
  EXPECT_STREQ(name, "/");
  char small[12];
  RFSHandle* volume = nullptr;
  // Without a directory handle the path is taken from the top, where only dev and root exist.
  ASSERT_EQ(core_->Open(&volume, "vol1", nullptr, kFsRead, nullptr), FS_NOT_FOUND);
  ASSERT_EQ(core_->Open(&volume, "root/vol1", root, kFsRead, nullptr), 0);
  EXPECT_EQ(core_->GetPath(volume, small, sizeof small), FS_TOO_SMALL);
  core_->Close(volume, nullptr);
  core_->Close(root, nullptr);
  EXPECT_EQ(core_->Unmount(nullptr, 0, 0), 0);  // every handle closed
}

TEST_F(MountTableTest, RenamingInRootRenamesTheVolumeUnlessItsModuleRefuses) {
  ASSERT_EQ(MountAt("IDE:0", 0, 0x200), 0);
  g_calls.clear();
  // The new path comes first and the old one third. The module receives just the last name,
  // "music".
  EXPECT_EQ(core_->Rename("/root/music", nullptr, "/root/vol1", nullptr, nullptr), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"name music"}));
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"music"}));
  g_volume_name_answer = FS_DEVICE_ERROR;
  EXPECT_EQ(core_->Rename("/root/other", nullptr, "/root/music", nullptr, nullptr), FS_DEVICE_ERROR);
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"music"}));
  EXPECT_EQ(core_->Rename("/root/other", nullptr, "/root/nothing", nullptr, nullptr), FS_NOT_FOUND);
  EXPECT_EQ(core_->Rename("/root/music", nullptr, "/root/music", nullptr, nullptr), FS_EXISTS);
  EXPECT_EQ(core_->Rename("/dev/x", nullptr, "/dev/IDE:0@0,200", nullptr, nullptr), FS_NOT_SUPPORTED);
  char mount_name[16];
  uintptr_t cursor = 0;
  ASSERT_EQ(core_->GetMount(&cursor, nullptr, 0, mount_name, sizeof mount_name, nullptr, nullptr, nullptr, nullptr, 0,
                            nullptr),
            0);
  EXPECT_STREQ(mount_name, "music");
}

TEST_F(MountTableTest, FormatFindsItsModuleWithoutRegardToCase) {
  // No mount is needed: only the format line is logged, so no module's Mount was called. The name
  // must match whole, so one letter more or less finds nothing.
  EXPECT_EQ(core_->Format("IDE:0", "THREE", 4096, 8192, 1024, "data", nullptr, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"format 4096 1024 data"}));
  EXPECT_EQ(core_->Format("IDE:0", "threes", 4096, 8192, 1024, "data", nullptr, 0), FS_NO_MODULE);
  EXPECT_EQ(core_->Format("IDE:0", "thre", 4096, 8192, 1024, "data", nullptr, 0), FS_NO_MODULE);
  EXPECT_EQ(core_->Resize("IDE:0", 0, 100), FS_NO_MODULE);
}

TEST_F(MountTableTest, DebugCodeOneNeverReachesTheModule) {
  ASSERT_EQ(MountAt("IDE:0", 0, 0x200), 0);
  RFSHandle* handle = nullptr;
  ASSERT_EQ(core_->Open(&handle, "/root/vol1", nullptr, kFsRead, nullptr), 0);
  g_calls.clear();
  // The core answers code 1 itself with success. Code 0x65 goes through and is logged in decimal
  // as 101.
  EXPECT_EQ(core_->Debug(handle, 1, 0, 0), 0);
  EXPECT_EQ(core_->Debug(handle, 0x65, 0, 0), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"debug 101"}));
  core_->Close(handle, nullptr);
}

TEST_F(MountTableTest, MountNamesAreUpperCaseHexadecimal) {
  char buffer[32];
  EXPECT_EQ(FsCore::MakeMountName(buffer, sizeof buffer, "D", 0x3F, 0x1000), 0);
  EXPECT_STREQ(buffer, "D@3F,1000");
  EXPECT_EQ(FsCore::MakeMountName(buffer, sizeof buffer, "IDE:0", 0x5000400, 0xABCDEF012), 0);
  EXPECT_STREQ(buffer, "IDE:0@5000400,ABCDEF012");
  // "D@3F,1000" is 9 characters long, so with the terminator it needs 10.
  EXPECT_EQ(FsCore::MakeMountName(buffer, 9, "D", 0x3F, 0x1000), FS_TOO_SMALL);
}

TEST(FsCodes, LibraryResultsFollowTheTable) {
  struct Case {
    uint32_t code;
    uint32_t library;
  };
  // The rows with result 0 are codes the table does not hold. Codes can share a result, such as
  // 0x80820004 and 0x80820017, so the mapping cannot be turned round.
  const Case cases[] = {
      {0x80820001, 0xC0004009}, {0x80820004, 0xC004000C}, {0x80820005, 0xC0040002}, {0x80820006, 0xC004A023},
      {0x80820008, 0x80004001}, {0x8082000A, 0x80004001}, {0x8082000B, 0x80004005}, {0x80820013, 0xC004A00C},
      {0x80820017, 0xC004000C}, {0x8082001C, 0xC004A014}, {0x8082001D, 0xC004A022}, {0x8082001E, 0xC004A015},
      {0x80820026, 0xC004A01D}, {0x8082002A, 0xC004A021}, {0x80820000, 0},          {0x8082002B, 0},
      {0x80000002, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FsCodeToLibraryResult(static_cast<int32_t>(c.code)), c.library) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace oru
