// The item menu and the item commands on an in-memory device in this process: the entries of every
// kind of item per capability set, the playlist submenus, deleting with progress, new notes and
// contacts, tag edits, playlist commands, backups and restores, the queue commands and the field
// operations. The views' refresh is seen as the posts to a namespace view window inside an Explorer
// frame of a fake window system.

#include <filesystem>
#include <fstream>
#include <map>

#include "compat/shell/change_notify.h"
#include "compat/ui/dialog.h"
#include "compat/win/fake_window_system.h"
#include "core/device/kernel_device.h"
#include "core/util/explorer_refresh.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/tag_edit_dialog.h"
#include "explorer/shell/commands/context_menu.h"
#include "explorer/shell/commands/item_menus.h"
#include "explorer/shell/commands/paste_command.h"
#include "explorer/shell/commands/playlist_backup.h"
#include "explorer/common/tag_fields.h"
#include "explorer/shell/commands/tag_commands.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "testsupport/memory_device.h"
#include "tests/explorer/shell/namespace_harness.h"

namespace {

using Lines = std::vector<std::string>;

// The device most tests start from. Track 6 is locked, the artist of track 8 has blanks around it,
// and Mix holds track 7 at places 0 and 2 with track 5 between them. The tests below rest on these
// details, so changing an id, a track number or an order here changes their expected values.
const char* const kDevice = R"({
  "model": "Dovev", "owner": "Me",
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanPlayOnDevice": 1, "HasPlaylists": 1,
                    "HasContacts": 1, "HasNotes": 1, "HasAudioTracks": 1, "CanCopyToComputer": 1,
                    "CanPlayOnComputer": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "playcount": 3, "codec": "mp3" },
    { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2, "locked": 1, "playcount": 4 },
    { "id": 7, "artist": "Ann", "album": "First", "title": "Three", "tracknum": 3, "playcount": 5 },
    { "id": 8, "artist": "  bob ", "album": "Second", "title": "Four", "tracknum": 1 } ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt", "size": 10 }, { "name": "b.txt", "size": 20 },
                                           { "name": "empty", "children": [] } ] } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5, 7 ] }, { "name": "Empty", "tracks": [] },
                 { "name": "VL: Rules", "tracks": [] } ],
  "queue": [ 5, 6, 7 ], "queue_position": 1,
  "notes": [ { "name": "todo", "text": "x" } ],
  "contacts": [ { "name": "Cy" } ]
})";

// The memory device noting the tracks whose art was marked as updated.
class ArtNotingDevice : public MemoryDevice {
 public:
  // Returns 1 for success and keeps the first word of the track id with the state, so a test can
  // check which tracks were marked and in what order. The base class is not called.
  int32_t UpdateTrackArtwork(const KernelId& id, int32_t state) override {
    ArtUpdates.emplace_back(id.Id[0], state);
    return 1;
  }
  // Lives in this subclass, so loading new JSON into the device does not empty it; it collects
  // over the whole test.
  std::vector<std::pair<int32_t, int32_t>> ArtUpdates;
};

class CommandTest : public shell_test::NamespaceTest {
 protected:
  // The members below are already built when this body runs, so the classes and windows are
  // created in the fake window system. The view is made a child of the frame, and its handle is
  // the one Refreshes counts posts for.
  CommandTest() {
    // Points the cache directory into the test's runtime directory, so nothing is read from or
    // written to the user's own cache. The destructor removes the variable again.
    setenv("XDG_CACHE_HOME", (compat::RuntimeDir() / "cache").c_str(), 1);
    memory_.LoadJson(kDevice);
    windows_.RegisterClass(kExplorerFrameClass, {});
    windows_.RegisterClass(kNamespaceViewClass, {});
    frame_ = windows_.CreateWindow(kExplorerFrameClass, compat::kNoWindow);
    view_ = windows_.CreateWindow(kNamespaceViewClass, frame_);
  }
  ~CommandTest() override {
    // Gives back the reference each folder got from new in Folder. It runs in the destructor body,
    // while the device, the window system and the kept items still exist, because members are
    // destroyed after it.
    for (CShellFolder* folder : folders_) folder->Release();
    // Scripts that no dialog used up would otherwise stay queued and answer a dialog of the next
    // test.
    compat::ClearModalScripts();
    unsetenv("XDG_CACHE_HOME");
  }

  void Load(const std::string& json) { memory_.LoadJson(json); }

  // An item of the device as the enumerator makes it (kept for the test's life).
  const compat::ItemIdList* Keep(ItemKind kind, const KernelId& id, std::string_view name = {}, std::string_view detail = {}) {
    // Callers hold the pointers of several Keep calls at once, for instance for a selection of
    // three tracks. Growth of the vector must therefore move the owners and leave the lists
    // themselves in place.
    kept_.push_back(Item(kind, id, 0, name, 0, detail));
    return kept_.back().Get();
  }
  // A folder whose own item is `own` (null: the root), at an absolute list below a desktop item.
  CShellFolder* Folder(const compat::ItemIdList* own) {
    // Starts with the one reference that the destructor releases; callers must not release the
    // folder themselves.
    auto* folder = new CShellFolder(nullptr, own);
    CPidlAllocator allocator;
    // One item followed by the end mark. The first two bytes are the item's size, low byte first,
    // and include themselves: 2 + 4 bytes of data = 6. The last two zeros are the empty item that
    // ends the list.
    const std::vector<uint8_t> desktop = {6, 0, 'D', 'E', 'V', 0, 0, 0};
    compat::OwnedItemIdList root(compat::ItemIdListFromBytes(compat::ShellMalloc(), desktop));
    // For the root, own is null and the absolute list is the desktop item alone; otherwise own is
    // joined after it.
    compat::ItemIdList* absolute = allocator.Concatenate(root.Get(), own);
    folder->Initialize(absolute);
    allocator.Free(absolute);
    folders_.push_back(folder);
    return folder;
  }
  // The menu of a folder for these items (with a reference; the test releases it with Done).
  CContextMenu* MenuFor(CShellFolder* folder, std::vector<const compat::ItemIdList*> items) {
    void* object = nullptr;
    // An empty selection is allowed and passes a count of 0, as the commands that need no item do.
    EXPECT_EQ(folder->GetUIObjectOf(compat::kNoWindow, static_cast<uint32_t>(items.size()), items.data(),
                                    compat::kIidIContextMenu, nullptr, &object),
              compat::kSOk);
    // The void pointer holds an IContextMenu address, so it must first be cast back to that
    // interface and then down to the class. A direct cast to CContextMenu would be wrong as soon
    // as the interface does not sit at the start of the object.
    return static_cast<CContextMenu*>(static_cast<compat::IContextMenu*>(object));
  }
  static Lines Entries(CContextMenu* menu) {
    // Gives the popup as text, one line per entry: "-" is a separator and two leading blanks mark
    // an entry of a submenu. The count that QueryContextMenu returns as its result must agree with
    // the popup itself.
    compat::Menu popup;
    const compat::HRESULT count = menu->QueryContextMenu(&popup, 0, 0, 0x7FFF, compat::kCmfNormal);
    EXPECT_EQ(count, popup.Count());
    return popup.Lines();
  }
  static void Invoke(CContextMenu* menu, int command) {
    // The verb carries the command's number counted from the first id given to QueryContextMenu,
    // not the id in the popup. A menu built from 100 on is still invoked with the plain kItem
    // value.
    compat::CmInvokeCommandInfo info;
    info.Verb = static_cast<std::uintptr_t>(command);
    EXPECT_EQ(menu->InvokeCommand(&info), compat::kSOk);
  }
  // Runs one command of the menu of `items` in a folder whose own item is `own`.
  void Run(int command, const compat::ItemIdList* own, std::vector<const compat::ItemIdList*> items) {
    // Builds a fresh folder and menu for each command and never asks for the entries. A command
    // that depends on the built playlist submenu therefore needs MenuFor and QueryContextMenu
    // instead, as the submenu test does.
    CContextMenu* menu = MenuFor(Folder(own), std::move(items));
    Invoke(menu, command);
    menu->Release();
  }

