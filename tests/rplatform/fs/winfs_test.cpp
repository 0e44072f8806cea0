// The file commands over the host-directory module, on a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rplatform/fs/winfs.h"
#include "tests/rplatform/fs/fs_fixture.h"

namespace oru {
namespace {

// Gives every test a host folder with a.txt and sub/b.txt, mounted as /root/winfs. Tests act
// through core_ and check the outcome on the host with Host, so a write is not verified by the
// code that made it.
class WinFsTest : public FsTest {
 protected:
  // The root must be set before Mount, which looks at the folder and fails with FS_NOT_FOUND if it
  // is missing. The directory sub has to exist before b.txt is put in it, because a file stream
  // creates no directories.
  void SetUp() override {
    Put("a.txt", "hello world");
    ::mkdir((folder_.Path() + "/sub").c_str(), 0755);
    Put("sub/b.txt", "bee");
    FsTest::SetUp();
    SetHostDirectoryRoot(folder_.Path());
    device_ = NewDisk("WINFS", 0, 1 << 20);
    ASSERT_EQ(core_->Mount("WINFS:0", 0, 1000, 0, nullptr, 0), 0);
  }
  // Handles are closed while core_ is still usable, before the base class takes the runtime down.
  // The root is then cleared so that no later test inherits this folder.
  void TearDown() override {
    for (RFSHandle* handle : open_) core_->Close(handle, nullptr);
    FsTest::TearDown();
    SetHostDirectoryRoot("");
  }
  std::vector<const RFSModule*> Modules() override { return {&kWinFsModule}; }

  void Put(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the text is flushed and closed when the statement ends. An
    // existing file is replaced.
    std::ofstream(folder_.Path() + "/" + name, std::ios::binary) << text;
  }
  std::string Host(const std::string& name) {
    std::ifstream in(folder_.Path() + "/" + name, std::ios::binary);
    // The marker keeps a file that is not there apart from one that is empty.
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A failed open is reported as a test failure and yields null. Successful handles are remembered
  // for TearDown.
  RFSHandle* Open(const std::string& path, uint32_t mode, RFSHandle* base = nullptr) {
    RFSHandle* handle = nullptr;
    EXPECT_EQ(core_->Open(&handle, path.c_str(), base, mode, nullptr), 0) << path;
    if (handle) open_.push_back(handle);
    return handle;
  }
  // A handle from Open must be closed here and not through core_ directly, or TearDown would close
  // it a second time.
  void Close(RFSHandle* handle) {
    std::erase(open_, handle);
    core_->Close(handle, nullptr);
  }
  // Returns the bytes read, or the result code in angle brackets, so one string comparison covers
  // success and failure. A short read counts as success: asking for 100 bytes with 6 left returns
  // those 6.
  std::string Read(RFSHandle* handle, uint32_t length = 100) {
    std::string buffer(length, '\0');
    uint32_t count = 0;
    const int32_t result = core_->ReadFile(handle, buffer.data(), length, &count, nullptr);
    if (result != 0) return "<" + std::to_string(result) + ">";
    return buffer.substr(0, count);
  }
  std::string Identity(RFSHandle* handle) {
    char value[16];
    EXPECT_EQ(core_->GetAttr(handle, kAttrIdentity, value, sizeof value, nullptr), 0);
    // The explicit length keeps all 16 bytes, even if some of them are zero.
    return std::string(value, sizeof value);
  }

  TempFolder folder_;
  MemoryDisk* device_ = nullptr;
  std::vector<RFSHandle*> open_;
};

TEST_F(WinFsTest, ReadsWritesAndListsHostFiles) {
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"winfs"}));
  std::vector<std::string> names = List("/root/winfs");
  // A host directory has no fixed listing order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
  RFSHandle* a = Open("/root/winfs/a.txt", kFsRead);
  EXPECT_EQ(Read(a, 5), "hello");
  EXPECT_EQ(Read(a), " world");
  EXPECT_EQ(Read(a), "<" + std::to_string(FS_END_OF_FILE) + ">");
  // A nonzero start proves that the refused write resets the count to zero.
  uint32_t count = 7;
  EXPECT_EQ(core_->WriteFile(a, "x", 1, &count, nullptr), FS_ACCESS);
  EXPECT_EQ(count, 0u);

