// The disk-image tool as its own process on real image files: format, put, ls, cat, rm, check and
// dump-super, a remount between every command, and refusals of damaged images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "orulib/kmfs/kmfs_format.h"
#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Drives the built kmfstool against a private image and checks its exit status, its text and,
// where damage is wanted, the raw bytes of the image. SetUp makes a fresh temporary folder for
// each test, Local writes input files into it, and Tool or ToolWithErrors puts the program path
// and image_ in front of the command. The image file is the state that passes from one command to
// the next, so the order of calls within a test matters: format comes first, and later
// expectations rest on what earlier puts and removals left.
class KmfsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kmfstool-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, which is why pattern is a mutable
    // string and not a constant.
    folder_ = ::mkdtemp(pattern.data());
    image_ = (folder_ / "disk.img").string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  test_tools::ToolRun Tool(std::vector<std::string> args) {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    args.insert(args.begin(), {std::string(bin ? bin : ".") + "/tools/kmfstool/kmfstool", image_});
    return test_tools::RunTool(args);
  }
  // The tool with its standard error in the output.
  test_tools::ToolRun ToolWithErrors(std::vector<std::string> args) {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    // The shell takes the first argument after the script as $0, here the tool, and the rest as
    // "$@", here the image and the command. Because of exec the tool replaces the shell, so the
    // status collected is the tool's own.
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                               std::string(bin ? bin : ".") + "/tools/kmfstool/kmfstool", image_});
    return test_tools::RunTool(args);
  }
  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file is closed before a tool is told to read the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path folder_;
  std::string image_;
};