  Lines Boxes() const {
    // The texts of the message boxes in the order shown, since the start of the test or the last
    // ui_->Clear(). Tests with several steps thus compare the whole list, its last text or its
    // last two.
    Lines texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // How many refresh commands reached the view window.
  int Refreshes(int32_t command = kViewCommandRefresh) const {
    // Counts from the start of the test, so later checks expect the running total. The message,
    // the target window and the command in lparam must all match; a post to the frame does not
    // count.
    int count = 0;
    for (const auto& r : windows_.Records()) {
      if (r.window == view_ && r.message == KernelRefreshViewMessage && r.lparam == command) ++count;
    }
    return count;
  }
  // Finds the first playlist of that name and gives an empty id if there is none. Names need not
  // be unique on the device, so of two playlists with one name the second cannot be reached this
  // way.
  KernelId PlaylistId(const std::string& name) const {
    for (const auto& p : memory_.DevicePlaylists()) {
      if (p.Name == name) return p.Id;
    }
    return KernelId();
  }
  // The first id word of each entry, which is the track's id, in playlist order. A playlist that
  // does not exist gives the same empty list as one without entries.
  std::vector<int32_t> PlaylistWords(const std::string& name) {
    std::vector<int32_t> words;
    if (MemoryDevice::Playlist* p = memory_.FindPlaylist(PlaylistId(name))) {
      for (const KernelId& entry : p->Entries) words.push_back(entry.Id[0]);
    }
    return words;
  }
  // A child of a tree folder by name.
  KernelId Child(const KernelId& folder, const std::string& name) {
    // The id is both the result and the cursor: NextDataItem goes on from the item it holds, so it
    // must not be changed inside the loop. A return of 0 ends the walk, and an empty id then means
    // not found.
    KernelId id;
    for (int32_t more = memory_.FirstDataItem(folder, id); more != 0; more = memory_.NextDataItem(folder, id)) {
      if (memory_.GetDataItemName(id) == name) return id;
    }
    return KernelId();
  }

  // The order of these members matters. Each scoped member refers to the object declared just
  // before it, and since members are destroyed in reverse, the scope ends before its object is
  // gone.
  ArtNotingDevice memory_;
  ScopedNamespaceDevice scoped_memory_{memory_};
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_windows_{windows_};
  std::shared_ptr<compat::RecordingDialogTrace> trace_ = std::make_shared<compat::RecordingDialogTrace>();
  compat::ScopedDialogTrace scoped_trace_{compat::DialogTraces(), trace_};
  std::shared_ptr<compat::RecordingChangeNotifier> notices_ = std::make_shared<compat::RecordingChangeNotifier>();
  compat::ScopedChangeNotifySink scoped_notices_{compat::ChangeNotifications(), notices_};
  compat::Hwnd frame_ = compat::kNoWindow;
  compat::Hwnd view_ = compat::kNoWindow;
  // Owns the items handed out by Keep until the fixture ends, so menus and folders can use them
  // for the whole test.
  std::vector<compat::OwnedItemIdList> kept_;
  std::vector<CShellFolder*> folders_;
};

// ---- The menus --------------------------------------------------------------------------------------

TEST_F(CommandTest, MenuEntriesByItemKindAndCapabilities) {
  // The full menu for a track. The playlists appear by name, Empty before Mix, although the
  // device's JSON lists Mix first.
  const Lines trackMenu = {"Play Track", "  Play on Vazevev", "  Queue on Vazevev", "  -",
                           "  Play in Playback Software", "  -", "  Choose playback software...", "-",
                           "Add to Playlist", "  Create New Playlist...", "  -", "  Empty", "  Mix", "  VL: Rules",
                           "-", "Copy to Computer...", "&Delete", "-", "Albums by this Artist...", "-",
                           "Properties (Edit Tag)"};
  // One row of the table: the changes to the capabilities, the item to build, and the menu lines
  // expected for it. The label is more than a message, because the loop below also reads it.
  struct Case {
    const char* what;
    std::map<int32_t, int32_t> capabilities;  // changes from the full set
    ItemKind kind;
    KernelId id;
    const char* name;
    Lines expected;
  };
  // Turning off 8010, 5130 and 5140 together removes the whole Play Track submenu, including the
  // entries for the player. The two playlist rows share the id 99 and the same capabilities and
  // differ in the name, so it is the "VL: " at its start that brings the Edit VornList entry and
  // its separator.
  const std::vector<Case> cases = {
      {"track, every capability", {}, ItemKind::Track, KernelId(5), "", trackMenu},
      {"track, no playlists, no copy, no computer playback",
       {{8010, 0}, {5130, 0}, {5140, 0}},
       ItemKind::Track,
       KernelId(5),
       "",
       {"&Delete", "-", "Albums by this Artist...", "-", "Properties (Edit Tag)"}},
      {"track on a segment player: no play entries, copy stays",
       {{3010, 1}},
       ItemKind::Track,
       KernelId(5),
       "",
       {"Add to Playlist", "  Create New Playlist...", "  -", "  Empty", "  Mix", "  VL: Rules", "-",
        "Copy to Computer...", "&Delete", "-", "Albums by this Artist...", "-", "Properties (Edit Tag)"}},
      {"track on a player that cannot play it: computer entries only",
       {{9010, 0}, {8010, 0}},
       ItemKind::Track,
       KernelId(5),
       "",
       {"Play Track", "  Play in Playback Software", "  -", "  Choose playback software...", "-",
        "Copy to Computer...", "&Delete", "-", "Albums by this Artist...", "-", "Properties (Edit Tag)"}},
      {"track without a database", {{4010, 0}, {8010, 0}}, ItemKind::Track, KernelId(5), "",
       {"Play Track", "  Play in Playback Software", "  -", "  Choose software player...", "-", "Refresh",
        "Rebuild Left Pane Tree", "-", "Copy to Computer...", "Delete"}},
      {"playlist with rules", {{8010, 0}}, ItemKind::PlaylistFolder, KernelId(99), "VL: Rules",
       {"Edit VornList...", "-", "Play these Tracks", "  Play on Vazevev", "  Queue on Vazevev", "  -",
        "  Play in Playback Software", "  -", "  Choose software player...", "-", "Refresh",
        "Rebuild Left Pane Tree", "-", "Sort", "Shuffle", "Merge", "Remove Duplicates", "-", "Copy to Computer...",
        "Backup Playlist...", "-", "Delete", "Rename..."}},
      {"plain playlist: no rule entry, no separator after it", {{8010, 0}}, ItemKind::PlaylistFolder, KernelId(99),
       "Mix",
       {"Play these Tracks", "  Play on Vazevev", "  Queue on Vazevev", "  -", "  Play in Playback Software", "  -",
        "  Choose software player...", "-", "Refresh", "Rebuild Left Pane Tree", "-", "Sort", "Shuffle", "Merge",
        "Remove Duplicates", "-", "Copy to Computer...", "Backup Playlist...", "-", "Delete", "Rename..."}},
      {"playlists without a database", {{4010, 0}}, ItemKind::CategoryFolder, KernelId(1), "Playlists",
       {"New Playlist...", "-", "Backup Playlists...", "Restore Playlist...", "-", "Refresh", "Rebuild Left Pane Tree"}},
      {"queue entry without playlists keeps the entry after them", {{8010, 0}}, ItemKind::QueueEntry, KernelId(5), "",
       {"Copy to Computer...", "-", "Skip to this Track", "-", "Remove from Queue"}},
      {"player named Zezuv: nothing that plays", {{8010, 0}}, ItemKind::TrackListFolder, KernelId(6), "First",
       {"Refresh", "Rebuild Left Pane Tree", "-", "Copy to Computer...", "Delete", "Rename..."}},
      {"search results", {}, ItemKind::TrackListFolder, KernelId(3), "Search",
       {"Refresh", "Rebuild Left Pane Tree", "-", "New Simple Search...", "New Advanced Search..."}},
      {"device information", {}, ItemKind::InfoRow, KernelId(1), "Model",
       {"Refresh", "Rebuild Left Pane Tree", "-", "Change Owner Name...", "Synchronize Time to PC"}},
      {"contacts folder", {}, ItemKind::ContactsFolder, KernelId(40), "work",
       {"New Contact...", "-", "Synchronize with", "  Microsoft Outlook (Default Contact Folder)",
        "  Microsoft Outlook (Choose Folder)", "View Synchronization Log", "-", "Refresh", "Rebuild Left Pane Tree",
        "-", "Delete", "Rename..."}},
      {"utility", {}, ItemKind::UtilityItem, KernelId(5010), "Import",
       {"Open Utility...", "-", "Refresh", "Rebuild Left Pane Tree"}},
  };
  // One root folder serves the whole table. The menus follow the device as it stands when they are
  // made, so changing the device between rows is enough.
  CShellFolder* root = Folder(nullptr);
  for (const Case& c : cases) {
    // Starts each row from the same device. Capability 3010 is not among the five set again below,
    // so the reload is what undoes the row that turns it on; without it, the later rows would lose
    // their play entries.
    memory_.LoadJson(kDevice);
    // The device is chosen by the row's label: a label containing "Zezuv" loads a player of that
    // model. Rewording the label would run the row on the normal device.
    if (std::string(c.what).find("Zezuv") != std::string::npos) memory_.LoadJson(R"({"model": "Zezuv 2"})");
    // The Zezuv JSON names no capabilities, so the codes the rows count on are set to 1 after
    // either load. The row's own changes follow and win, since the last value set for a code
    // stays.
    for (const auto& [code, value] : {std::pair<int32_t, int32_t>{4010, 1}, {8010, 1}, {5130, 1}, {5140, 1}, {9010, 1}}) {
      memory_.SetCapability(code, value);
    }
    for (const auto& [code, value] : c.capabilities) memory_.SetCapability(code, value);
    CContextMenu* menu = MenuFor(root, {Keep(c.kind, c.id, c.name)});
    EXPECT_EQ(Entries(menu), c.expected) << c.what;
    menu->Release();
  }
}

// Checks the choice of menu by its number through ChooseItemMenu, and for some items also the
// entries a real menu shows. The device's family and the edition are changed as the test goes on,
// so the order of the checks matters.
TEST_F(CommandTest, MenusOfFamilyEditionAndUnreadableItems) {
  CShellFolder* root = Folder(nullptr);
  // Family 8 players move entries between playlists.
  memory_.FamilyCode = 8;
  // Under family 8 an entry and its playlist get menus of their own, 634 and 635. Under family 9
  // the same entry gets 527.
  EXPECT_EQ(ChooseItemMenu(Keep(ItemKind::PlaylistEntry, KernelId(5)), memory_), 634);
  EXPECT_EQ(ChooseItemMenu(Keep(ItemKind::PlaylistFolder, KernelId(9), "Mix"), memory_), 635);
  memory_.FamilyCode = 9;
  EXPECT_EQ(ChooseItemMenu(Keep(ItemKind::PlaylistEntry, KernelId(5)), memory_), 527);
  // The database editions remove tracks from the database.
  memory_.SetCapability(9010, 0);
  // The edition is a global object, so from here to the end of the test menus are chosen for the
  // edition this path gives.
  theEdition.InitFromPath("/usr/lib/ferrow/pellorpc.so");
  CContextMenu* menu = MenuFor(root, {Keep(ItemKind::Track, KernelId(5))});
  const Lines entries = Entries(menu);
  menu->Release();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "&Remove from Database"), entries.end());
  // The same kind of item as an album, but with the name "[ All: Ann ]" and the artist as detail;
  // under this edition it gets menu 709.
  EXPECT_EQ(ChooseItemMenu(Keep(ItemKind::TrackListFolder, KernelId(5), "[ All: Ann ]", "Ann"), memory_), 709);
  // No item, an unreadable one and the root give the device menu.
  EXPECT_EQ(ChooseItemMenu(nullptr, memory_), 540);
  // A well-formed list, one item of 6 bytes and the end mark, whose data is not an item of this
  // device. It tests an item that can be walked over but not read.
  const std::vector<uint8_t> foreign = {6, 0, 'X', 'Y', 'Z', 0, 0, 0};
  compat::OwnedItemIdList other(compat::ItemIdListFromBytes(compat::ShellMalloc(), foreign));
  EXPECT_EQ(ChooseItemMenu(other.Get(), memory_), 540);
  menu = MenuFor(root, {other.Get()});
  EXPECT_EQ(Entries(menu), (Lines{"Refresh", "Rebuild Left Pane Tree", "-", "Paste Tracks"}));
  // Commands on unreadable items: the right pane's message.
  Invoke(menu, kItemDelete);
  // The delete command on the unreadable item ends in this one box. No answer was queued for a
  // question, and none is asked.
  EXPECT_EQ(Boxes(), (Lines{"Please do this operation in the right pane instead."}));
  menu->Release();
  // The factory's empty object: no entries; commands without a selection still run.
  auto* empty = new CContextMenu(nullptr, 0, nullptr);
  compat::Menu popup;
  EXPECT_EQ(empty->QueryContextMenu(&popup, 0, 0, 0x7FFF, 0), 0);
  empty->Release();
}

