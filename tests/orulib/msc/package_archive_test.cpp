/*
 * Checks that tar images held in memory open as read-only volumes through CreatePackageArchive,
 * and that IsTarPackage recognises them. Images come from two sources: the GnuTarArchive fixture
 * fills a folder and runs the system's tar on it, while the plain tests assemble blocks with
 * Header and Add to control sizes, checksums, types and duplicates exactly. Open turns an image
 * into a volume, which List and ReadFile then walk through the general volume interface. Images
 * meant to be refused go to CreatePackageArchive directly, because Open expects success.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/package_archive.h"
#include "tests/compat/isolation.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One hand-made header block: the GNU magic and a correct checksum unless told otherwise.
Bytes Header(const std::string& name, const std::string& size_field, char type = '0', bool good_sum = true) {
  // The size is taken as raw text, so a test can supply one that is malformed or untrue. Fields
  // not written below stay zero.
  Bytes h(512, 0);
  // A name over 100 bytes is cut to the field, and one of exactly 100 has no terminating zero.
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(reinterpret_cast<char*>(&h[100]), 8, "%07o", 0644);
  std::memcpy(&h[124], size_field.data(), std::min<size_t>(size_field.size(), 12));
  std::snprintf(reinterpret_cast<char*>(&h[136]), 12, "%011o", 1234567u);
  h[156] = static_cast<uint8_t>(type);
  // Eight bytes: the word, two spaces and the literal's own terminating zero, which together fill
  // the magic and version fields.
  std::memcpy(&h[257], "ustar  ", 8);
  // Tar computes the checksum as if its own field held spaces, so this must come after the other
  // fields are set and before the sum.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (uint8_t b : h) sum += b;
  // Writes six digits and a zero, leaving the eighth byte as the space set above. The largest
  // possible sum, 512 times 255, still fits in six octal digits.
  std::snprintf(reinterpret_cast<char*>(&h[148]), 8, "%06o", good_sum ? sum : sum + 1);
  return h;
}

// Eleven digits and the terminator exactly fill text, matching the 12-byte size field. 1000
// becomes "00000001750".
std::string Octal(size_t n) {
  char text[12];
  std::snprintf(text, sizeof text, "%011zo", n);
  return text;
}

// Appends a header and its data, padded to whole blocks.
void Add(Bytes* image, const std::string& name, const std::string& data, char type = '0') {
  const Bytes h = Header(name, Octal(data.size()), type);
  image->insert(image->end(), h.begin(), h.end());
  image->insert(image->end(), data.begin(), data.end());
  // Rounds up to the next block: 4 bytes of data after a first header make 516, which grows to
  // 1024, while empty data stays at 512. The next header therefore starts on a block boundary.
  image->resize((image->size() + 511) / 512 * 512, 0);
}

// A failed expectation does not stop the caller, so tests check the returned pointer before using
// it.
std::unique_ptr<FileSystem> Open(const Bytes& image) {
  std::unique_ptr<FileSystem> volume;
  EXPECT_EQ(CreatePackageArchive(image.data(), static_cast<uint32_t>(image.size()), &volume), ORU_S_OK);
  return volume;
}

std::vector<std::string> List(FileSystem* volume, const char* path) {
  RefPtr<VolumeDirectory> dir;
  EXPECT_EQ(volume->OpenOrCreateDirectory(path, 0, &dir), ORU_S_OK);
  std::vector<std::string> names;
  std::string name;
  if (dir) {
    while (dir->ReadEntry(&name) == ORU_S_OK) names.push_back(name);
    // Asks once more after the loop has ended, so the end must be reported as ORU_E_SHORT and must
    // stay reported on repeated calls.
    EXPECT_EQ(dir->ReadEntry(&name), ORU_E_SHORT);
  }
  return names;
}

std::string ReadFile(FileSystem* volume, const char* path) {
  RefPtr<VolumeFile> file;
  EXPECT_EQ(volume->OpenOrCreateFile(path, kOpenRead, &file), ORU_S_OK);
  std::string out;
  if (!file) return out;
  // A size that does not divide the block makes reads cross block boundaries: a 1000-byte file
  // arrives as 300, 300, 300 and 100, then a successful read of 0 bytes ends the loop.
  char buffer[300];
  uint32_t n = 0;
  while (file->Read(buffer, sizeof buffer, &n) == ORU_S_OK && n > 0) out.append(buffer, n);
  return out;
}

// Archives made by GNU tar from a folder the test fills.
class GnuTarArchive : public ::testing::Test {
 protected:
  GnuTarArchive() : root_(fs::path(::testing::TempDir()) / compat_test::UniquePrefix("package-archive-")) {
    fs::create_directories(root_ / "tree");
  }
  ~GnuTarArchive() override { fs::remove_all(root_); }

  void Put(const std::string& path, const std::string& data) {
    fs::create_directories((root_ / "tree" / path).parent_path());
    // The temporary stream closes at the end of this statement, so the data is written out before
    // tar runs.
    std::ofstream(root_ / "tree" / path, std::ios::binary) << data;
  }
  // GNU tar run in the tree on `what`.
  Bytes Tar(const std::string& what) {
    // Kept beside the tree and not in it, so that tar does not pack its own output.
    const fs::path out = root_ / "out.tar";
    // `what` goes into the shell command unquoted, so it can hold several names and options; names
    // that need quotes must bring their own.
    const std::string command = "tar --format=gnu -C '" + (root_ / "tree").string() + "' -cf '" + out.string() +
                                "' " + what;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

TEST_F(GnuTarArchive, DotRootedArchiveOpensByEveryPathSpellingAndListsItsTree) {
  std::string a(1000, '\0');
  // Multiplying by 7 visits all 256 byte values before repeating, so the content includes zero
  // bytes, and a shifted read shows up unless the shift is a multiple of 256.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7);
  Put("system/a.bin", a);
  Put("firmware/firmware.lok", "firmware bytes");
  const Bytes image = Tar(".");

  BufferStream stream;
  uint32_t n = 0;
  stream.Write(image.data(), static_cast<uint32_t>(image.size()), &n);
  EXPECT_EQ(IsTarPackage(&stream), ORU_S_OK);

  auto volume = Open(image);
  ASSERT_TRUE(volume);
  std::vector<std::string> top = List(volume.get(), "");
  // Tar stores entries in the order the host's file system gives them, which is not fixed.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"firmware", "system"}));
  EXPECT_EQ(List(volume.get(), "/system"), (std::vector<std::string>{"a.bin"}));
  EXPECT_EQ(ReadFile(volume.get(), "system/a.bin"), a);
  // The leading separator is optional, and a backslash separates as a slash does.
  for (const char* path : {"/firmware/firmware.lok", "\\firmware\\firmware.lok", "firmware/firmware.lok"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(volume.get(), path), "firmware bytes");
  }

  RefPtr<VolumeObject> object;
  ASSERT_EQ(volume->OpenExisting("system", &object), ORU_S_OK);
  FsStat stat;
  object->Stat(&stat);
  EXPECT_EQ(stat.kind, kStatDirectory);
  ASSERT_EQ(volume->OpenExisting("system/a.bin", &object), ORU_S_OK);
  object->Stat(&stat);
  EXPECT_EQ(stat.kind, kStatFile);
  EXPECT_EQ(stat.size, 1000u);
  // The exact size, not the 1024 bytes that the padded data takes up in the archive.
  EXPECT_EQ(stat.allocated, 1000u);
  EXPECT_GT(stat.time, 0u);
}

TEST_F(GnuTarArchive, FileWithoutItsDirectoryHeaderOpensButIsNotListedAndLongNamesStayEntries) {
  Put("deep/f.txt", "deep");
  // At 122 characters the name exceeds the 100-byte field, so GNU tar puts a "././@LongLink"
  // record holding the full name before the file.
  const std::string long_name = "l/" + std::string(120, 'n');
  Put(long_name, "long");
  // Naming the files and not their folders keeps tar from writing directory headers, so no entry
  // for "deep" itself exists.
  const Bytes image = Tar("deep/f.txt '" + long_name + "'");
  auto volume = Open(image);
  ASSERT_TRUE(volume);
  EXPECT_EQ(ReadFile(volume.get(), "deep/f.txt"), "deep");
  const std::vector<std::string> top = List(volume.get(), "/");
  EXPECT_EQ(std::count(top.begin(), top.end(), "deep"), 0);
  RefPtr<VolumeObject> object;
  EXPECT_EQ(volume->OpenExisting("./@LongLink", &object), ORU_S_OK);  // GNU long-name record, uninterpreted
}

TEST_F(GnuTarArchive, AbsoluteAndClimbingNamesWrittenByTarAreRefused) {
  Put("f", "escape");
  // Without -P, tar strips the leading slash or "../" and the bad names would never reach the
  // archive.
  for (const std::string& what : {std::string("-P ../tree/f"), "-P '" + (root_ / "tree" / "f").string() + "'"}) {
    SCOPED_TRACE(what);
    const Bytes image = Tar(what);
    std::unique_ptr<FileSystem> volume;
    EXPECT_EQ(CreatePackageArchive(image.data(), static_cast<uint32_t>(image.size()), &volume), ORU_E_BAD_FORMAT);
  }
}

TEST(PackageArchive, ReadsAndSeeksStayInsideTheFile) {
  Bytes image;
  Add(&image, "f", std::string(1000, 'x'));
  // A second entry follows so that a read running past "f" would return padding and this entry's
  // header instead of stopping.
  Add(&image, "g", "next file");
  auto volume = Open(image);
  ASSERT_TRUE(volume);
  RefPtr<VolumeFile> file;
  // The create flag is accepted when the file already exists; only a missing name makes it fail.
  ASSERT_EQ(volume->OpenOrCreateFile("f", kOpenRead | kOpenCreate, &file), ORU_S_OK);
  std::vector<char> buffer(4096);
  uint32_t n = 0;
  EXPECT_EQ(file->Read(buffer.data(), 4096, &n), ORU_S_OK);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(file->Read(buffer.data(), 4096, &n), ORU_S_OK);
  EXPECT_EQ(n, 0u);

  struct SeekCase {
    uint32_t from;
    int32_t offset;
    uint32_t origin;
    uint32_t expected;
  };
  // Origin 0 counts from the start, 1 from the current position and 2 from the end, and results
  // are held within 0 to 1000. From 4, moving by -10 stops at 0 and by 5000 at 1000. An offset of
  // -1 from the start lands at the end, not at 0.
  for (const SeekCase& c : {SeekCase{100, 10, 1, 110}, SeekCase{100, -10, 1, 90}, SeekCase{4, -10, 1, 0},
                            SeekCase{4, 5000, 1, 1000}, SeekCase{4, 77, 2, 1000}, SeekCase{4, -1, 0, 1000},
                            SeekCase{4, 20, 0, 20}}) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.offset) + " " + std::to_string(c.origin));
    // Sets the starting position anew, so no case depends on where the one before it stopped.
    ASSERT_EQ(file->Seek(static_cast<int32_t>(c.from), 0), ORU_S_OK);
    EXPECT_EQ(file->Seek(c.offset, c.origin), ORU_S_OK);
    uint32_t position = 0;
    file->Tell(&position);
    EXPECT_EQ(position, c.expected);
  }
  EXPECT_EQ(file->Seek(0, 3), ORU_E_BAD_INDEX);
  // Four bytes remain after position 996, so a request for 100 succeeds with only those.
  file->Seek(996, 0);
  EXPECT_EQ(file->Read(buffer.data(), 100, &n), ORU_S_OK);
  EXPECT_EQ(std::string(buffer.data(), n), "xxxx");
}

TEST(PackageArchive, NothingChangesAndWrongKindsAreRefused) {
  Bytes image;
  Add(&image, "d/", "", '5');
  Add(&image, "d/f", "data");
  auto volume = Open(image);
  ASSERT_TRUE(volume);
  RefPtr<VolumeFile> file;
  RefPtr<VolumeDirectory> dir;
  FsSpace space;
  EXPECT_EQ(volume->OpenOrCreateFile("d/f", kOpenRead | kOpenWrite, &file), ORU_E_NOTIMPL);
  EXPECT_EQ(volume->OpenOrCreateFile("d/f", kOpenReplace, &file), ORU_E_NOTIMPL);
  EXPECT_EQ(volume->OpenOrCreateFile("d", kOpenRead, &file), ORU_E_WRONG_KIND);
  EXPECT_EQ(volume->OpenOrCreateDirectory("d/f", 0, &dir), ORU_E_WRONG_KIND);
  // Creating without the write flag is not refused as unsupported; the missing name is simply not
  // found.
  EXPECT_EQ(volume->OpenOrCreateFile("d/new", kOpenRead | kOpenCreate, &file), ORU_E_NOT_FOUND);
  // "D" differs from the stored "d" only in case, so names are matched by case and the create flag
  // adds no directory.
  EXPECT_EQ(volume->OpenOrCreateDirectory("D", kOpenCreateDirectory, &dir), ORU_E_NOT_FOUND);
  EXPECT_EQ(volume->DeletePath("d/f"), ORU_E_NOTIMPL);
  // The source "d/g" does not exist, yet the answer is still "not implemented" rather than "not
  // found".
  EXPECT_EQ(volume->RenameOver("d/g", "d/f"), ORU_E_NOTIMPL);
  EXPECT_EQ(volume->GetSpace(&space), ORU_E_NOTIMPL);
  ASSERT_EQ(volume->OpenOrCreateFile("d/f", kOpenRead, &file), ORU_S_OK);
  uint32_t n = 0;
  EXPECT_EQ(file->Write("x", 1, &n), ORU_E_NOTIMPL);
  EXPECT_EQ(file->Flush(), ORU_E_NOTIMPL);
  EXPECT_EQ(file->SetLength(0), ORU_E_NOTIMPL);
  EXPECT_EQ(file->Close(), ORU_S_OK);
}

TEST(PackageArchive, RootHeadersDuplicatesAndTypeFlags) {
  Bytes image;
  // A header for the root itself must not appear as an entry in the root's listing.
  Add(&image, "./", "", '5');
  Add(&image, "./system/", "", '5');
  Add(&image, "./system/a.bin", "first");
  // Both copies of a repeated name are listed, but opening it gives the later one, as when an
  // archive has been appended to.
  Add(&image, "./system/a.bin", "second");
  // A zero type byte is the older tar mark for a regular file.
  Add(&image, "zero", "z", '\0');
  Add(&image, "link", "", '2');
  image.resize(image.size() + 1024, 0);  // end-of-archive blocks
  auto volume = Open(image);
  ASSERT_TRUE(volume);
  // The listing keeps archive order, so no sorting is needed here.
  EXPECT_EQ(List(volume.get(), ""), (std::vector<std::string>{"system", "zero", "link"}));
  EXPECT_EQ(List(volume.get(), "system"), (std::vector<std::string>{"a.bin", "a.bin"}));
  EXPECT_EQ(ReadFile(volume.get(), "system/a.bin"), "second");
  for (auto [path, kind] : {std::pair{"zero", 0u}, std::pair{"link", 3u}}) {
    RefPtr<VolumeObject> object;
    ASSERT_EQ(volume->OpenExisting(path, &object), ORU_S_OK);
    FsStat stat;
    object->Stat(&stat);
    EXPECT_EQ(stat.kind, kind) << path;
  }
}

// Images that must be refused whole; each is read under the sanitizers, so a read outside it fails too.
TEST(PackageArchive, HostileImagesAreRefusedWithoutReadingOutsideThem) {
  struct HostileCase {
    const char* name;
    Bytes image;
  };
  // The good entry comes first, so a reader that kept what it had parsed before the bad name would
  // fail the test.
  auto one = [](const std::string& name) {
    Bytes image;
    Add(&image, "ok", "fine");
    Add(&image, name, "evil");
    return image;
  };
  std::vector<HostileCase> cases;
  // Climbing, absolute and empty path parts. "a/../b" is refused although it would resolve to a
  // place inside the volume.
  for (const char* name : {"../x", "./../x", "a/../b", "a/..", "..", "/etc/passwd", "//x", "a//b", "./a//b/"}) {
    cases.push_back({name, one(name)});
  }
  Bytes bad_sum = Header("f", Octal(4), '0', false);
  // One block of data follows, enough for the stated 4 bytes, so the checksum is the only thing
  // wrong.
  bad_sum.resize(1024, 'd');
  cases.push_back({"bad checksum", bad_sum});
  // The header promises 2000 bytes but only 512 follow.
  Bytes past_end = Header("f", Octal(2000));
  past_end.resize(1024, 'd');
  cases.push_back({"data past the end", past_end});
  // Eleven octal sevens are 8589934591, more than 32 bits can hold.
  Bytes huge = Header("f", "77777777777");
  huge.resize(1024, 'd');
  cases.push_back({"size clamped to the 32-bit limit", huge});
  Bytes negative = Header("f", "-1");
  negative.resize(1024, 'd');
  cases.push_back({"negative size", negative});
  Bytes cut = Header("f", Octal(4));
  cut.resize(1024, 'd');
  const Bytes half = Header("g", Octal(0));
  // The first entry is complete; the second stops after 300 of its 512 bytes, which already
  // include its checksum and magic, so only the missing remainder gives it away.
  cut.insert(cut.end(), half.begin(), half.begin() + 300);
  cases.push_back({"header cut short", cut});

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy, so that the sanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.image.size()]);
    std::memcpy(exact.get(), c.image.data(), c.image.size());
    std::unique_ptr<FileSystem> volume;
    EXPECT_EQ(CreatePackageArchive(exact.get(), static_cast<uint32_t>(c.image.size()), &volume), ORU_E_BAD_FORMAT);
    EXPECT_FALSE(volume);
  }

  // Names that only look odd stay: dots inside names and "..." are ordinary.
  auto volume = Open(one("a/b..c/...x"));
  EXPECT_TRUE(volume);
}

TEST(PackageArchive, IsTarPackageWantsTheGnuMagicAndRewinds) {
  struct MagicCase {
    const char* name;
    Bytes bytes;
    OruResult expected;
  };
  // Only the magic is filled in and the checksum stays zero, so recognition must not depend on a
  // valid header.
  Bytes gnu(512, 0);
  std::memcpy(&gnu[257], "ustar  ", 8);
  Bytes posix(512, 0);
  // The octal escape takes three digits, so the bytes are "ustar", a zero and the two characters
  // "00".
  std::memcpy(&posix[257], "ustar\00000", 8);
  const MagicCase cases[] = {
      {"gnu", gnu, ORU_S_OK},
      {"posix", posix, ORU_S_FALSE},
      {"260 bytes", Bytes(260, 0), ORU_S_FALSE},
      {"empty", Bytes(), ORU_S_FALSE},
  };
  // The magic occupies bytes 257 to 264, so the 260-byte case ends inside it. Streams too short to
  // decide give ORU_S_FALSE, not an error.
  for (const MagicCase& c : cases) {
    SCOPED_TRACE(c.name);
    BufferStream stream;
    uint32_t n = 0;
    if (!c.bytes.empty()) stream.Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &n);
    // Starting away from the beginning shows that the check finds the header from any position and
    // returns the stream to 0 whatever its answer.
    stream.Seek(100);
    EXPECT_EQ(IsTarPackage(&stream), c.expected);
    // Preset to a value other than 0, so a GetPosition that stored nothing would be noticed.
    uint32_t position = 99;
    stream.GetPosition(&position);
    EXPECT_EQ(position, 0u);
  }
}

}  // namespace
}  // namespace oru
