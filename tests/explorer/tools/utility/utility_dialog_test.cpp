// The four device utilities over a temporary drive and the in-memory device: importing files and
// playlists (paths case-folded, playlist lines kept below the drive), rebuilding, reorganising,
// removing orphans and empty playlists, each with its questions and the one run per opening.
#include "explorer/tools/utility/utility_dialog.h"

#include <gtest/gtest.h>

#include "compat/ui/ui_services.h"
#include "core/device/audio_data.h"
#include "core/device/kernel_device.h"
#include "core/util/settings.h"
#include "explorer/session/namespace_device.h"
#include "explorer/common/short_digest.h"
#include "tests/explorer/explorer_world.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// Files live on a real temporary drive while the database is in memory, so a test can make the two
// disagree and see what a utility does about it.
class UtilityDialogTest : public ::testing::Test {
 protected:
  UtilityDialogTest() : ui_(std::make_shared<compat::ScriptedUiServices>()), scopedUi_(ui_), scopedDevice_(device_) {
    // The trailing slash is part of the value, because relative names are appended to it directly.
    drive_ = (world_.Root() / "drive").string() + "/";
    fs::create_directories(drive_ + "Music");
    fs::create_directories(drive_ + "Lists");
  }

  void Load(const std::string& tracksAndMore) {
    // The drive path is pasted into the JSON unescaped. The device id must match the one that
    // LastTransferBytes digests.
    device_.LoadJson(R"({ "device_id": "dev-7", "storage_path": ")" + drive_ + R"(", )" + tracksAndMore + "}");
  }
  void Put(const std::string& relative, const std::string& bytes) { World::Write(drive_ + relative, bytes); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // Runs the utility with the answers and returns the dialog's final status text.
  std::string Run(int32_t utility, std::vector<int32_t> answers = {}) {
    // Answers are used in the order of the questions, so they are queued before Start is clicked.
    for (int32_t answer : answers) ui_->QueueAnswer(answer);
    UtilityDlg dialog(compat::kNoWindow, utility, [](const std::string& path) { return path; });
    EXPECT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.GetItemText(kUtilityStatus), "Click 'Start' to begin.");
    dialog.Click(kUtilityStart);
    // Start stays disabled after a run, so another run needs a new dialog, which is why one is
    // built for each call.
    EXPECT_EQ(dialog.GetItemText(kUtilityStart), "Done.");
    EXPECT_FALSE(dialog.GetControl(kUtilityStart)->enabled);
    EXPECT_TRUE(dialog.GetControl(compat::kIdCancel)->enabled);
    return dialog.GetItemText(kUtilityStatus);
  }
  std::vector<std::string> TrackFiles() {
    std::vector<std::string> files;
    for (const auto& track : device_.Tracks()) files.push_back(track.Data.FileName.str());
    return files;
  }
  // Walks the device's own playlist iteration: a nonzero return means that the id holds an entry.
  // The names are map keys, so two playlists of one name would have their files joined in a single
  // list.
  std::map<std::string, std::vector<std::string>> Playlists() {
    std::map<std::string, std::vector<std::string>> lists;
    KernelId playlist;
    for (int32_t more = device_.FirstPlaylist(playlist); more != 0; more = device_.NextPlaylist(playlist)) {
      auto& files = lists[device_.GetPlaylistName(playlist)];
      KernelId entry;
      for (int32_t m = device_.FirstPlaylistTrack(playlist, entry); m != 0; m = device_.NextPlaylistTrack(playlist, entry)) {
        _AUDIODATA record;
        device_.GetTrackInfo(entry, record);
        files.push_back(record.FileName.str());
      }
    }
    return lists;
  }
  // count goes in as the buffer size and comes back as the size of the stored value, or 0 when
  // nothing was recorded for this device.
  uint32_t LastTransferBytes() {
    uint8_t buffer[64];
    uint32_t count = sizeof buffer;
    ReadRegistryBinary("Zev_Tx_LastTransfer" + ShortDigest("dev-7"), buffer, count);
    return count;
  }

  World world_;
  MemoryDevice device_;
  std::shared_ptr<compat::ScriptedUiServices> ui_;
  compat::ScopedUiServices scopedUi_;
  ScopedNamespaceDevice scopedDevice_;
  std::string drive_;
};