// Goes from the built submenu to the playlist it stands for. The menu object is kept through all
// steps, because the places in the submenu belong to the menu that built them.
TEST_F(CommandTest, PlaylistSubmenuAddsToThePlaylistAtThatPlace) {
  CShellFolder* root = Folder(nullptr);
  // Selected as 7, 5 but added as 5, 7: the track numbers are 3 and 1, so sorting turns the order
  // round.
  CContextMenu* menu = MenuFor(root, {Keep(ItemKind::Track, KernelId(7)), Keep(ItemKind::Track, KernelId(5))});
  compat::Menu popup;
  menu->QueryContextMenu(&popup, 0, 100, 0x7FFF, 0);  // commands offset by 100
  ASSERT_NE(popup.Find(100 + kItemFirstPlaylist), nullptr);  // the device's order: by name
  EXPECT_EQ(popup.Find(100 + kItemFirstPlaylist)->text, "Empty");
  // The same entry that has the id 100 + kItemFirstPlaylist in the popup is invoked without the
  // 100.
  Invoke(menu, kItemFirstPlaylist);
  // The tracks of a selection of tracks are sorted by their columns (track number here).
  EXPECT_EQ(PlaylistWords("Empty"), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(Boxes().back(), "2 tracks added to playlist Empty.");
  EXPECT_EQ(Refreshes(), 1);
  // The playlist at that place is gone: said, and the views refresh; a place never built is unknown.
  memory_.DeletePlaylist(PlaylistId("Empty"));
  // The place stays tied to the playlist it was built for. Were the list read again now, place 0
  // would be Mix, and the tracks would silently go there.
  Invoke(menu, kItemFirstPlaylist);
  EXPECT_EQ(Boxes().back(), "The playlist no longer exists.");
  EXPECT_EQ(Refreshes(), 2);
  // Three playlists give the places 0 to 2, so place 8 was never built. The box shows the
  // command's number in hexadecimal: 0x1779 is 6009, which is kItemFirstPlaylist, 6001, plus 8.
  Invoke(menu, kItemFirstPlaylist + 8);
  EXPECT_EQ(Boxes().back(), "Unknown command: 0x1779.\nPlease use the right-click context menu.");
  menu->Release();
}

// ---- Creating, removing and deleting ----------------------------------------------------------------

TEST_F(CommandTest, DeletingAFolderDeletesChildrenFirstWithProgress) {
  // Taken before anything is deleted, since the id could not be looked up by name afterwards.
  const KernelId docs = Child(memory_.DataRoot(), "docs");
  const compat::ItemIdList* dataRoot = Keep(ItemKind::DataFolder, memory_.DataRoot(), "Data Files");
  // The first run is declined. The question must have been asked with Yes and No buttons, and the
  // folder must still be there before the second run starts.
  ui_->QueueAnswer(compat::kIdNo);
  Run(kItemDelete, dataRoot, {Keep(ItemKind::DataFolder, docs, "docs")});
  EXPECT_EQ(Boxes(), (Lines{"Are you sure you want to delete the selected items?"}));
  EXPECT_EQ(ui_->MessageBoxes()[0].flags, compat::kMbIconQuestion | compat::kMbYesNo);
  ASSERT_TRUE(memory_.FindNode(docs) != nullptr);

  ui_->QueueAnswer(compat::kIdYes);
  Run(kItemDelete, dataRoot, {Keep(ItemKind::DataFolder, docs, "docs")});
  EXPECT_EQ(memory_.FindNode(docs), nullptr);
  // The trace covers both runs, so its single open line also shows that the declined run brought
  // up no progress dialog. The range is 0 to 1 for the one selected item and becomes 0 to 20
  // inside the folder; the bar stops at 4 and the dialog closes from there. The folder and its two
  // files are named in the text, the nested folder "empty" is not.
  EXPECT_EQ(trace_->Lines(), (Lines{"open 513 Deleting...", "caption 513 Deleting files...", "range 513 1002 0 1",
                                    "pos 513 1002 0", "text 513 1001 docs", "range 513 1002 0 20", "pos 513 1002 0",
                                    "pos 513 1002 1", "text 513 1001 a.txt", "pos 513 1002 2", "text 513 1001 b.txt",
                                    "pos 513 1002 3", "pos 513 1002 4", "close 513 1"}));
  ASSERT_EQ(notices_->Notices().size(), 1u);
  // One notice for the selected folder; its files and the nested folder send none of their own.
  EXPECT_EQ(notices_->Notices()[0].event, compat::kShcneRmDir);
  // The running total after both commands, the declined one included.
  EXPECT_EQ(Refreshes(), 2);
}

TEST_F(CommandTest, DeletingTracksArtistsAndEntries) {
  ui_->QueueAnswer(compat::kIdYes);
  CShellFolder* root = Folder(nullptr);
  // An artist: every track, largest id first, with one question.
  CContextMenu* menu = MenuFor(root, {Keep(ItemKind::CategoryFolder, KernelId(5), "Ann", "Ann")});
  Invoke(menu, kItemDelete);
  menu->Release();
  // Tracks 5, 6 and 7 are gone and 8, by the other artist, is left. Track 6 is locked, so the lock
  // that keeps its tags from being edited does not keep it from being deleted.
  ASSERT_EQ(memory_.Tracks().size(), 1u);
  EXPECT_EQ(memory_.Tracks()[0].Id.Id[0], 8);
  // One question covers the three tracks; a question per track would show here as three boxes.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Refreshes(), 1);
  // Items that cannot be deleted, and an empty folder command.
  Run(kItemDelete, nullptr, {Keep(ItemKind::InfoRow, KernelId(1), "Model")});
  EXPECT_EQ(Boxes().back(), "This item cannot be deleted.");
  // Remove and Delete Track on a playlist entry: out of the playlist, then off the device.
  memory_.LoadJson(kDevice);
  // The playlist is looked up after the reload, because the reload builds the playlists anew and
  // an id taken earlier might not fit.
  const compat::ItemIdList* mix = Keep(ItemKind::PlaylistFolder, PlaylistId("Mix"), "Mix");
  // The id of a playlist entry is the track's id in the first word and the place in the playlist,
  // counted from 0, in the fourth. Mix is 7, 5, 7, so this names the second 7.
  KernelId entry(7);
  entry.Id[3] = 2;
  ui_->QueueAnswer(compat::kIdYes);
  Run(kItemDelete, mix, {Keep(ItemKind::PlaylistEntry, entry)});
  EXPECT_EQ(memory_.FindTrack(KernelId(7)), nullptr);
  // Place 0 was not selected, yet its entry has gone too: the track has left the device, and both
  // entries of it go with it.
  EXPECT_EQ(PlaylistWords("Mix"), (std::vector<int32_t>{5}));
}

// Removing takes entries out of a list and leaves the tracks on the device. The playlist is known
// from the folder's own item, so Run must get mix as own; the queue needs no folder item.
TEST_F(CommandTest, RemovingEntriesFromPlaylistsAndTheQueue) {
  const compat::ItemIdList* mix = Keep(ItemKind::PlaylistFolder, PlaylistId("Mix"), "Mix");
  KernelId first(7), last(7);
  last.Id[3] = 2;
  // Taking out place 0 moves the second 7 from place 2 to place 1. The result must still be 5
  // alone, so the places have to be handled as they were when the selection was made.
  Run(kItemRemoveEntries, mix, {Keep(ItemKind::PlaylistEntry, first), Keep(ItemKind::PlaylistEntry, last)});
  EXPECT_EQ(PlaylistWords("Mix"), (std::vector<int32_t>{5}));
  // Both ids leave the place at 0, although track 7 is third in the queue, so the result rests on
  // the track ids.
  Run(kItemRemoveEntries, nullptr, {Keep(ItemKind::QueueEntry, KernelId(5)), Keep(ItemKind::QueueEntry, KernelId(7))});
  EXPECT_EQ(memory_.Queue.size(), 1u);
  EXPECT_EQ(memory_.Queue[0].Id[0], 6);
  Run(kItemRemoveEntries, nullptr, {Keep(ItemKind::Track, KernelId(5))});
  EXPECT_EQ(Boxes(), (Lines{"This item cannot be removed."}));
  // Three commands ran and two posts are expected; the refused one on a plain track adds none.
  EXPECT_EQ(Refreshes(), 2);
}

// Modal scripts are used up in the order they are pushed, one for each time the dialog opens. Each
// script must therefore be pushed before the Run whose prompt it answers.
TEST_F(CommandTest, NewNotesContactsAndFoldersWithTakenNames) {
  const compat::ItemIdList* notes = Keep(ItemKind::NotesFolder, memory_.NotesRoot(), "Notes");
  const compat::ItemIdList* contacts = Keep(ItemKind::ContactsFolder, memory_.ContactsRoot(), "Contacts");
  // A blank name shows the prompt again; the typed name is created.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "   ");
    d.Click(compat::kIdOk);
  });
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "plans");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewNoteOrContact, nullptr, {notes});
  EXPECT_EQ(memory_.FindNode(memory_.NotesRoot())->Children.size(), 2u);
  EXPECT_EQ(Refreshes(), 1);
  // A contact whose name the folder holds: said, nothing committed or refreshed.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Cy");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewNoteOrContact, nullptr, {contacts});
  EXPECT_EQ(Boxes(), (Lines{"An item named Cy already exists."}));
  EXPECT_EQ(Refreshes(), 1);
  // A new contact carries its name in the first field; a new data folder; cancel does nothing.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Dee");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewNoteOrContact, nullptr, {contacts});
  // Node pointers are fetched after the command that creates the contact and are not used again
  // after the next one, so they cannot point at a node that has moved.
  const MemoryDevice::Node* root = memory_.FindNode(memory_.ContactsRoot());
  ASSERT_EQ(root->Children.size(), 2u);
  // The new contact comes after "Cy", so it is the second child. Children holds plain numbers, and
  // a number alone in the first word makes a full id.
  const MemoryDevice::Node* dee = memory_.FindNode(KernelId(static_cast<int32_t>(root->Children[1])));
  ASSERT_NE(dee, nullptr);
  EXPECT_EQ(dee->Contact.Fields[0].str(), "Dee");
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "new");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewFolder, nullptr, {Keep(ItemKind::DataFolder, memory_.DataRoot(), "Data Files")});
  EXPECT_TRUE(memory_.IsDataFolder(Child(memory_.DataRoot(), "new")) != 0);
  // No script is pushed for this run, so the prompt ends without a name.
  Run(kItemNewFolder, nullptr, {Keep(ItemKind::DataFolder, memory_.DataRoot(), "Data Files")});  // cancelled
  // Two items, and a folder of another kind.
  Run(kItemNewNoteOrContact, nullptr, {notes, contacts});
  Run(kItemNewNoteOrContact, nullptr, {Keep(ItemKind::DataFolder, memory_.DataRoot(), "Data Files")});
  const Lines boxes = Boxes();
  // The box about "Cy" is still in the list, so the last two texts are compared.
  EXPECT_EQ(Lines(boxes.end() - 2, boxes.end()),
            (Lines{"Please select one item at a time.", "Cannot create new items in this folder."}));
}

