// The folder commands through the shell host (tools/ferrow-shell) against the Manager's test build serving
// a player that refuses changes (the fixture's "refuse": the operation answers without running): each
// command tells the person that the player refused, says nothing of a change that was not made, and the
// player's contents stay as they were.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using manager_test::WriteText;

constexpr const char* kRefused = "\n\nThe player refused the change.";
constexpr const char* kNever = "\n\nThis player cannot make this change.";

// Tracks One, Two, Three; playlist Mix holds Three, One, Three (unsorted, a duplicate); Empty holds none;
// the VornList "VL: Ann" holds Two.
std::string Player(const std::string& refusals) {
  return R"({
  "model": "Dovev", "device_id": "DEV-1", "owner": "Ann", "clock": 1000,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "HasPlaylists": 1,
                    "HasAudioTracks": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "size": 3000, "codec": "mp3" },
    { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "tracknum": 2, "size": 1000, "codec": "mp3" },
    { "id": 7, "artist": "bob", "album": "First", "title": "Three", "tracknum": 3, "size": 500, "codec": "mp3" } ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt", "size": 1500 } ] } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5, 7 ] }, { "name": "Empty", "tracks": [] },
                 { "name": "VL: Ann", "tracks": [ 6 ] } ],
  "manager_test": { "refuse": )" + refusals + R"( } })";
}

class RefusalHostTest : public manager_test::ManagerFixture {
 protected:
  void Serve(const std::string& refusals) {
    Install();
    UseFixture(Player(refusals));
    StartServing();
  }

  struct Run {
    std::optional<int> code;
    std::string out;
  };
  // Runs the host with the arguments and the script's answers (the library pemmetcb).
  Run Host(std::vector<std::string> args, const std::string& answers = "") {
    auto [code, out] = RunShellHost(std::move(args), answers);
    return {code, std::move(out)};
  }

  // A command, what the person is told, a text that would claim the change was made, and the host's exit
  // status (a refused drag is no drop: 1).
  struct Case {
    std::vector<std::string> args;
    std::string answers;
    std::string told;
    std::string claim;
    int status = 0;
  };
  void Check(const Case& c) {
    SCOPED_TRACE(c.args.back());
    const Run run = Host(c.args, c.answers);
    EXPECT_EQ(run.code, c.status) << run.out;
    EXPECT_NE(run.out.find(c.told), std::string::npos) << run.out;
    if (!c.claim.empty()) {
      EXPECT_EQ(run.out.find(c.claim), std::string::npos) << run.out;
    }
  }

  // The player's contents as the views show them: the playlists with their counts, Mix's rows in order,
  // the tracks, the data folder and the device's information.
  std::string Contents() {
    std::string text;
    for (const char* path : {"/Playlists", "/Playlists/Mix", "/Audio Tracks", "/Data Files/docs"}) {
      text += Host({"ls", path}).out;
    }
    return text;
  }
};

