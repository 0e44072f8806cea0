// The rule editor over the in-memory device: defaults of a new rule playlist, filling the playlist
// from the rules within the limits, the rule file written and read back, refused values and counts,
// and rule files under a changed or missing key.
#include "explorer/tools/vornlist/vorn_list_dialog.h"

#include <gtest/gtest.h>

#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/query/device_query.h"
#include "explorer/session/namespace_device.h"
#include "tests/explorer/explorer_world.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// Each test gets its own settings, device and recorded message boxes. The device holds one
// playlist, "VL: Mix", whose sole entry is track 4, so a result of {4} shows that the playlist was
// left alone.
class VornListDialogTest : public ::testing::Test {
 protected:
  VornListDialogTest() : ui_(std::make_shared<compat::ScriptedUiServices>()), scopedUi_(ui_), scopedDevice_(device_) {
    InstallDeviceQueryEngine();
    world_.SetText("Gen_AppDataDir", (world_.Root() / "data").string());
    // RuleFileWithAnUnofferedFieldOpensWithDefaults enciphers its own file with this same key
    // text, so the two must be changed together.
    world_.SetText("Vrn_RuleFileKey", "5B0E97C3D1A6F248");
    // Sizes in bytes, lengths in seconds.
    device_.LoadJson(R"({ "device_id": "dev-1",
      "tracks": [
        { "id": 1, "artist": "Ann", "album": "B", "tracknum": 2, "title": "t1", "year": 2001, "length": 100, "size": 400000 },
        { "id": 2, "artist": "Ann", "album": "A", "tracknum": 1, "title": "t2", "year": 1990, "length": 100, "size": 400000 },
        { "id": 3, "artist": "Anna", "album": "C", "tracknum": 1, "title": "t3", "year": 2005, "length": 100, "size": 300000 },
        { "id": 4, "artist": "Bob", "album": "D", "tracknum": 1, "title": "t4", "year": 2007, "length": 100, "size": 1000 } ],
      "playlists": [ { "name": "VL: Mix", "tracks": [ 4 ] } ] })");
    KernelId list;
    device_.FirstPlaylist(list);
    playlist_ = list;
  }

  // Keeps the playlist's order, so a test can check the sorting as well as the contents; the walk
  // ends when the device returns 0.
  std::vector<uint32_t> Tracks() {
    std::vector<uint32_t> ids;
    KernelId entry;
    for (int32_t more = device_.FirstPlaylistTrack(playlist_, entry); more != 0;
         more = device_.NextPlaylistTrack(playlist_, entry)) {
      ids.push_back(entry.Id[0]);
    }
    return ids;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // Worked out anew on each call from the settings and environment of that moment; "Mix" is the
  // playlist name without its "VL: ".
  fs::path RulePath() { return VornListRulePath(device_, "Mix"); }

  // Sets the rule "Ann" by artist/album/trackname, the unit and count, and presses OK.
  void RunRule(VornListEditDialog& dialog, const std::string& unit, int count) {
    dialog.EditText(kVornCountEdit, std::to_string(count));
    dialog.SelectEntry(kVornUnitCombo, dialog.FindStringExact(kVornUnitCombo, -1, unit));
    // "ann" is in both "Ann" and "Anna" when case is ignored, so the rule picks tracks 1, 2 and 3
    // and leaves out Bob's track 4.
    dialog.EditText(kVornValue1Edit, "ann");
    // Entry 1 is "by artist/album/trackname", which makes the order of the result predictable; the
    // default order is random.
    dialog.SelectEntry(kVornOrderCombo, 1);
    dialog.PressEnter();
  }

  World world_;
  MemoryDevice device_;
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  // The scoped members are built from ui_ and device_, so they must be declared after them:
  // members are constructed in this order and destroyed in reverse, which ends the scopes while
  // both objects still live.
  compat::ScopedUiServices scopedUi_;
  ScopedNamespaceDevice scopedDevice_;
  KernelId playlist_;
};