TEST_F(UtilityDialogTest, ImportRegistersNewFilesAndCompletePlaylists) {
  // The database spells the folder MUSIC while the drive has Music. A comparison that minded case
  // would import the file a second time.
  Load(R"("tracks": [ { "id": 5, "file": ")" + drive_ + R"(MUSIC/A.mp3", "title": "a" } ],
          "playlists": [ { "name": "Known", "tracks": [ 5 ] } ])");
  Put("Music/A.mp3", "known under another case");
  // 3000 bytes come out as 0MB in the question below.
  Put("Music/b.mp3", std::string(3000, 'b'));
  // Left out of the count: the question names one file, which is b.mp3.
  Put("Music/empty.mp3", "");
  // From Lists, "..\Music\b.mp3" leads to Music/b.mp3 once the blanks are trimmed. "E:" is dropped
  // and a.mp3 matches the known A.mp3. The comment and the short line "ab" do not make the list
  // incomplete.
  Put("Lists/Mix.m3u", "#EXTM3U\r\n  ..\\Music\\b.mp3  \r\nE:\\Music\\a.mp3\r\n#comment\r\nab\r\n");
  // A playlist of this name is already in the database, so the file is not among the 2 found.
  Put("Lists/Known.m3u", "/Music/b.mp3\n");
  // The first line climbs out of the drive. One line that cannot be resolved keeps the whole list
  // out, even though the second is good.
  Put("Lists/Escape.m3u", "../../../../etc/passwd\n/Music/b.mp3\n");
  const std::string status = Run(kUtilityImport, {compat::kIdYes});
  EXPECT_EQ(status, "Import complete.");
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "1 existing file (0MB) and 2 playlists found.  Would you like to import them?");
  EXPECT_EQ(messages[1], "Not all tracks referenced in " + drive_ + "Lists/Escape.m3u could be found on the " +
                             theEdition.DeviceFamily +
                             ".\n\nTherefore, it will not be imported at this time so you can fix it manually.");
  EXPECT_EQ(messages[2], "1 file and 1 playlist were imported.");
  EXPECT_EQ(TrackFiles(), (std::vector<std::string>{drive_ + "MUSIC/A.mp3", drive_ + "Music/b.mp3"}));
  const auto lists = Playlists();
  ASSERT_EQ(lists.count("Mix"), 1u);
  // The order is that of the file, and the known track appears in the database's spelling. b.mp3
  // is new in this run, so it has to be registered before the playlist can hold it.
  EXPECT_EQ(lists.at("Mix"), (std::vector<std::string>{drive_ + "Music/b.mp3", drive_ + "MUSIC/A.mp3"}));
  EXPECT_EQ(lists.count("Escape"), 0u);
  EXPECT_EQ(LastTransferBytes(), 4u);
}

TEST_F(UtilityDialogTest, ImportWithNothingNewChangesNothing) {
  Load(R"("tracks": [ { "id": 5, "file": ")" + drive_ + R"(Music/a.mp3" } ], "playlists": [ { "name": "Mix", "tracks": [ 5 ] } ])");
  Put("Music/a.mp3", "a");
  Put("Music/notes.txt", "not music");
  // Lies in another folder than the lists above, yet it is matched with the playlist in the
  // database and not offered.
  Put("Mix.m3u", "/Music/a.mp3\n");
  EXPECT_EQ(Run(kUtilityImport), "There are no tracks or playlists that need to be imported.");
  EXPECT_EQ(Messages(), std::vector<std::string>{"There are no tracks or playlists that need to be imported."});
  // A run that imports nothing must not record a transfer.
  EXPECT_EQ(LastTransferBytes(), 0u);
  // Declining the question imports nothing either.
  Put("Music/c.mp3", "c");
  ui_->Clear();
  Run(kUtilityImport, {compat::kIdNo});
  EXPECT_EQ(Messages().back(), "Import canceled.");
  EXPECT_EQ(TrackFiles().size(), 1u);
}

TEST_F(UtilityDialogTest, RebuildEmptiesTheDatabaseThenImports) {
  // The database knows a file that is not on the drive, and the drive has one that the database
  // lacks, so a rebuild has to change both.
  Load(R"("tracks": [ { "id": 5, "file": ")" + drive_ + R"(Music/gone.mp3" } ])");
  Put("Music/a.mp3", "a");
  Run(kUtilityRebuild, {compat::kIdNo});
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "This procedure will empty the database and then reimport your content.  Please confirm "
                            "that you wish\nto continue.",
                            "Rebuild canceled."}));
  // Refusing the first question stops the run before the database is emptied.
  EXPECT_EQ(TrackFiles().size(), 1u);
  ui_->Clear();
  // The first answer confirms the emptying, the second the import that follows it.
  EXPECT_EQ(Run(kUtilityRebuild, {compat::kIdYes, compat::kIdYes}), "Import complete.");
  EXPECT_EQ(TrackFiles(), std::vector<std::string>{drive_ + "Music/a.mp3"});
  EXPECT_EQ(Messages().back(), "1 file and 0 playlists were imported.");
}

