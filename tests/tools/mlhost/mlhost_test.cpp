// The media-library host (tools/mlhost) loads ml_quorvix against the Manager's test build started under
// a Quorvix program name: the tree title, the rows, the status line, and the stream URLs on the
// configured port, with a locked track left out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the plugin host end to end: a Manager process serves two fixture tracks, and separate
// host processes load the plugin, print what they would show as tab-separated lines and exit. The
// Manager must be up before the first host starts and stays the common source for the later ones.
// Settings written between runs change what the next host prints, and the fixture's sizes, lengths
// and lock flag account for the figures expected in the rows, the status line and the play
// records.
class MlHostTest : public manager_test::ManagerFixture {};

TEST_F(MlHostTest, ListsTheDeviceAndSendsStreams) {
  edition_.InitFromModulePath("ml_quorvix");
  Install();
  SetDword("Skr_PortX", 9123);
  // The figures return in the output: 1048576 bytes as 1.00 MB, 61 seconds as 1:01, and both
  // tracks together as 1.50MB and 00:01:31. Bitrate, genre, year and comment are not given, so
  // they show as 0 Kbps, empty, 0 and empty.
  UseFixture(R"({ "model": "Dovev", "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
    "tracks": [
      { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3", "length": 61,
        "size": 1048576 },
      { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2, "codec": "mp3", "locked": 1,
        "length": 30, "size": 524288 } ] })");
  const fs::path manager = root_ / "quodok";
  fs::copy_file(program_, manager);
  manager_test::ManagerProcess& served = StartProgram(manager, {});
  // The wait also ends when the process dies early, so that a failed start does not use up the
  // whole timeout. The check of Running() below is what tells the two endings apart.
  ASSERT_TRUE(manager_test::WaitUntil([&] {
    return served.Out().find("Quorvix Manager is running.") != std::string::npos || !served.Running();
  })) << served.Err();
  ASSERT_TRUE(served.Running()) << served.Err();

  const fs::path host = program_.parent_path().parent_path() / "tools" / "mlhost" / "mlhost";
  manager_test::ManagerProcess& all = StartProgram(host, {"ml_quorvix", "6006"});
  ASSERT_EQ(all.Wait(), 0) << all.Err();
  // Shared by the resize-init and resize lines, which must report the same table.
  const std::string table = " 1101:0011 6004:0101 6005:0101 6006:0101 6007:0101 6008:0101 6002:0101 6009:1010\n";
  // Compared as a whole, so the order of the lines counts too. The locked track still has its row
  // and its share of the status line, but only one record is played.
  EXPECT_EQ(all.Out(),
            "plugin\tml_quorvix\n"
            "tree\tQuorvix Explorer JB1\n"
            "skin\tresize-init" + table +
            "skin\tlist 1101\n"
            "column\tName\t500\t2\ncolumn\tType\t40\t0\ncolumn\tSize\t70\t0\ncolumn\tLength\t60\t1\n"
            "column\tBitrate\t70\t1\ncolumn\tGenre\t100\t1\ncolumn\tYear\t40\t0\ncolumn\tComment\t200\t1\n"
            "row\tAnn - First - 01 - One\tmp3\t1.00 MB\t1:01\t0 Kbps\t\t0\t\n"
            "row\tAnn - First - 02 - Two\tmp3\t0.50 MB\t0:30\t0 Kbps\t\t0\t\n"
            "icon\t0\ttype .mp3@16\n"
            "icon\t1\tbitmap 508 cell 18@16\n"
            "status\t2 files (1.50MB, 00:01:31).\n"
            "skin\tresize" + table +
            "skin\tborders 1101:sunken\n"
            "play\t1 records\n"
            "record\tOne\thttp://127.0.0.1:9123/stream/5/Ann%20-%20First%20-%2001%20-%20One.mp3\n"
            "skin\tunskin 4242\n");

  // Row 1, counted from 0, is the locked track, as its 0.50MB and 30 seconds confirm, so nothing
  // is left to play.
  manager_test::ManagerProcess& locked = StartProgram(host, {"--select", "1", "ml_quorvix", "6005"});
  ASSERT_EQ(locked.Wait(), 0) << locked.Err();
  EXPECT_NE(locked.Out().find("status\t1 file selected (0.50MB, 00:00:30).\n"), std::string::npos)
      << locked.Out();
  EXPECT_NE(locked.Out().find("play\t0 records\n"), std::string::npos) << locked.Out();
  EXPECT_NE((locked.Out() + locked.Err()).find("This track is locked and cannot be played on your computer."), std::string::npos);

  // A header click on Size (the direction flips: largest first); the first column's width from
  // JB_ViewFirstColumnWidth; Help opens URL_Help through the desktop's opener.
  SetDword("JB_ViewFirstColumnWidth", 0x20120);
  store_->Write(edition_.RegistryRoot, "URL_Help", compat::SettingValue::MakeText("https://help.example.org/q"));
  fs::create_directories(root_ / "bin");
  manager_test::WriteText(root_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" > " + (root_ / "opened").string() + "\n");
  fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", ((root_ / "bin").string() + ":" + path).c_str(), 1);
  manager_test::ManagerProcess& sorted = StartProgram(host, {"--sort", "2", "ml_quorvix", "6009"});
  const std::optional<int> code = sorted.Wait();
  // Restored before the assertion, because a failing ASSERT_EQ returns from the test and would
  // leave the changed PATH to later tests in this process.
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(code, 0) << sorted.Err();
  // 288 is 0x120, the low 16 bits of the stored 0x20120.
  EXPECT_NE(sorted.Out().find("column\tName\t288\t2\n"), std::string::npos) << sorted.Out();
  EXPECT_NE(sorted.Out().find("sort\t2\nrow\tAnn - First - 01 - One\tmp3\t1.00 MB"), std::string::npos) << sorted.Out();
  // Polled because the opener may still be writing after the host has exited. The newline comes
  // from echo.
  EXPECT_TRUE(manager_test::WaitUntil([&] { return manager_test::ReadText(root_ / "opened") == "https://help.example.org/q\n"; }))
      << manager_test::ReadText(root_ / "opened");

  manager_test::ManagerProcess& misnamed = StartProgram(host, {"quorvix"});
  EXPECT_EQ(misnamed.Wait(), 2);
}

}  // namespace