TEST_F(VornListDialogTest, NewRulePlaylistOpensWithDefaults) {
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Caption(), "Edit VornList - Mix");
  EXPECT_EQ(dialog.GetItemText(kVornCountEdit), "90");
  for (const auto& [id, text] : {std::pair{kVornUnitCombo, "minutes"}, std::pair{kVornMatchCombo, "all"},
                                 std::pair{kVornField1Combo, "Artist"}, std::pair{kVornOp1Combo, "contains"},
                                 std::pair{kVornField2Combo, "(not used)"}, std::pair{kVornField3Combo, "(not used)"},
                                 std::pair{kVornOrderCombo, "randomly"}}) {
    EXPECT_EQ(dialog.EntryText(id, dialog.GetCurSel(id)), text) << id;
  }
  EXPECT_FALSE(dialog.GetControl(kVornOp2Combo)->enabled);
  EXPECT_FALSE(dialog.GetControl(kVornValue3Edit)->enabled);
  // Choosing a field for row 2 enables its operator and value.
  dialog.SelectEntry(kVornField2Combo, 1);
  EXPECT_TRUE(dialog.GetControl(kVornOp2Combo)->enabled);
  EXPECT_TRUE(dialog.GetControl(kVornValue2Edit)->enabled);
  EXPECT_FALSE(dialog.GetControl(kVornValue3Edit)->enabled);
  EXPECT_FALSE(fs::exists(RulePath()));
}

TEST_F(VornListDialogTest, OkFillsThePlaylistWithinTheLimitAndSavesTheRules) {
  {
    VornListEditDialog dialog(playlist_, compat::kNoWindow);
    ASSERT_TRUE(dialog.Create());
    // 1 MB: 390 + 390 whole kilobytes fit, the third (292) would pass 1000.
    RunRule(dialog, "MB", 1);
    EXPECT_FALSE(dialog.IsOpen());
  }
  EXPECT_EQ(Tracks(), (std::vector<uint32_t>{2, 1}));  // Ann/A before Ann/B; Bob's old entry removed
  ASSERT_TRUE(fs::exists(RulePath()));
  EXPECT_EQ(RulePath().parent_path(), world_.Root() / "data" / "mlists");
  EXPECT_EQ(World::Read(RulePath()).size() % 8, 0u);
  // The rules come back on the next opening.
  VornListEditDialog again(playlist_, compat::kNoWindow);
  ASSERT_TRUE(again.Create());
  EXPECT_EQ(again.GetItemText(kVornCountEdit), "1");
  EXPECT_EQ(again.Rule().Unit, "MB");
  EXPECT_EQ(again.Rule().Value1, "ann");
  EXPECT_EQ(again.Rule().Order, "by artist/album/trackname");
  // Three tracks by count; a first track over the limit empties the playlist.
  RunRule(again, "tracks", 3);
  EXPECT_EQ(Tracks(), (std::vector<uint32_t>{2, 1, 3}));
  VornListEditDialog third(playlist_, compat::kNoWindow);
  ASSERT_TRUE(third.Create());
  // One minute is 60 seconds and a track lasts 100, so the first track already passes the limit
  // and nothing is added, yet the old entries are still removed.
  RunRule(third, "minutes", 1);
  EXPECT_TRUE(Tracks().empty());
  // An empty result caused by the limit gives no message, unlike rules that match no track.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VornListDialogTest, NoMatchLeavesThePlaylistButSavesTheRules) {
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  dialog.EditText(kVornValue1Edit, "nobody");
  dialog.PressEnter();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Conditions produced no matches."});
  // With no match the old entry stays, where a limit that no track fits would have emptied the
  // playlist.
  EXPECT_EQ(Tracks(), std::vector<uint32_t>{4});
  EXPECT_TRUE(fs::exists(RulePath()));
}

