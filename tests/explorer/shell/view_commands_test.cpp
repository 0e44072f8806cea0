// The view's commands and the item menus on a host browser against the Manager's test build
// (pemdok-fixture) serving an in-memory device: right clicks on rows, on empty space and on the header,
// the toolbar popup with Ctrl, commands picked from the menus, the playback buttons and media keys, the
// keys of the list, folder commands, browsing to the remembered folders, the option and report sheets,
// playlist backups and restores, deleting a folder tree, and both searches. The Manager's request log
// shows the device calls; the views' refresh arrives as the posted view command.

#include <filesystem>
#include <fstream>

#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "compat/win/focus.h"
#include "compat/win/input.h"
#include "core/device/kernel_device.h"
#include "core/util/settings.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/shell/commands/item_menus.h"
#include "explorer/shell/commands/playlist_backup.h"
#include "explorer/shell/commands/search.h"
#include "explorer/shell/view/view_resources.h"
#include "explorer/transfer/synchronisation.h"
#include "tests/explorer/shell/view_harness.h"

namespace {

using shell_test::Lines;

constexpr int32_t kAppCommandNext = 11;
constexpr int32_t kAppCommandStop = 13;
constexpr int32_t kAppCommandPlayPause = 14;
constexpr uint32_t kWmAppCommand = 0x0319;

class CommandViewTest : public shell_test::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    picker_.Install();
  }
  void TearDown() override {
    compat::SetMenuPicker(nullptr);
    compat::ReleaseAllKeys();
    compat::ClearModalScripts();
    compat::ClearSheetScripts();
    ViewFixture::TearDown();
  }

  // Serves the player with the request log and, when given, the failing requests and more members of
  // the fixture (each followed by a comma).
  void ServeLogged(const std::string& failures = "{}", const std::string& more = "") {
    const std::string json = std::string(R"({
      "model": "Dovev", "owner": "Me",
      "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                        "HasPlaylists": 1, "HasNotes": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1,
                        "CanPlayOnComputer": 1 },
      "tracks": [
        { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1, "year": 2001 },
        { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2 },
        { "id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3 } ],
      "playlists": [ { "name": "Mix", "tracks": [ 7, 5 ] } ],
      "queue": [], "notes": [ { "name": "todo", "text": "x" } ], )") + more + R"(
      "manager_test": { "request_log": ")" + (root_ / "requests.log").string() + R"(", "fail": )" + failures + "}}";
    Serve(json);
  }
  // The logged requests whose operation is one of `names`, in order; the log is emptied.
  Lines Requests(const Lines& names) {
    std::ifstream in(root_ / "requests.log");
    Lines lines;
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find(' '));
      if (std::find(names.begin(), names.end(), name) != names.end()) lines.push_back(line);
    }
    std::ofstream(root_ / "requests.log", std::ios::trunc);
    return lines;
  }
  Lines Boxes() const {
    Lines texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // The lines of the menu shown last.
  Lines LastMenu() const {
    const std::vector<compat::Menu> shown = picker_.Shown();
    return shown.empty() ? Lines{} : shown.back().Lines();
  }
  // A right click on a row (-1: empty space) with the mouse pointer below the header.
  void RightClick(CShellView* view, int row) {
    compat::SetCursorPos({50, 100});
    view->List()->RightClick(row);
  }
  int32_t AppCommand(CShellView* view, int32_t command) {
    return windows_->SendMessage(view->ViewWindow(), kWmAppCommand, 0, command << 16, compat::WindowSystem::kInfinite).value;
  }
  // The first id word of the device's first playlist.
  std::string FirstPlaylistWord() {
    KernelId playlist;
    theKernelClient.FirstPlaylist(playlist);
    return std::to_string(playlist.Id[0]);
  }
  bool Checked(int command) const {
    const compat::ToolbarButton* button = const_cast<compat::Toolbar&>(browser_->Buttons()).Find(command);
    return button != nullptr && (button->state & compat::kButtonChecked) != 0;
  }

  compat::ScriptedMenuPicker picker_;
};