TEST_F(CommandTest, RenamingPlaylistsNotesAndRefusingDataFiles) {
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    // The prompt must open with the present name filled in, not blank or with the default text of
    // a new item.
    EXPECT_EQ(d.GetItemText(kNameEdit), "Mix");
    d.SetItemText(kNameEdit, "Party");
    d.Click(compat::kIdOk);
  });
  Run(kItemRename, nullptr, {Keep(ItemKind::PlaylistFolder, PlaylistId("Mix"), "Mix")});
  EXPECT_FALSE(PlaylistId("Party").IsEmpty());
  Run(kItemRename, nullptr, {Keep(ItemKind::DataFile, Child(memory_.DataRoot(), "docs"), "a.txt")});
  EXPECT_EQ(Boxes(), (Lines{"Data files cannot be renamed on this device."}));
}

// ---- Tags ------------------------------------------------------------------------------------------

TEST_F(CommandTest, TagEditPrefillsSharedFieldsAndSkipsLockedTracks) {
  // Filled in from inside the dialog script, which runs during Run, and checked afterwards. The
  // script may capture by reference because these variables outlive that call.
  std::array<int32_t, kTagFieldCount> seen{};
  std::string shownAlbum, shownTitle;
  compat::PushModalScript(kTagEditTemplate, [&](compat::Dialog& d) {
    // The script is pushed for the tag edit template, and the dialog opened from it is a
    // TagEditDlg; the cast holds for that template and no other.
    auto& editor = static_cast<TagEditDlg&>(d);
    // Copied before the clicks below change the ticks, so it shows what the dialog worked out from
    // the three tracks.
    seen = editor.Checks;
    shownAlbum = d.GetItemText(kTagEdits[kTagAlbum]);
    shownTitle = d.GetItemText(kTagEdits[kTagTitle]);
    d.Click(kTagChecks[kTagTitle]);  // not shared: ticked by the user
    d.SetItemText(kTagEdits[kTagTitle], "Same");
    d.SetItemText(kTagEdits[kTagAlbum], "Renamed");  // shared, so ticked: written too
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::Track, KernelId(5)), Keep(ItemKind::Track, KernelId(6)),
                           Keep(ItemKind::Track, KernelId(7))});
  // Artist and album are the same on the three tracks and start ticked. The titles and the track
  // numbers 1, 2 and 3 differ, so those fields start unticked, and the title is shown empty.
  EXPECT_EQ(seen[kTagArtist], 1);
  EXPECT_EQ(seen[kTagAlbum], 1);
  EXPECT_EQ(seen[kTagTitle], 0);
  EXPECT_EQ(seen[kTagTrackNumber], 0);
  EXPECT_EQ(shownAlbum, "First");
  EXPECT_EQ(shownTitle, "");
  // Gives a copy of the track's data, read anew at each call. The track must exist, as the pointer
  // is not checked.
  const auto track = [&](int32_t word) { return memory_.FindTrack(KernelId(word))->Data; };
  EXPECT_EQ(track(5).Title.str(), "Same");
  EXPECT_EQ(track(5).Album.str(), "Renamed");
  EXPECT_EQ(track(7).Title.str(), "Same");
  EXPECT_EQ(track(6).Title.str(), "Two");  // locked
  EXPECT_EQ(track(6).Album.str(), "First");
  // Play counts are not written unless the dialog reset them.
  EXPECT_EQ(track(5).PlayCount, 3);
  EXPECT_EQ(track(7).PlayCount, 5);
  // One edit sends two different commands to the view, each once.
  EXPECT_EQ(Refreshes(kViewCommandRefreshAfterTransfer), 1);
  EXPECT_EQ(Refreshes(), 1);

  compat::PushModalScript(kTagEditTemplate, [&](compat::Dialog& d) {
    d.SetItemText(kTagEdits[kTagYear], "10000");
    d.Click(compat::kIdOk);  // track number and year are checked for one track: refused
    // The refused value leaves the dialog open, so the same script corrects the year and clicks OK
    // again.
    EXPECT_TRUE(d.IsOpen());
    d.SetItemText(kTagEdits[kTagYear], "1999");
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::Track, KernelId(8))});
  EXPECT_EQ(track(8).Year, 1999);
  // This is the sole box so far: skipping the locked track in the first edit was not reported.
  EXPECT_EQ(Boxes(), (Lines{"Please enter an integer between 0 and 9999."}));
  // Two notes cannot be edited at once; a data file cannot be edited.
  Run(kItemEdit, nullptr, {Keep(ItemKind::Note, KernelId(1)), Keep(ItemKind::Note, KernelId(2))});
  Run(kItemEdit, nullptr, {Keep(ItemKind::DataFile, KernelId(1))});
  const Lines boxes = Boxes();
  EXPECT_EQ(Lines(boxes.end() - 2, boxes.end()), (Lines{"Please edit one item at a time.", "This item cannot be edited."}));
}

