// Copying a directory tree between volumes: a GNU tar package (made by the real tar program and read by
// the package reader) onto the system partition of a formatted disk image, the progress ticker, and
// entries that are refused.
#include "orulib/msc/copy_tree.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "orulib/msc/fs_volume.h"
#include "orulib/msc/package_archive.h"
#include "orulib/msc/volume_file_stream.h"
#include "tests/orulib/msc/msc_fixture.h"

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// tar.
extern char** environ;

namespace oru {
namespace {

namespace fs = std::filesystem;

// Joined paths get no doubled and no trailing slash. An empty directory also strips the leading
// slash, so "" and "/a" give "a", whereas "/" and "/a/b" keep it and give "/a/b".
TEST(JoinVolumePath, Table) {
  struct Case {
    const char* directory;
    const char* relative;
    const char* joined;
  };
  for (const Case& c : {
           Case{"system/", "/", "system"},
           Case{"/", "/", ""},
           Case{"system", "/a", "system/a"},
           Case{"system", "a", "system/a"},
           Case{"", "a", "a"},
           Case{"", "/a", "a"},
           Case{"", "", ""},
           Case{"a/", "b/", "a/b"},
           Case{"/", "/a/b", "/a/b"},
           Case{"system/", "", "system"},
       }) {
    EXPECT_EQ(JoinVolumePath(c.directory, c.relative), c.joined) << c.directory << " + " << c.relative;
  }
}

// Collects the ticks and checks that the total stays at 10,000,000. It answers with a failure to
// show that a progress callback cannot stop the copy.
class Positions : public OruSimpleProgress {
 public:
  OruResult Progress(uint64_t done, uint64_t total) override {
    EXPECT_EQ(total, 10000000u);
    done_.push_back(done);
    return -1;  // ignored by the copy
  }
  std::vector<uint64_t> done_;
};

// A read-only volume in memory: directories list the names given, whatever they are, and every path is
// taken literally, so a name that climbs out of its directory would reach another file.
class ListedVolume : public FileSystem {
 public:
  // Keys are full paths and values are the names to list. A listed name needs no entry of its own,
  // so a directory can offer names that lead nowhere.
  std::map<std::string, std::vector<std::string>> directories;
  std::map<std::string, std::string> files;

  OruResult UnmountVolume() override { return ORU_S_OK; }
  OruResult GetSpace(FsSpace*) override { return ORU_E_NOTIMPL; }
  OruResult RenameOver(const char*, const char*) override { return ORU_E_NOTIMPL; }
  OruResult OpenExisting(const char* path, RefPtr<VolumeObject>* out) override {
    if (files.count(path)) return Open<File>(path, out);
    if (directories.count(path)) return Open<Directory>(path, out);
    return ORU_E_NOT_FOUND;
  }
  OruResult OpenOrCreateFile(const char* path, uint32_t flags, RefPtr<VolumeFile>* out) override {
    // Anything but a plain read open is refused, so a copy that asked for more on its source would
    // fail.
    if (flags != kOpenRead) return ORU_E_NOTIMPL;
    return files.count(path) ? Open<File>(path, out) : ORU_E_NOT_FOUND;
  }
  OruResult OpenOrCreateDirectory(const char* path, uint32_t, RefPtr<VolumeDirectory>* out) override {
    return directories.count(path) ? Open<Directory>(path, out) : ORU_E_NOT_FOUND;
  }
  OruResult DeletePath(const char*) override { return ORU_E_NOTIMPL; }
  OruResult Check(OruSimpleProgress*) override { return ORU_S_OK; }
  HostDiskAdapter* GetAdapter() override { return nullptr; }

