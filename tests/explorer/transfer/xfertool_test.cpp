// The transfer tool run as a program over a tree the test builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/explorer/explorer_world.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

class TransferToolTest : public ::testing::Test {
 protected:
  TransferToolTest() {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    tool_ = std::string(bin != nullptr ? bin : ".") + "/tools/xfertool/xfertool";
    t_ = fs::canonical(world_.Root()).string() + "/t";
  }
  test_tools::ToolRun Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {tool_, "--edition", "pemmetcb"});
    return test_tools::RunTool(args, {{"FERROW_SETTINGS_ROOT", (world_.Root() / "settings").string()},
                                      {"XDG_CACHE_HOME", (world_.Root() / "cache").string()}});
  }
  void File(const std::string& relative, const std::string& bytes = "x") {
    fs::create_directories(fs::path(t_ + "/" + relative).parent_path());
    World::Write(t_ + "/" + relative, bytes);
  }

  World world_;
  std::string tool_;
  std::string t_;
};

TEST_F(TransferToolTest, ExpandsLikeTheSendToEntry) {
  ASSERT_TRUE(fs::exists(tool_)) << tool_;
  File("Music/Live/Disc 1/b.mp3");
  File("Music/Live/a.ogg");
  File("Music/Live/notes.txt");
  File("Music/Party.m3u", "#EXTM3U\nLive/a.ogg\n");
  world_.SetNumber("Gen_Tx_SkipData", 1);
  const test_tools::ToolRun run = Tool({"expand", t_ + "/Music/Live", t_ + "/Music/Party.m3u"});
  EXPECT_EQ(run.status, 0);
  const std::string log = World::Read(world_.Root() / "cache" / "$Pemmet Explorer$" / "reports" / "_exlog.txt");
  EXPECT_EQ(run.out, t_ + "/Music/Live/a.ogg\n" + t_ + "/Music/Live/a.ogg\n" + t_ + "/Music/Live/Disc 1/b.mp3\n" +
                         "Group: Live/\n  " + t_ + "/Music/Live/a.ogg\n" + "Group: Live/Disc 1/\n  " + t_ +
                         "/Music/Live/Disc 1/b.mp3\n" + "Group: Party\n  " + t_ + "/Music/Live/a.ogg\n" + "Log: " +
                         world_.Root().string() + "/cache/$Pemmet Explorer$/reports/_exlog.txt\n");
  EXPECT_NE(log.find("Processing " + t_ + "/Music/Live/notes.txt...file...processing.\r\nData files ignored.\r\n"),
            std::string::npos)
      << log;

  const test_tools::ToolRun none = Tool({"expand", t_ + "/missing"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(Tool({"expand"}).status, 2);
}

TEST_F(TransferToolTest, ListsTheRulesOfEachType) {
  world_.SetNumber("Xc2_On", 1);
  const test_tools::ToolRun run = Tool({"rules"});
  EXPECT_EQ(run.status, 0);
  // This edition plays wav, mp3, wma, ogg and flac; without the conversion jobs only WAV has a codec.
  EXPECT_EQ(run.out,
            "wav: native; rule Transfer without Vorning; choices 0x00001\n"
            "mp3: native; rule Transfer without Vorning; choices 0x00002\n"
            "wma: native; rule Transfer without Vorning; choices 0x00003\n"
            "nvf: refused; rule none; choices\n"
            "m4a: refused; rule none; choices\n"
            "aa: refused; rule none; choices\n"
            "m4p: refused; rule none; choices\n"
            "m4b: refused; rule none; choices\n"
            "mp4: refused; rule none; choices\n"
            "ogg: native; rule Transfer without Vorning; choices 0x0000A\n"
            "flac: native; rule Transfer without Vorning; choices 0x0000B\n");
}

}  // namespace