// Three edits of one track: without a data folder, with an image type that is refused, and with
// one that is taken. The order counts, as the setting written after the first edit stays for the
// others.
TEST_F(CommandTest, TagEditEmbedsArtAndMarksOnlyTracksThatGotIt) {
  const std::filesystem::path folder = compat::RuntimeDir() / "art-files";
  std::filesystem::create_directories(folder);
  const std::string mp3 = (folder / "one.mp3").string();
  // The first bytes are the header of an MPEG-1 Layer III frame, the rest is zero. The file thus
  // starts with audio and has no ID3 tag, so the tag found at its start in the end must come from
  // the edit.
  std::vector<char> audio(3000, 0);
  audio[0] = static_cast<char>(0xFF);
  audio[1] = static_cast<char>(0xFB);
  audio[2] = static_cast<char>(0x90);
  std::ofstream(mp3, std::ios::binary).write(audio.data(), static_cast<std::streamsize>(audio.size()));
  // Just the eight bytes of the PNG signature, with no picture after them; that is enough for the
  // edit below to embed it.
  std::ofstream(folder / "art.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  std::ofstream(folder / "art.bmp", std::ios::binary) << "BM";
  // The path is pasted into the JSON as it is, so it must not contain quotes or backslashes. The
  // artwork value is what gives the track a file to embed into.
  Load(R"({ "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
            "tracks": [ { "id": 5, "artist": "Ann", "title": "One", "codec": "mp3", "artwork": ")" + mp3 + R"(" } ] })");
  const auto editWithImage = [&](const std::string& image) {
    compat::PushModalScript(kTagEditTemplate, [image](compat::Dialog& d) {
      // Sets the chosen image directly in the dialog, so no file picker has to be answered.
      static_cast<TagEditDlg&>(d).ChosenImage = image;
      d.Click(compat::kIdOk);
    });
    Run(kItemEdit, nullptr, {Keep(ItemKind::Track, KernelId(5))});
  };
  const std::string kept = "Could not embed the album art: " + mp3 + " keeps its old art.";
  // Without the per-user data folder no art is set.
  editWithImage((folder / "art.png").string());
  EXPECT_TRUE(memory_.ArtUpdates.empty());
  EXPECT_EQ(Boxes(), (Lines{kept}));
  // The folder named here does not exist yet; the check for data/art at the end shows that the
  // edit creates what it needs.
  settings_->Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText((folder / "data").string()));
  editWithImage((folder / "art.bmp").string());
  EXPECT_TRUE(memory_.ArtUpdates.empty());
  // The second edit fails with the data folder in place, so here it is the image that is refused;
  // the box has the same text as before.
  EXPECT_EQ(Boxes(), (Lines{kept, kept}));
  editWithImage((folder / "art.png").string());
  // Three edits, one mark: the two that failed must not tell the device that the art has changed.
  EXPECT_EQ(memory_.ArtUpdates, (std::vector<std::pair<int32_t, int32_t>>{{5, 1}}));
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "art"));
  std::ifstream embedded(mp3, std::ios::binary);
  char head[3] = {};
  embedded.read(head, 3);
  EXPECT_EQ(std::string(head, 3), "ID3");
}

