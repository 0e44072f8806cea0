// The transfer tool run as a program over a tree the test builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/edition.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/transcode/audio_fixtures.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// Each test builds a small tree of music files and settings under a temporary World, runs the
// transfer tool there as a separate process, and compares its exit status, printed text and files
// with exact expectations. Settings have to be stored before the run. gtest makes a new fixture
// for each test, so neither files nor settings carry over from one test to the next.
class TransferToolTest : public ::testing::Test {
 protected:
  TransferToolTest() {
    const char* bin = std::getenv("FERROW_TEST_BIN");
    tool_ = std::string(bin != nullptr ? bin : ".") + "/tools/xfertool/xfertool";
    // Expected output is compared as text, so the root is resolved to its canonical form. The
    // folder t itself is not created here; File or the test does that.
    t_ = fs::canonical(world_.Root()).string() + "/t";
  }
  test_tools::ToolRun Tool(std::vector<std::string> args) {
    // The program path goes first, then the edition, ahead of the caller's arguments: {"rules"}
    // runs as tool --edition pemmetcb rules.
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
  File("Music/Live/a.wma");
  File("Music/Live/notes.txt");
  File("Music/Party.m3u", "#EXTM3U\nLive/a.wma\n");
  // With this set, notes.txt is left out of the listing and appears only in the log.
  world_.SetNumber("Gen_Tx_SkipData", 1);
  const test_tools::ToolRun run = Tool({"expand", t_ + "/Music/Live", t_ + "/Music/Party.m3u"});
  EXPECT_EQ(run.status, 0);
  const std::string log = World::Read(world_.Root() / "cache" / "$Pemmet Explorer$" / "reports" / "_exlog.txt");
  // a.wma is listed twice, once from the folder and once through the playlist, whose relative
  // entry resolves against the playlist's own folder; duplicates are kept. Folder groups end in a
  // slash, while the playlist group is its file name without the extension.
  EXPECT_EQ(run.out, t_ + "/Music/Live/a.wma\n" + t_ + "/Music/Live/a.wma\n" + t_ + "/Music/Live/Disc 1/b.mp3\n" +
                         "Group: Live/\n  " + t_ + "/Music/Live/a.wma\n" + "Group: Live/Disc 1/\n  " + t_ +
                         "/Music/Live/Disc 1/b.mp3\n" + "Group: Party\n  " + t_ + "/Music/Live/a.wma\n" + "Log: " +
                         world_.Root().string() + "/cache/$Pemmet Explorer$/reports/_exlog.txt\n");
  EXPECT_NE(log.find("Processing " + t_ + "/Music/Live/notes.txt...file...processing.\r\nData files ignored.\r\n"),
            std::string::npos)
      << log;

  // A path that does not exist gives status 1, a command without its arguments status 2.
  const test_tools::ToolRun none = Tool({"expand", t_ + "/missing"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(Tool({"expand"}).status, 2);
}

TEST_F(TransferToolTest, ListsTheRulesOfEachType) {
  world_.SetNumber("Xc2_On", 1);
  world_.Store().CreateKey(theEdition.SharedRegistryRoot);
  world_.Store().Write(theEdition.SharedRegistryRoot, "libFLAC.dll", compat::SettingValue::MakeText("libFLAC.so.12"));
  const test_tools::ToolRun run = Tool({"rules"});
  EXPECT_EQ(run.status, 0);
  // This edition's players take mp3 and wma; wav and flac are converted to MP3 (FLAC's library is
  // configured, Ogg's is not, so ogg is refused). The codecs: MP3 and WMA both ways, the MP3 encoder
  // library of the build tree.
  EXPECT_EQ(run.out,
            "wav: converted; rule Convert to MP3, then Transfer; choices 0x10002 0x10003\n"
            "mp3: native; rule Transfer without Vorning; choices 0x00002 - 0x20002 - 0x10003\n"
            "wma: native; rule Transfer without Vorning; choices 0x00003 - 0x20003 - 0x10002\n"
            "nvf: refused; rule none; choices\n"
            "m4a: refused; rule none; choices\n"
            "aa: refused; rule none; choices\n"
            "m4p: refused; rule none; choices\n"
            "m4b: refused; rule none; choices\n"
            "mp4: refused; rule none; choices\n"
            "ogg: refused; rule none; choices\n"
            "flac: converted; rule Convert to MP3, then Transfer; choices 0x10002 0x10003\n");
}

TEST_F(TransferToolTest, ConvertsWithTheTransfersJobs) {
  fs::create_directories(t_);
  transcode_test::WriteStandardWav(t_ + "/in.wav", 1.0);
  const test_tools::ToolRun mp3 = Tool({"convert", t_ + "/in.wav", t_ + "/out.mp3", "cbr", "160"});
  EXPECT_EQ(mp3.status, 0);
  EXPECT_EQ(mp3.out, "decode: 0\nencode: 0\n");
  const std::string bytes = transcode_test::ReadFile(t_ + "/out.mp3");
  // Guards the indexing below, which reads up to byte 2.
  ASSERT_GT(bytes.size(), 4u);
  // The cast matters because plain char may be signed, and 0xFF would then compare as -1. A first
  // byte of 0xFF means the file starts directly with an MP3 frame.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]) >> 4, 10);  // 160 kbit/s
  // The intermediate WAV, named after the output file, must be gone after the encode.
  EXPECT_FALSE(fs::exists(t_ + "/out.mp3.wav"));

  // Takes the MP3 written above as its input, so this step depends on the first conversion.
  const test_tools::ToolRun back = Tool({"convert", t_ + "/out.mp3", t_ + "/out.wma"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.out, "decode: 0\nencode: 0\n");
  EXPECT_EQ(transcode_test::ReadFile(t_ + "/out.wma").substr(0, 4), "\x30\x26\xB2\x75");  // an ASF header

  // FLAC is not available without the configured library.
  File("a.flac", std::string(100, 'f'));
  const test_tools::ToolRun flac = Tool({"convert", t_ + "/a.flac", t_ + "/a.mp3"});
  EXPECT_EQ(flac.status, 1);
  // A failed decode ends the run, so no encode line follows.
  EXPECT_EQ(flac.out, "decode: -50\n");
}

}  // namespace