TEST_F(CommandViewTest, RightClicksOfferTheMenusOfTheirPlaces) {
  ServeLogged();
  CShellView* tracks = Show({"Audio Tracks"});
  compat::SetFocus(tracks->ViewWindow());
  // A track: the database player's track menu with the device's playlists and the computer's player.
  RightClick(tracks, 0);
  EXPECT_EQ(LastMenu(), (Lines{"Play Track", "  Play on Vazevev", "  Queue on Vazevev", "  -",
                               "  Play in Playback Software", "  -", "  Choose playback software...", "-",
                               "Add to Playlist", "  Create New Playlist...", "  -", "  Mix", "-",
                               "Copy to Computer...", "&Delete", "-", "Albums by this Artist...", "-",
                               "Properties (Edit Tag)"}));
  EXPECT_EQ(tracks->LastActedItem(), 0);
  // Empty space in a view without focus: the folder's own menu.
  CShellView* playlists = Show({"Playlists"});
  RightClick(playlists, -1);
  EXPECT_EQ(LastMenu(), (Lines{"New Playlist...", "New VornList...", "-", "Backup Playlists...", "Restore Playlist...",
                               "-", "Refresh", "Rebuild Left Pane Tree"}));
  // Ctrl held: the toolbar commands; over the header: the columns.
  compat::SetKeyDown(compat::kVkControl, true);
  RightClick(playlists, 0);
  compat::SetKeyDown(compat::kVkControl, false);
  EXPECT_EQ(LastMenu(), (Lines{"Configuration", "Help", "-", "Reports", "Synchro", "-", "Back", "Play", "Pause", "Stop",
                               "Next", "-", "Mute", "Volume/EAX"}));
  compat::SetCursorPos({50, kInnerToolbarHeight + 1 + 10});  // the list stands below the inner toolbar
  playlists->List()->RightClick(-1);
  EXPECT_EQ(LastMenu(), (Lines{"Restore Column Defaults", "Compact Column Widths"}));
}

TEST_F(CommandViewTest, CommandsPickedFromTheMenusReachTheDevice) {
  ServeLogged();
  const std::string mixWord = FirstPlaylistWord();
  CShellView* tracks = Show({"Audio Tracks"});
  compat::SetFocus(tracks->ViewWindow());
  // Queue two tracks; play an album; add a track to the playlist at its place in the submenu.
  tracks->List()->Click(0);
  tracks->List()->Click(2, true);
  picker_.Queue(kItemQueueOnDevice);
  RightClick(tracks, 0);
  EXPECT_EQ(Requests({"AppendToQueue", "ClearQueue", "PlayQueueCurrent"}), (Lines{"AppendToQueue 5", "AppendToQueue 7"}));
  tracks->List()->Click(1);
  picker_.Queue(kItemFirstPlaylist);
  RightClick(tracks, 1);
  EXPECT_EQ(Requests({"ClearTrackList", "AddToTrackList", "AddListedTracksToPlaylist", "CommitChanges"}),
            (Lines{"ClearTrackList", "AddToTrackList 6", "AddListedTracksToPlaylist " + mixWord, "CommitChanges"}));
  EXPECT_EQ(Boxes(), (Lines{"1 track added to playlist Mix."}));
  // The refresh reached the view: it refilled (posted, handled on the pump).
  windows_->PumpMessages();
  CShellView* mix = Show({"Playlists", "Mix"});
  EXPECT_EQ(mix->List()->Model().ItemCount(), 3);

  // The Delete key in a playlist removes the entries; elsewhere it deletes after the question.
  compat::SetFocus(mix->ViewWindow());
  mix->List()->Click(0);
  mix->List()->KeyDown(compat::kVkDelete);
  EXPECT_EQ(Requests({"AddToTrackList", "RemoveListedTracksFromPlaylist", "DeleteTrack"}),
            (Lines{"AddToTrackList 7", "RemoveListedTracksFromPlaylist " + mixWord}));
  windows_->PumpMessages();
  EXPECT_EQ(mix->List()->Model().ItemCount(), 2);
  tracks = Show({"Audio Tracks"});
  tracks->List()->Click(2);
  ui_->QueueAnswer(compat::kIdYes);
  tracks->List()->KeyDown(compat::kVkDelete);
  EXPECT_EQ(Requests({"DeleteTrack", "CommitChanges"}), (Lines{"DeleteTrack 7", "CommitChanges"}));
  windows_->PumpMessages();
  EXPECT_EQ(tracks->List()->Model().ItemCount(), 2);
}