TEST_F(KmfsToolTest, FormatPutListCatRemoveCheck) {
  auto run = Tool({"format", "64M"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(fs::file_size(image_), 64u << 20);
  run = Tool({"dump-super"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("total 8192 block 8192 mirrors 2 metablock 2048 super 1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("super[1]: valid"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("root 3 bitmap 5 block 8192 unit 8 mirrors 2 metablock 2048 name \"kmfs\""),
            std::string::npos);

  std::string big(3 << 20, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(11);
  for (char& c : big) c = static_cast<char>(random());
  ASSERT_EQ(Tool({"put", Local("big", big), "/big.bin"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("small", "hello\n"), "/notes.txt"}).status, 0);
  run = Tool({"ls"});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("     3145728  big.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("           6  notes.txt\n"), std::string::npos) << run.out;
  run = Tool({"cat", "/big.bin"});
  ASSERT_EQ(run.status, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 3 MiB binary strings.
  EXPECT_TRUE(run.out == big);
  EXPECT_EQ(Tool({"cat", "/notes.txt"}).out, "hello\n");
  run = Tool({"check"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("check: ok; 67108864 bytes"), std::string::npos) << run.out;
  ASSERT_EQ(Tool({"rm", "/big.bin"}).status, 0);
  run = Tool({"ls"});
  EXPECT_EQ(run.out, "           6  notes.txt\n");
  EXPECT_NE(Tool({"cat", "/big.bin"}).status, 0);
  // 6 blocks of the volume, notes.txt's entry (2) and its unit (8).
  EXPECT_NE(Tool({"check"}).out.find("in used blocks"), std::string::npos);
}

TEST_F(KmfsToolTest, SmallMetablocksAndDamagedImages) {
  ASSERT_EQ(Tool({"format", "8M", "-b", "4096", "-u", "4096", "-m", "3", "-M", "1024", "-n", "small"}).status, 0);
  std::string data(200000, 'd');
  ASSERT_EQ(Tool({"put", Local("d", data), "/d"}).status, 0);
  EXPECT_TRUE(Tool({"cat", "/d"}).out == data);
  EXPECT_EQ(Tool({"check"}).status, 0);
  // Mirror 0 of the super block damaged: still mounts, and mirror 0 is repaired.
  {
    std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
    // Byte 4096 + 0x50 = 4176 lies in block 1, so mirror 0 sits one block into the image. The
    // enclosing braces close the stream, which puts the byte in the file before the next command
    // opens it.
    image.seekp(4096 + 0x50);
    image.put('X');
  }
  // This look at the damage has to come before cat: afterwards the same mirror is expected to read
  // valid again.
  EXPECT_NE(Tool({"dump-super"}).out.find("super[0]: INVALID"), std::string::npos);
  EXPECT_TRUE(Tool({"cat", "/d"}).out == data);
  EXPECT_NE(Tool({"dump-super"}).out.find("super[0]: valid"), std::string::npos);
  // Every mirror damaged: refused with a clear error.
  {
    std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
    // m counts blocks, not mirrors: blocks 1, 2 and 3 hold mirrors 0, 1 and 2 of the three asked
    // for at format.
    for (int m = 1; m <= 3; ++m) {
      image.seekp(m * 4096 + 0x50);
      image.put('X');
    }
  }
  auto run = Tool({"ls"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(Tool({"format", "1M", "-m", "9"}).status, 0);
  // With no arguments added the tool gets just the image path and no command, which is expected to
  // end with 2, not the 1 of a failed operation.
  EXPECT_EQ(Tool({}).status, 2);
}

TEST_F(KmfsToolTest, AFailedPutKeepsTheFileThatWasThereAndLeavesNothingElse) {
  ASSERT_EQ(Tool({"format", "1M", "-b", "1024", "-u", "1024", "-m", "1", "-M", "1024"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("small", "hello\n"), "/a.txt"}).status, 0);
  // The whole text of check is the baseline. It must come back unchanged after each failed put, so
  // space still held by a half-written file would show up as a difference.
  const std::string used = Tool({"check"}).out;
  const std::string big = Local("big", std::string(2 << 20, 'b'));
  // The first target already exists and must survive, the second is new and must not appear. The 2
  // MiB source can never fit on the 1 MiB volume.
  for (const char* target : {"/a.txt", "/b.bin"}) {
    SCOPED_TRACE(target);
    const auto run = ToolWithErrors({"put", big, target});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("error 0x80820012 (not enough free space on the volume)"), std::string::npos) << run.out;
    EXPECT_EQ(Tool({"ls"}).out, "           6  a.txt\n");
    EXPECT_EQ(Tool({"cat", "/a.txt"}).out, "hello\n");
    EXPECT_EQ(Tool({"check"}).out, used);
  }
  // A put that fits still replaces the file.
  ASSERT_EQ(Tool({"put", Local("new", "new text"), "/a.txt"}).status, 0);
  EXPECT_EQ(Tool({"cat", "/a.txt"}).out, "new text");
  EXPECT_EQ(Tool({"ls"}).out, "           8  a.txt\n");
}

TEST_F(KmfsToolTest, NamesUpToTheLimitArePutAndLongerOnesCutToIt) {
  ASSERT_EQ(Tool({"format", "1M", "-b", "1024", "-u", "1024", "-m", "1", "-M", "1024"}).status, 0);
  for (const std::size_t length : {254u, 255u, 300u}) {
    SCOPED_TRACE(length);
    // 254 and 255 stay as they are, while 300 gives min(300, 255) = 255, the name under which the
    // file must then be listed and read.
    const std::string stored(std::min<std::size_t>(length, 255), 'n');
    // Put twice: the second replaces the first.
    for (const char* text : {"hi\n", "hello\n"}) {
      const auto run = ToolWithErrors({"put", Local("hi.txt", text), "/" + std::string(length, 'n')});
      ASSERT_EQ(run.status, 0) << run.out;
    }
    // An exact match on one row of 6 bytes, the length of "hello\n", proves that the second put
    // found the stored name, even a cut one, and did not add a second entry.
    EXPECT_EQ(Tool({"ls"}).out, "           6  " + stored + "\n");
    EXPECT_EQ(Tool({"cat", "/" + stored}).out, "hello\n");
    // Empties the volume for the next length; otherwise the listing above would hold more than one
    // row.
    ASSERT_EQ(Tool({"rm", "/" + stored}).status, 0);
  }
  // A file named as the tool's staging name is put and kept too.
  ASSERT_EQ(Tool({"put", Local("s", "s"), "/.kmfstool-part"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("s", "st"), "/.kmfstool-part"}).status, 0);
  EXPECT_EQ(Tool({"ls"}).out, "           2  .kmfstool-part\n");
}

TEST_F(KmfsToolTest, ReadsOfFoldersAndDamagedEntriesEndWithAClearError) {
  ASSERT_EQ(Tool({"format", "1M", "-b", "1024", "-u", "1024", "-m", "1", "-M", "1024"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("a", "aaa"), "/a"}).status, 0);
  ASSERT_EQ(Tool({"put", Local("b", "bbb"), "/b"}).status, 0);
  auto run = ToolWithErrors({"cat", "/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "kmfstool: read: error 0x80820007 (not a file)\n");

  // Changes the 64-bit field at `offset` of the named entry, keeping its header and CRC valid.
  const auto damage = [&](const std::string& name, uint32_t offset, uint64_t value) {
    std::fstream image(image_, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> block(1024);
    // 1024 blocks of 1024 bytes cover the whole 1 MiB image.
    for (uint64_t at = 0; at < 1024; ++at) {
      image.seekg(static_cast<std::streamoff>(at * 1024));
      image.read(reinterpret_cast<char*>(block.data()), 1024);
      // A block counts as the entry only if its type says so, its first eight bytes hold its own
      // block number and its name matches, so file data or a block from elsewhere is not changed
      // by mistake.
      if (block[oru::kHdrType] != oru::kTypeEntry || oru::LoadBe64(block.data()) != at ||
          oru::EntryNameOf(block.data()) != name) {
        continue;
      }
      // The value ~0 - 1 is a marker for "this block's own number", which the caller cannot know
      // before the search. Other values are stored as given.
      oru::StoreBe64(block.data() + offset, value == ~0ull - 1 ? at : value);
      // Has to follow the store: with a stale checksum the tool could refuse the block for that
      // reason, and the bad field itself would go untested.
      oru::RefreshHeader(block.data());
      image.seekp(static_cast<std::streamoff>(at * 1024));
      image.write(reinterpret_cast<const char*>(block.data()), 1024);
      return;
    }
    ADD_FAILURE() << "no entry " << name;
  };
  damage("a", oru::kEntryNext, ~0ull - 1);  // a link to itself
  run = ToolWithErrors({"ls"});
  EXPECT_EQ(run.status, 1);
  // Shows that the listing stops. A row for "a" takes 16 characters, so a walk going round the
  // self-link would pass 1000 after about 62 rows.
  EXPECT_LT(run.out.size(), 1000u) << run.out.substr(0, 1000);
  EXPECT_NE(run.out.find("kmfstool: list: error 0x80820013 (the volume is damaged here; run check)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(Tool({"check"}).status, 0);

  // Claims a size of 1 TiB for a three-byte file on a 1 MiB volume. The read must fail without
  // first pouring out a flood of bytes, hence the length limit below.
  damage("b", oru::kFileSize, uint64_t{1} << 40);
  run = ToolWithErrors({"cat", "/b"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("kmfstool: read: error 0x80820013"), std::string::npos) << run.out.substr(0, 1000);
  EXPECT_LT(run.out.size(), 1000u);
}

}  // namespace
