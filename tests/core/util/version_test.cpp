#include "core/util/version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/util/build_version.h"
#include "core/util/edition.h"

namespace core { const char* BuildVersionText(); }

namespace fs = std::filesystem;

namespace {

class VersionTest : public ::testing::Test {
 protected:
  VersionTest() {
    std::string tmpl = (fs::temp_directory_path() / "version-test-XXXXXX").string();
    temp_ = ::mkdtemp(tmpl.data());
    self_ = ModuleFileName(nullptr);
    std::ifstream in(self_, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~VersionTest() override { fs::remove_all(temp_); }

  // A copy of this test program whose version record is then patched in place.
  std::string Copy(const char* name) {
    // The record: its magic followed by this build's numbers. Its section lies before the debugging
    // information, which may hold a second copy of the bytes.
    std::string record = "FERVER";
    record += '1';
    record += '\0';
    ModuleVersion own = OwnModuleVersion();
    record.append(reinterpret_cast<const char*>(&own), sizeof own);
    recordAt_ = image_.find(record);
    EXPECT_NE(recordAt_, std::string::npos);
    fs::path out = temp_ / name;
    std::ofstream(out, std::ios::binary) << image_;
    return out.string();
  }
  void Patch(const std::string& file, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
             bool breakMagic = false) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(recordAt_));
    f.put(breakMagic ? 'X' : 'F');
    std::uint16_t numbers[4] = {a, b, c, d};
    f.seekp(static_cast<std::streamoff>(recordAt_ + 8));
    f.write(reinterpret_cast<const char*>(numbers), sizeof numbers);
  }

  fs::path temp_;
  std::string self_;
  std::string image_;
  size_t recordAt_ = 0;
};

TEST_F(VersionTest, OwnModuleCarriesTheBuildVersion) {
  const std::string build = FERROW_VERSION_TEXT;
  EXPECT_EQ(std::string(core::BuildVersionText()), build);
  ModuleVersion v = OwnModuleVersion();
  EXPECT_EQ(v.major, FERROW_VERSION_MAJOR);
  EXPECT_EQ(v.minor, FERROW_VERSION_MINOR);
  EXPECT_EQ(v.build, FERROW_VERSION_PATCH);
  EXPECT_EQ(v.fourth, 0);
  EXPECT_EQ(GetFileVersionString(self_, true), build);
  EXPECT_EQ(GetFileVersionString(self_, false), build + ".0");
  EXPECT_EQ(GetOwnVersionString(), build);
}

TEST_F(VersionTest, RecordsOfOtherFiles) {
  const struct {
    std::uint16_t n[4];
    const char* letter;
    const char* full;
  } cases[] = {
      {{3, 0, 12, 0}, "3.0.12", "3.0.12.0"},
      {{2, 1, 5, 2}, "2.1.5b", "2.1.5.2"},
      {{1, 2, 3, 26}, "1.2.3z", "1.2.3.26"},
      {{1, 2, 3, 27}, "1.2.327", "1.2.3.27"},
      {{65535, 0, 0, 1}, "65535.0.0a", "65535.0.0.1"},
  };
  const std::string file = Copy("Mod.so");
  for (const auto& c : cases) {
    Patch(file, c.n[0], c.n[1], c.n[2], c.n[3]);
    EXPECT_EQ(GetFileVersionString(file, true), c.letter);
    EXPECT_EQ(GetFileVersionString(file, false), c.full);
  }
  // The path is taken as given: a differently cased name is another (missing) file.
  EXPECT_EQ(GetFileVersionString((temp_ / "mod.so").string(), true), "1.0.0");
  // A damaged record gives the empty text.
  Patch(file, 9, 9, 9, 9, true);
  EXPECT_EQ(GetFileVersionString(file, true), "");
}

TEST_F(VersionTest, FilesWithoutARecordAnswerOneZeroZero) {
  std::ofstream(temp_ / "text.txt") << "FERVER1 not an ELF file";
  std::ofstream(temp_ / "empty");
  std::ofstream(temp_ / "head", std::ios::binary) << image_.substr(0, 70);  // ELF header, no sections
  std::string noTable = image_.substr(0, image_.size() / 2);             // section table cut off
  std::ofstream(temp_ / "half", std::ios::binary) << noTable;
  for (const char* name : {"missing", "text.txt", "empty", "head", "half"}) {
    EXPECT_EQ(GetFileVersionString((temp_ / name).string(), true), "1.0.0") << name;
    EXPECT_EQ(GetFileVersionString((temp_ / name).string(), false), "1.0.0") << name;
  }
  EXPECT_EQ(GetFileVersionString(temp_.string(), false), "1.0.0");  // a folder
  EXPECT_EQ(GetFileVersionString("/bin/sh", true), "1.0.0");         // an ELF file of someone else
}

}  // namespace