TEST_F(RefusalHostTest, EveryChangeThePlayerRefusesIsToldAndNothingClaimsItDone) {
  // Every change but the making of a playlist is refused; the owner name and a data folder never can be.
  Serve(R"({ "8100": 1, "8110": 1, "8120": 1, "8130": 1, "8090": 1, "8050": 1, "6050": 1, "2190": 1,
             "2110": 2, "7090": 2 })");
  const std::string before = Contents();
  const std::string track = "Ann - First - 01 - One";
  const Case cases[] = {
      {{"invoke", "/Audio Tracks", track, "Create New Playlist..."}, "text 1008 Faulty List\nok\n",
       std::string("Could not put 1 track into playlist 'Faulty List': it was made empty.") + kRefused, "created with"},
      {{"drag", "/Audio Tracks", track, "/Playlists/Mix"}, "",
       std::string("Could not add 1 track to playlist Mix.") + kRefused, "added to playlist", 1},
      {{"invoke", "/Playlists", "Mix", "Sort"}, "", std::string("Could not sort playlist Mix.") + kRefused, ""},
      {{"invoke", "/Playlists", "Mix", "Shuffle"}, "", std::string("Could not shuffle playlist Mix.") + kRefused, ""},
      {{"invoke", "/Playlists", "Mix", "Remove Duplicates"}, "",
       std::string("Could not remove the duplicate entries of playlist Mix.") + kRefused, ""},
      {{"invoke", "/Playlists", "Mix", "Rename..."}, "text 1008 Party\nok\n",
       std::string("Could not rename Mix to Party.") + kRefused, ""},
      {{"drag", "/Playlists/Mix", track, "/Playlists/Mix/bob - First - 03 - Three"}, "",
       std::string("Could not move the item.") + kRefused, "", 1},
      {{"invoke", "/Playlists", "Mix", "Delete"}, "Yes\n", std::string("Could not delete 1 item.") + kRefused, ""},
      {{"invoke", "/Audio Tracks", track, "Delete"}, "Yes\n", std::string("Could not delete 1 item.") + kRefused, ""},
      {{"invoke", "/", "Device Information", "Change Owner Name..."}, "text 1008 Bo\nok\n",
       "This player keeps no owner name: it cannot be changed.", "The owner name is now"},
      {{"invoke", "/", "Device Information", "Synchronize Time to PC"}, "",
       std::string("Could not set the device's clock.") + kRefused, "clock was set"},
      {{"invoke", "/Data Files", "docs", "New Folder..."}, "text 1008 Sub\nok\n",
       std::string("Could not create folder Sub.") + kNever, ""},
      {{"open", "/Utilities", "Remove Empty Playlists"}, "click 1102\nYes\ncancel\n",
       std::string("Could not delete 2 empty playlists.") + kRefused, "were deleted"},
      // A refused refill keeps the editor open (cancelled here).
      {{"invoke", "/Playlists", "VL: Ann", "Edit VornList..."}, "text 1010 Ann\nok\ncancel\n",
       std::string("Could not refill playlist VL: Ann: its tracks are kept.") + kRefused, ""},
  };
  for (const Case& c : cases) Check(c);
  // The one change the player took: the playlist made empty.
  std::string after = before;
  after.replace(after.find("Mix\t"), 0, "Faulty List\t0\n");
  EXPECT_EQ(Contents(), after);
}

TEST_F(RefusalHostTest, APlaylistThePlayerRefusesToMakeIsNeverReportedMade) {
  // Nor does it take tracks into a playlist.
  Serve(R"({ "8040": 1, "8100": 1 })");
  const std::string before = Contents();
  const Case cases[] = {
      {{"invoke", "/Audio Tracks", "Ann - First - 01 - One", "Create New Playlist..."}, "text 1008 Faulty List\nok\n",
       std::string("Could not create playlist 'Faulty List'.") + kRefused, "created with"},
      {{"invoke", "/Playlists", "Mix", "Merge"}, "text 1008 Both\nok\n",
       std::string("Could not create playlist 'Both'.") + kRefused, "created with"},
      {{"drag", "/Audio Tracks", "Ann - Second - 02 - Two", "/Playlists"}, "",
       std::string("Could not create playlist 'Ann - Second - 02 - Two'.") + kRefused, "created with", 1},
      {{"invoke", "/Playlists", "VL: Ann", "Edit VornList..."}, "text 1010 Ann\nok\ncancel\n",
       std::string("Could not refill playlist VL: Ann: it is left empty.") + kRefused, ""},
  };
  for (const Case& c : cases) Check(c);
  // The VornList's old track went before the player refused the new ones.
  std::string after = before;
  after.replace(after.find("VL: Ann\t1\n"), 10, "VL: Ann\t0\n");
  EXPECT_EQ(Contents(), after);
}

// The same commands on a player that takes them say what was done; the utility's bar steps one by one
// (its last step fills the bar of one empty playlist).
TEST_F(RefusalHostTest, ThePlayerThatTakesTheChangesIsToldDone) {
  Serve("{}");
  const Case cases[] = {
      {{"invoke", "/", "Device Information", "Change Owner Name..."}, "text 1008 Bo\nok\n",
       "The owner name is now 'Bo'.", "Could not"},
      {{"invoke", "/", "Device Information", "Synchronize Time to PC"}, "",
       "The device's clock was set to the computer's time.", "Could not"},
  };
  for (const Case& c : cases) Check(c);
  const Run utility = Host({"open", "/Utilities", "Remove Empty Playlists"}, "click 1102\nYes\ncancel\n");
  const std::size_t told = utility.out.find("] 1 empty playlist was deleted.\n");
  ASSERT_NE(told, std::string::npos) << utility.out;
  EXPECT_NE(utility.out.find("[102] text \"Deletion complete.\"\n     Progress:\n[1024] progress 1 of 0..1\n", told),
            std::string::npos)
      << utility.out;
  const std::string playlists = Host({"ls", "/Playlists"}).out;
  EXPECT_EQ(playlists.find("Empty"), std::string::npos) << playlists;
}

}  // namespace
