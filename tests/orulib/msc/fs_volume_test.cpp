// A player's volume through FsVolume: install and unmount, the open-or-create flags, file reads and writes,
// directories, and the streams and text helpers over volume files.
#include "orulib/msc/fs_volume.h"

#include <gtest/gtest.h>

#include <vector>

#include "orulib/device/host_file.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/host_disk.h"
#include "orulib/msc/stream_copy.h"
#include "orulib/msc/volume_file_stream.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"
#include "tests/orulib/msc/msc_fixture.h"

namespace oru {
namespace {

// Each test starts on a newly formatted 96 MiB image with one volume mounted on it. The volume
// works through `disk_`, so TearDown lets the volume go first, before the base class takes down
// its own part.
class FsVolumeTest : public MscTest {
 protected:
  void SetUp() override {
    MscTest::SetUp();
    disk_ = FormattedDisk("disk.img", 96 * kMiB);
    ASSERT_EQ(CreateFileSystem(disk_.get(), 2, &volume_), 0);
  }
  void TearDown() override {
    volume_.reset();
    MscTest::TearDown();
  }

  // Writes `bytes` as a new file.
  void Put(const char* path, const std::string& bytes) {
    // The replace flag removes an earlier file, so no old tail survives a shorter text. The handle
    // is released on return, and the test can open the path again. A failed ASSERT leaves only
    // this helper, not the test that called it.
    RefPtr<VolumeFile> file;
    ASSERT_EQ(volume_->OpenOrCreateFile(path, kOpenWrite | kOpenCreate | kOpenReplace, &file), 0) << path;
    uint32_t n = 0;
    ASSERT_EQ(file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n), 0);
    EXPECT_EQ(n, bytes.size());
  }
  std::string Get(const char* path) { return VolumeFileText(volume_.get(), path); }
  std::vector<std::string> Names(const char* path) { return DirectoryNames(volume_.get(), path); }

