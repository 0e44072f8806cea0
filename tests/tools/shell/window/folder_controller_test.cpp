// The folder window's controller on the three kinds of Oru player (flash, catalogue, mass storage),
// through the host the window talks to and the extension's own views: what the window shows (rows,
// tree, title, status texts, toolbar), which menu items are grey or checked, and what a click, a key,
// a drop or a menu item does. The order of the host's actions on a host of the test's own.

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "compat/win/input.h"
#include "core/util/settings.h"
#include "explorer/shell/view/view_resources.h"
#include "manager/app/manager_window.h"
#include "tests/tools/shell/window/folder_window_harness.h"

namespace window_test {
namespace {

using shell_window::ViewMode;

// What the window shows of each kind of player.
struct Kind {
  Player player;
  std::string title;
  Lines root;            // the root's rows
  Lines tree;            // the root's folders in the tree ("+": it has subfolders)
  Lines buttons;         // the toolbar
  std::string tracks;    // the folder of the tracks
  Lines tracks_status;   // its status texts
  Lines track_menu;      // a track's context menu
  Lines folder_menu;     // the tracks folder's own menu (right click on empty space)
  Lines one_selected;    // the status texts with its first track selected
  std::string all_selected;  // the first status text with every track selected
  bool keeps_order;          // the tracks folder keeps the player's order (a click on a header sorts nothing)
};

const std::vector<Kind>& Kinds() {
  static const Lines kDatabaseRoot = {"Albums", "Artists", "Audio Tracks", "Data Files", "Device Information",
                                      "Genres", "Last Transfer", "Playlists", "Search", "Utilities"};
  static const Lines kDatabaseTree = {"Audio Tracks", "Data Files+", "Search", "Playlists+", "Artists+",
                                      "Albums+", "Genres+", "Last Transfer", "Utilities", "Device Information"};
  static const Lines kDatabaseButtons = {"Pemmet Options", "Help", "Sync", "Reports", "Top Level", "Audio Tracks",
                                         "Search", "Playlists"};
  static const Lines kDatabaseTrackMenu = {"Add to Playlist", "-", "Copy to Computer", "Delete", "-",
                                           "Albums by this Artist", "-", "Properties (Edit Tag)"};
  static const std::vector<Kind> kinds = {
      {Player::kFlash, "Dovev",
       {"Device Information", "Internal Memory", "Memory Card", "Playlists", "Utilities", "Open Pemmet Lottrel..."},
       {"Internal Memory", "Memory Card", "Playlists+", "Utilities", "Device Information"},
       {"Pemmet Options", "Help", "Lottrel", "Reports", "Top Level", "Playlists"},
       "/Internal Memory",
       {"4 files (0 MB). 63 MB free.", "", ""},
       {"Add to Playlist", "-", "Refresh", "Rebuild Left Pane Tree", "-", "Copy to Computer", "Delete"},
       {"Refresh", "Rebuild Left Pane Tree", "-", "Sort (grey)", "Shuffle (grey)", "-", "Format Memory Segment", "-",
        "Paste Tracks"},
       {"1 file selected (0 MB, 00:03:20).", "", "one.mp3"},
       "4 files selected (0 MB, 00:06:30).", true},
      {Player::kCatalogue, "Zezuv", kDatabaseRoot, kDatabaseTree, kDatabaseButtons, "/Audio Tracks",
       {"4 files (0 MB). 3,839 MB free.", "", ""}, kDatabaseTrackMenu, {"Refresh", "Rebuild Left Pane Tree"},
       {"1 file selected (0 MB, 00:03:20).", "", "Ann - First - 00 - One"}, "4 files selected (0 MB, 00:06:30).", false},
      // Free: what an upload can use, without the 10 MiB the player's library keeps in reserve.
      {Player::kMassStorage, "Dazazi", kDatabaseRoot, kDatabaseTree, kDatabaseButtons, "/Audio Tracks",
       {"4 files (0 MB). 37 MB free.", "", ""}, kDatabaseTrackMenu, {"Refresh", "Rebuild Left Pane Tree"},
       {"1 file selected (0 MB, 00:03:20).", "", "Ann - First - 00 - One"}, "4 files selected (0 MB, 00:06:30).", false},
  };
  return kinds;
}

class PlayerWindow : public WindowTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Open(GetParam().player);
  }
  const Kind& Expected() const { return GetParam(); }
  // How many shown rows have that name.
  long Count(const std::string& name) const {
    const Lines names = Names();
    return std::count(names.begin(), names.end(), name);
  }