// A track the player gives no file for keeps its art, and the box names it by its title.
TEST_F(CommandTest, ArtThatCannotBeEmbeddedNamesTheTrackThatHasNoFile) {
  const std::filesystem::path folder = compat::RuntimeDir() / "art-files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "art.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  // With the data folder set and an image of the kind that was taken in the test above, the
  // missing file is what remains to stop the embedding.
  settings_->Write(theEdition.RegistryRoot, "Gen_AppDataDir", compat::SettingValue::MakeText((folder / "data").string()));
  Load(R"({ "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
            "tracks": [ { "id": 6, "artist": "Ann", "title": "Two", "codec": "mp3" } ] })");
  compat::PushModalScript(kTagEditTemplate, [&](compat::Dialog& d) {
    static_cast<TagEditDlg&>(d).ChosenImage = (folder / "art.png").string();
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::Track, KernelId(6))});
  EXPECT_TRUE(memory_.ArtUpdates.empty());
  EXPECT_EQ(Boxes(), (Lines{"Could not embed the album art: \"Two\" keeps its old art."}));
}

// A paste while the Manager does not answer: the failure is told in a box, from the item menu's Paste
// Tracks and from the view's paste alike, and nothing leaves the command.
TEST_F(CommandTest, PasteWhileTheManagerDoesNotAnswerIsTold) {
  // Stands for a manager that cannot be reached: the question about memory segments throws instead
  // of answering. The second and third arguments come back as the source and the detail in the
  // box.
  struct SilentDevice : MemoryDevice {
    int32_t HasMemorySegments() override {
      throw KernelDeviceClientException(0, "Device Connection", "Pemmet Manager is not running.");
    }
  } silent;
  // Put in front of the fixture's device for this test. It is declared after silent and so ends
  // before silent is destroyed.
  const ScopedNamespaceDevice scoped{silent};
  const std::string told = "Could not perform paste transfer.\n\nSource: Device Connection\nDetail: Pemmet Manager "
                           "is not running.\n\nYou may need to terminate and restart Pemmet Manager (pemdok).";
  Run(kItemPasteTracks, nullptr, {});
  EXPECT_EQ(Boxes(), (Lines{told}));
  // Empties the list of boxes, so the second check sees what the view's paste shows and not the
  // box of the menu command.
  ui_->Clear();
  EXPECT_NO_THROW(PasteFromClipboard(nullptr));
  EXPECT_EQ(Boxes(), (Lines{told}));
}