TEST_F(VornListDialogTest, RefusedValuesAndCountsKeepTheDialogOpen) {
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  dialog.SelectEntry(kVornField1Combo, dialog.FindStringExact(kVornField1Combo, -1, "Year"));
  // The value of a number field goes into the query without quotes, so this text would add a
  // second condition if it passed the check.
  dialog.EditText(kVornValue1Edit, "2000 OR 1=1");
  dialog.PressEnter();
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_EQ(Messages(), std::vector<std::string>{"The value of condition 1 (Year) must be a whole number."});
  ui_->Clear();
  dialog.EditText(kVornValue1Edit, "2000");
  dialog.EditText(kVornCountEdit, "10000");
  dialog.PressEnter();
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Please enter an integer between 1 and 9999."});
  // Neither refusal has touched the playlist or written a file, because the values are checked
  // before both steps.
  EXPECT_EQ(Tracks(), std::vector<uint32_t>{4});
  EXPECT_FALSE(fs::exists(RulePath()));
  dialog.EditText(kVornCountEdit, "10");
  dialog.SelectEntry(kVornOp1Combo, dialog.FindStringExact(kVornOp1Combo, -1, "is greater than"));
  // Years 2001, 2005 and 2007 pass, 1990 does not; the three tracks last 300 seconds together,
  // within the 600 of 10 minutes.
  dialog.PressEnter();
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(Tracks().size(), 3u);
}

TEST_F(VornListDialogTest, RuleFilesFollowTheKeySetting) {
  {
    VornListEditDialog dialog(playlist_, compat::kNoWindow);
    ASSERT_TRUE(dialog.Create());
    RunRule(dialog, "tracks", 7);
  }
  // Another key cannot read the file: the defaults show.
  world_.SetText("Vrn_RuleFileKey", "0011223344556677");
  {
    VornListEditDialog dialog(playlist_, compat::kNoWindow);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.Rule(), VornListRule());
    // This OK overwrites the unreadable file under the new key, so the next opening finds a count
    // of 5 and not 7.
    RunRule(dialog, "tracks", 5);
  }
  {
    VornListEditDialog dialog(playlist_, compat::kNoWindow);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.Rule().Count, 5);
  }
  // Without a key nothing is read and the failed save names the file.
  world_.Store().Delete(theEdition.RegistryRoot, "Vrn_RuleFileKey");
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Rule(), VornListRule());
  RunRule(dialog, "tracks", 2);
  // The playlist is filled even though saving the rules fails; the count of 2 cuts off track 3.
  EXPECT_EQ(Tracks(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not save the VornList rules to " + RulePath().string() + "."});
}

// A rule file whose field is none the editor offers opens with the defaults, and OK runs their query.
TEST_F(VornListDialogTest, RuleFileWithAnUnofferedFieldOpensWithDefaults) {
  fs::create_directories(RulePath().parent_path());
  // The line has the 13 pieces of a proper rule line and is enciphered under the right key, so the
  // field name is the one reason left to refuse it.
  const std::string line = "2|tracks|all|artist = 'Bob' OR artist|contains|-|(not used)|contains|-|(not used)|contains|-|randomly";
  World::Write(RulePath(), EncipherRules(line, *ParseVornListKey("5B0E97C3D1A6F248")));
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Rule(), VornListRule());
  // The default rule has an empty value, which matches all artists, and 4 x 100 = 400 seconds stay
  // below the 5400 of 90 minutes.
  dialog.PressEnter();
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(Tracks().size(), 4u);  // 90 minutes of any artist, not the rule file's two tracks
}

TEST_F(VornListDialogTest, WithoutADataFolderSettingRuleFilesGoToTheDefaultDataFolder) {
  world_.Store().Delete(theEdition.RegistryRoot, "Gen_AppDataDir");
  // Copied before setenv, which may invalidate the pointer from getenv. An empty optional records
  // that the variable wasn't set, so that it can be unset again and not left empty.
  std::optional<std::string> saved;
  if (const char* data = std::getenv("XDG_DATA_HOME")) saved = data;
  ::setenv("XDG_DATA_HOME", (world_.Root() / "share").c_str(), 1);
  // Taken while the variable points into the test's folder; the environment belongs to the whole
  // process, so it is restored before the checks.
  const fs::path path = RulePath();
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(path.parent_path(), world_.Root() / "share" / "Tollwick Software" / "Pemmet Explorer" / "mlists");
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
}

TEST_F(VornListDialogTest, GarbledRuleFileOpensWithDefaults) {
  fs::create_directories(RulePath().parent_path());
  // 23 bytes are not a whole number of 8-byte blocks, so this can't be an enciphered rule line.
  World::Write(RulePath(), "not a rule file at all!");
  VornListEditDialog dialog(playlist_, compat::kNoWindow);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Rule(), VornListRule());
}

}  // namespace