  // The editor a command opened: its dialogs, each "<template> <title>".
  Lines EditorOf(const std::function<void()>& command) {
    Dialogs();
    command();
    Settle();
    return Dialogs();
  }
  // The menu bar's View > Properties.
  int Properties() const {
    const std::optional<compat::MenuItem> item = MenuItem("View", "Properties");
    EXPECT_TRUE(item.has_value());
    return item ? item->command : 0;
  }
  // Makes a playlist through the Playlists folder's own menu, its name typed into the prompt.
  void MakePlaylist(const std::string& name) {
    Browse("/Playlists");
    compat::PushModalScript(kNameDialog, [name](compat::Dialog& dialog) {
      dialog.EditText(kNameEdit, name);
      dialog.Click(compat::kIdOk);
    });
    Window().ContextCommand("/Playlists", {}, CommandOf(Window().ContextMenu({}), "New Playlist"));
    Settle();
  }

  static constexpr int kNameDialog = 526;
  static constexpr int kNameEdit = 1008;
  static constexpr int kSimpleSearchDialog = 590;
  static constexpr int kSimpleSearchEdit = 1100;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << PlayerName(kind.player); }

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  std::string name = PlayerName(info.param.player);
  std::erase(name, ' ');
  return name;
}

TEST_P(PlayerWindow, ShowsTheRootItsFoldersInTheTreeAndTheToolbarOfItsKind) {
  EXPECT_EQ(Window().Path(), "/");
  EXPECT_EQ(face_.title, Expected().title);
  EXPECT_EQ(face_.tree, "/");
  EXPECT_EQ(Names(), Expected().root);
  EXPECT_EQ(face_.rows, Expected().root);
  Lines tree;
  for (const shell_window::Subfolder& folder : Window().Subfolders("/")) tree.push_back(folder.name + (folder.parent ? "+" : ""));
  EXPECT_EQ(tree, Expected().tree);
  EXPECT_EQ(Buttons(), Expected().buttons);
  EXPECT_EQ(Window().Shown().status, (Lines{"", "", ""}));
}

TEST_P(PlayerWindow, StatusTextsFollowTheFolderAndTheSelection) {
  Browse(Expected().tracks);
  EXPECT_EQ(face_.title, Expected().tracks.substr(1));
  EXPECT_EQ(face_.tree, Expected().tracks);
  EXPECT_EQ(Window().Shown().status, Expected().tracks_status);
  Select({Names().front()});
  EXPECT_EQ(Selected(), Lines{Names().front()});
  EXPECT_EQ(Window().Shown().status, Expected().one_selected);
  // F5 reads the folder anew: the row stays selected.
  EXPECT_TRUE(Window().Key(WindowKey::kReload, {}));
  Settle();
  EXPECT_EQ(Selected(), Lines{Names().front()});
  EXPECT_EQ(Window().Shown().status, Expected().one_selected);
  // Edit > Select All selects every row, and the status counts them.
  Window().ChooseMenu(MenuItem("Edit", "Select All")->command);
  Settle();
  EXPECT_EQ(Selected(), Names());
  EXPECT_EQ(Window().Shown().status.front(), Expected().all_selected);
  // Backspace goes to the parent, whose status is its own: no text of the folder left.
  EXPECT_TRUE(Window().Key(WindowKey::kParent, {}));
  Settle();
  EXPECT_EQ(Window().Path(), "/");
  EXPECT_EQ(face_.title, Expected().title);
  EXPECT_EQ(face_.tree, "/");
  EXPECT_EQ(Window().Shown().status, (Lines{"", "", ""}));
}