 private:
  class File : public VolumeFile {
   public:
    // Copies the bytes, so a handle has its own data and position. Indexing the map would insert a
    // missing path, but the callers look the path up first.
    File(ListedVolume* volume, const std::string& path) : data_(volume->files[path]) {}
    OruResult Stat(FsStat* stat) override {
      stat->kind = kStatFile;
      stat->size = static_cast<uint32_t>(data_.size());
      return ORU_S_OK;
    }
    // A read that delivers less than asked returns ORU_S_FALSE together with its bytes: "good"
    // read with a larger buffer gives a count of 4 and ORU_S_FALSE at once. The position cannot
    // pass the size, so the subtraction does not wrap.
    OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
      *count = static_cast<uint32_t>(std::min<size_t>(length, data_.size() - at_));
      std::copy_n(data_.data() + at_, *count, static_cast<char*>(buffer));
      at_ += *count;
      return *count < length ? ORU_S_FALSE : ORU_S_OK;
    }
    OruResult Write(const void*, uint32_t, uint32_t*) override { return ORU_E_NOTIMPL; }
    OruResult Seek(int32_t, uint32_t) override { return ORU_E_NOTIMPL; }
    OruResult Tell(uint32_t* position) override {
      *position = static_cast<uint32_t>(at_);
      return ORU_S_OK;
    }
    OruResult Flush() override { return ORU_E_NOTIMPL; }
    OruResult SetLength(uint32_t) override { return ORU_E_NOTIMPL; }
    OruResult Close() override { return ORU_S_OK; }

   private:
    std::string data_;
    size_t at_ = 0;
  };
  class Directory : public VolumeDirectory {
   public:
    Directory(ListedVolume* volume, const std::string& path) : names_(volume->directories[path]) {}
    OruResult Stat(FsStat* stat) override {
      stat->kind = kStatDirectory;
      return ORU_S_OK;
    }
    // Hands names out in the order listed and unchanged, including an embedded NUL, which a
    // std::string can carry. ORU_E_FAIL is the answer once the names run out.
    OruResult ReadEntry(std::string* name) override {
      if (next_ >= names_.size()) return ORU_E_FAIL;
      *name = names_[next_++];
      return ORU_S_OK;
    }
    OruResult Rewind() override {
      next_ = 0;
      return ORU_S_OK;
    }
    OruResult Close() override { return ORU_S_OK; }

   private:
    std::vector<std::string> names_;
    size_t next_ = 0;
  };

  // One body serves files and directories, whether the caller holds a pointer to the specific type
  // or to VolumeObject. Callers must have checked that the path exists, since nothing here can
  // fail.
  template <class T, class Out>
  OruResult Open(const std::string& path, Out* out) {
    *out = Out(new T(this, path));
    return ORU_S_OK;
  }
};

// A formatted player disk with its "system" partition as the destination, and GNU tar packages made from a
// folder the test fills.
class CopyTreeTest : public MscTest {
 protected:
  void SetUp() override {
    MscTest::SetUp();
    disk_ = FormattedDisk("disk.img", 96 * kMiB);
    ASSERT_EQ(CreateFileSystem(disk_.get(), 1, &system_), 0);
    fs::create_directories(Tree());
  }
  // The volume was created on disk_, so it is released first, before the base class takes its own
  // state down.
  void TearDown() override {
    system_.reset();
    MscTest::TearDown();
  }

  fs::path Tree() const { return fs::path(folder_) / "tree"; }
  // Makes the parent folders as needed. The temporary stream is closed at the end of the
  // statement, so the data is in the file before tar runs.
  void PutHost(const std::string& path, const std::string& data) {
    fs::create_directories((Tree() / path).parent_path());
    std::ofstream(Tree() / path, std::ios::binary) << data;
  }
  // The package GNU tar makes of `members` of the tree.
  std::vector<uint8_t> Tar(std::vector<std::string> members) {
    const std::string out = folder_ + "/package.tar";
    // With -C the member names are relative to the tree, so the archive holds "system/..." and no
    // temporary path.
    std::vector<std::string> args = {"tar", "--format=gnu", "-C", Tree().string(), "-cf", out};
    args.insert(args.end(), members.begin(), members.end());
    // The pointers refer to the strings in args, which must not change until the spawn. The
    // closing null marks the end of the list for posix_spawnp.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // The package is complete only when tar has exited, so the wait must come before the file is
    // read.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<FileSystem> Package(const std::vector<uint8_t>& image) {
    std::unique_ptr<FileSystem> volume;
    EXPECT_EQ(CreatePackageArchive(image.data(), static_cast<uint32_t>(image.size()), &volume), 0);
    return volume;
  }