TEST_F(CommandTest, NotesContactsPresetsAndTrackNumbers) {
  KernelId todo;
  memory_.FirstNote(memory_.NotesRoot(), todo);
  compat::PushModalScript(kNoteDialogTemplate, [](compat::Dialog& d) {
    EXPECT_EQ(d.GetItemText(kNoteEdit), "x");
    // The line break must come back from the device exactly as typed, with both the carriage
    // return and the line feed.
    d.SetItemText(kNoteEdit, "milk\r\neggs");
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::Note, todo, "todo")});
  EXPECT_EQ(memory_.GetNoteText(todo), "milk\r\neggs");

  KernelId cy;
  memory_.FirstContact(memory_.ContactsRoot(), cy);
  ContactRecord before;
  // Kept to compare with: the dialog changes one field, and the name in the first field must come
  // through unchanged.
  memory_.GetContact(cy, before);
  compat::PushModalScript(kContactDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(1214, "cy@example.org");
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::Contact, cy, "Cy")});
  ContactRecord after;
  memory_.GetContact(cy, after);
  EXPECT_EQ(after.Fields[25].str(), "cy@example.org");
  EXPECT_EQ(after.Fields[0].str(), before.Fields[0].str());

  // Frequencies are whole numbers in steps of 10 kHz: 9810 is shown as 98.10 MHz, and the typed
  // 101.7 is stored as 10170.
  memory_.LoadJson(R"({"capabilities": {"HasFmPresets": 1}, "fm_presets": [9810]})");
  KernelId preset;
  memory_.FirstFmPreset(preset);
  compat::PushModalScript(kFrequencyDialogTemplate, [](compat::Dialog& d) {
    EXPECT_EQ(d.GetItemText(kFrequencyEdit), "98.10");
    // Outside 87.50 to 108.00, so the first OK brings up the box and leaves the dialog open for
    // the second value.
    d.SetItemText(kFrequencyEdit, "120");
    d.Click(compat::kIdOk);
    d.SetItemText(kFrequencyEdit, "101.7");
    d.Click(compat::kIdOk);
  });
  Run(kItemEdit, nullptr, {Keep(ItemKind::FmPreset, preset, "98.10 MHz")});
  EXPECT_EQ(memory_.GetFmPresetFrequency(preset), 10170);
  EXPECT_EQ(Boxes(), (Lines{"Please enter a frequency between 87.50 and 108.00 MHz."}));

  memory_.LoadJson(kDevice);
  compat::PushModalScript(kAutoFillTemplate, [](compat::Dialog& d) {
    d.SetItemText(kAutoFillStartEdit, "10");
    d.SetItemText(kAutoFillIncrementEdit, "5");
    d.Click(compat::kIdOk);
  });
  // Track 7 is selected first and gets the start value 10, and track 5 gets 10 + 5 = 15. Sorting
  // by track number, as for adding to a playlist, would give the numbers the other way round.
  Run(kItemAutoFillTrackNumbers, nullptr, {Keep(ItemKind::Track, KernelId(7)), Keep(ItemKind::Track, KernelId(5))});
  EXPECT_EQ(memory_.FindTrack(KernelId(7))->Data.TrackNumber, 10);  // view order
  EXPECT_EQ(memory_.FindTrack(KernelId(5))->Data.TrackNumber, 15);
}

// The fields are given by number. The cases show 0 as the artist, 2 as the track number and 3 as
// the title; 4 and 5 are the year and the genre.
TEST_F(CommandTest, CopyAndSwapTagFields) {
  struct Case {
    int from, to;
    const char* title;
    int trackNumber;
    const char* artist;
  };
  // From 2 to 3 the number 7 becomes the title "7". From 3 to 2 the title "T" is not a number, so
  // the track number stays 7. The last two copy text between artist and title.
  for (const Case& c : {Case{2, 3, "7", 7, "A"}, Case{3, 2, "T", 7, "A"}, Case{0, 3, "A", 7, "A"},
                        Case{3, 0, "T", 7, "T"}}) {
    _AUDIODATA record;
    record.TrackNumber = 7;
    record.Title.Assign("T");
    record.Artist.Assign("A");
    CopyTagField(c.from, c.to, record);
    EXPECT_EQ(record.Title.str(), c.title) << c.from << "->" << c.to;
    EXPECT_EQ(record.TrackNumber, c.trackNumber);
    EXPECT_EQ(record.Artist.str(), c.artist);
  }
  _AUDIODATA record;
  record.Year = 1999;
  record.Genre.Assign("Pop");
  // The year goes into the genre as "1999". "Pop" is no number, so the year keeps 1999 and the old
  // genre is gone.
  SwapTagFields(4, 5, record);
  EXPECT_EQ(record.Year, 1999);
  EXPECT_EQ(record.Genre.str(), "1999");
  // 7 is unknown as a source and 9 as a target; each call shows its own box.
  CopyTagField(7, 0, record);
  CopyTagField(0, 9, record);
  EXPECT_EQ(Boxes(), (Lines{"Unknown field.", "Unknown field."}));
}

// ---- Playlists ---------------------------------------------------------------------------------------

TEST_F(CommandTest, PlaylistsFromSelectionsAndTheirCommands) {
  // From playlist entries in view order, under a typed name with blanks and a trailing backslash.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    EXPECT_EQ(d.GetItemText(kNameEdit), "type name here");
    // The blanks at both ends and the backslash at the end are taken off, which leaves "Best".
    d.SetItemText(kNameEdit, "  Best\\ ");
    d.Click(compat::kIdOk);
  });
  KernelId second(5);
  second.Id[3] = 1;
  // The entry at place 1 is selected before the one at place 0. The new playlist is 5, 7, so it
  // follows the selection and not the places in the old playlist, which would give 7, 5.
  Run(kItemCreatePlaylistFromSelection, nullptr, {Keep(ItemKind::PlaylistEntry, second), Keep(ItemKind::PlaylistEntry, KernelId(7))});
  EXPECT_EQ(PlaylistWords("Best"), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(Boxes().back(), "Playlist 'Best' created with 2 tracks.");
  // A taken name.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Mix");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewPlaylist, nullptr, {Keep(ItemKind::CategoryFolder, KernelId(1), "Playlists")});
  EXPECT_EQ(Boxes().back(), "Playlist 'Mix' already exists.");

  // Sort by caption (moves), remove duplicates, merge in view order.
  memory_.LoadJson(kDevice);
  // The titles differ in case on purpose. Compared byte by byte, "B" (0x42) comes before "a"
  // (0x61), and the list would stay 7, 5; ignoring case gives 5, 7.
  memory_.FindTrack(KernelId(5))->Data.Title.Assign("a");
  memory_.FindTrack(KernelId(7))->Data.Title.Assign("B");
  const compat::ItemIdList* mix = Keep(ItemKind::PlaylistFolder, PlaylistId("Mix"), "Mix");
  Run(kItemRemoveDuplicates, nullptr, {mix});
  // From 7, 5, 7 the first 7 is kept and the later one goes, so the order of the rest does not
  // change.
  EXPECT_EQ(PlaylistWords("Mix"), (std::vector<int32_t>{7, 5}));
  Run(kItemSortPlaylist, nullptr, {mix});
  EXPECT_EQ(PlaylistWords("Mix"), (std::vector<int32_t>{5, 7}));
  memory_.FindPlaylist(PlaylistId("Empty"))->Entries = {KernelId(8)};
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, "Both");
    d.Click(compat::kIdOk);
  });
  // Empty is selected first, so its track 8 leads and the entries of Mix, already sorted to 5, 7,
  // follow.
  Run(kItemMergePlaylists, nullptr, {Keep(ItemKind::PlaylistFolder, PlaylistId("Empty"), "Empty"), mix});
  EXPECT_EQ(PlaylistWords("Both"), (std::vector<int32_t>{8, 5, 7}));
  // A rule playlist is named "VL: " + the name.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    d.SetItemText(kNameEdit, " Top ");
    d.Click(compat::kIdOk);
  });
  Run(kItemNewVornList, nullptr, {Keep(ItemKind::CategoryFolder, KernelId(1), "Playlists")});
  EXPECT_FALSE(PlaylistId("VL: Top").IsEmpty());
}