// The spreadsheet look: grid lines and the row colour on the even rows; neither once it is turned off,
// and the colour the user chose.
TEST_P(PlayerWindow, SpreadsheetViewDrawsGridLinesAndTintsTheEvenRows) {
  Browse(Expected().tracks);
  EXPECT_TRUE(Window().Shown().gridLines);
  EXPECT_EQ(Window().Shown().backgrounds, (Lines{"#E6E6FF", "", "#E6E6FF", ""}));
  const auto setting = [this](const char* name, std::uint32_t value) {
    store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeNumber(value));
  };
  // A new view of the folder reads the settings.
  setting("Gen_SpreadsheetColor", 0x563412);
  Browse("/");
  Browse(Expected().tracks);
  EXPECT_TRUE(Window().Shown().gridLines);
  EXPECT_EQ(Window().Shown().backgrounds, (Lines{"#123456", "", "#123456", ""}));
  setting("Gen_EnableSpreadsheetView", 0);
  Browse("/");
  Browse(Expected().tracks);
  EXPECT_FALSE(Window().Shown().gridLines);
  EXPECT_EQ(Window().Shown().backgrounds, (Lines{"", "", "", ""}));
}

TEST_P(PlayerWindow, MenuBarGreysAndChecksFollowTheViewAndTheSelection) {
  Browse(Expected().tracks);
  // What the window cannot do is not offered (Undo); the view's four modes are, the shown one checked.
  EXPECT_EQ(MenuLines("Edit"), (Lines{"Copy", "Paste", "-", "Select All", "Invert selection"}));
  EXPECT_EQ(MenuLines("View"), (Lines{"Status Bar (checked)", "-", "Large Icons", "Small Icons", "List",
                                      "Details (checked)", "-", "Properties (grey)", "-", "Refresh"}));
  EXPECT_EQ(face_.menus.size(), Window().MenuBar().size());
  Select({Names().front()});
  EXPECT_EQ(MenuItem("View", "Properties")->flags & compat::kMenuGrayed, 0u);
  // The row's menu and the folder's own, with their grey items.
  EXPECT_EQ(Described(Window().ContextMenu(Items({Names().front()}))), Expected().track_menu);
  EXPECT_EQ(Described(Window().ContextMenu({})), Expected().folder_menu);

  // View > List shows the names only; Details the columns again.
  Window().ChooseMenu(MenuItem("View", "List")->command);
  Settle();
  EXPECT_EQ(Window().Shown().mode, ViewMode::kList);
  EXPECT_EQ(MenuLines("View")[4], "List (checked)");
  EXPECT_EQ(MenuLines("View")[5], "Details");
  Window().ChooseMenu(MenuItem("View", "Details")->command);
  Settle();
  EXPECT_EQ(Window().Shown().mode, ViewMode::kDetails);
  // View > Status Bar hides the bar, and its item is unchecked; again shows it.
  Window().ChooseMenu(MenuItem("View", "Status Bar")->command);
  Settle();
  EXPECT_FALSE(face_.status_bar);
  EXPECT_EQ(MenuLines("View").front(), "Status Bar");
  Window().ChooseMenu(MenuItem("View", "Status Bar")->command);
  Settle();
  EXPECT_TRUE(face_.status_bar);
  EXPECT_EQ(MenuLines("View").front(), "Status Bar (checked)");
  // Help > About: the extension's title and version; File > Close ends the window.
  Window().ChooseMenu(MenuItem("Help", "About")->command);
  Settle();
  const Lines about = Boxes();
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].rfind("Pemmet Explorer ", 0), 0u) << about[0];
  EXPECT_FALSE(Window().Closed());
  Window().ChooseMenu(MenuItem("File", "Close")->command);
  Settle();
  EXPECT_TRUE(Window().Closed());
}

// View > Properties opens the tag editor of the selected track, as Enter does (and the row's own
// "Properties (Edit Tag)" where its menu has it); with nothing selected it is grey and opens nothing.
TEST_P(PlayerWindow, ViewPropertiesOpensTheTagEditorAsEnterDoes) {
  Browse(Expected().tracks);
  const std::string track = Names().front();
  const Lines editor = {"528 Edit Track Information"};
  Select({track});
  EXPECT_EQ(EditorOf([&] { Window().ChooseMenu(Properties()); }), editor);
  Select({track});
  EXPECT_EQ(EditorOf([&] { EXPECT_TRUE(Window().Key(WindowKey::kOpen, Items({track}))); }), editor);
  if (const int edit = CommandOf(Window().ContextMenu(Items({track})), "Properties (Edit Tag)")) {
    EXPECT_EQ(EditorOf([&] { Window().ContextCommand(Window().Path(), Items({track}), edit); }), editor);
  }
  EXPECT_EQ(Window().Path(), Expected().tracks);
  EXPECT_TRUE(Boxes().empty());
  Select({});
  EXPECT_NE(MenuItem("View", "Properties")->flags & compat::kMenuGrayed, 0u);
  EXPECT_TRUE(EditorOf([&] { Window().ChooseMenu(Properties()); }).empty());
  EXPECT_TRUE(Boxes().empty());
  // Enter without a selection is the list's own.
  EXPECT_FALSE(Window().Key(WindowKey::kOpen, {}));
}

