// The shell view on a host browser against the Manager's test build (pemdok-fixture) serving an
// in-memory device: the frame's buttons, merged menus and status bar, the list filled in sort order
// with the column set of each folder kind, the stored column layout, refills, the column texts, the
// summaries and the now-playing text.

#include <map>
#include <optional>

#include "compat/shell/host_browser.h"
#include "compat/ui/ui_services.h"
#include "compat/win/focus.h"
#include "compat/win/window_system.h"
#include "core/device/kernel_device.h"
#include "core/util/explorer_refresh.h"
#include "core/util/locale_format.h"
#include "core/util/settings.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/item_texts.h"
#include "explorer/shell/view/shell_view.h"
#include "explorer/shell/view/view_resources.h"
#include "tests/explorer/shell/view_harness.h"

namespace {

using shell_test::Lines;

const char* const kPlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                    "HasPlaylists": 1, "HasContacts": 1, "HasNotes": 1, "HasAudioTracks": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1, "year": 2001,
      "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3", "composer": "Cy",
      "bpm": 120, "rating": 80, "playcount": 3, "lastplayed": 1000000000, "dateadded": 900000000,
      "datemodified": 950000000, "comment": "first one", "file": "\\Music\\one.mp3" },
    { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2,
      "length": 3725, "bitrate": 1, "samplerate": 48000, "size": 1048576, "codec": "wma" },
    { "id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3,
      "length": 65, "samplerate": 22050, "size": 500 } ],
  "data": [ { "name": "docs", "date": 1000000000,
              "children": [ { "name": "a.txt", "size": 1500, "date": 1000000000, "attributes": 16417 },
                            { "name": "big.TXT", "size": 3000000 } ] },
            { "name": "top.bin", "size": 2048 } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5 ] }, { "name": "Empty", "tracks": [] } ],
  "queue": [ 5, 6, 7 ], "queue_position": 1,
  "notes": [ { "name": "todo", "text": "x" }, { "name": "ideas", "children": [ { "name": "one", "text": "y" } ] } ],
  "contacts": [ { "name": "Cy" }, { "name": "work", "children": [] } ]
})";

class ViewTest : public shell_test::ViewFixture {};

