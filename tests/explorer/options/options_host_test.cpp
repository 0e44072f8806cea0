// The option sheet in the real programs against the Manager's test build (pemdok-fixture): the view's
// Options button pressed by the shell host with a script, what it wrote read with ferrow-setup, the
// excluded data files skipped by the next drop, the track menu's choice of playback program, and the
// Transfer Manager's fourth page on a launcher's console.

#include <gtest/gtest.h>

#include "tests/manager/app/manager_harness.h"

namespace {

using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WaitUntil;
using manager_test::WriteText;

const char* const kPlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                    "HasPlaylists": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1, "CanPlayOnComputer": 1 },
  "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1,
                "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3" } ],
  "launcher_suffix": "cbim"
})";

class OptionsHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    for (const char* folder : {"data", "config", "sysdata", "sysconfig"}) std::filesystem::create_directories(root_ / folder);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "sysdata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
    UseFixture(kPlayer);
    StartServing();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    bin_ = std::filesystem::path(bin != nullptr ? bin : ".");
    // The installation is the build tree's (its launchers and library).
    store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText((bin_ / "tools").string()));
  }
  void TearDown() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) unsetenv(name);
    ManagerFixture::TearDown();
  }

  using Run = std::pair<std::optional<int>, std::string>;
  Run Program(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string& input = "") {
    if (!input.empty()) {
      WriteText(root_ / "input.txt", input);
      input_ = (root_ / "input.txt").string();
    }
    manager_test::ManagerProcess& run = StartProgram(program, args);
    const std::optional<int> code = run.Wait();
    input_ = "/dev/null";
    last_err_ = run.Err();
    return {code, run.Out()};
  }
  Run Shell(std::vector<std::string> args, const std::string& script) {
    WriteText(root_ / "script.txt", script);
    args.insert(args.begin(), {"--library", "pemmetcb", "--script", (root_ / "script.txt").string()});
    return Program(bin_ / "tools" / "ferrow-shell" / "ferrow-shell", args);
  }
  std::string Get(const std::string& name) {
    return Program(bin_ / "tools" / "setup" / "ferrow-setup", {"--edition", "pemmetcb", "get", name}).second;
  }

  std::filesystem::path bin_;
  std::string last_err_;
};

TEST_F(OptionsHostTest, TheOptionsButtonOpensTheSheetAndTheDropFollowsWhatItSaved) {
  // Transfers is page 4: tick "Data Files", OK.
  const Run run = Shell({"button", "/", "Options"}, "page 4\ncheck 1251 0\nok\n");
  EXPECT_EQ(run.first, 0);
  EXPECT_NE(run.second.find("=== Pemmet Explorer Options ===\n *0 General\n  1 Oru\n  2 Oru::Tag Handling\n"
                            "  3 Oru::Tandrel\n  4 Transfers\n"),
            std::string::npos)
      << run.second;
  EXPECT_NE(run.second.find("[1251] list: Excluded File Types\n       0: [x] Data Files"), std::string::npos);
  EXPECT_EQ(Get("Gen_Tx_SkipData"), "1\n");
  EXPECT_EQ(Get("Gen_Tx_SkipMP3"), "0\n");
  EXPECT_EQ(Get("Gen_EnableSpreadsheetView"), "1\n");

  // A data file dropped on the player is then left out by the launcher's path expansion: nothing to send,
  // which the drop's exit status says.
  WriteText(root_ / "notes.txt", "hello");
  EXPECT_EQ(Shell({"drop", "/", (root_ / "notes.txt").string()}, "No\n").first, 1);
  const std::filesystem::path log = root_ / "cache" / "$Pemmet Explorer$" / "reports" / "_exlog.txt";
  EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("files added to filelist.") != std::string::npos; }));
  EXPECT_NE(ReadText(log).find("notes.txt...file...processing.\r\nData files ignored.\r\n0 files added to filelist."),
            std::string::npos)
      << ReadText(log);

  // An unknown button is told.
  EXPECT_EQ(Shell({"button", "/", "Nothing"}, "").first, 1);
}

// A slider moved on the console as the mouse moves it: the bit rate's label follows at once and OK writes
// the rate.
TEST_F(OptionsHostTest, ASliderSetOnTheConsoleMovesAndItsValueIsSaved) {
  // Page 6 is the transcoding page: the MP3 bit rate slider to its top.
  const Run run = Shell({"button", "/", "Options"}, "page 6\nslide 1162 13\nok\n");
  EXPECT_EQ(run.first, 0) << last_err_;
  EXPECT_NE(run.second.find("[1162] slider 13 of 0..13"), std::string::npos) << run.second;
  EXPECT_NE(run.second.find("[1170] text \"320 Kbps \""), std::string::npos) << run.second;
  EXPECT_EQ(Get("Xc_MP3_CBRBitrate"), "320\n");
  // A position outside the slider's range is refused with the range; the thumb stays.
  const Run beyond = Shell({"button", "/", "Options"}, "page 6\nslide 1162 99\ncancel\n");
  EXPECT_EQ(beyond.first, 0) << last_err_;
  EXPECT_NE(beyond.second.find("> slider 1162 has no position 99 (it goes from 0 to 13)\n"), std::string::npos)
      << beyond.second;
  EXPECT_EQ(beyond.second.find("[1162] slider 99"), std::string::npos) << beyond.second;
}

TEST_F(OptionsHostTest, TheTrackMenusChoiceOfPlayerWritesTheUsersProgram) {
  std::filesystem::create_directories(root_ / "data" / "applications");
  WriteText(root_ / "data" / "applications" / "tunebox.desktop",
            "[Desktop Entry]\nName=Tune Box\nExec=/bin/cat %f\nMimeType=audio/mpeg;\n");
  const std::string track = "Ann - First - 01 - One";
  const Run run = Shell({"invoke", "/Audio Tracks", track, "Choose playback software..."}, "select 1230 0\nok\n");
  EXPECT_EQ(run.first, 0);
  EXPECT_NE(run.second.find("=== Pemmet Explorer Options ===\n *0 Flumera\n"), std::string::npos) << run.second;
  EXPECT_EQ(ReadText(root_ / "config" / "mimeapps.list"), "[Default Applications]\naudio/x-mpegurl=tunebox.desktop;\n");
  EXPECT_EQ(Get("Flm_ExternalPlayer"), "1068\n");
  // The menu names the program now.
  const Run menu = Shell({"menu", "/Audio Tracks", track}, "");
  EXPECT_NE(menu.second.find("Play in Tune Box"), std::string::npos) << menu.second;
}

TEST_F(OptionsHostTest, ALauncherShowsTheAdvancedPageAsTheTransferManagersFourth) {
  store_->Write(edition_.RegistryRoot, "JB_Tx_UseATM", compat::SettingValue::MakeNumber(1));
  WriteText(root_ / "song.mp3", std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + std::string(4000, '\x55'));
  const Run run = Program(bin_ / "tools" / "bin" / "ferrowcbim", {(root_ / "song.mp3").string()},
                          "page 3\ntext 1116 - _\ncancel\n");
  // The launcher's console is its standard error.
  EXPECT_NE(last_err_.find(" *3 Options\n== Options ==\n     Enter a list of characters Quorvix will use to break "
                            "filenames into tag fields:\n[1116] edit \"-\""),
            std::string::npos)
      << last_err_;
  // Cancel writes nothing for the page on display.
  EXPECT_EQ(Get("ATM_DelimiterList"), "");
}

}  // namespace