// The view's own keys of its list, on the selected row: Alt+Enter its properties (never an Open as
// well), Ctrl+C (and Ctrl+Insert) a copy to the folder chosen, Ctrl+V (Shift+Insert) the view's paste.
TEST_P(PlayerWindow, TheListsOwnKeysActOnTheSelectedRow) {
  Browse(Expected().tracks);
  const std::string track = Names().front();
  Select({track});
  EXPECT_EQ(EditorOf([&] { EXPECT_TRUE(Window().Key(WindowKey::kProperties, Items({track}))); }),
            (Lines{"528 Edit Track Information"}));
  EXPECT_EQ(Window().Path(), Expected().tracks);

  const std::filesystem::path copies = std::filesystem::path(::testing::TempDir()) / ("keys-" + model_);
  std::filesystem::remove_all(copies);
  std::filesystem::create_directories(copies);
  ui_->Clear();
  ui_->QueueFolder(copies.string());
  EXPECT_TRUE(Window().Key(WindowKey::kCopyToComputer, Items({track})));
  Settle();
  const std::vector<compat::ScriptedUiServices::Call> calls = ui_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().kind, compat::ScriptedUiServices::Kind::kPickFolder);
  EXPECT_EQ(calls.front().text, "Select a folder to copy files to:");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(copies), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(copies);

  ui_->Clear();
  EXPECT_TRUE(Window().Key(WindowKey::kPaste, Items({track})));
  Settle();
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_FALSE(Window().Key(WindowKey::kCopyToComputer, {}));

  // The media keys are the toolbar's playback commands: Stop tells in the status bar.
  EXPECT_TRUE(Window().Key(WindowKey::kStopPlayback, {}));
  Settle();
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(Window().Shown().status.size(), 3u);
  EXPECT_EQ(Window().Shown().status[2], "Playback Stopped");
}

// A right click on the rows with Ctrl held gives the view's toolbar menu, whose items act as the
// buttons do; the selection stays.
TEST_P(PlayerWindow, ARightClickWithCtrlGivesTheToolbarMenu) {
  Browse(Expected().tracks);
  const std::string track = Names().front();
  Select({track});
  const std::vector<compat::MenuItem> menu = Window().ClickMenu(shell_window::ListClick::kControlOnRows);
  EXPECT_EQ(Described(menu), (Lines{"Configuration", "Help", "-", "Reports", "Synchro", "-", "Back", "Play", "Pause", "Stop",
                          "Next", "-", "Mute", "Volume/EAX"}));
  Settle();
  EXPECT_EQ(Selected(), (Lines{track}));
  Window().ChooseClickMenuItem(Window().Path(), shell_window::ListClick::kControlOnRows, CommandOf(menu, "Stop"));
  Settle();
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(Window().Shown().status.size(), 3u);
  EXPECT_EQ(Window().Shown().status[2], "Playback Stopped");
  EXPECT_FALSE(compat::IsKeyDown(compat::kVkControl));
}

TEST_P(PlayerWindow, DeleteKeyAsksThenRemovesTheTrackFromThePlayer) {
  Browse(Expected().tracks);
  const std::string victim = Names().back();
  EXPECT_FALSE(Window().Key(WindowKey::kDelete, {}));
  ui_->QueueAnswer(compat::kIdNo);
  EXPECT_TRUE(Window().Key(WindowKey::kDelete, Items({victim})));
  Settle();
  EXPECT_EQ(Boxes(), (Lines{"Are you sure you want to delete the selected items?"}));
  EXPECT_EQ(Names().size(), 4u);
  ui_->QueueAnswer(compat::kIdYes);
  EXPECT_TRUE(Window().Key(WindowKey::kDelete, Items({victim})));
  Settle();
  EXPECT_EQ(Boxes(), (Lines{"Are you sure you want to delete the selected items?"}));
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(Count(victim), 0);
  // Read anew (F5), the player holds three.
  EXPECT_TRUE(Window().Key(WindowKey::kReload, {}));
  Settle();
  EXPECT_EQ(Names().size(), 3u);
}