TEST_F(ViewTest, FrameButtonsMenusAndActivation) {
  Serve(kPlayer);
  // The frame's own images beyond its hot images are dropped before the view adds its bitmaps.
  for (int k = 0; k < 5; ++k) browser_->ToolbarImages().Add(compat::Icon{"frame", 16});
  for (int k = 0; k < 3; ++k) browser_->HotImages().Add(compat::Icon{"hot", 16});
  CShellView* view = Show({});
  EXPECT_EQ(compat::TheWindowSystem().GetClassName(view->ViewWindow()), kNamespaceViewClass);
  EXPECT_EQ(compat::TheWindowSystem().GetParent(view->ViewWindow()), browser_->Frame());
  Lines buttons;
  for (const compat::ToolbarButton& b : browser_->Buttons().Buttons()) {
    buttons.push_back(b.style == compat::kButtonStyleSeparator ? "-" : std::to_string(b.command) + "@" + std::to_string(b.image));
  }
  // Images: 3 kept, 15 standard (3..17), 12 view (18..29), the view's own from 30.
  EXPECT_EQ(buttons, (Lines{"2605@30", "2612@40", "-", "2611@42", "2610@41", "-", "2600@31", "2601@32", "2604@33",
                            "2603@34", "2602@35", "-", "2606@36", "2607@37", "-", "2614@43", "2615@44", "2616@45",
                            "2617@46", "2618@47"}));
  EXPECT_EQ(browser_->Buttons().Buttons().front().style, compat::kBtnsShowText);
  EXPECT_EQ(browser_->ToolTip(kCmdOptions), "Pemmet Options");
  EXPECT_EQ(browser_->ToolTip(kCmdActiveQueue), "Active Queue");
  EXPECT_EQ(browser_->ToolTip(4711), "");

  // Active: the merged menus, the status bar's parts and the folder's rows.
  EXPECT_EQ(browser_->MenuLines(),
            (Lines{"&File", "  &Close", "&Edit", "  Copy", "  Paste", "  -", "  &Select All", "  &Invert selection",
                   "  -", "  &Undo", "&View", "  Status &Bar", "  -", "  &Large Icons", "  &Small Icons", "  L&ist",
                   "  &Details", "  -", "  &Properties", "  -", "  &Refresh", "&Tools", "  Folder &Options...", "&Help",
                   "  &About"}));
  EXPECT_EQ(browser_->MenuCommandWindow(), view->ViewWindow());
  EXPECT_EQ(browser_->Status().Parts(), (std::vector<int>{300, 500, -1}));
  EXPECT_TRUE(browser_->Status().Visible());
  EXPECT_EQ(Headers(view), (Lines{"Name", "Count", "Used Space", "Free Space", "Total Space"}));
  EXPECT_TRUE(view->HasBackgroundImage());
  EXPECT_NE(view->List()->BackgroundImage().find("/#381/#532"), std::string::npos);
  EXPECT_EQ(view->List()->RowBackground(0), compat::kClrNone);
  // The root sorts by name.
  const Lines names = Column(view, 0);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(Row(view, RowNamed(view, "Audio Tracks")), "Audio Tracks | 3 | 4.00 MB | 200.00 MB | 400.00 MB");

  // Menu commands arrive at the view: Details is checked, List switches the mode and stores it.
  EXPECT_EQ(browser_->ChooseMenuCommand(kCmdList), 0);
  EXPECT_EQ(view->Settings().ViewMode, compat::kFvmList);
  EXPECT_EQ(view->List()->Style() & compat::kLvsTypeMask, compat::kLvsList);
  uint32_t mode = 0;
  ReadRegistryDword("Gen_AudioViewMode", mode);
  EXPECT_EQ(mode, compat::kFvmList);

  // The same state again does nothing; deactivation removes the menus; focus activates again.
  const compat::Menu* merged = view->MergedMenu();
  EXPECT_EQ(view->UIActivate(compat::kSvuiaActivateNoFocus), compat::kSOk);
  EXPECT_EQ(view->MergedMenu(), merged);
  EXPECT_EQ(view->UIActivate(compat::kSvuiaDeactivate), compat::kSOk);
  EXPECT_EQ(view->MergedMenu(), nullptr);
  EXPECT_EQ(browser_->SharedMenu(), nullptr);
  EXPECT_EQ(view->ActivationState(), compat::kSvuiaDeactivate);
  compat::SetFocus(view->ViewWindow());
  EXPECT_EQ(view->ActivationState(), compat::kSvuiaActivateFocus);
  EXPECT_EQ(browser_->ActiveView(), static_cast<compat::IShellView*>(view));
  EXPECT_NE(browser_->SharedMenu(), nullptr);
}

