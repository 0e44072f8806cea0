// The player-disk tool as its own process on sparse image files: create, format in each mode, put, ls, cat,
// mkdir, rm, space and the parameter sector, each command mounting the disk anew through the volume layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Exercises mscvol on an image in a temporary folder of its own, comparing the tool's text with
// expected listings and, through Sector, the bytes it left on the disk. Tool puts the program and
// image_ in front of each command, and Local supplies the files to put. All state between commands
// lives in the image, so a test must create it, then format it, before files can be stored. Image
// sizes are chosen to suit each case: ample room, a data volume too small for one file, or a disk
// too small for the layout.
class MscVolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "mscvol-test-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    image_ = (folder_ / "player.img").string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  test_tools::ToolRun Tool(std::vector<std::string> args) {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    args.insert(args.begin(), {std::string(bin ? bin : ".") + "/tools/mscvol/mscvol", image_});
    return test_tools::RunTool(args);
  }
  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Reads the image directly, without the tool. The position is in bytes, not sectors, and
  // whatever lies past the end of the file stays zero in the result.
  std::string Sector(uint64_t position) {
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(position));
    std::string bytes(512, '\0');
    in.read(bytes.data(), 512);
    return bytes;
  }
  fs::path folder_;
  std::string image_;
};

// Overwrites four existing bytes, lowest first: 0x8002 becomes 02 80 00 00. The string must
// already reach at + 4, as it is not grown here.
void PutLe32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(MscVolTest, FormatPutListCatRemoveAcrossProcesses) {
  // 128 MiB is 262144 sectors of 512 bytes, so the last address is 262143, the figure used for the
  // layout below.
  ASSERT_EQ(Tool({"create", "128M"}).status, 0);
  EXPECT_EQ(fs::file_size(image_), 128u << 20);
  auto run = Tool({"format"});
  ASSERT_EQ(run.status, 0) << run.out;

  // The player reads the disk as 262143 sectors (its last address): the data volume ends 16 KiB before.
  std::string sector(512, '\0');
  sector[270 + 4] = 0x4D;
  // The two table entries are 16 bytes apart, at 270 and 286, each with its first sector at +8 and
  // its sector count at +12. The first volume runs from 0x8002 for 0x20000 sectors and so ends at
  // 0x28002, where the second begins.
  PutLe32(&sector, 270 + 8, 0x8002);
  PutLe32(&sector, 270 + 12, 0x20000);
  sector[286 + 4] = 0x4D;
  PutLe32(&sector, 286 + 8, 0x28002);
  // 0x28022 is the start 0x28002 plus 32 sectors kept free at the end. That leaves 262143 - 163874
  // = 98269 sectors, and the volume stops at sector 262111.
  PutLe32(&sector, 286 + 12, 262143 - 0x28022);
  sector[510] = 0x56;
  sector[511] = static_cast<char>(0xAB);
  EXPECT_EQ(Sector(0), sector);

  std::string big(3 << 20, '\0');
  std::mt19937 random(5);
  for (char& c : big) c = static_cast<char>(random());
  ASSERT_EQ(Tool({"put", Local("big", big), "/big.bin"}).status, 0);
  ASSERT_EQ(Tool({"mkdir", "music"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("song", "la la la\n"), "music/song.mp3"}).status, 0);
  run = Tool({"ls"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("     3145728  big.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("       <dir>  music/\n"), std::string::npos) << run.out;
  run = Tool({"ls", "music"});
  EXPECT_EQ(run.out, "           9  song.mp3\n");
  run = Tool({"cat", "/big.bin"});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == big);
  EXPECT_EQ(Tool({"cat", "music/song.mp3"}).out, "la la la\n");
  run = Tool({"space"});
  // 98269 sectors at 16 to a block of 8192 bytes make 6141 whole blocks; the remainder is not
  // counted.
  EXPECT_NE(run.out.find("block 8192 total 6141 free "), std::string::npos) << run.out;

  ASSERT_EQ(Tool({"rm", "/big.bin"}).status, 0);
  run = Tool({"cat", "/big.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Tool({"ls"}).out, "       <dir>  music/\n");
  EXPECT_EQ(Tool({"-p", "1", "ls"}).out, "");  // the system volume, empty

  // The parameter sector behind the data volume.
  EXPECT_EQ(Tool({"param"}).out, "0\n");
  ASSERT_EQ(Tool({"param", "1440"}).status, 0);
  EXPECT_EQ(Tool({"param"}).out, "1440\n");
  std::string word(4, '\0');
  PutLe32(&word, 0, 1440);
  // The parameter sector is the first one after the data volume, 262143 - 32 = 262111, or byte
  // 134200832.
  EXPECT_EQ(Sector((262143 - 32) * uint64_t{512}).substr(0, 4), word);

  // The system volume alone keeps the data; the data volume alone empties it.
  ASSERT_EQ(Tool({"format", "1"}).status, 0);
  EXPECT_EQ(Tool({"cat", "music/song.mp3"}).out, "la la la\n");
  ASSERT_EQ(Tool({"format", "2"}).status, 0);
  EXPECT_EQ(Tool({"ls"}).out, "");
  EXPECT_EQ(Tool({"param"}).out, "1440\n");  // the disk kept its size: the sector is left alone
}

// check: a volume whose allocation matches its files is clean; eight blocks near its end marked used that
// no file uses are freed and counted, and the next check finds it clean again.
TEST_F(MscVolTest, CheckFindsTheVolumeCleanOrFreesBlocksNoFileUses) {
  ASSERT_EQ(Tool({"create", "128M"}).status, 0);
  ASSERT_EQ(Tool({"format"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("song", std::string(300000, 's')), "/song.mp3"}).status, 0);
  const auto space = Tool({"space"});
  ASSERT_EQ(space.status, 0) << space.err;
  // Cuts out the text between "free " and the end of the first line; the 5 is the length of "free
  // ". It stays a string because it is only pasted into the expected messages.
  const std::string free = space.out.substr(space.out.find("free ") + 5, space.out.find('\n') - space.out.find("free ") - 5);
  auto run = Tool({"check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "clean: " + free + " blocks free\n");
  {
    std::fstream disk(image_, std::ios::binary | std::ios::in | std::ios::out);
    // 0x5000400 is the data volume's first sector, 0x28002, times 512. The rest picks byte 760 of
    // its block 5, where 0xFF sets eight bits, one for each block wrongly marked.
    disk.seekp(0x5000400 + 5 * 0x2000 + 760);
    disk.put(static_cast<char>(0xFF));
  }
  run = Tool({"check"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The free count must equal the one from before the damage, which shows that just the eight
  // blocks were released and none of the song's.
  EXPECT_EQ(run.out, "8 blocks were marked used that no file uses, now free: " + free + " blocks free\n");
  EXPECT_EQ(Tool({"check"}).out, "clean: " + free + " blocks free\n");
  EXPECT_EQ(Tool({"cat", "/song.mp3"}).out, std::string(300000, 's'));
}

TEST_F(MscVolTest, RefusalsOfADiskWithoutTheLayout) {
  // 96 MiB is large enough for the layout, so size is not the reason for the refusals. Modes 1 and
  // 2 each format one volume of a layout that must already be there, and this image is still all
  // zeros.
  ASSERT_EQ(Tool({"create", "96M"}).status, 0);
  for (const char* mode : {"1", "2"}) {
    auto run = Tool({"format", mode});
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(Sector(0), std::string(512, '\0'));  // nothing written
  EXPECT_EQ(Tool({"ls"}).status, 1);
  EXPECT_EQ(Tool({"param"}).status, 1);
  EXPECT_EQ(Tool({"format", "9"}).status, 1);
  EXPECT_EQ(Tool({"nonsense"}).status, 1);
}

TEST_F(MscVolTest, AFailedPutKeepsTheFileThatWasThereAndLeavesNothingElse) {
  // 90 MiB is 184320 sectors with last address 184319, which leaves the data volume 184319 -
  // 163874 = 20445 sectors, about 10 MiB. The 12 MiB file below therefore cannot fit.
  ASSERT_EQ(Tool({"create", "90M"}).status, 0);
  ASSERT_EQ(Tool({"format"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("small", "hello\n"), "a.txt"}).status, 0);
  const std::string space = Tool({"space"}).out;
  // More than the data volume has free.
  const std::string big = Local("big", std::string(12 << 20, 'b'));
  // Covers a failed replacement and a failed new file. In both cases the listing, the old content
  // and the space report must be as before.
  for (const char* target : {"a.txt", "b.bin"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Tool({"put", big, target}).status, 1);
    EXPECT_EQ(Tool({"ls"}).out, "           6  a.txt\n");
    EXPECT_EQ(Tool({"cat", "a.txt"}).out, "hello\n");
    EXPECT_EQ(Tool({"space"}).out, space);
  }
  ASSERT_EQ(Tool({"put", Local("new", "new text"), "a.txt"}).status, 0);
  EXPECT_EQ(Tool({"cat", "a.txt"}).out, "new text");
  EXPECT_EQ(Tool({"ls"}).out, "           8  a.txt\n");
}

TEST_F(MscVolTest, NamesUpToTheLimitArePutAndLongerOnesCutToIt) {
  ASSERT_EQ(Tool({"create", "90M"}).status, 0);
  ASSERT_EQ(Tool({"format"}).status, 0);
  // Just below, at and above the limit of 255. The second put of each name must replace the first,
  // so that one row of 6 bytes is listed.
  for (const std::size_t length : {254u, 255u, 300u}) {
    SCOPED_TRACE(length);
    const std::string stored(std::min<std::size_t>(length, 255), 'n');
    for (const char* text : {"hi\n", "hello\n"}) {
      const auto run = Tool({"put", Local("hi.txt", text), std::string(length, 'n')});
      ASSERT_EQ(run.status, 0) << run.out;
    }
    EXPECT_EQ(Tool({"ls"}).out, "           6  " + stored + "\n");
    EXPECT_EQ(Tool({"cat", stored}).out, "hello\n");
    // Leaves the volume empty, since the listing for the next length is compared as a whole.
    ASSERT_EQ(Tool({"rm", stored}).status, 0);
  }
}

TEST_F(MscVolTest, ADiskTooSmallForTheLayoutIsRefusedWithTheSizeItNeeds) {
  ASSERT_EQ(Tool({"create", "64M"}).status, 0);
  const char* bin = std::getenv("FERROW_TEST_BIN");
  // Started through the shell to join standard error to the output, so one exact comparison covers
  // all that the tool prints.
  auto run = test_tools::RunTool({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                  std::string(bin ? bin : ".") + "/tools/mscvol/mscvol", image_, "format"});
  EXPECT_EQ(run.status, 1);
  // Both sizes leave out the image's last sector: 67108864 - 512 = 67108352, and 83985920 - 512 =
  // 83985408. The size needed is 164034 sectors, which gives the data volume 160 sectors, or 10
  // blocks of 8192 bytes.
  EXPECT_EQ(run.out,
            "mscvol: format: a disk of 67108352 bytes is too small: the player's layout needs 83985408 bytes "
            "(an image of at least 83985920 bytes): error 0xC0049002\n");
  EXPECT_EQ(Sector(0), std::string(512, '\0'));  // nothing written
  // The size it names is enough.
  ASSERT_EQ(Tool({"create", "83985920"}).status, 0);
  run = Tool({"format"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Tool({"ls"}).status, 0);
}

}  // namespace