// A playlist made from the folder's menu, renamed in place (F2), filled by a track dropped onto it in
// the tree, and opened.
TEST_P(PlayerWindow, PlaylistMadeRenamedFilledByADropAndOpened) {
  const int tree_reloads = face_.tree_reloads;
  MakePlaylist("Road");
  ASSERT_EQ(Count("Road"), 1) << ::testing::PrintToString(Names());
  // The change notice reads the tree anew.
  EXPECT_GT(face_.tree_reloads, tree_reloads);
  Lines playlists;
  for (const shell_window::Subfolder& folder : Window().Subfolders("/Playlists")) playlists.push_back(folder.name);
  EXPECT_EQ(std::count(playlists.begin(), playlists.end(), "Road"), 1) << ::testing::PrintToString(playlists);

  // F2 opens the name for typing where the row's menu has Rename; a blank or the same name changes
  // nothing, another renames it.
  EXPECT_TRUE(Window().Key(WindowKey::kRename, Items({"Road"})));
  EXPECT_EQ(face_.renames, 1);
  EXPECT_FALSE(Window().Key(WindowKey::kRename, Items({"Road", Names().front()})));
  const std::string road = Item("Road");
  for (const std::string& same : {std::string("Road"), std::string("  ")}) {
    Window().Rename(road, "Road", same);
    Settle();
    EXPECT_EQ(Count("Road"), 1) << same;
  }
  Window().Rename(road, "Road", "Road Mix");
  Settle();
  EXPECT_EQ(Count("Road"), 0);
  EXPECT_EQ(Count("Road Mix"), 1) << ::testing::PrintToString(Names());

  // A track dropped onto the playlist in the tree is added to it.
  Browse(Expected().tracks);
  const std::string track = Names().front();
  EXPECT_FALSE(Window().Key(WindowKey::kRename, Items({track})));
  EXPECT_EQ(face_.renames, 1);
  Window().DropRows(Expected().tracks, Items({track}), "/Playlists/Road Mix");
  Settle();
  EXPECT_EQ(Boxes(), (Lines{"1 track added to playlist Road Mix."}));
  // Opened (a double-click on its row): the window browses into it.
  Browse("/Playlists");
  Window().Activate(Item("Road Mix"));
  Settle();
  EXPECT_EQ(Window().Path(), "/Playlists/Road Mix");
  EXPECT_EQ(face_.title, "Road Mix");
  EXPECT_EQ(face_.tree, "/Playlists/Road Mix");
  EXPECT_EQ(Names(), Lines{track});
}

// The tunes by size, the smallest first: Four, Three, Two, One.
Lines BySize(Lines names) {
  const auto rank = [](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const Lines words = {"four", "three", "two", "one"};
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (name.find(words[k]) != std::string::npos) return k;
    }
    return words.size();
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  return names;
}

TEST_P(PlayerWindow, HeaderClicksSortThroughTheView) {
  Browse(Expected().tracks);
  const std::vector<shell_window::Column> columns = Window().Shown().columns;
  const auto size = std::find_if(columns.begin(), columns.end(), [](const shell_window::Column& c) { return c.heading == "Size"; });
  ASSERT_NE(size, columns.end());
  const Lines before = Names();
  if (Expected().keeps_order) {
    // The memory's own order stays, and no header shows an order.
    for (int click = 0; click < 2; ++click) {
      Window().SortBy(size->index);
      Settle();
      EXPECT_EQ(Window().Shown().sorted, -1);
      EXPECT_EQ(Names(), before);
    }
    return;
  }
  const Lines smallest_first = BySize(before);
  // Each click on the header turns the order; the header shows it.
  Window().SortBy(size->index);
  Settle();
  EXPECT_EQ(Window().Shown().sorted, static_cast<int>(size - columns.begin()));
  const bool descending = Window().Shown().descending;
  EXPECT_EQ(Names(), descending ? Lines(smallest_first.rbegin(), smallest_first.rend()) : smallest_first);
  Window().SortBy(size->index);
  Settle();
  EXPECT_EQ(Window().Shown().sorted, static_cast<int>(size - columns.begin()));
  EXPECT_NE(Window().Shown().descending, descending);
  EXPECT_EQ(Names(), descending ? smallest_first : Lines(smallest_first.rbegin(), smallest_first.rend()));
}