// The View menu's Properties edits the selection as the rows' "Properties (Edit Tag)" does, and is grey
// while nothing is selected.
TEST_F(CommandViewTest, ViewMenuPropertiesEditsTheSelectionAndIsGreyWithoutOne) {
  ServeLogged();
  CShellView* tracks = Show({"Audio Tracks"});
  const auto grey = [&] {
    const compat::MenuItem* item = browser_->SharedMenu() != nullptr ? browser_->SharedMenu()->Find(kCmdProperties) : nullptr;
    return item == nullptr || (item->flags & compat::kMenuGrayed) != 0;
  };
  const std::shared_ptr<compat::RecordingDialogTrace> trace = std::make_shared<compat::RecordingDialogTrace>();
  compat::ScopedDialogTrace scoped(compat::DialogTraces(), trace);
  const auto opened = [&] {
    Lines dialogs;
    for (const std::string& line : trace->Lines()) {
      if (line.rfind("open ", 0) == 0) dialogs.push_back(line);
    }
    trace->Clear();
    return dialogs;
  };
  EXPECT_TRUE(grey());
  EXPECT_EQ(browser_->ChooseMenuCommand(kCmdProperties), -1);
  tracks->List()->Click(1);
  EXPECT_FALSE(grey());
  Requests({});
  browser_->ChooseMenuCommand(kCmdProperties);
  const Lines byMenu = opened();
  ASSERT_EQ(byMenu.size(), 1u);
  EXPECT_EQ(Requests({"GetTrackInfo"}), (Lines{"GetTrackInfo 6"}));
  // The same editor as the row's own command.
  picker_.Queue(kItemEdit);
  RightClick(tracks, 1);
  EXPECT_EQ(opened(), byMenu);
  EXPECT_TRUE(Boxes().empty());
  tracks->List()->Click(-1);
  EXPECT_TRUE(grey());
}

TEST_F(CommandViewTest, PlaybackButtonsAndMediaKeys) {
  ServeLogged(R"({"9080": "stopped already"})");
  CShellView* view = Show({"Audio Tracks"});
  Requests({});  // the activation read the marks
  // Play with an empty queue says so and leaves Pause alone.
  EXPECT_EQ(browser_->PressButton(kCmdPlay), 0);
  EXPECT_EQ(Boxes(), (Lines{"There are no tracks in the Active Queue."}));
  // Play/pause key and the Pause button toggle the same state.
  EXPECT_EQ(AppCommand(view, kAppCommandPlayPause), 1);
  EXPECT_TRUE(Checked(kCmdPause));
  browser_->PressButton(kCmdPause);
  EXPECT_FALSE(Checked(kCmdPause));
  EXPECT_EQ(Requests({"GetPause", "SetPause"}), (Lines{"GetPause", "SetPause 1", "GetPause", "SetPause 0"}));
  browser_->PressButton(kCmdMute);
  EXPECT_TRUE(Checked(kCmdMute));
  EXPECT_EQ(AppCommand(view, kAppCommandNext), 1);
  EXPECT_EQ(AppCommand(view, 99), 0);
  EXPECT_EQ(Requests({"PlayQueueNext", "SetMute"}), (Lines{"SetMute 1", "PlayQueueNext"}));
  // Stop fails on this device: said with the context, the status bar stays.
  EXPECT_EQ(AppCommand(view, kAppCommandStop), 1);
  EXPECT_EQ(Boxes().back().substr(0, 22), "Could not stop track.\n");
  EXPECT_EQ(Status(2), "");
}

TEST_F(CommandViewTest, StopWritesTheStatusAndRefills) {
  ServeLogged();
  CShellView* view = Show({"Audio Tracks"});
  view->List()->Click(1);
  browser_->PressButton(kCmdStop);
  EXPECT_EQ(Status(2), "Playback Stopped");
  EXPECT_EQ(Requests({"StopPlayback"}), (Lines{"StopPlayback"}));
  EXPECT_EQ(view->List()->Model().ItemCount(), 3);
  // Glinter needs an open device; this one is.
  Command(view, kCmdGlinter);
  EXPECT_EQ(Requests({"RunGlinter"}), (Lines{"RunGlinter 0"}));
}