TEST_F(ViewTest, ListsInSortOrderWithTheColumnSetOfEachFolder) {
  SetValue("Vc_41001S", {});  // an empty value leaves the defaults
  Serve(kPlayer);
  CShellView* tracks = Show({"Audio Tracks"});
  EXPECT_EQ(Headers(tracks), (Lines{"Name", "Size", "Type", "Length", "Bitrate", "Year", "Genre", "Comment"}));
  EXPECT_EQ(Column(tracks, 0), (Lines{"Ann - First - 01 - One", "Ann - Second - 02 - Two", "bob - First - 03 - Three"}));
  EXPECT_EQ(tracks->List()->ExtendedStyle() & compat::kLvsExHeaderDragDrop, compat::kLvsExHeaderDragDrop);
  // Header clicks: Size (by text length, then text) descending, then ascending.
  const int size = ColumnNamed(tracks, "Size");
  tracks->List()->HeaderClick(size);
  EXPECT_EQ(Column(tracks, size), (Lines{"3,072 KB", "1,024 KB", "0 KB"}));
  tracks->List()->HeaderClick(size);
  EXPECT_EQ(Column(tracks, size), (Lines{"0 KB", "1,024 KB", "3,072 KB"}));
  // Grid lines and tinted even rows in a track list.
  EXPECT_EQ(tracks->List()->ExtendedStyle() & compat::kLvsExGridLines, compat::kLvsExGridLines);
  EXPECT_EQ(tracks->List()->RowBackground(0), compat::Rgb(230, 230, 255));
  EXPECT_EQ(tracks->List()->RowBackground(1), compat::kClrDefault);

  const std::map<Lines, Lines> headers = {
      {{"Data Files"}, {"Name", "Size", "Type", "Modified", "Attributes"}},
      {{"Notes"}, {"Name", "Contains"}},
      {{"Contacts"}, {"Name", "Contains"}},
      {{"Playlists"}, {"Name", "Contains"}},
      {{"Playlists", "Mix"}, {"#", "Name", "Type", "Size", "Length", "Bitrate", "Genre", "Year", "Comment"}},
      {{"Active Queue"}, {"#", "Name", "Status", "Length"}},
      {{"Device Information"}, {"Device Property", "Value"}},
      {{"Utilities"}, {"Utility", "Description"}},
  };
  for (const auto& [path, expected] : headers) {
    CShellView* view = Show(path);
    EXPECT_EQ(Headers(view), expected) << path.back();
  }
  // A playlist keeps its own order in both directions; its numbers stand first.
  CShellView* mix = Show({"Playlists", "Mix"});
  EXPECT_EQ(Column(mix, 0), (Lines{"bob - First - 03 - Three", "Ann - First - 01 - One"}));
  mix->List()->HeaderClick(0);
  EXPECT_EQ(Column(mix, 0), (Lines{"bob - First - 03 - Three", "Ann - First - 01 - One"}));
  // The queue marks its current track green, also on a tinted row.
  CShellView* queue = Show({"Active Queue"});
  EXPECT_EQ(Column(queue, 2), (Lines{"Already played.", "Current track.", "Not yet played."}));
  EXPECT_EQ(queue->List()->RowBackground(1), compat::Rgb(128, 255, 128));
  EXPECT_EQ(queue->List()->RowBackground(0), compat::Rgb(230, 230, 255));
  // "[ All: " rows stay first in both directions.
  CShellView* artist = Show({"Artists", "Ann"});
  EXPECT_EQ(Column(artist, 0), (Lines{"[ All: Ann ]", "First", "Second"}));
  artist->List()->HeaderClick(0);
  EXPECT_EQ(Column(artist, 0), (Lines{"[ All: Ann ]", "Second", "First"}));
  artist->List()->HeaderClick(0);
  EXPECT_EQ(Column(artist, 0), (Lines{"[ All: Ann ]", "First", "Second"}));
  // Category folders have neither grid lines nor tinted rows.
  CShellView* playlists = Show({"Playlists"});
  EXPECT_EQ(playlists->List()->ExtendedStyle() & compat::kLvsExGridLines, 0u);
  EXPECT_EQ(playlists->List()->RowBackground(0), compat::kClrDefault);
  ASSERT_NE(playlists->InnerToolbar(), nullptr);
  Lines inner;
  for (const auto& b : playlists->InnerToolbar()->Buttons()) inner.push_back(b.tooltip);
  EXPECT_EQ(inner, (Lines{"New Playlist", "New VornList", "Backup Playlists", "Restore Playlist"}));
}