// A right click on the column headings gives the view's menu of them, whose items act through the
// view; the rows' selection stays. A track list offers the columns it can show (kept for its next
// view); a memory's list offers only its defaults and compacting.
TEST_P(PlayerWindow, TheHeadingsMenuShowsHidesAndCompactsColumnsAndLeavesTheSelection) {
  Browse(Expected().tracks);
  Select({Names().back()});
  const Lines selected = Selected();
  const auto shown = [this] {
    std::vector<std::pair<std::string, int>> columns;
    for (const shell_window::Column& column : Window().Shown().columns) columns.emplace_back(column.heading, column.width);
    return columns;
  };
  const auto choose = [this](const std::string& text) {
    const int command = CommandOf(Window().ClickMenu(shell_window::ListClick::kHeadings), text);
    ASSERT_NE(command, 0) << text;
    Window().ChooseClickMenuItem(Window().Path(), shell_window::ListClick::kHeadings, command);
    Settle();
  };
  const auto defaults = shown();
  const Lines menu = Described(Window().ClickMenu(shell_window::ListClick::kHeadings));
  ASSERT_GE(menu.size(), 2u);
  EXPECT_EQ(Lines(menu.begin(), menu.begin() + 2), (Lines{"Restore Column Defaults", "Compact Column Widths"}));
  EXPECT_EQ(Selected(), selected);

  // Compacted: each column as wide as its widest text, the same columns.
  choose("Compact Column Widths");
  const auto compacted = shown();
  ASSERT_EQ(compacted.size(), defaults.size());
  EXPECT_NE(compacted, defaults);
  for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(compacted[i].first, defaults[i].first);
  EXPECT_EQ(Selected(), selected);

  if (Expected().player == Player::kFlash) {
    EXPECT_EQ(menu.size(), 2u);  // a memory's set offers no columns
  } else {
    // The first column cannot be hidden; Artist, hidden at first, shows at its place, and a new view of
    // the folder keeps it.
    EXPECT_EQ(menu[2], "-");
    EXPECT_EQ(menu[3], "Name (grey) (checked)");
    EXPECT_NE(std::find(menu.begin(), menu.end(), "Artist"), menu.end());
    choose("Artist");
    EXPECT_EQ(shown()[1].first, "Artist");
    EXPECT_EQ(shown().size(), defaults.size() + 1);
    // Each row's texts under their own headings: the artist of the name's first part.
    const shell_window::FolderView& view = Window().Shown();
    for (std::size_t row = 0; row < view.rows.size(); ++row) {
      ASSERT_GE(view.rows[row].size(), 2u);
      EXPECT_EQ(view.rows[row][0], view.names[row]);
      EXPECT_EQ(view.rows[row][1], view.names[row].substr(0, view.names[row].find(" - "))) << view.names[row];
    }
    EXPECT_EQ(Selected(), selected);
    const Lines checked = Described(Window().ClickMenu(shell_window::ListClick::kHeadings));
    EXPECT_NE(std::find(checked.begin(), checked.end(), "Artist (checked)"), checked.end());
    Browse("/");
    Browse(Expected().tracks);
    EXPECT_EQ(shown()[1].first, "Artist");
  }
  choose("Restore Column Defaults");
  EXPECT_EQ(shown(), defaults);
}

TEST_P(PlayerWindow, ToolbarButtonsBrowseWhereTheViewAsks) {
  Browse(Expected().tracks);
  Window().PressButton(ButtonCommand("Playlists"));
  Settle();
  EXPECT_EQ(Window().Path(), "/Playlists");
  EXPECT_EQ(face_.tree, "/Playlists");
  EXPECT_EQ(face_.title, "Playlists");
  Window().PressButton(ButtonCommand("Top Level"));
  Settle();
  EXPECT_EQ(Window().Path(), "/");
  EXPECT_EQ(Names(), Expected().root);
}

