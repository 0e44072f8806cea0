/*
 * Checks file streams and temporary files against the real file system. The fixture gives each
 * test a new directory and removes it afterwards, so tests can reuse simple names without meeting
 * each other's files. Expected failures are mostly errno values passed through OruFromErrno, which
 * ties the wrapper to the answers of the system calls. Files are also read back through the
 * standard library, so the wrapper isn't judged by its own reads alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "orulib/device/host_file.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
    // directory name is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "oru-hostfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code doesn't throw for file system errors, so a failed cleanup
    // can't end the test run.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  std::string Make(const std::string& name, const std::string& contents) const {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(PathOf(name), std::ios::binary) << contents;
    return PathOf(name);
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static RefPtr<SeekableStream> Open(const std::string& path, uint32_t flags) {
    RefPtr<SeekableStream> stream;
    EXPECT_EQ(OpenHostFileStream(path, flags, &stream), ORU_S_OK) << path << " " << flags;
    return stream;
  }

  fs::path dir_;
};

TEST_F(HostFileTest, OpenFlagsAndTheirFailures) {
  struct Case {
    const char* what;
    bool exists;
    uint32_t flags;
    OruResult result;
    const char* contents_after;  // null: the file does not exist afterwards
  };
  // Flags with neither read nor write are refused with ORU_E_NOTIMPL before anything is created,
  // so "create alone" leaves no file. Creating without truncate or exclusive opens an existing
  // file and keeps its contents.
  const Case cases[] = {
      {"no read or write", true, 0, ORU_E_NOTIMPL, "old"},
      {"create alone", false, kHostOpenCreate, ORU_E_NOTIMPL, nullptr},
      {"read a missing file", false, kHostOpenRead, OruFromErrno(ENOENT), nullptr},
      {"write a missing file", false, kHostOpenWrite, OruFromErrno(ENOENT), nullptr},
      {"create", false, kHostOpenWrite | kHostOpenCreate, ORU_S_OK, ""},
      {"create keeps an existing file", true, kHostOpenWrite | kHostOpenCreate, ORU_S_OK, "old"},
      {"exclusive on an existing file", true, kHostOpenWrite | kHostOpenCreate | kHostOpenExclusive,
       OruFromErrno(EEXIST), "old"},
      {"exclusive on a new file", false, kHostOpenRead | kHostOpenWrite | kHostOpenCreate | kHostOpenExclusive,
       ORU_S_OK, ""},
      {"truncate", true, kHostOpenWrite | kHostOpenTruncate, ORU_S_OK, ""},
      {"read and sequential", true, kHostOpenRead | kHostOpenSequential, ORU_S_OK, "old"},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("file");
    // Each case reuses one path, so what the previous case left must go first; removing a missing
    // file isn't an error.
    fs::remove(path);
    if (c.exists) Make("file", "old");
    RefPtr<SeekableStream> stream;
    EXPECT_EQ(OpenHostFileStream(path, c.flags, &stream), c.result) << c.what;
    // The out parameter must hold a stream exactly when the open succeeded.
    EXPECT_EQ(static_cast<bool>(stream), OruSucceeded(c.result)) << c.what;
    stream.Reset();
    EXPECT_EQ(fs::exists(path), c.contents_after != nullptr) << c.what;
    if (c.contents_after) {
      EXPECT_EQ(Contents(path), c.contents_after) << c.what;
    }
  }

  RefPtr<SeekableStream> stream;
  // Write access is part of the request because the system refuses a directory with EISDIR for
  // writing, while a plain read-only open of one can succeed.
  EXPECT_EQ(OpenHostFileStream(dir_.string(), kHostOpenRead | kHostOpenWrite, &stream), OruFromErrno(EISDIR));
}

TEST_F(HostFileTest, CreatedFilesGetTheirPermissionThroughTheUmask) {
  // The umask can only be read by setting it, so it is changed for a moment and put back. With a
  // mask of 022 the file gets 0644, with 077 it gets 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  Open(PathOf("new"), kHostOpenWrite | kHostOpenCreate);
  struct stat st;
  ASSERT_EQ(::stat(PathOf("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(HostFileTest, ReadsAnswerOneWhenTheEndCameFirst) {
  auto stream = Open(Make("ten", "0123456789"), kHostOpenRead);
  char buf[16];
  uint32_t n = 99;
  EXPECT_EQ(stream->Read(buf, 4, &n), ORU_S_OK);
  EXPECT_EQ(std::string(buf, n), "0123");
  // ORU_S_FALSE can still come with data: 10 bytes were asked for, 6 were left and n says 6. A
  // caller must look at n before treating this answer as empty.
  EXPECT_EQ(stream->Read(buf, 10, &n), ORU_S_FALSE);
  EXPECT_EQ(std::string(buf, n), "456789");
  EXPECT_EQ(stream->Read(buf, 10, &n), ORU_S_FALSE);
  EXPECT_EQ(n, 0u);

  // Reading exactly 100 bytes of a 60-byte file ends short after the 60.
  auto sixty = Open(Make("sixty", std::string(60, 'x')), kHostOpenRead);
  char big[100];
  // EnsureRead turns a short read into an error, but the bytes it got stay consumed, so the
  // position ends at 60.
  EXPECT_EQ(sixty->EnsureRead(big, 100), ORU_E_SHORT);
  uint32_t position = 0;
  ASSERT_EQ(sixty->GetPosition(&position), ORU_S_OK);
  EXPECT_EQ(position, 60u);
}

TEST_F(HostFileTest, WritesPositionsAndLength) {
  auto stream = Open(PathOf("rw"), kHostOpenRead | kHostOpenWrite | kHostOpenCreate);
  uint32_t n = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &n), ORU_S_OK);
  EXPECT_EQ(n, 11u);
  uint32_t value = 0;
  ASSERT_EQ(stream->Length(&value), ORU_S_OK);
  EXPECT_EQ(value, 11u);
  ASSERT_EQ(stream->Seek(6), ORU_S_OK);
  ASSERT_EQ(stream->SeekRelative(-2), ORU_S_OK);
  ASSERT_EQ(stream->GetPosition(&value), ORU_S_OK);
  EXPECT_EQ(value, 4u);
  // 4 - 5 would be -1, which the system rejects without moving. The "O" written next lands at
  // offset 4 and proves it.
  EXPECT_EQ(stream->SeekRelative(-5), OruFromErrno(EINVAL));
  ASSERT_EQ(stream->SeekRelative(0), ORU_S_OK);
  ASSERT_EQ(stream->Write("O", 1, &n), ORU_S_OK);

  ASSERT_EQ(stream->SetLength(20), ORU_S_OK);
  ASSERT_EQ(stream->Length(&value), ORU_S_OK);
  EXPECT_EQ(value, 20u);
  ASSERT_EQ(stream->GetPosition(&value), ORU_S_OK);
  EXPECT_EQ(value, 5u);  // the position is kept
  // Cutting to 8 drops the grown part and the end of the text, leaving "hellO wo".
  ASSERT_EQ(stream->SetLength(8), ORU_S_OK);
  stream.Reset();
  EXPECT_EQ(Contents(PathOf("rw")), "hellO wo");
}

TEST_F(HostFileTest, AppendWritesAtTheEnd) {
  auto stream = Open(Make("log", "one "), kHostOpenWrite | kHostOpenAppend);
  uint32_t n = 0;
  // The seek succeeds but has no effect on where an append goes: the 3 bytes follow the 4 existing
  // ones and the position becomes 7.
  ASSERT_EQ(stream->Seek(0), ORU_S_OK);
  ASSERT_EQ(stream->Write("two", 3, &n), ORU_S_OK);
  uint32_t position = 0;
  ASSERT_EQ(stream->GetPosition(&position), ORU_S_OK);
  EXPECT_EQ(position, 7u);
  stream.Reset();
  EXPECT_EQ(Contents(PathOf("log")), "one two");
}

TEST_F(HostFileTest, TheWrongDirectionFailsWithTheSystemError) {
  auto read_only = Open(Make("ro", "abc"), kHostOpenRead);
  uint32_t n = 0;
  EXPECT_EQ(read_only->Write("x", 1, &n), OruFromErrno(EBADF));
  // The descriptor isn't open for writing, which the truncating system call reports as EINVAL and
  // not as EBADF.
  EXPECT_EQ(read_only->SetLength(0), OruFromErrno(EINVAL));
  // Opened without truncate, so "abc" must still be there at the end.
  auto write_only = Open(PathOf("ro"), kHostOpenWrite);
  char c;
  EXPECT_EQ(write_only->Read(&c, 1, &n), OruFromErrno(EBADF));
  EXPECT_EQ(Contents(PathOf("ro")), "abc");
}

TEST_F(HostFileTest, TemporaryFilesArePrivateAndUnique) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards `old`
  // serves only to tell set from unset.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);

  int fd = -1;
  std::string first, second;
  ASSERT_EQ(CreateTempFile("Kelbrin_mscdb", &fd, &first), ORU_S_OK);
  // This variant returns just the path, yet it too leaves an empty file behind, which reserves the
  // name.
  ASSERT_EQ(CreateTempFilePath("Kelbrin_mscdb", &second), ORU_S_OK);
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(fs::path(path).parent_path(), dir_);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(fs::path(path).filename().string().rfind("Kelbrin_mscdb", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  ASSERT_EQ(::write(fd, "data", 4), 4);  // the descriptor is open for reading and writing
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  char back[4];
  ASSERT_EQ(::read(fd, back, 4), 4);
  ::close(fd);
  EXPECT_EQ(Contents(first), "data");

  std::string path;
  // A slash in the prefix would lead into another directory, so it is refused as an argument
  // error.
  EXPECT_EQ(CreateTempFilePath("a/b", &path), ORU_E_INVALIDARG);
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  // A missing TMPDIR is reported; neither is it created nor is another directory used.
  EXPECT_EQ(CreateTempFilePath("x", &path), OruFromErrno(ENOENT));

  EXPECT_EQ(RemoveHostFile(first), ORU_S_OK);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(RemoveHostFile(first), OruFromErrno(ENOENT));

  // A variable that was unset must be unset again, since an empty value isn't the same thing.
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace oru