TEST_F(CommandViewTest, FolderCommandsBrowsingHelpAndSheets) {
  ServeLogged();
  // New playlist from the inner toolbar of the Playlists folder.
  CShellView* playlists = Show({"Playlists"});
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Road");
    d.Click(compat::kIdOk);
  });
  playlists->PressInnerButton(kCmdNewPlaylist);
  EXPECT_EQ(Requests({"CreatePlaylist"}), (Lines{"CreatePlaylist \"Road\""}));
  // New note from the Notes folder.
  CShellView* notes = Show({"Notes"});
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "plans");
    d.Click(compat::kIdOk);
  });
  notes->PressInnerButton(kCmdNewItem);
  EXPECT_EQ(Requests({"CreateNote", "CommitChanges"}).size(), 2u);

  // The remembered folders (the root has been listed).
  Show({});
  browser_->PressButton(kCmdSearch);
  browser_->PressButton(kCmdActiveQueue);
  ASSERT_EQ(browser_->Browsed().size(), 2u);
  EXPECT_EQ(browser_->Browsed()[0].flags, compat::kSbspSameBrowser);
  EXPECT_EQ(CPidlLast(compat::LastItem(reinterpret_cast<const compat::ItemIdList*>(browser_->Browsed()[0].list.data())))
                .GetName(),
            "Search");

  // Help opens the stored address; without one it says so.
  CShellView* root = static_cast<CShellView*>(browser_->View());
  Command(root, kCmdHelp);
  EXPECT_EQ(Boxes().back(),
            "Could not read url for help page from the registry.\n\nNo address of the page is set: the setting "
            "URL_Help holds it (set one with: ferrow-setup set URL_Help --text ADDRESS).");
  WriteRegistryString("URL_Help", "http://help.example/");
  Command(root, kCmdHelp);
  const compat::ScriptedUiServices::Call opened = ui_->Calls().back();
  EXPECT_EQ(opened.kind, compat::ScriptedUiServices::Kind::kShellOpen);
  EXPECT_EQ(opened.text, "http://help.example/");

  // The options sheet holds the pages of this device and edition, then commits and refills.
  Lines pages;
  compat::PushSheetScript("Pemmet Explorer Options", [&](compat::PropertySheet& sheet) {
    for (int k = 0; k < sheet.PageCount(); ++k) pages.push_back(sheet.Page(k)->Title());
  });
  browser_->PressButton(kCmdOptions);
  EXPECT_EQ(pages, (Lines{"General", "Oru", "Oru::Tag Handling", "Oru::Tandrel", "Transfers", "Vornish",
                          "Vornish::Encoding Options", "Flumera", "About"}));
  EXPECT_EQ(Requests({"CommitChanges"}), (Lines{"CommitChanges"}));
  Lines reports;
  compat::PushSheetScript("Logs and Reports", [&](compat::PropertySheet& sheet) {
    for (int k = 0; k < sheet.PageCount(); ++k) reports.push_back(sheet.Page(k)->Title());
  });
  browser_->PressButton(kCmdReports);
  EXPECT_EQ(reports, (Lines{"Content Reports", "Transfer Logs"}));
  // Sync outside edition kind 4 runs the synchronisation analysis: no folders are set up.
  browser_->PressButton(kCmdSync);
  EXPECT_EQ(Boxes().back(), kNoSyncFoldersMessage);
}

TEST_F(CommandViewTest, TheViewFollowsTheOptionsSavedInTheSheet) {
  ServeLogged();
  CShellView* tracks = Show({"Audio Tracks"});
  const auto style = [&] { return tracks->List()->ExtendedStyle(); };
  EXPECT_NE(style() & compat::kLvsExGridLines, 0u);
  EXPECT_NE(style() & compat::kLvsExFullRowSelect, 0u);
  // Spreadsheet view and full-row selection turned off on the General page, then OK.
  bool apply = true;
  compat::PushSheetScript("Pemmet Explorer Options", [&](compat::PropertySheet& sheet) {
    apply = sheet.HasApplyButton();
    auto* general = static_cast<compat::Dialog*>(sheet.Page(0));
    general->Click(1193);
    general->Click(1234);
    sheet.PressOK();
  });
  Requests({});
  browser_->PressButton(kCmdOptions);
  EXPECT_FALSE(apply);
  EXPECT_EQ(style() & (compat::kLvsExGridLines | compat::kLvsExFullRowSelect), 0u);
  EXPECT_EQ(Requests({"CommitChanges"}), (Lines{"CommitChanges"}));
  // Cancel on a page changed but not left: nothing written, the view as it was, committed again.
  compat::PushSheetScript("Pemmet Explorer Options", [&](compat::PropertySheet& sheet) {
    static_cast<compat::Dialog*>(sheet.Page(0))->Click(1193);
    sheet.PressCancel();
  });
  browser_->PressButton(kCmdOptions);
  EXPECT_EQ(style() & compat::kLvsExGridLines, 0u);
  uint32_t spreadsheet = 9;
  ReadRegistryDword("Gen_EnableSpreadsheetView", spreadsheet);
  EXPECT_EQ(spreadsheet, 0u);
  EXPECT_EQ(Requests({"CommitChanges"}), (Lines{"CommitChanges"}));
}