TEST_F(ViewTest, ColumnLayoutIsReadAndWrittenAsBlobs) {
  // A stored layout: Artist shown, Size 99 wide, Artist first.
  std::vector<uint16_t> shown(128, 0), widths(128, 0), positions(128, 0);
  for (int id : {0, 1, 5, 6}) shown[id] = 1;
  widths = {400, 125, 125, 25, 175, 40, 99};
  widths.resize(128, 0);
  positions = {1, 0, 2, 3, 4, 3, 2};
  positions.resize(128, 0);
  SetValue("Vc_41001S", shown);
  SetValue("Vc_41001W", widths);
  SetValue("Vc_41001O", std::vector<uint16_t>(positions.begin(), positions.begin() + 7));  // shorter: rest default
  Serve(kPlayer);
  CShellView* view = Show({"Audio Tracks"});
  EXPECT_EQ(Headers(view), (Lines{"Artist", "Name", "Size", "Type"}));
  EXPECT_EQ(view->List()->Model().Column(3)->width, 99);

  // Hiding and showing a column brings it back to its default place; every toggle is saved.
  ListColumnSet* columns = view->Columns();
  Command(view, kCmdFirstColumn + 1);
  EXPECT_EQ(Headers(view), (Lines{"Name", "Size", "Type"}));
  EXPECT_EQ(Value("Vc_41001S")[1], 0);
  Command(view, kCmdFirstColumn + 1);
  EXPECT_EQ(Headers(view), (Lines{"Name", "Artist", "Size", "Type"}));
  // A column whose default place lies beyond the shown ones is appended; the first column stays first.
  Command(view, kCmdFirstColumn + 19);
  EXPECT_EQ(Headers(view), (Lines{"Name", "Artist", "Size", "Type", "Modified"}));
  EXPECT_EQ(columns->ToggleColumn(128), 0);
  EXPECT_EQ(columns->ToggleColumn(23), 0);  // Tracks A has 20 columns
  const std::vector<uint16_t> saved = Value("Vc_41001O");
  ASSERT_EQ(saved.size(), 128u);
  EXPECT_EQ((std::vector<uint16_t>{saved[0], saved[1], saved[6], saved[5], saved[19]}),
            (std::vector<uint16_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Value("Vc_41001W")[6], 99);

  // The header menu offers the columns with flags 0 and 1.
  compat::Menu menu = ViewMenu(672);
  columns->AppendColumnMenuItems(menu);
  const Lines lines = menu.Lines();
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
            (Lines{"Restore Column Defaults", "Compact Column Widths", "-", "Name", "Artist", "Album"}));
  EXPECT_EQ(lines.size(), 3u + 12u);  // Tracks A offers 12 columns
  EXPECT_NE(menu.Find(kCmdFirstColumn)->flags & compat::kMenuGrayed, 0u);
  EXPECT_NE(menu.Find(kCmdFirstColumn + 1)->flags & compat::kMenuChecked, 0u);
  EXPECT_EQ(menu.Find(kCmdFirstColumn + 2)->flags & compat::kMenuChecked, 0u);

  // Restore defaults, then leaving the view in details saves the layout.
  Command(view, kCmdRestoreColumnDefaults);
  EXPECT_EQ(Headers(view), (Lines{"Name", "Size", "Type", "Length", "Bitrate", "Year", "Genre", "Comment"}));
  EXPECT_EQ(Value("Vc_41001S")[1], 0);
  view->List()->Model().SetColumnWidth(0, 321);
  browser_->CloseView();
  EXPECT_EQ(Value("Vc_41001W")[0], 321);

  // A root view keeps its layout under Vc_00; a view outside details does not save.
  compat::FolderSettings icons;
  CShellView* root = Show({}, icons);
  root->List()->Model().SetColumnWidth(1, 77);
  browser_->CloseView();
  EXPECT_EQ(Value("Vc_00W")[1], 77);
  Show({"Audio Tracks"});
  Command(static_cast<CShellView*>(browser_->View()), kCmdLargeIcons);
  static_cast<CShellView*>(browser_->View())->List()->Model().SetColumnWidth(0, 5);
  browser_->CloseView();
  EXPECT_EQ(Value("Vc_41001W")[0], 321);
}

TEST_F(ViewTest, AMessageListingSizesItsFirstColumnAndSavesNoLayout) {
  Serve(R"({"capabilities": {"HasTrackDatabase": 1}, "library_database": 1})");
  CShellView* view = Show({"Audio Tracks"});
  ASSERT_EQ(view->List()->Model().ItemCount(), 3);
  EXPECT_EQ(Column(view, 0).front(), " No tracks found in the Pemmet database.");  // the listing's own order
  EXPECT_FALSE(view->Columns()->SavingEnabled());
  int widest = 0;
  for (const std::string& text : Column(view, 0)) widest = std::max(widest, static_cast<int>(text.size()));
  EXPECT_EQ(view->List()->Model().Column(0)->width, widest * 7 + 12);
  browser_->CloseView();
  EXPECT_TRUE(Value("Vc_41001W").empty());
}

TEST_F(ViewTest, RefillsReselectTheLastItemAndViewCommandsArrivePosted) {
  Serve(kPlayer);
  CShellView* view = Show({"Audio Tracks"});
  view->List()->Move(0, 0, 400, 20 + 2 * 17);  // two rows a page
  view->SetLastActedItem(2);
  PostViewCommandToExplorers(kViewCommandRefresh);
  EXPECT_EQ(view->List()->Model().SelectedItems(), std::vector<int>{});  // posted: not yet
  windows_->PumpMessages();
  EXPECT_EQ(view->List()->Model().SelectedItems(), std::vector<int>{2});
  EXPECT_EQ(view->List()->Model().ItemState(2, compat::kItemFocused), compat::kItemFocused);
  EXPECT_EQ(compat::GetFocus(), view->List()->Window());
  EXPECT_EQ(view->List()->TopIndex(), 1);
  // 3006 empties the list, 3090 fills it again; 4050 goes back.
  PostViewCommandToExplorers(3006);
  windows_->PumpMessages();
  EXPECT_EQ(view->List()->Model().ItemCount(), 0);
  PostViewCommandToExplorers(kViewCommandRefreshAfterTransfer);
  windows_->PumpMessages();
  EXPECT_EQ(view->List()->Model().ItemCount(), 3);
  PostViewCommandToExplorers(4050);
  windows_->PumpMessages();
  ASSERT_EQ(browser_->Browsed().size(), 1u);
  EXPECT_TRUE(browser_->Browsed()[0].list.empty());
  EXPECT_EQ(browser_->Browsed()[0].flags, compat::kSbspNavigateBack);
}