TEST_F(CommandTest, BackupOfThreeEntriesIsTheirKeysAndRestores) {
  const std::filesystem::path folder = compat::RuntimeDir() / "backups";
  std::filesystem::create_directories(folder);
  // A name with characters that cannot stay in a file name; the backup is expected under "ab".
  memory_.FindPlaylist(PlaylistId("Empty"))->Name = "a/b?";
  ui_->QueueFolder(folder.string());
  Run(kItemBackupAllPlaylists, nullptr, {});
  EXPECT_EQ(Boxes(), (Lines{"Playlist backup complete."}));
  const auto read = [](const std::filesystem::path& path) {
    // A file that cannot be opened also reads as an empty string, so where a file's existence
    // matters it is checked by itself.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string mix = read(folder / "Mix.rpb");
  // Three entries of 20 bytes each. The file has no header and no names, just the keys one after
  // another.
  ASSERT_EQ(mix.size(), 60u);
  const auto key = [](const char* a, const char* b, const char* c) {
    return TrackKeyBytes(KernelDevice::MakeTrackKey(a, b, c));
  };
  // Entries 7, 5, 7 in playlist order; the track that occurs twice is written twice.
  EXPECT_EQ(mix, key("Ann", "First", "Three") + key("Ann", "First", "One") + key("Ann", "First", "Three"));
  // Case and blanks at the ends do not count in a key, which is why "bob" can find the artist
  // stored as "  bob " in the restore below.
  EXPECT_EQ(key(" ANN", "first ", "one"), key("Ann", "First", "One"));
  EXPECT_EQ(read(folder / "ab.rpb"), "");  // the separator and the question mark are gone
  EXPECT_TRUE(std::filesystem::exists(folder / "VL Rules.rpb"));

  // Two playlists whose names clean to the same file: the second is numbered.
  memory_.FindPlaylist(PlaylistId("VL: Rules"))->Name = "Mix";
  ui_->QueueFolder(folder.string());
  // The playlists are taken by index, because both are now called Mix and a search by name would
  // give the first one twice.
  Run(kItemBackupPlaylist, nullptr, {Keep(ItemKind::PlaylistFolder, memory_.DevicePlaylists()[0].Id, "Mix"),
                                     Keep(ItemKind::PlaylistFolder, memory_.DevicePlaylists()[2].Id, "Mix")});
  // Numbering looks at the names within this backup and not at files already in the folder.
  // Mix.rpb was there from the first backup; had it counted, the first playlist and not the empty
  // one would have become "Mix (2)".
  EXPECT_EQ(read(folder / "Mix (2).rpb"), "");
  EXPECT_EQ(read(folder / "Mix.rpb").size(), 60u);

  // Restore: the tracks in file order; a key of no track and trailing bytes are counted as they are.
  std::ofstream(folder / "Party.rpb", std::ios::binary)
      << key("Ann", "First", "One") << std::string(20, 'x') << key("bob", "second", "four") << "tail";
  // The file is 20 + 20 + 20 + 4 = 64 bytes: three whole keys and four bytes left over. The middle
  // key fits no track, and the rest is too short to be a key, so the box says 2 of 3. The playlist
  // is named after the file.
  ui_->QueueFile((folder / "Party.rpb").string());
  Run(kItemRestorePlaylist, nullptr, {});
  EXPECT_EQ(PlaylistWords("Party"), (std::vector<int32_t>{5, 8}));
  EXPECT_EQ(Boxes().back(),
            "Restored 2 of 3 tracks into playlist \"Party\".\n\n1 tracks were not found on the device. A key can match "
            "another track whose artist, album and title join to the same text.");
  // A name that exists asks for another; the user keeps it: refused.
  compat::PushModalScript(kNameDialogTemplate, [](compat::Dialog& d) {
    EXPECT_EQ(d.GetItemText(kNameEdit), "Party");
    d.Click(compat::kIdOk);
  });
  ui_->QueueFile((folder / "Party.rpb").string());
  Run(kItemRestorePlaylist, nullptr, {});
  EXPECT_EQ(Boxes().back(), "Playlist 'Party' already exists.");
  // An invalid folder.
  ui_->QueueFolder((folder / "missing").string());
  Run(kItemBackupAllPlaylists, nullptr, {});
  EXPECT_EQ(Boxes().back(), "Invalid target folder.");
}

// ---- Queue -------------------------------------------------------------------------------------------

TEST_F(CommandTest, QueueCommands) {
  // Playing an album clears the queue, queues its tracks in column order and plays the first.
  Run(kItemPlayOnDevice, nullptr, {Keep(ItemKind::TrackListFolder, KernelId(6), "First", "Ann")});
  std::vector<int32_t> queue;
  for (const KernelId& id : memory_.Queue) queue.push_back(id.Id[0]);
  // The device's JSON starts with the same queue, 5, 6, 7, but at position 1. That the queue was
  // cleared shows in its length, three and not six, and in the position, which is now 0.
  EXPECT_EQ(queue, (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(memory_.QueuePosition, 0);
  Run(kItemQueueOnDevice, nullptr, {Keep(ItemKind::Track, KernelId(8))});
  EXPECT_EQ(memory_.Queue.size(), 4u);
  // Skip to the first selected entry in view order.
  Run(kItemSkipToTrack, nullptr, {Keep(ItemKind::QueueEntry, KernelId(7)), Keep(ItemKind::QueueEntry, KernelId(6))});
  // Track 7 is at index 2 of the queue 5, 6, 7, 8. It is first in the selection; going by the
  // order of the queue would have picked track 6 at index 1.
  EXPECT_EQ(memory_.QueuePosition, 2);
  // Counts the commands so far: playing, queueing and skipping together have posted one refresh.
  EXPECT_EQ(Refreshes(), 1);
  Run(kItemClearQueue, nullptr, {});
  EXPECT_TRUE(memory_.Queue.empty());
  EXPECT_EQ(Refreshes(), 2);
  // A selection with no tracks clears the queue and plays nothing.
  Run(kItemPlayOnDevice, nullptr, {Keep(ItemKind::DataFile, KernelId(1))});
  EXPECT_TRUE(memory_.Queue.empty());
  Run(kItemViewSyncLog, nullptr, {Keep(ItemKind::ContactsFolder, memory_.ContactsRoot(), "Contacts")});
  // The one box of the whole test, so neither the queue commands nor playing a selection without
  // tracks shows a message.
  EXPECT_EQ(Boxes(), (Lines{"Could not find log file."}));
}

}  // namespace