  std::string Get(const char* path) { return VolumeFileText(system_.get(), path); }
  // The sorted names of a directory of the system partition.
  std::vector<std::string> Names(const char* path) {
    // Sorted so that the comparisons do not depend on the order in which the volume lists its
    // entries.
    std::vector<std::string> names = DirectoryNames(system_.get(), path);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before system_, so it is destroyed after the volume that was created on it.
  std::unique_ptr<TestDisk> disk_;
  std::unique_ptr<FsVolume> system_;
};

TEST_F(CopyTreeTest, PackageSystemFolderLandsOnTheSystemPartition) {
  std::string big(150000, '\0');  // three blocks of the copy
  // The term i * 31 alone repeats every 256 bytes, and a block copied to the wrong place could
  // look right. Adding i / 977 shifts the pattern along the file.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 977);
  PutHost("system/kernel.bin", big);
  PutHost("system/etc/player.conf", "volume=7\n");
  PutHost("system/etc/fonts/small.fnt", "glyphs");
  PutHost("system/empty.txt", "");
  fs::create_directories(Tree() / "system/cache");
  // Lies beside the copied folder in the same package; the check for "<missing>" below shows that
  // it stays out.
  PutHost("firmware/firmware.lok", "not for the system partition");
  const std::vector<uint8_t> image = Tar({"system", "firmware"});
  auto package = Package(image);
  ASSERT_TRUE(package);

  // A file already on the partition is replaced, not overwritten in place.
  RefPtr<VolumeDirectory> etc;
  // The copy therefore meets a folder that already exists and has to fill it rather than fail.
  ASSERT_EQ(system_->OpenOrCreateDirectory("etc", kOpenCreateDirectory, &etc), 0);
  etc.Reset();
  {
    RefPtr<SeekableStream> old;
    ASSERT_EQ(OpenVolumeFile(system_.get(), "etc/player.conf", 0x26, &old), 0);
    uint32_t n = 0;
    // The old text is far longer than the 9 bytes that replace it, so an overwrite in place would
    // leave a tail of 'o' behind. The enclosing block releases the stream before the copy starts.
    ASSERT_EQ(old->Write(std::string(5000, 'o').data(), 5000, &n), 0);
  }

  Positions progress;
  ASSERT_EQ(CopyTree(package.get(), "system/", system_.get(), "/", &progress), 0);

  // Survives a remount: the copy is on the image.
  system_.reset();
  ASSERT_EQ(CreateFileSystem(disk_.get(), 1, &system_), 0);
  EXPECT_EQ(Names(""), (std::vector<std::string>{"cache", "empty.txt", "etc", "kernel.bin"}));
  EXPECT_EQ(Names("etc"), (std::vector<std::string>{"fonts", "player.conf"}));
  EXPECT_EQ(Names("cache"), std::vector<std::string>{});
  EXPECT_TRUE(Get("kernel.bin") == big);
  EXPECT_EQ(Get("etc/player.conf"), "volume=7\n");
  EXPECT_EQ(Get("etc/fonts/small.fnt"), "glyphs");
  EXPECT_EQ(Get("empty.txt"), "");
  EXPECT_EQ(Get("firmware.lok"), "<missing>");

  // One tick per entry below the top (7), each closing a twentieth of the distance left.
  ASSERT_EQ(progress.done_.size(), 7u);
  // The first tick is 10,000,000 / 20. The next adds 9,500,000 / 20 = 475,000, and the third adds
  // 9,025,000 / 20 = 451,250.
  EXPECT_EQ(progress.done_[0], 500000u);
  EXPECT_EQ(progress.done_[1], 975000u);
  EXPECT_EQ(progress.done_[2], 1426250u);
  EXPECT_TRUE(std::is_sorted(progress.done_.begin(), progress.done_.end()));
  // Closing a part of the remaining distance rises with each entry but does not reach the total,
  // so no entry count is needed beforehand.
  EXPECT_LT(progress.done_.back(), 10000000u);
}

TEST_F(CopyTreeTest, EmptyOrMissingSourceDirectory) {
  fs::create_directories(Tree() / "system/empty");
  PutHost("system/other", "x");
  auto package = Package(Tar({"system"}));
  ASSERT_TRUE(package);
  Positions progress;
  // The destination folder is made even though there is nothing to put in it, and without entries
  // there are no ticks.
  EXPECT_EQ(CopyTree(package.get(), "system/empty", system_.get(), "/made/", &progress), 0);
  EXPECT_EQ(Names(""), std::vector<std::string>{"made"});
  EXPECT_EQ(Names("made"), std::vector<std::string>{});
  EXPECT_TRUE(progress.done_.empty());

  // A missing source is noticed before the destination is touched, so "elsewhere" is not created.
  EXPECT_EQ(CopyTree(package.get(), "system/none", system_.get(), "/elsewhere", nullptr), ORU_E_NOT_FOUND);
  EXPECT_EQ(Names(""), std::vector<std::string>{"made"});
}

TEST_F(CopyTreeTest, AnEntryThatIsNeitherFileNorDirectoryEndsTheCopy) {
  fs::create_directories(Tree() / "system");
  // Tar stores the link itself, not its target, so the package holds an entry of a third kind.
  fs::create_symlink("/etc/passwd", Tree() / "system/link");
  auto package = Package(Tar({"system"}));
  ASSERT_TRUE(package);
  EXPECT_EQ(CopyTree(package.get(), "system/", system_.get(), "/", nullptr), ORU_E_NOTIMPL);
  EXPECT_EQ(Names(""), std::vector<std::string>{});
}

// Names that tar and the package reader let through, each alone in its package.
TEST_F(CopyTreeTest, OddNamesInARealPackageAreRefused) {
  for (const char* name : {"...", "a\\b"}) {
    SCOPED_TRACE(name);
    // Clears the previous name, so each package carries just one. The partition needs no such
    // reset, because a refused name leaves nothing on it.
    fs::remove_all(Tree());
    PutHost(std::string("system/") + name, "escaped");
    auto package = Package(Tar({"system"}));
    ASSERT_TRUE(package);
    EXPECT_EQ(CopyTree(package.get(), "system/", system_.get(), "/", nullptr), ORU_E_BAD_FORMAT);
    EXPECT_EQ(Names(""), std::vector<std::string>{});
  }
}

// Names that would climb out, alias a directory or cut a path; the entries before stay copied.
TEST_F(CopyTreeTest, HostileNamesFromTheSourceAreRefused) {
  // The last name is built with an explicit length; otherwise it would end at the NUL. Paths are
  // passed as C strings, so such a name would be cut to "nul" when opened and has to be refused
  // while it is still a std::string.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../up"),
                                  std::string("sub/inner"), std::string("nul\0x", 5)}) {
    SCOPED_TRACE(name);
    system_.reset();
    // The round before left "good" on the partition, so it is formatted afresh; the volume on it
    // has to be released first.
    ASSERT_EQ(Kmfs::Format(disk_.get(), Kmfs::kSystemVolume), 0);
    ASSERT_EQ(CreateFileSystem(disk_.get(), 1, &system_), 0);
    ListedVolume source;
    // The acceptable name comes first, which shows that the refusal happens at the entry itself
    // and does not undo earlier ones.
    source.directories["src"] = {"good", name};
    source.directories["src/sub"] = {};
    source.files["src/good"] = "good";
    // The joined paths "src/../up" and "src/sub/inner" lead to real content here. A copy that let
    // these names through would find a file instead of failing, so the error has to come from the
    // name check.
    source.files["up"] = source.files["src/../up"] = source.files["src/sub/inner"] = "escaped";
    source.files[std::string("src/nul\0x", 9)] = "escaped";
    EXPECT_EQ(CopyTree(&source, "src", system_.get(), "/", nullptr), ORU_E_BAD_FORMAT);
    EXPECT_EQ(Names(""), std::vector<std::string>{"good"});
    EXPECT_EQ(Get("good"), "good");
  }
}

}  // namespace
}  // namespace oru