TEST_F(ViewTest, AudioTracksOfAPlayerWithMemorySegmentsShowTheTrackColumns) {
  Serve(R"({ "capabilities": { "HasMemorySegments": 1, "HasTrackDatabase": 1, "HasAudioTracks": 1 },
    "segments": [ { "name": "Internal Memory", "capacity": 4096, "free": 2048 } ],
    "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1,
                  "year": 2001, "length": 200, "bitrate": 128, "size": 3145728, "codec": "mp3" } ] })");
  CShellView* tracks = Show({"Audio Tracks"});
  ASSERT_EQ(tracks->List()->Model().ItemCount(), 1);
  const std::string row = Row(tracks, 0);
  EXPECT_NE(row.find(" | mp3 | 3,072 KB | 3:20 | 128 Kbps | "), std::string::npos) << row;
  EXPECT_NE(row.find(" | 2001 | Pop | "), std::string::npos) << row;
  // The segment's own folder keeps its columns (#, Size).
  CShellView* segment = Show({"Internal Memory"});
  ASSERT_EQ(segment->List()->Model().ItemCount(), 1);
  EXPECT_EQ(Row(segment, 0).substr(Row(segment, 0).find(" | ")), " | 1 | 3,072 KB") << Row(segment, 0);
}

TEST_F(ViewTest, ColumnTextsOfEveryRowKind) {
  Serve(kPlayer);
  // Every column of a track (the client asks the Manager for the playlist count).
  CShellView* tracks = Show({"Audio Tracks"});
  const CPidlLast one(reinterpret_cast<const compat::ItemIdList*>(tracks->List()->Model().ItemData(0)));
  Lines texts;
  for (int id = 1; id <= 22; ++id) texts.push_back(ItemColumnText(one, id, false));
  EXPECT_EQ(texts, (Lines{"Ann", "First", "1", "One", "mp3", "3,072 KB", "3:20", "128 Kbps", "44.1 kHz", "2001", "Pop",
                          "Cy", "120", "4", "3", "09/09/2001 01:46 AM", "first one", "07/09/1998 04:00 PM",
                          "02/08/2000 08:53 AM", "1", "5", "\\Music\\one.mp3"}));
  EXPECT_EQ(Row(tracks, 1), "Ann - Second - 02 - Two | wma | 1,024 KB | 62:05 | VBR | 0 | Rock | ");
  EXPECT_EQ(Row(tracks, 2), "bob - First - 03 - Three | mp3 | 0 KB | 1:05 | 0 Kbps | 0 | Pop | ");
  const CPidlLast three(reinterpret_cast<const compat::ItemIdList*>(tracks->List()->Model().ItemData(2)));
  EXPECT_EQ(ItemColumnText(three, 9, false), "22.05 kHz");
  EXPECT_EQ(ItemColumnText(three, 16, false), "01/01/1970 12:00 AM");

  EXPECT_EQ(Row(Show({"Playlists", "Mix"}), 0), "bob - First - 03 - Three | 1 | mp3 | 0 KB | 1:05 | 0 Kbps | Pop | 0 | ");
  EXPECT_EQ(Column(Show({"Playlists"}), 0), (Lines{"[ Playlist Index ]", "Empty", "Mix"}));
  EXPECT_EQ(Row(Show({"Playlists"}), 2), "Mix | 2");
  EXPECT_EQ(Row(Show({"Active Queue"}), 2), "bob - First - 03 - Three | 3 | Not yet played. | 1:05");
  // Data files: at least 1 KB, the type, the local time stamp and the attribute letters.
  CShellView* docs = Show({"Data Files", "docs"});
  EXPECT_EQ(Row(docs, 0), "a.txt | 1 KB | TXT File | " + FormatLocaleDateTime(1000000000) + " | RAE");
  EXPECT_EQ(Row(docs, 1), "big.TXT | 2,929 KB | TXT File |  | ");
  EXPECT_EQ(Row(Show({"Data Files"}), 0), "docs | 2 | File Folder | " + FormatLocaleDateTime(1000000000) + " | ");
  // At the root a data folder shows the device's data totals.
  CShellView* root = Show({});
  EXPECT_EQ(Row(root, RowNamed(root, "Data Files")), "Data Files | 3 | 2.86 MB |  | ");
  EXPECT_EQ(Row(Show({"Notes"}), 0), "ideas | 1");
  EXPECT_EQ(Row(Show({"Notes"}), 1), "todo | ");
  EXPECT_EQ(Row(Show({"Contacts"}), 0), "work | 0");  // the folder's order: folders first
  EXPECT_EQ(Row(Show({"Contacts"}), 1), "Cy | ");
  EXPECT_EQ(Row(Show({"Device Information"}), 0).substr(0, 7), "Model |");
  CShellView* info = Show({"Device Information"});
  Lines rows;
  for (int row = 0; row < info->List()->Model().ItemCount(); ++row) rows.push_back(Row(info, row));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Model | Dovev"), rows.end());
  EXPECT_EQ(Row(Show({"Playlists", "[ Playlist Index ]"}), 0).substr(0, 2), "An");
}