  std::unique_ptr<TestDisk> disk_;
  std::unique_ptr<FsVolume> volume_;
};

// Every case starts with f.bin either missing or holding 100 bytes, opens it with the raw flag
// bits, tries to write ten digits and compares what is on the volume afterwards. The bits used are
// 1 read, 2 write, 4 create and 8 replace.
TEST_F(FsVolumeTest, OpenOrCreateFlags) {
  const std::string hundred(100, 'x');
  struct Case {
    const char* what;
    bool exists;
    uint32_t flags;
    uint32_t result;
    std::string after;  // the file after writing "0123456789" (or "<missing>")
  };
  for (const Case& c : {
           Case{"create a missing file", false, 6, 0, "0123456789"},
           Case{"write without create", false, 2, 0xC0040002, "<missing>"},
           Case{"read without create", false, 1, 0xC0040002, "<missing>"},
           Case{"create keeps an existing file", true, 7, 0, "0123456789" + hundred.substr(10)},
           Case{"write keeps an existing file", true, 2, 0, "0123456789" + hundred.substr(10)},
           Case{"replace removes it first", true, 0xF, 0, "0123456789"},
           Case{"replace needs write", true, 0xD, 0, hundred},  // opened, write refused, unchanged
           Case{"high bits do not count", false, 0x106, 0, "0123456789"},
       }) {
    // The result is ignored because the file may not be there, as before the first case. Later
    // cases would otherwise inherit the file of the one before.
    volume_->DeletePath("f.bin");
    if (c.exists) Put("f.bin", hundred);
    RefPtr<VolumeFile> file;
    ASSERT_EQ(static_cast<uint32_t>(volume_->OpenOrCreateFile("f.bin", c.flags, &file)), c.result) << c.what;
    if (file) {
      FsStat stat;
      ASSERT_EQ(file->Stat(&stat), 0);
      // The old 100 bytes are gone only when write and replace come together: 0xF & 0xA is 0xA, so
      // the size is 0, while 0xD & 0xA is 8, so the file keeps its 100 bytes. A file that was just
      // created has size 0 as well.
      EXPECT_EQ(stat.size, c.exists && (c.flags & 0xA) != 0xA ? 100u : 0u) << c.what;
      uint32_t n = 0;
      // The result is not checked here, since the 0xD case refuses the write. The comparison of
      // the contents below covers both outcomes.
      file->Write("0123456789", 10, &n);
      // The file is released before Get opens the same path.
      file.Reset();
    }
    EXPECT_EQ(Get("f.bin"), c.after) << c.what;
  }
  RefPtr<VolumeDirectory> dir;
  ASSERT_EQ(volume_->OpenOrCreateDirectory("music", kOpenCreateDirectory, &dir), 0);
  RefPtr<VolumeFile> file;
  // A path of the other kind gives its own code in both directions, even with the create bit set.
  // The last case above left f.bin behind, so the directory open below really meets a file. A path
  // that is missing altogether gives the not-found code instead.
  EXPECT_EQ(static_cast<uint32_t>(volume_->OpenOrCreateFile("music", 7, &file)), 0xC004000Du);
  EXPECT_EQ(static_cast<uint32_t>(volume_->OpenOrCreateDirectory("f.bin", 4, &dir)), 0xC004000Du);
  EXPECT_EQ(static_cast<uint32_t>(volume_->OpenOrCreateDirectory("none", 0, &dir)), 0xC0040002u);
}

TEST_F(FsVolumeTest, FileReadsSeeksAndLength) {
  std::string data(20000, '\0');
  // The pattern repeats only after 256 bytes because 13 is odd, so a read from a slightly wrong
  // offset gives different bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  Put("/a.bin", data);  // a leading "/" is the volume's root too
  RefPtr<VolumeFile> file;
  ASSERT_EQ(volume_->OpenOrCreateFile("a.bin", kOpenRead | kOpenWrite, &file), 0);
  char buffer[30000];
  uint32_t n = 0, at = 0;
  ASSERT_EQ(file->Read(buffer, 5000, &n), 0);
  EXPECT_EQ(n, 5000u);
  ASSERT_EQ(file->Tell(&at), 0);
  EXPECT_EQ(at, 5000u);
  // Origin 2 counts from the end: 20000 - 1000 puts the position at 19000, so only 1000 of the
  // 5000 bytes asked for next are there.
  ASSERT_EQ(file->Seek(-1000, 2), 0);
  EXPECT_EQ(file->Read(buffer, 5000, &n), 1);  // the end came first
  EXPECT_EQ(std::string(buffer, n), data.substr(19000));
  // At the very end the answer is again 1, now with a count of 0. Callers must look at the count
  // to know whether the last read brought data.
  EXPECT_EQ(file->Read(buffer, 10, &n), 1);
  EXPECT_EQ(n, 0u);
  // Origin 0 counts from the start and origin 1 from the current position, so the two seeks add up
  // to 150.
  ASSERT_EQ(file->Seek(100, 0), 0);
  ASSERT_EQ(file->Seek(50, 1), 0);
  ASSERT_EQ(file->Read(buffer, 10, &n), 0);
  EXPECT_EQ(std::string(buffer, 10), data.substr(150, 10));
  // There is no origin 3, and the call is refused with an error of its own.
  EXPECT_EQ(file->Seek(0, 3), ORU_E_BAD_INDEX);

  ASSERT_EQ(file->SetLength(300), 0);
  ASSERT_EQ(file->Flush(), 0);
  FsStat stat;
  // The marker shows that Stat leaves this field as the caller set it.
  stat.reserved = 77;
  ASSERT_EQ(file->Stat(&stat), 0);
  EXPECT_EQ(stat.reserved, 77u);
  EXPECT_EQ(stat.kind, kStatFile);
  EXPECT_EQ(stat.size, 300u);
  // Space is handed out in whole blocks, so only a lower bound is checked.
  EXPECT_GE(stat.allocated, 300u);
  EXPECT_EQ(stat.time, 1700000000u);
  EXPECT_EQ(file->Close(), 0);
  // Closing twice is allowed, and the second call succeeds too.
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(file->Read(buffer, 10, &n), ORU_E_FAIL);  // closed: nothing reaches the file system
  EXPECT_EQ(file->Seek(0, 0), ORU_E_FAIL);
  EXPECT_EQ(file->Stat(&stat), ORU_E_FAIL);
  EXPECT_EQ(Get("a.bin"), data.substr(0, 300));

  RefPtr<VolumeObject> object;
  // OpenExisting takes no flags and chooses the object's type from what it finds at the path, so
  // the casts tell a file from a directory.
  ASSERT_EQ(volume_->OpenExisting("a.bin", &object), 0);
  EXPECT_NE(dynamic_cast<VolumeFile*>(object.get()), nullptr);
  ASSERT_EQ(volume_->OpenExisting("", &object), 0);  // the root
  ASSERT_NE(dynamic_cast<VolumeDirectory*>(object.get()), nullptr);
  ASSERT_EQ(object->Stat(&stat), 0);
  EXPECT_EQ(stat.kind, kStatDirectory);
  EXPECT_EQ(stat.size, 0u);
}

TEST_F(FsVolumeTest, DirectoriesRenameDeleteSpaceAndCheck) {
  RefPtr<VolumeDirectory> dir;
  ASSERT_EQ(volume_->OpenOrCreateDirectory("var", kOpenCreateDirectory, &dir), 0);
  Put("var/a", "one");
  Put("var/b", "two");
  std::vector<std::string> names = Names("var");
  // Sorted so that the check does not depend on the order in which the directory lists its
  // entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // The directory was opened before either file was written, so the entry read after the rewind
  // was made while it was open.
  ASSERT_EQ(dir->Rewind(), 0);
  std::string name;
  EXPECT_EQ(dir->ReadEntry(&name), 0);
  dir.Reset();

  // The target comes first and the source second: var/a moves to var/b, whose old text "two" is
  // lost.
  ASSERT_EQ(volume_->RenameOver("var/b", "var/a"), 0);  // replaces b
  EXPECT_EQ(Get("var/b"), "one");
  EXPECT_EQ(Get("var/a"), "<missing>");
  ASSERT_EQ(volume_->RenameOver("var/c", "var/b"), 0);  // no target to remove
  // A missing source fails with the general error, unlike the second DeletePath below, which says
  // that the path was not found.
  EXPECT_EQ(volume_->RenameOver("var/d", "var/none"), ORU_E_FAIL);
  ASSERT_EQ(volume_->DeletePath("var/c"), 0);
  EXPECT_EQ(static_cast<uint32_t>(volume_->DeletePath("var/c")), 0xC0040002u);

  FsSpace before, after;
  ASSERT_EQ(volume_->GetSpace(&before), 0);
  EXPECT_EQ(before.version, 64u);
  EXPECT_EQ(before.block_size, 0x2000u);
  // The byte count is 100663296 - 512 - 83903488 = 16759296. Divided by 8192 this gives 2045 whole
  // blocks, and the rest of 6656 bytes is dropped.
  EXPECT_EQ(before.total_blocks, (96 * kMiB - 512 - 0x5004400) / 0x2000);
  Put("big", std::string(1 << 20, 'b'));
  ASSERT_EQ(volume_->GetSpace(&after), 0);
  // 1 MiB takes 128 blocks of 8 KiB, so between 128 and 132 blocks must have gone.
  EXPECT_GE(before.free_blocks - after.free_blocks, (1u << 20) / 0x2000);  // and the file's metablocks
  EXPECT_LE(before.free_blocks - after.free_blocks, (1u << 20) / 0x2000 + 4);
  EXPECT_LE(after.unit_free_blocks, after.free_blocks);

  struct Count : OruSimpleProgress {
    // Counts the report, then answers 0 through the comma operator.
    OruResult Progress(uint64_t, uint64_t) override { return ++reports, 0; }
    int reports = 0;
  } progress;
  EXPECT_EQ(volume_->Check(&progress), 0);
  EXPECT_GT(progress.reports, 0);
}

TEST_F(FsVolumeTest, BothPartitionsMountAndUnmountWithTheVolume) {
  // The fixture's volume is mounted on the same disk, so it is let go before the disk is mounted
  // again with both partitions.
  volume_.reset();
  std::unique_ptr<FsVolume> both;
  ASSERT_EQ(CreateFileSystem(disk_.get(), kBothPartitions, &both), 0);
  const std::string adapter = both->GetAdapter()->Name();
  char size[16];
  // The size appears in upper-case hexadecimal without a prefix: 16759296 is FFBA00, so the root
  // path ends in "@5000400,FFBA00/".
  std::snprintf(size, sizeof size, "%llX", static_cast<unsigned long long>(96 * kMiB - 512 - 0x5004400));
  EXPECT_EQ(both->RootPath(), "/dev/" + adapter + "@5000400," + size + "/");
  IRFileSystem* fs = LaunchedFileSystem();
  RFSHandle* handle = nullptr;
  for (const char* root : {"/root/system", "/root/kmfs"}) {
    ASSERT_EQ(fs->Open(&handle, root, nullptr, kFsRead, nullptr), 0) << root;
    fs->Close(handle, nullptr);
  }
  // A file open on a partition keeps the volume mounted (and its adapter registered).
  RefPtr<VolumeFile> file;
  ASSERT_EQ(both->OpenOrCreateFile("open.txt", 6, &file), 0);
  // A refused unmount must leave everything usable: the adapter is still there, and the same call
  // succeeds once the file is released.
  EXPECT_EQ(both->UnmountVolume(), MakeRPlatformStatus(FS_BUSY));
  EXPECT_NE(both->GetAdapter(), nullptr);
  file.Reset();
  ASSERT_EQ(both->UnmountVolume(), 0);
  EXPECT_EQ(both->GetAdapter(), nullptr);
  EXPECT_NE(fs->Open(&handle, "/root/kmfs", nullptr, kFsRead, nullptr), 0);

  // A partition that is not there.
  std::unique_ptr<FsVolume> none;
  EXPECT_EQ(CreateFileSystem(disk_.get(), 3 + 1, &none), ORU_E_FAIL);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(output_.Debug().find("filesystem/fs("), std::string::npos);
  EXPECT_EQ(BlockDeviceCount(), 0u);  // the failed install left no adapter
}

TEST_F(FsVolumeTest, AnUnreadablePartitionTableStillUnmountsTheVolume) {
  volume_.reset();
  std::unique_ptr<FsVolume> both;
  ASSERT_EQ(CreateFileSystem(disk_.get(), kBothPartitions, &both), 0);
  IRFileSystem* fs = LaunchedFileSystem();
  // The reads start to fail only now, with both partitions already mounted, so it is the unmount
  // that meets the errors.
  disk_->failing_reads = {0, 1};
  // The mounts must not outlive the adapter they read through (the runtime's shut-down would reach it).
  ASSERT_EQ(both->UnmountVolume(), 0);
  EXPECT_EQ(both->GetAdapter(), nullptr);
  RFSHandle* handle = nullptr;
  for (const char* root : {"/root/system", "/root/kmfs"}) {
    EXPECT_NE(fs->Open(&handle, root, nullptr, kFsRead, nullptr), 0) << root;
  }
  EXPECT_EQ(BlockDeviceCount(), 0u);
}

TEST_F(FsVolumeTest, VolumeOutlivedByTheRuntime) {
  // The runtime goes first here, the reverse of the order in TearDown, so the volume's destructor
  // runs when its adapter no longer exists.
  ReleaseRPlatform();
  DestroyRPlatform();  // deletes the adapter with every registered device
  volume_.reset();     // nothing left to unmount; nothing deleted twice
  // A new runtime takes the old one's place before the fixture's tear-down runs.
  ASSERT_NE(CreateRPlatform(ManualTickOptions()), nullptr);
}

// The file holds "old text" before every case. Flags that are refused must leave it untouched, and
// those that open it for writing get "NEW" at the start: this gives "NEW text" if the old bytes
// stay and "NEW" alone if bit 0x20 emptied the file first.
TEST_F(FsVolumeTest, OpenVolumeFileFlags) {
  Put("t.txt", "old text");
  struct Case {
    uint32_t flags;
    uint32_t result;
    const char* after;
  };
  for (const Case& c : {
           Case{0x40, 0xC0004009, "old text"},  // append
           Case{0x8 | 0x6, 0xC0004009, "old text"},
           Case{0x10 | 0x1, 0xC0004009, "old text"},
           Case{0x1000 | 0x1, 0xC0004009, "old text"},
           Case{0x800 | 0x2, 0xC0004009, "old text"},
           Case{0x20, 0xC0004009, "old text"},  // neither read, write nor create
           Case{0x0, 0xC0004009, "old text"},
           Case{0x1, 0, "old text"},
           Case{0x4, 0, "NEW text"},     // create opens an existing file unchanged
           Case{0x2, 0, "NEW text"},
           Case{0x26, 0, "NEW"},         // write, create, truncate
       }) {
    RefPtr<SeekableStream> stream;
    ASSERT_EQ(static_cast<uint32_t>(OpenVolumeFile(volume_.get(), "t.txt", c.flags, &stream)), c.result)
        << std::hex << c.flags;
    // Bit 2 or bit 4 is enough to write, as the case with 0x4 alone shows. For 0x1 nothing is
    // written.
    if (stream && (c.flags & 6)) {
      uint32_t n = 0;
      EXPECT_EQ(stream->Write("NEW", 3, &n), 0);
    }
    stream.Reset();
    EXPECT_EQ(Get("t.txt"), c.after) << std::hex << c.flags;
    // Puts the same starting text back for the next case.
    volume_->DeletePath("t.txt");
    Put("t.txt", "old text");
  }
  RefPtr<SeekableStream> stream;
  EXPECT_EQ(static_cast<uint32_t>(OpenVolumeFile(volume_.get(), "missing", 0x1, &stream)), 0xC0040002u);
  ASSERT_EQ(OpenVolumeFile(volume_.get(), "made", 0x4, &stream), 0);
  // Starts at a value other than 0, so a call that succeeded without setting the length would be
  // noticed.
  uint32_t length = 9;
  ASSERT_EQ(stream->Length(&length), 0);
  EXPECT_EQ(length, 0u);
  char byte;
  uint32_t n = 0;
  EXPECT_EQ(stream->Read(&byte, 1, &n), 1);  // nothing there: the end
}

TEST_F(FsVolumeTest, StreamsAndTextOverVolumeFiles) {
  std::string data(300000, '\0');
  // 251 does not divide the block size: 65536 leaves a rest of 25, so neighbouring blocks start
  // with different bytes and a swapped or repeated block would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  BufferStream source;
  uint32_t n = 0;
  source.Write(data.data(), static_cast<uint32_t>(data.size()), &n);
  source.Seek(0);
  RefPtr<SeekableStream> sink;
  ASSERT_EQ(OpenVolumeFile(volume_.get(), "copy.bin", 0x26, &sink), 0);
  TransferTuning tuning;
  // With at most 65536 bytes at a time, the 300000 bytes need five blocks or more, the last of
  // them partly filled.
  tuning.largest_block = 0x10000;
  // This copy ends with 1 when all went well, while CopyStream below ends with 0.
  ASSERT_EQ(CopyStreamWithProgress(&tuning, &source, sink.get(), nullptr), 1);
  uint32_t position = 0;
  ASSERT_EQ(sink->GetPosition(&position), 0);
  EXPECT_EQ(position, data.size());
  // The position after the copy is the full length, so the step back leads to 299900.
  ASSERT_EQ(sink->SeekRelative(-100), 0);
  ASSERT_EQ(sink->GetPosition(&position), 0);
  EXPECT_EQ(position, data.size() - 100);
  // The stream can also shorten its file; the copy back below must then find just the first 1000
  // bytes.
  ASSERT_EQ(sink->SetLength(1000), 0);
  sink.Reset();

  RefPtr<SeekableStream> back;
  ASSERT_EQ(OpenVolumeFile(volume_.get(), "copy.bin", 0x1, &back), 0);
  BufferStream target;
  // 333 does not divide 1000: after three full pieces, one byte is left for a fourth.
  ASSERT_EQ(CopyStream(back.get(), &target, 333), 0);
  std::string copied(1000, '\0');
  target.Seek(0);
  target.Read(copied.data(), 1000, &n);
  EXPECT_EQ(copied, data.substr(0, 1000));
  // Ten bytes before the end, a request for twenty brings ten and the end-of-file answer in the
  // same call.
  ASSERT_EQ(back->Seek(990), 0);
  char tail[20];
  EXPECT_EQ(back->Read(tail, 20, &n), 1);
  EXPECT_EQ(n, 10u);
  back.Reset();

  EXPECT_EQ(StringToFileContents(volume_.get(), data, "text.txt"), 0);
  EXPECT_EQ(FileContentsToString(volume_.get(), "text.txt"), data);
  EXPECT_EQ(StringToFileContents(volume_.get(), "short", "text.txt"), 0);  // replaced, not overwritten
  EXPECT_EQ(FileContentsToString(volume_.get(), "text.txt"), "short");
  EXPECT_EQ(StringToFileContents(volume_.get(), "", "text.txt"), 0);  // an empty text changes nothing
  EXPECT_EQ(FileContentsToString(volume_.get(), "text.txt"), "short");
  EXPECT_EQ(StringToFileContents(volume_.get(), "", "never.txt"), 0);
  EXPECT_EQ(Get("never.txt"), "<missing>");
  // A missing file reads as an empty text, just as an empty file would, so the check above uses
  // Get to tell the two apart.
  EXPECT_EQ(FileContentsToString(volume_.get(), "never.txt"), "");
  // Missing parent directories are not created along the way.
  EXPECT_NE(StringToFileContents(volume_.get(), "x", "nodir/x.txt"), 0);
}

TEST_F(FsVolumeTest, FailedWriteLeavesNoPartialFile) {
  // A volume too small for the text: the write falls short and the file is removed.
  FsSpace space;
  ASSERT_EQ(volume_->GetSpace(&space), 0);
  // The text is 16 blocks, or 128 KiB, larger than the free space. The factor is a size_t so that
  // the product is worked out in that width.
  const std::string huge((space.free_blocks + 16) * size_t{0x2000}, 'h');
  EXPECT_LT(StringToFileContents(volume_.get(), huge, "huge.txt"), 0);
  EXPECT_EQ(Get("huge.txt"), "<missing>");
}

}  // namespace
}  // namespace oru