  RFSHandle* created = nullptr;
  ASSERT_EQ(core_->CreateFile(&created, "/root/winfs/sub/new.bin", nullptr, kFsRead | kFsWrite, nullptr), 0);
  // CreateFile bypasses the Open helper, so the handle is added by hand to be closed in TearDown.
  open_.push_back(created);
  EXPECT_EQ(core_->WriteFile(created, "12345", 5, &count, nullptr), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(Host("sub/new.bin"), "12345");
  uint64_t position = 9;
  EXPECT_EQ(core_->Seek(created, 1, kSeekSet, &position), 0);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(Read(created, 2), "23");
  uint64_t size = 0;
  EXPECT_EQ(core_->GetAttr(created, kAttrSize, &size, sizeof size, nullptr), 0);
  EXPECT_EQ(size, 5u);
  // Setting the size truncates the file: of 12345 only 12 remains.
  const uint64_t cut = 2;
  EXPECT_EQ(core_->SetAttr(created, kAttrSize, &cut, sizeof cut, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Host("sub/new.bin"), "12");
}

TEST_F(WinFsTest, AppendModeWritesAtTheEndWhateverThePosition) {
  RFSHandle* a = Open("/root/winfs/a.txt", kFsWrite | kFsAppend);
  uint32_t count = 0;
  EXPECT_EQ(core_->Seek(a, 0, kSeekSet, nullptr), 0);
  EXPECT_EQ(core_->WriteFile(a, "!", 1, &count, nullptr), 0);
  // Both parts land behind the exclamation mark although the position was set to 3. The count that
  // comes back is of parts, 2, not of the 3 bytes written.
  RFSVector parts[2] = {{const_cast<char*>("ab"), 2, 0, 0}, {const_cast<char*>("c"), 1, 0, 0}};
  uint32_t done = 0;
  EXPECT_EQ(core_->Seek(a, 3, kSeekSet, nullptr), 0);
  EXPECT_EQ(core_->VWriteFile(a, parts, 2, &done, nullptr), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(Host("a.txt"), "hello world!abc");
}

TEST_F(WinFsTest, SeekOriginsAndVectorReadsStopAtTheFirstFailure) {
  RFSHandle* a = Open("/root/winfs/a.txt", kFsRead);
  uint64_t position = 0;
  EXPECT_EQ(core_->Seek(a, 0, kSeekEnd, &position), 0);
  EXPECT_EQ(position, 11u);
  // The offset is unsigned, so a step back is passed as a wrapped value: 11 minus 5 gives 6.
  EXPECT_EQ(core_->Seek(a, static_cast<uint64_t>(-5), kSeekCurrent, &position), 0);
  EXPECT_EQ(position, 6u);
  // An origin of 5 is accepted, ignores the offset and goes to the start. The vector read below
  // depends on that position.
  EXPECT_EQ(core_->Seek(a, 4, 5, &position), 0);
  EXPECT_EQ(position, 0u);
  char first[11], second[4], third[4];
  RFSVector parts[3] = {{first, 11, 0, 0}, {second, 4, 0, 0}, {third, 4, 0, 0}};
  uint32_t done = 0;
  EXPECT_EQ(core_->VReadFile(a, parts, 3, &done, nullptr), FS_END_OF_FILE);
  // The first part takes all 11 bytes and the second meets the end of the file. The failed part is
  // included in the count, and the third is not tried.
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(parts[0].done, 11u);
  EXPECT_EQ(parts[0].result, 0);
  EXPECT_EQ(parts[1].result, FS_END_OF_FILE);
  RFSHandle* dir = Open("/root/winfs/sub", kFsRead);
  EXPECT_EQ(core_->Seek(dir, 0, kSeekSet, nullptr), FS_NOT_A_FILE);
  EXPECT_EQ(Read(dir), "<" + std::to_string(FS_NOT_A_FILE) + ">");
}

TEST_F(WinFsTest, RenameAndRemoveWithTheirRefusals) {
  // The new name is the first path and the existing file the second.
  EXPECT_EQ(core_->Rename("/root/winfs/sub/a2.txt", nullptr, "/root/winfs/a.txt", nullptr, nullptr), 0);
  EXPECT_EQ(Host("sub/a2.txt"), "hello world");
  // Rename does not replace an existing target.
  EXPECT_EQ(core_->Rename("/root/winfs/sub/b.txt", nullptr, "/root/winfs/sub/a2.txt", nullptr, nullptr), FS_EXISTS);
  RFSHandle* created = nullptr;
  EXPECT_EQ(core_->CreateFile(&created, "/root/winfs/sub/b.txt", nullptr, kFsWrite, nullptr), FS_EXISTS);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(core_->CreateDir(&created, "/root/winfs/sub", nullptr, kFsRead, nullptr), FS_EXISTS);

  RFSHandle* held = Open("/root/winfs/sub/b.txt", kFsRead);
  EXPECT_EQ(core_->Remove("/root/winfs/sub/b.txt", nullptr, nullptr), FS_IN_USE);
  Close(held);
  EXPECT_EQ(core_->Remove("/root/winfs/sub/b.txt", nullptr, nullptr), 0);
  EXPECT_EQ(Host("sub/b.txt"), "<missing>");
  EXPECT_EQ(core_->Remove("/root/winfs/sub/b.txt", nullptr, nullptr), FS_NOT_FOUND);
  ASSERT_EQ(core_->CreateDir(&created, "/root/winfs/sub/deeper", nullptr, kFsRead, nullptr), 0);
  // CreateDir also returns an open handle. It is closed before Remove, which refused b.txt while
  // that was open.
  core_->Close(created, nullptr);
  EXPECT_EQ(core_->Remove("/root/winfs/sub/deeper", nullptr, nullptr), 0);

  // A second mount of the same host folder is another volume.
  ASSERT_EQ(core_->Mount("WINFS:0", 1000, 1000, 0, nullptr, 0), 0);
  // 3E8 is 1000 in hexadecimal, so the paths name the mounts at offsets 1000 and 0. They share one
  // host folder, yet the rename is refused and the file stays where it was.
  EXPECT_EQ(core_->Rename("/dev/WINFS:0@3E8,3E8/moved", nullptr, "/dev/WINFS:0@0,3E8/sub/a2.txt", nullptr, nullptr),
            FS_CROSS_MOUNT);
  EXPECT_EQ(Host("sub/a2.txt"), "hello world");
}

TEST_F(WinFsTest, NamesNeverLeaveTheRoot) {
  EXPECT_EQ(core_->Rename("/root/winfs/x\\y", nullptr, "/root/winfs/a.txt", nullptr, nullptr), FS_BAD_ARGUMENT);
  RFSHandle* created = nullptr;
  EXPECT_EQ(core_->CreateFile(&created, "/root/winfs/back\\slash", nullptr, kFsWrite, nullptr), FS_BAD_ARGUMENT);
  EXPECT_EQ(core_->CreateFile(&created, ("/root/winfs/" + std::string(1100, 'n')).c_str(), nullptr, kFsWrite,
                              nullptr),
            FS_TOO_SMALL);
  // ".." from the volume's root leads to the name tree, not to the host folder's parent.
  RFSHandle* up = Open("/root/winfs/sub/../..", kFsRead);
  // Two steps up from sub pass the volume's root and end in the name tree. Paths of directories
  // are reported with a closing slash.
  char path[64];
  ASSERT_EQ(core_->GetPath(up, path, sizeof path), 0);
  EXPECT_STREQ(path, "/root/");
  RFSHandle* sub = Open("/root/winfs/sub", kFsRead);
  ASSERT_EQ(core_->GetPath(sub, path, sizeof path), 0);
  EXPECT_STREQ(path, "/root/winfs/sub/");
  // The relative path starts at the handle of sub, goes up one level and comes back, then skips
  // the single dot.
  RFSHandle* b = Open("../sub/./b.txt", kFsRead, sub);
  EXPECT_EQ(Read(b), "bee");
  RFSHandle* handle = nullptr;
  // A file cannot serve as the base of a relative path, nor as a middle component of an absolute
  // one.
  EXPECT_EQ(core_->Open(&handle, "x", b, kFsRead, nullptr), FS_NOT_A_DIR);
  EXPECT_EQ(core_->Open(&handle, "/root/winfs/a.txt/x", nullptr, kFsRead, nullptr), FS_NOT_A_DIR);
}

TEST_F(WinFsTest, IdentityFollowsTheHostPath) {
  RFSHandle* a1 = Open("/root/winfs/a.txt", kFsRead);
  // The detour through sub names the same host file, so both handles must report equal identities.
  RFSHandle* a2 = Open("/root/winfs/sub/../a.txt", kFsRead);
  RFSHandle* b = Open("/root/winfs/sub/b.txt", kFsRead);
  EXPECT_EQ(Identity(a1), Identity(a2));
  EXPECT_NE(Identity(a1), Identity(b));
  RFSHandle* root1 = Open("/root/winfs", kFsRead);
  // Three dots lead from sub to the volume's root.
  RFSHandle* root2 = Open("/root/winfs/sub/...", kFsRead);
  EXPECT_EQ(Identity(root1), Identity(root2));
}

TEST_F(WinFsTest, AttributesOfTheCoreAndOfTheModule) {
  RFSHandle* a = Open("/root/winfs/a.txt", kFsRead);
  RFSHandle* dir = Open("/root/winfs/sub", kFsRead);
  uint32_t word = 0;
  EXPECT_EQ(core_->GetAttr(a, kAttrType, &word, sizeof word, nullptr), 0);
  EXPECT_EQ(word, kFsFile);
  EXPECT_EQ(core_->GetAttr(dir, kAttrType, &word, sizeof word, nullptr), 0);
  EXPECT_EQ(word, kFsDirectory);
  EXPECT_EQ(core_->GetAttr(a, kAttrBlockSize, &word, sizeof word, nullptr), 0);
  EXPECT_EQ(word, 512u);
  EXPECT_EQ(core_->GetAttr(a, kAttrDeviceSectorSize, &word, sizeof word, nullptr), 0);
  EXPECT_EQ(word, 512u);
  uint64_t size = 0;
  // The size takes 8 bytes, so a capacity of 4 is refused.
  EXPECT_EQ(core_->GetAttr(a, kAttrSize, &size, 4, nullptr), FS_TOO_SMALL);
  EXPECT_EQ(core_->GetAttr(dir, kAttrSize, &size, sizeof size, nullptr), FS_NOT_A_FILE);
  EXPECT_EQ(core_->SetAttr(a, kAttrType, &word, sizeof word, nullptr, 0, nullptr), FS_READ_ONLY_ATTR);
  // The size can be set in general, but this handle was opened for reading only.
  EXPECT_EQ(core_->SetAttr(a, kAttrSize, &size, sizeof size, nullptr, 0, nullptr), FS_ACCESS);
  EXPECT_EQ(core_->GetAttr(a, 99, &size, sizeof size, nullptr), FS_NOT_SUPPORTED);
  int64_t created = 0;
  const int32_t got = core_->GetAttr(a, 8, &created, sizeof created, nullptr);
  if (got == 0) {
    // The bound also tells the unit: a time in seconds would be near 1.5 billion and fail.
    EXPECT_GT(created, int64_t{1500000000000});  // milliseconds since 1970
  } else {
    EXPECT_EQ(got, FS_NOT_SUPPORTED);  // the host's file system keeps no creation time
  }
  EXPECT_EQ(core_->SetAttr(a, 8, &created, sizeof created, nullptr, 0, nullptr), FS_NOT_SUPPORTED);
  EXPECT_EQ(core_->GetAttr(dir, 8, &created, sizeof created, nullptr), FS_NOT_SUPPORTED);
}

TEST_F(WinFsTest, AReadOnlyMountRefusesWrites) {
  // Removes the mount made by SetUp so that the same range can be mounted again with other flags.
  ASSERT_EQ(core_->Unmount(nullptr, 0, 0), 0);
  ASSERT_EQ(core_->Mount("WINFS:0", 0, 1000, kMountReadOnly, nullptr, 0), 0);
  RFSHandle* handle = nullptr;
  EXPECT_EQ(core_->CreateFile(&handle, "/root/winfs/c", nullptr, kFsWrite, nullptr), FS_ACCESS);
  EXPECT_EQ(core_->Remove("/root/winfs/a.txt", nullptr, nullptr), FS_ACCESS);
  EXPECT_EQ(core_->Rename("/root/winfs/c", nullptr, "/root/winfs/a.txt", nullptr, nullptr), FS_ACCESS);
  // Opening for writing succeeds on a read-only mount; the refusal comes with the write itself.
  RFSHandle* a = Open("/root/winfs/a.txt", kFsRead | kFsWrite);
  uint32_t count = 0;
  EXPECT_EQ(core_->WriteFile(a, "x", 1, &count, nullptr), FS_ACCESS);
  EXPECT_EQ(Host("a.txt"), "hello world");
}

TEST_F(WinFsTest, TheMountNameComesFromTheNameFileAndOnlyWinFs0IsServed) {
  ASSERT_EQ(core_->Unmount(nullptr, 0, 0), 0);
  // Only the text before the line break becomes the name. The file is written before the mount
  // because that is when it is read; without it the volume is called winfs, as in the other tests.
  Put("winfs.name", "devbox\r\nignored");
  ASSERT_EQ(core_->Mount("WINFS:0", 0, 1000, 0, nullptr, 0), 0);
  EXPECT_EQ(List("/root"), (std::vector<std::string>{"devbox"}));
  // The device exists, so the failure below comes from the module not accepting it and not from a
  // missing disk.
  NewDisk("WINFS", 1, 1 << 20);
  EXPECT_EQ(core_->Mount("WINFS:1", 0, 1000, 0, nullptr, 0), FS_NO_MODULE);
  SetHostDirectoryRoot(folder_.Path() + "/missing");
  EXPECT_EQ(core_->Mount("WINFS:0", 2000, 1000, 0, nullptr, 0), FS_NOT_FOUND);
}

}  // namespace
}  // namespace oru
