// The tag tool run as a program over files the test builds.
#include <gtest/gtest.h>

#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"
#include "tests/tool_run.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;

class TagToolTest : public ::testing::Test {
 protected:
  // Without the variable the tool is looked for below the working directory.
  TagToolTest() {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    tool_ = std::string(bin != nullptr ? bin : ".") + "/tools/tagtool/tagtool";
  }
  test_tools::ToolRun Tool(std::vector<std::string> args) {
    // The program path goes in front of the arguments. args is a copy, so the caller's list stays
    // as it was.
    args.insert(args.begin(), tool_);
    // Settings and cache point into the World, so the result does not depend on those of the user
    // who runs the test.
    return test_tools::RunTool(args, {{"FERROW_SETTINGS_ROOT", (world_.Root() / "settings").string()},
                                      {"XDG_CACHE_HOME", (world_.Root() / "cache").string()}});
  }

  World world_;
  std::string tool_;
};

TEST_F(TagToolTest, PrintsOneFieldPerLine) {
  // Stops here with the path when the tool has not been built, before the output checks fail for a
  // less clear reason.
  ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_;
  const std::string mp3 = (world_.Root() / "song.mp3").string();
  WriteFile(mp3, Concat({Id3v2(3)
                             .Frame("TPE1", Latin1Text("Artist"))
                             .Frame("TIT2", Latin1Text("Two\nlines"))
                             .Frame("TRCK", Latin1Text("5"))
                             .Build(),
                         CbrAudio(16000)}));
  const test_tools::ToolRun run = Tool({mp3});
  EXPECT_EQ(run.status, 0);
  // The length is 16000 bytes * 8 / 128000 bit/s = 1 second. The line break in the title is
  // printed as a backslash and an n, which keeps the field on one line, and TRCK without a total
  // leaves TrackCount at 0.
  const std::string expected = "File: " + mp3 +
                               "\nResult: 1\nType: 2 mp3\nSize: " + std::to_string(std::filesystem::file_size(mp3)) +
                               "\nLength: 1\nBitrate: 128\nSampleRate: 44100\nArtist: Artist\nAlbum: \n"
                               "Title: Two\\nlines\nGenre: \nComment: \nComposer: \nGrouping: \nTrackNumber: 5\n"
                               "TrackCount: 0\nDiscNumber: 0\nDiscCount: 0\nYear: 0\nRating: 0\nPlayCount: 0\n"
                               "VolumeAdjust: 0\nBpm: 0\nCompilation: 0\n\n";
  EXPECT_EQ(run.out, expected);
}

TEST_F(TagToolTest, FailedReadsSetTheStatusAndTransferModeFillsFromThePath) {
  const std::string untagged = (world_.Root() / "Band - Record - Piece.mp3").string();
  WriteFile(untagged, CbrAudio(16000));
  const std::string missing = (world_.Root() / "missing.mp3").string();
  // One missing file makes the status 1, but the other file is still printed.
  const test_tools::ToolRun plain = Tool({untagged, missing});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("tagtool: " + missing + ": no such file"), std::string::npos) << plain.err;
  // Without --transfer the path is not used, so the artist stays empty.
  EXPECT_NE(plain.out.find("Artist: \n"), std::string::npos);

  const test_tools::ToolRun transfer = Tool({"--transfer", untagged});
  EXPECT_EQ(transfer.status, 0);
  EXPECT_NE(transfer.out.find("Artist: Band\nAlbum: Record\nTitle: Piece\n"), std::string::npos) << transfer.out;

  // A call without any file has a status of its own, apart from the 1 of a failed read.
  EXPECT_EQ(Tool({}).status, 2);
}

}  // namespace