TEST_F(CommandViewTest, SimpleAndAdvancedSearchFillTheResults) {
  ServeLogged();
  CShellView* search = Show({"Search"});
  // A quote is refused, then "ann" finds both of Ann's tracks and the view browses to the results.
  compat::PushModalScript(kSimpleSearchTemplate, [](compat::Dialog& d) {
    d.SetItemText(kSimpleSearchEdit, "rock 'n' roll");
    d.Click(compat::kIdOk);
  });
  compat::PushModalScript(kSimpleSearchTemplate, [](compat::Dialog& d) {
    d.SetItemText(kSimpleSearchEdit, "ann");
    d.Click(compat::kIdOk);
  });
  search->PressInnerButton(kCmdSimpleSearch);
  EXPECT_EQ(Boxes(), (Lines{"Search text cannot contain the ' character."}));
  ASSERT_EQ(theSearchResults.size(), 2u);
  EXPECT_EQ(theSearchResults[0].Id[0], 5);
  EXPECT_EQ(theSearchResults[1].Id[0], 6);
  std::string stored;
  ReadRegistryString("SQL_LastSearchQuery", stored);
  EXPECT_EQ(stored, "artist?'ann' OR album?'ann' OR genre?'ann' OR title?'ann'");
  ASSERT_EQ(browser_->Browsed().size(), 1u);
  windows_->PumpMessages();
  EXPECT_EQ(search->List()->Model().ItemCount(), 2);

  // The advanced dialog starts with the stored condition after its WHERE, without ";".
  WriteRegistryString("SQL_LastSearchQuery", "SELECT id FROM audio WHERE year=2001;");
  std::string initial;
  bool labelShown = true;
  compat::PushModalScript(kAdvancedSearchTemplate, [&](compat::Dialog& d) {
    initial = d.GetItemText(kAdvancedSearchEdit);
    labelShown = d.GetControl(kAdvancedSearchFieldsLabel)->visible;
    d.SetItemText(kAdvancedSearchEdit, "");
    d.Click(compat::kIdOk);  // empty: shown again
  });
  compat::PushModalScript(kAdvancedSearchTemplate, [](compat::Dialog& d) {
    d.SetItemText(kAdvancedSearchEdit, "genre = 'Pop' AND tracknum > 1");
    d.Click(compat::kIdOk);
  });
  search->PressInnerButton(kCmdAdvancedSearch);
  EXPECT_EQ(initial, " year=2001");
  EXPECT_FALSE(labelShown);
  ASSERT_EQ(theSearchResults.size(), 1u);
  EXPECT_EQ(theSearchResults[0].Id[0], 7);
  ReadRegistryString("SQL_LastSearchQuery", stored);
  EXPECT_EQ(stored, "genre = 'Pop' AND tracknum > 1");

  // No match, a statement the engine refuses and one too long for the request: the results stay or empty.
  compat::PushModalScript(kAdvancedSearchTemplate, [](compat::Dialog& d) {
    d.SetItemText(kAdvancedSearchEdit, "year = 1800");
    d.Click(compat::kIdOk);
  });
  search->PressInnerButton(kCmdAdvancedSearch);
  EXPECT_EQ(Boxes().back(), "Search produced no matches.");
  EXPECT_TRUE(theSearchResults.empty());
  ReadRegistryString("SQL_LastSearchQuery", stored);
  EXPECT_EQ(stored, "genre = 'Pop' AND tracknum > 1");
  theSearchResults = {KernelId(5)};
  compat::PushModalScript(kAdvancedSearchTemplate, [](compat::Dialog& d) {
    d.SetItemText(kAdvancedSearchEdit, "title = '" + std::string(240, 'x') + "'");
    d.Click(compat::kIdOk);
  });
  search->PressInnerButton(kCmdAdvancedSearch);
  EXPECT_EQ(Boxes().back(), "The query is too long (at most 255 bytes).");
  EXPECT_EQ(theSearchResults.size(), 1u);
  EXPECT_EQ(Requests({"RunQuery"}).size(), 3u);  // the long one never left the extension
  theSearchResults.clear();
}