TEST_F(UtilityDialogTest, OrphansReorganisationAndEmptyPlaylists) {
  Load(R"("tracks": [ { "id": 5, "file": ")" + drive_ + R"(Music/a.mp3" }, { "id": 6, "file": ")" + drive_ +
       R"(Music/gone.mp3" }, { "id": 7, "file": ")" + drive_ + R"(Music/gone2.mp3" } ],
       "relocate": [ 6 ],
       "playlists": [ { "name": "Full", "tracks": [ 5 ] }, { "name": "Empty", "tracks": [] } ])");
  Put("Music/a.mp3", "a");
  // Tracks 6 and 7 have no file on the drive and are the two orphans; track 5 has one and stays.
  EXPECT_EQ(Run(kUtilityRemoveOrphans, {compat::kIdYes}), "Removal complete.");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"2 tracks are orphaned and should be removed.  Would you like to remove them?",
                                                  "2 orphans were removed."}));
  EXPECT_EQ(TrackFiles(), std::vector<std::string>{drive_ + "Music/a.mp3"});
  ui_->Clear();
  EXPECT_EQ(Run(kUtilityRemoveOrphans), "There are no orphans that need to be removed.");

  // Replaces the earlier contents, so the playlist "Full" is gone and the empty one is alone. The
  // file "x" is not on the drive: what needs moving is what the device lists under "relocate".
  Load(R"("tracks": [ { "id": 5, "file": "x" } ], "relocate": [ 5 ], "playlists": [ { "name": "Empty", "tracks": [] } ])");
  ui_->Clear();
  EXPECT_EQ(Run(kUtilityReorganize, {compat::kIdYes, compat::kIdYes}), "Relocation complete.");
  EXPECT_EQ(Messages().back(), "1 file was relocated.");
  ui_->Clear();
  // The first run has used up the device's relocate list, so a second one finds nothing to move.
  EXPECT_EQ(Run(kUtilityReorganize, {compat::kIdYes}), "There are no files that need to be relocated.");

  ui_->Clear();
  Run(kUtilityRemoveEmptyPlaylists, {compat::kIdNo});
  EXPECT_EQ(Messages(), (std::vector<std::string>{"1 playlist are empty and can be deleted.  Would you like to delete it?",
                                                  "Deletion canceled."}));
  EXPECT_EQ(Playlists().size(), 1u);
  ui_->Clear();
  EXPECT_EQ(Run(kUtilityRemoveEmptyPlaylists, {compat::kIdYes}), "Deletion complete.");
  EXPECT_EQ(Messages().back(), "1 empty playlist was deleted.");
  EXPECT_TRUE(Playlists().empty());
}

TEST(PlaylistEntryTest, LinesResolveBelowTheRoot) {
  struct Case {
    const char* line;
    // Empty when the line must be refused.
    std::optional<std::string> path;
  };
  // A drive letter is dropped. What then starts with a slash counts from the root, the rest from
  // the list's folder: "e:sub\b.mp3" gives /d/Lists/sub/b.mp3. Two steps up from /d/Lists leave
  // the root and are refused. "/../d2/x.mp3" gives /d2, which begins with "/d" but is not below
  // "/d/", and "/" names no file.
  const Case cases[] = {
      {"\\Music\\A.mp3", "/d/Music/A.mp3"},
      {"A.mp3", "/d/Lists/A.mp3"},
      {"C:\\X.mp3", "/d/X.mp3"},
      {"e:sub\\b.mp3", "/d/Lists/sub/b.mp3"},
      {"..\\Music\\b.mp3", "/d/Music/b.mp3"},
      {"..\\..\\etc\\passwd", std::nullopt},
      {"/../d2/x.mp3", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePlaylistEntry("/d/", "/d/Lists/", c.line), c.path) << c.line;
}

// The result ends in one slash: the root is not doubled, and a folder gets one added, so a path
// can be appended to it or compared with it directly.
TEST(StorageMountFolderTest, TheRootHoldsEveryPath) {
  EXPECT_EQ(StorageMountFolder("/"), "/");
  // /proc is a file system of its own on Linux, so a path below it leads to that mount and not to
  // the root.
  const std::string proc = StorageMountFolder("/proc/self");
  EXPECT_EQ(proc, "/proc/");
}

}  // namespace
