// Tag fields a player cannot keep, through the shell host (tools/ferrow-shell) against the Manager's test
// builds serving emulated Oru players: the tag editor on a flash player (which keeps title, artist and
// album only) and on the classic Manager's Zidu (which keeps the tags a track was sent with), and a drop
// on an artist folder of the Zidu. What cannot be kept is refused with why, and nothing is changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using manager_test::WriteText;

class TagFieldsHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    host_ = fs::path(bin != nullptr ? bin : ".") / "tools" / "ferrow-shell" / "ferrow-shell";
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    ManagerFixture::TearDown();
  }
  // Serves the players of `json`: with the Manager, or the classic Manager (pempdok); `tracks`: with the
  // track list (and its tag editor) as for a player with a track database.
  void Serve(const std::string& json, bool classic, bool tracks = false) {
    if (classic) {
      edition_.InitFromModulePath("pempdok");
      program_ = program_.parent_path() / "pempdok-fixture";
      Install(0x20000000 | 0x600);
    } else {
      edition_.InitFromModulePath("pemdok");
      Install();
    }
    if (tracks) SetDword("Zev_AlwaysLib", 1);
    WriteText(root_ / "players.json", json);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
    StartServing();
    library_ = classic ? "pemmetrt" : "pemmetkm";  // the libraries of the Zidu and the Dovev
    family_ = classic ? "pemmetrt" : "pemmetcb";
    Tool({"OpenDevice", "0"});
  }

  using Run = std::pair<std::optional<int>, std::string>;
  // Runs the host with the answers of its dialogs and boxes, one per line: exit code and all it printed.
  Run Host(std::vector<std::string> args, const std::string& answers) {
    WriteText(root_ / "answers", answers);
    args.insert(args.begin(), {"--library", library_, "--script", (root_ / "answers").string()});
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    return {code, run.Out() + run.Err()};
  }
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--edition", family_};
    all.insert(all.end(), args.begin(), args.end());
    return RunRequestTool(all).second;
  }

  fs::path host_;
  std::string library_;
  std::string family_;
};

// The editor's answers for one track (every field ticked): type each field's value, then Save.
std::string Edit(std::initializer_list<std::pair<int, std::string>> fields) {
  std::string answers;
  for (const auto& [edit, value] : fields) answers += "text " + std::to_string(edit) + " " + value + "\n";
  return answers + "ok\n";
}

// TagEditDlg's edits.
constexpr int kTitle = 1013, kTrackNumber = 1009, kGenre = 1011, kComment = 1012, kYear = 1010;

TEST_F(TagFieldsHostTest, TheFlashPlayersEditorRefusesTheFieldsItCannotKeepAndChangesNothing) {
  Serve(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Dovev", "files": [
    { "fid": 16, "generation": 5, "name": "One.mp3", "title": "One", "artist": "Ann", "source": "First", "size": 4000 }
  ] } ] })", false, true);
  struct Case {
    std::string answers;
    std::string told;  // empty: saved without a word
    std::string title;  // the player's title afterwards
  };
  const Case cases[] = {
      {Edit({{kTitle, "New"}, {kGenre, "Jazz"}, {kYear, "1999"}}),
       "This player cannot keep the track's genre or year: nothing was changed.", "One"},
      {Edit({{kTrackNumber, "3"}}), "This player cannot keep the track's track number: nothing was changed.", "One"},
      {Edit({{kComment, "Nice"}}), "This player cannot keep the track's comment: nothing was changed.", "One"},
      {Edit({{kTitle, "New"}}), "", "New"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    const Run run = Host({"invoke", "/Audio Tracks", "Ann - First - 00 - One", "Properties (Edit Tag)"}, c.answers);
    if (c.told.empty()) {
      EXPECT_EQ(run.second.find("Could not write tag."), std::string::npos) << run.second;
    } else {
      EXPECT_NE(run.second.find("Could not write tag."), std::string::npos) << run.second;
      EXPECT_NE(run.second.find(c.told), std::string::npos) << run.second;
      EXPECT_EQ(run.second.find("restart"), std::string::npos) << run.second;  // nothing a restart mends
    }
    EXPECT_EQ(Tool({"GetTrackTitle", "16,5,0,0"}), "text: " + c.title + "\n");
    EXPECT_EQ(Tool({"GetTrackGenre", "16,5,0,0"}), "text: \n");
  }
}

TEST_F(TagFieldsHostTest, TheClassicZiduRefusesEveryTagChangeFromTheEditorAndFromADrop) {
  Serve(R"({ "players": [ { "path": "emu:1", "product_id": "0x5202", "name": "Oru Zidu", "files": [
    { "fid": 0, "name": "One.mp3", "title": "One", "artist": "Ann", "source": "First", "size": 4000 },
    { "fid": 1, "name": "Two.mp3", "title": "Two", "artist": "Bo", "source": "Second", "size": 5000 }
  ] } ] })", true);
  const std::string refused = "These players keep the tags a track was sent with: its tags cannot be changed.";
  const Run listed = Host({"ls", "/Audio Tracks"}, "");
  ASSERT_EQ(listed.first, 0) << listed.second;
  ASSERT_NE(listed.second.find("Ann - First - 00 - One"), std::string::npos) << listed.second;

  const Run edited = Host({"invoke", "/Audio Tracks", "Ann - First - 00 - One", "Properties (Edit Tag)"},
                          Edit({{kTitle, "New"}}));
  EXPECT_NE(edited.second.find("Could not write tag."), std::string::npos) << edited.second;
  EXPECT_NE(edited.second.find(refused), std::string::npos) << edited.second;

  // The drop asks first; Yes, and the player's refusal is told, not "Changed artist ...".
  const Run dropped = Host({"drag", "/Audio Tracks", "Ann - First - 00 - One", "/Artists/Bo"}, "yes\n");
  EXPECT_NE(dropped.second.find("This will change the artist to 'Bo' on 1 track."), std::string::npos) << dropped.second;
  EXPECT_EQ(dropped.second.find("Changed artist"), std::string::npos) << dropped.second;
  EXPECT_NE(dropped.second.find("Could not change tag fields."), std::string::npos) << dropped.second;
  EXPECT_NE(dropped.second.find(refused), std::string::npos) << dropped.second;

  EXPECT_EQ(Tool({"GetTrackTitle", "0,0,0,0"}), "text: One\n");
  EXPECT_EQ(Tool({"GetTrackArtist", "0,0,0,0"}), "text: Ann\n");
}

}  // namespace