TEST_F(CommandViewTest, PlaylistBackupRestoreAndFolderDeletionThroughTheManager) {
  ServeLogged("{}", R"("data": [ { "name": "docs", "children": [
      { "name": "a.txt", "size": 10 }, { "name": "sub", "children": [ { "name": "b.txt", "size": 20 } ] } ] } ],)");
  // A playlist of the three tracks, made from the selection in view order.
  CShellView* tracks = Show({"Audio Tracks"});
  compat::SetFocus(tracks->ViewWindow());
  tracks->List()->Click(0);
  tracks->List()->Click(1, true);
  tracks->List()->Click(2, true);
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Trio");
    d.Click(compat::kIdOk);
  });
  picker_.Queue(kItemCreatePlaylistFromSelection);
  RightClick(tracks, 0);
  const Lines made = Requests({"CreatePlaylist", "AddToTrackList", "CommitChanges"});
  EXPECT_EQ(made, (Lines{"CreatePlaylist \"Trio\"", "AddToTrackList 5", "AddToTrackList 6", "AddToTrackList 7",
                         "CommitChanges"}));
  EXPECT_EQ(Boxes().back(), "Playlist 'Trio' created with 3 tracks.");

  // Its backup is the three track keys in playlist order: 60 bytes.
  const std::filesystem::path folder = root_ / "backups";
  std::filesystem::create_directories(folder);
  CShellView* playlists = Show({"Playlists"});
  compat::SetFocus(playlists->ViewWindow());
  playlists->List()->Click(RowNamed(playlists, "Trio"));
  ui_->QueueFolder(folder.string());
  picker_.Queue(kItemBackupPlaylist);
  RightClick(playlists, RowNamed(playlists, "Trio"));
  EXPECT_EQ(Boxes().back(), "Playlist backup complete.");
  const auto key = [](const char* artist, const char* album, const char* title) {
    return TrackKeyBytes(KernelDevice::MakeTrackKey(artist, album, title));
  };
  std::ifstream in(folder / "Trio.rpb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes, key("Ann", "First", "One") + key("Ann", "Second", "Two") + key("bob", "First", "Three"));

  // Restored under the file's name from the folder's own menu: the same tracks in the same order.
  std::filesystem::copy_file(folder / "Trio.rpb", folder / "Again.rpb");
  playlists = Show({"Playlists"});
  ui_->QueueFile((folder / "Again.rpb").string());
  picker_.Queue(kItemRestorePlaylist);
  RightClick(playlists, -1);
  EXPECT_EQ(Boxes().back(), "Restored 3 of 3 tracks into playlist \"Again\".");
  EXPECT_EQ(Requests({"CreatePlaylist", "AddToTrackList"}),
            (Lines{"CreatePlaylist \"Again\"", "AddToTrackList 5", "AddToTrackList 6", "AddToTrackList 7"}));
  windows_->PumpMessages();
  EXPECT_EQ(Column(Show({"Playlists", "Again"}), 1), (Lines{"1", "2", "3"}));

  // A data folder goes children first, the progress window naming each file.
  std::shared_ptr<compat::RecordingDialogTrace> trace = std::make_shared<compat::RecordingDialogTrace>();
  compat::ScopedDialogTrace scoped(compat::DialogTraces(), trace);
  CShellView* data = Show({"Data Files"});
  compat::SetFocus(data->ViewWindow());
  data->List()->Click(0);
  ui_->QueueAnswer(compat::kIdYes);
  picker_.Queue(kItemDelete);
  RightClick(data, 0);
  Lines deletes = Requests({"DeleteDataFile", "DeleteDataFolder", "CommitChanges"});
  for (std::string& line : deletes) line = line.substr(0, line.find(' '));
  EXPECT_EQ(deletes, (Lines{"DeleteDataFile", "DeleteDataFile", "DeleteDataFolder", "DeleteDataFolder", "CommitChanges"}));
  Lines shown;
  for (const std::string& line : trace->Lines()) {
    if (line.rfind("text 513 ", 0) == 0 || line.rfind("open ", 0) == 0 || line.rfind("close ", 0) == 0) shown.push_back(line);
  }
  EXPECT_EQ(shown, (Lines{"open 513 Deleting...", "text 513 1001 docs", "text 513 1001 a.txt", "text 513 1001 b.txt",
                          "close 513 1"}));
  windows_->PumpMessages();
  EXPECT_EQ(data->List()->Model().ItemCount(), 0);
}

}  // namespace