// The four view modes are the window's (the icon modes an icon view of the rows), each stored for the
// next view of its kind: a track list's or category's in Gen_AudioViewMode, a data folder's in
// Gen_DataViewMode.
TEST_P(PlayerWindow, ViewModesAreStoredForTheNextViewOfTheirKind) {
  const auto stored = [](const char* name) {
    uint32_t mode = 0;
    ReadRegistryDword(name, mode);
    return mode;
  };
  const struct {
    const char* item;
    ViewMode mode;
    uint32_t stored;
  } kModes[] = {{"Large Icons", ViewMode::kLargeIcons, 1},
                {"Small Icons", ViewMode::kSmallIcons, 2},
                {"List", ViewMode::kList, 3},
                {"Details", ViewMode::kDetails, 4}};
  Browse("/Playlists");
  const Lines rows = Names();
  for (const auto& each : kModes) {
    Window().ChooseMenu(MenuItem("View", each.item)->command);
    Settle();
    EXPECT_EQ(Window().Shown().mode, each.mode) << each.item;
    EXPECT_EQ(Described(*MenuItem("View", each.item)), std::string(each.item) + " (checked)");
    EXPECT_EQ(Names(), rows) << each.item;
    EXPECT_EQ(stored("Gen_AudioViewMode"), each.stored) << each.item;
    // A new view of the folder reads it; the root keeps its columns.
    Browse("/");
    EXPECT_EQ(Window().Shown().mode, ViewMode::kDetails) << each.item;
    Browse("/Playlists");
    EXPECT_EQ(Window().Shown().mode, each.mode) << each.item;
  }
  if (Expected().player == Player::kFlash) return;  // no data files
  Window().ChooseMenu(MenuItem("View", "Small Icons")->command);
  Settle();
  Browse("/Data Files");
  EXPECT_EQ(Window().Shown().mode, ViewMode::kDetails);
  Window().ChooseMenu(MenuItem("View", "List")->command);
  Settle();
  EXPECT_EQ(stored("Gen_DataViewMode"), 3u);
  EXPECT_EQ(stored("Gen_AudioViewMode"), 2u);
  Browse(Expected().tracks);
  EXPECT_EQ(Window().Shown().mode, ViewMode::kSmallIcons);
  Browse("/Data Files");
  EXPECT_EQ(Window().Shown().mode, ViewMode::kList);
}

// The toolbar above the list of Playlists (on a player with a track database) and of Search, none
// elsewhere; its buttons run their commands.
TEST_P(PlayerWindow, TheToolbarAboveTheListRunsItsCommands) {
  const auto inner = [this] {
    Lines texts;
    for (const compat::ToolbarButton& button : Window().Shown().innerButtons) texts.push_back(button.tooltip);
    return texts;
  };
  const auto command = [this](const std::string& text) {
    for (const compat::ToolbarButton& button : Window().Shown().innerButtons) {
      if (button.tooltip == text) return button.command;
    }
    ADD_FAILURE() << "no button " << text << " above the list";
    return 0;
  };
  EXPECT_EQ(inner(), Lines{});
  Browse(Expected().tracks);
  EXPECT_EQ(inner(), Lines{});
  Browse("/Playlists");
  if (Expected().player == Player::kFlash) {
    EXPECT_EQ(inner(), Lines{});
    return;
  }
  EXPECT_EQ(inner(), (Lines{"New Playlist", "New VornList", "Backup Playlists", "Restore Playlist"}));
  compat::PushModalScript(kNameDialog, [](compat::Dialog& dialog) {
    dialog.EditText(kNameEdit, "Road");
    dialog.Click(compat::kIdOk);
  });
  Window().PressInnerButton(command("New Playlist"));
  Settle();
  EXPECT_EQ(Count("Road"), 1);
  Browse("/Search");
  EXPECT_EQ(inner(), (Lines{"Simple Search", "Advanced Search"}));
  compat::PushModalScript(kSimpleSearchDialog, [](compat::Dialog& dialog) {
    dialog.EditText(kSimpleSearchEdit, "Bob");
    dialog.Click(compat::kIdOk);
  });
  Window().PressInnerButton(command("Simple Search"));
  EXPECT_TRUE(SettleUntil([&] { return Names().size() == 2; })) << ::testing::PrintToString(Names());
  for (const std::string& name : Names()) EXPECT_NE(name.find("Bob"), std::string::npos) << name;
}