TEST_F(ViewTest, FolderAndSelectionSummaries) {
  Serve(kPlayer);
  CShellView* tracks = Show({"Audio Tracks"});
  EXPECT_EQ(Status(0), "3 files (4 MB). 200 MB free.");
  tracks->List()->Click(1);
  EXPECT_EQ(Status(0), "1 file selected (1 MB, 01:02:05).");
  EXPECT_EQ(Status(2), "Ann - Second - 02 - Two");
  tracks->List()->Click(2, true);
  EXPECT_EQ(Status(0), "2 files selected (1 MB, 01:03:10).");
  EXPECT_EQ(browser_->ChooseMenuCommand(kCmdInvertSelection), 0);
  EXPECT_EQ(Status(0), "1 file selected (3 MB, 00:03:20).");
  browser_->ChooseMenuCommand(kCmdSelectAll);
  EXPECT_EQ(Status(0), "3 files selected (4 MB, 01:06:30).");
  tracks->List()->Click(-1);
  EXPECT_EQ(Status(0), "3 files (4 MB). 200 MB free.");

  Show({"Playlists", "Mix"});
  EXPECT_EQ(Status(0), "2 files (3 MB, 00:04:25). 200 MB free.");
  Show({"Data Files"});
  EXPECT_EQ(Status(0), "2 files (2 MB). 200 MB free.");
  CShellView* docs = Show({"Data Files", "docs"});
  EXPECT_EQ(Status(0), "2 files (2 MB). 200 MB free.");
  docs->List()->Click(0);
  EXPECT_EQ(Status(0), "1 file selected (0 MB).");
  Show({"Playlists"});
  EXPECT_EQ(Status(0), "3 items.");
  EXPECT_EQ(Status(1), "");

  theSearchResults = {KernelId(5)};
  WriteRegistryString("SQL_LastSearchQuery", "artist = 'Ann'");
  Show({"Search"});
  EXPECT_EQ(Status(0), "1 match.");
  EXPECT_EQ(Status(1), "artist = 'Ann'");
  theSearchResults.clear();
  Show({"Search"});
  EXPECT_EQ(Status(0), "0 matches.");
}

TEST_F(ViewTest, NowPlayingFromThePostedPlayPosition) {
  Serve(kPlayer);
  CShellView* view = Show({"Active Queue"});
  const compat::Hwnd window = view->ViewWindow();
  // The Manager keeps the view as a listener of its device; its play-position messages are posted.
  ASSERT_TRUE(windows_->PostMessage(window, kKernelStatusMessage, 5, 75));
  windows_->PumpMessages();
  EXPECT_EQ(Status(2), "Playing (0:00/3:20)  One");
  ASSERT_TRUE(windows_->PostMessage(window, kKernelStatusMessage, 5, 75));
  windows_->PumpMessages();
  EXPECT_EQ(Status(2), "Playing (1:15/3:20)  One");
  // Every view was told to refill, so that the queue shows the new current track.
  EXPECT_EQ(view->List()->Model().ItemCount(), 3);
  // Without the Manager the title cannot be read.
  for (auto& manager : managers_) {
    manager->Signal(SIGKILL);
    manager->Wait();
  }
  theKernelClient.TakenTimeout = 300;
  ASSERT_TRUE(windows_->PostMessage(window, kKernelStatusMessage, 6, 3));
  windows_->PumpMessages();
  client_test::LimitOnlyHangs(theKernelClient);
  EXPECT_EQ(Status(2), "Playing (0:00/0:00)  Could not read name of current track.");
  {
    std::lock_guard<std::mutex> hold(theNowPlaying.Lock);
    theNowPlaying.TrackWord = -1;
    theNowPlaying.Position = theNowPlaying.Length = 0;
    theNowPlaying.Title.clear();
  }
}

}  // namespace