// The edition's picture at the root, in Device Information and in Utilities: there the rows are not
// tinted; other folders have none.
TEST_P(PlayerWindow, TheBackgroundPictureShowsInTheRootDeviceInformationAndUtilities) {
  const std::string picture = "/#381/#" + std::to_string(BackgroundPicture(theEdition.Kind));
  ASSERT_NE(BackgroundPicture(theEdition.Kind), 0);
  for (const char* folder : {"/", "/Device Information", "/Utilities"}) {
    Browse(folder);
    const std::string& shown = Window().Shown().background;
    EXPECT_EQ(shown.rfind("res://", 0), 0u) << folder << ": " << shown;
    EXPECT_TRUE(shown.ends_with(picture)) << folder << ": " << shown;
    EXPECT_FALSE(Window().Shown().gridLines) << folder;
    EXPECT_EQ(Window().Shown().backgrounds, Lines(Names().size(), "")) << folder;
  }
  Browse(Expected().tracks);
  EXPECT_EQ(Window().Shown().background, "");
  EXPECT_NE(Window().Shown().backgrounds.front(), "");
}

INSTANTIATE_TEST_SUITE_P(Players, PlayerWindow, ::testing::ValuesIn(Kinds()), KindName);

// The tray's Disconnect takes the view back to the root, which says why; its Connect brings the window
// back to the folder the user was in, and the tree shows it.
TEST_F(WindowTest, AfterDisconnectAndConnectTheWindowIsBackInTheUsersFolder) {
  Open(Player::kFlash);
  Browse("/Internal Memory");
  ASSERT_EQ(Names().size(), 4u);
  ASSERT_TRUE(PostToManager(kTrayNotifyMessage, kDeviceSupportBit | 0x20000, kWmRButtonDown));
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  EXPECT_TRUE(SettleUntil([&] { return Window().Path() == "/"; })) << Window().Path();
  // The root's listing of why: its first column as wide as its lines (never cut).
  EXPECT_TRUE(SettleUntil([&] {
    return !Names().empty() && Names().front().find("cannot currently establish communication") != std::string::npos;
  })) << ::testing::PrintToString(Names());
  ASSERT_FALSE(Window().Shown().columns.empty());
  EXPECT_TRUE(Window().Shown().columns.front().fitted);
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayConnect, 0));
  EXPECT_TRUE(SettleUntil([&] { return Window().Path() == "/Internal Memory" && Names().size() == 4; }))
      << Window().Path() << ": " << ::testing::PrintToString(Names());
  EXPECT_EQ(face_.tree, "/Internal Memory");
  EXPECT_EQ(face_.title, "Internal Memory");
}

// A stopped Manager: the window says so at once, naming its process and how to resume it, with no
// status of the folder before; resumed, the window is back in the folder. An ended one: it says that it
// does not run.
TEST_F(WindowTest, AStoppedOrEndedManagerIsToldInPlaceOfTheFolder) {
  Open(Player::kFlash);
  Browse("/Internal Memory");
  ASSERT_EQ(Names().size(), 4u);
  ASSERT_FALSE(Window().Shown().status.front().empty());
  const std::string pid = std::to_string(manager_->Pid());
  manager_->Signal(SIGSTOP);
  EXPECT_TRUE(SettleUntil([&] { return !Names().empty() && Names().front().find("stopped") != std::string::npos; }))
      << ::testing::PrintToString(Names());
  EXPECT_EQ(Names(), (Lines{"Pemmet Manager (pid " + pid + ") does not answer: it is stopped (resume it with fg on its "
                            "terminal, or kill -CONT " + pid + ").",
                            "The folder shows again once Pemmet Manager answers."}));
  EXPECT_EQ(Window().Shown().status, (Lines{"", "", ""}));
  EXPECT_TRUE(Window().Shown().columns.front().fitted);
  // A click on another folder meanwhile shows the same.
  Browse("/Playlists");
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(Window().Shown().status, (Lines{"", "", ""}));
  Browse("/Internal Memory");
  manager_->Signal(SIGCONT);
  EXPECT_TRUE(SettleUntil([&] { return Window().Path() == "/Internal Memory" && Names().size() == 4; }))
      << Window().Path() << ": " << ::testing::PrintToString(Names());
  EXPECT_FALSE(Window().Shown().status.front().empty());
  manager_->Signal(SIGKILL);
  EXPECT_TRUE(SettleUntil([&] {
    return !Names().empty() && Names().front() == "Pemmet Manager is not running (start it: pemdok).";
  })) << ::testing::PrintToString(Names());
  EXPECT_EQ(Window().Shown().status, (Lines{"", "", ""}));
}

}  // namespace
}  // namespace window_test
