// The folder builder against the Manager's test build (pemdok-fixture) serving an in-memory device: the
// extension's real client, a Manager process per test, and every listing as rows of (kind, position,
// name, detail, number).

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <optional>
#include <ostream>

#include "compat/shell/shell_interfaces.h"
#include "compat/ui/ui_services.h"
#include "core/util/locale_format.h"
#include "core/util/settings.h"
#include "core/util/version.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/session/process_state.h"
#include "explorer/common/short_digest.h"
#include "explorer/shell/namespace/folder_builder.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/manager_harness.h"

namespace {

// Runs folder listings end to end: a JSON fixture is served by a Manager process, the process-wide
// client connects to it, and List binds a CShellFolder and turns its children into text rows.
// Serve has to come before the first listing, and Open finds its folder by name among the items of
// the last listing, so tests walk down from the root one listing at a time. Failures are checked
// in two places, as rows that explain the trouble and as message boxes collected by a scripted UI.
// The client, edition, settings and search results are shared by the process, so the fixture and
// the tests put back what they change.
constexpr uint32_t kBoth = compat::kShcontfFolders | compat::kShcontfNonFolders;
constexpr uint32_t kFolders = compat::kShcontfFolders;
constexpr uint32_t kItems = compat::kShcontfNonFolders;

std::string KindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::SegmentFolder: return "Segment";
    case ItemKind::FmTunerFolder: return "Tuner";
    case ItemKind::TrackListFolder: return "TrackList";
    case ItemKind::CategoryFolder: return "Category";
    case ItemKind::PlaylistFolder: return "Playlist";
    case ItemKind::DeviceInfoFolder: return "DeviceInfo";
    case ItemKind::DataFolder: return "DataFolder";
    case ItemKind::NotesFolder: return "NotesFolder";
    case ItemKind::ContactsFolder: return "ContactsFolder";
    case ItemKind::UtilitiesFolder: return "Utilities";
    case ItemKind::FmPreset: return "Preset";
    case ItemKind::Track: return "Track";
    case ItemKind::DataFile: return "DataFile";
    case ItemKind::PlaylistEntry: return "Entry";
    case ItemKind::QueueEntry: return "Queued";
    case ItemKind::InfoRow: return "Info";
    case ItemKind::MessageLine: return "Line";
    case ItemKind::MessageTitle: return "Title";
    case ItemKind::HelpLink: return "Help";
    case ItemKind::ActionLine: return "Action";
    case ItemKind::IndexEntry: return "Index";
    case ItemKind::NoticeLine: return "Notice";
    case ItemKind::Note: return "Note";
    case ItemKind::Contact: return "Contact";
    case ItemKind::UtilityItem: return "Utility";
    // A kind without a label shows as "?" in the row, so the comparison fails with a readable
    // difference.
    default: return "?";
  }
}

// One row as the tests compare it: "Kind sub position name | detail | number".
std::string Row(const CPidlLast& item) {
  // The bars stay even when a field is empty: "DataFolder 8 2 Data Files |  | 2" is sub-kind 8 at
  // position 2 with no detail and the number 2.
  return KindName(item.Kind()) + " " + std::to_string(item.SubKind()) + " " + std::to_string(item.Ordinal()) + " " +
         item.GetName() + " | " + item.GetDetail() + " | " + std::to_string(item.Number(4));
}

// Scripted boxes that also run `onBox` as each box is shown (the builder shows one once its client has
// given up a request).
class BoxWatchingUi : public compat::ScriptedUiServices {
 public:
  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    // The hook runs before the scripted box is recorded. It is empty unless a test sets it, hence
    // the check.
    if (onBox) onBox();
    return ScriptedUiServices::MessageBox(text, caption, flags, owner);
  }
  std::function<void()> onBox;
};

class Builder : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The edition is process-wide and tests change it, so it is read from the same path here and
    // again in TearDown.
    theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
    Install();
    // The client finds this test's Manager through this test's window system, not through one an
    // earlier test of the process made under its own runtime folder.
    scoped_windows_.emplace(*windows_);
    scoped_settings_.emplace(store_);
    scoped_ui_.emplace(ui_);
    // The shell's own list of the device folder.
    const std::vector<uint8_t> absolute = {6, 0, 'D', 'E', 'V', 0, 0, 0};
    absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), absolute));
  }
  // Takes the scoped services down in the reverse order of SetUp, before the base fixture tears
  // down the windows and the store they were built on.
  void TearDown() override {
    scoped_ui_.reset();
    scoped_settings_.reset();
    scoped_windows_.reset();
    theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
    ManagerFixture::TearDown();
  }

  // Starts a Manager on the fixture and connects the client to it. The client outlives each test,
  // so its time limits and its pending mark for capabilities are set before Connect. The ASSERT
  // leaves this helper only; the calling test goes on to its listings.
  void Serve(const std::string& fixture) {
    UseFixture(fixture);
    StartServing();
    client_test::LimitOnlyHangs(theKernelClient);
    theKernelClient.CapabilitiesPending = 1;  // this fixture's capabilities, not an earlier test's
    ASSERT_EQ(theKernelClient.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow), 1);
  }
  void SetText(const std::string& name, const std::string& text) {
    store_->Write(edition_.RegistryRoot, name, compat::SettingValue::MakeText(text));
  }

  // The rows of a folder: the root (null), or the folder of an item of an earlier listing.
  std::vector<std::string> List(const compat::ItemIdList* own, uint32_t flags = kBoth) {
    auto* root = new CShellFolder(nullptr, nullptr);
    root->Initialize(absolute_.Get());
    compat::IShellFolder* folder = root;
    if (own != nullptr) {
      void* bound = nullptr;
      EXPECT_EQ(root->BindToObject(own, nullptr, compat::kIidIShellFolder, &bound), compat::kSOk);
      // The bound folder carries its own reference, so the root can be let go here; the single
      // Release further down then serves both cases.
      root->Release();
      folder = static_cast<compat::IShellFolder*>(bound);
    }
    compat::IEnumIDList* children = nullptr;
    EXPECT_EQ(folder->EnumObjects(compat::kNoWindow, flags, &children), compat::kSOk);
    folder->Release();
    std::vector<std::string> rows;
    items_.clear();
    compat::ItemIdList* item = nullptr;
    while (children->Next(1, &item, nullptr) == compat::kSOk) {
      const CPidlLast last(item);
      rows.push_back(Row(last));
      // The map's owner takes over the item, so there is no Free here. The row is built first
      // because a repeated name is not inserted, and its item is then freed at once.
      items_.emplace(last.GetName(), compat::OwnedItemIdList(item));  // the first of a name stays
    }
    children->Release();
    return rows;
  }
  // An item of the last listing, by its name.
  const compat::ItemIdList* Item(const std::string& name) {
    const auto it = items_.find(name);
    if (it == items_.end()) {
      ADD_FAILURE() << "no item " << name;
      return nullptr;
    }
    return it->second.Get();
  }
  // Lists the folder of an item of the last listing (kept, so that it can be listed again).
  std::vector<std::string> Open(const std::string& name, uint32_t flags = kBoth) {
    const compat::ItemIdList* item = Item(name);
    // List empties items_, which owns the found item, so the folder is listed through a copy. The
    // copy stays in opened_ until the next Open.
    opened_ = compat::OwnedItemIdList(compat::CloneItemIdList(compat::ShellMalloc(), item));
    return List(opened_.Get(), flags);
  }
  // Stops the Manager and starts it again with another fixture.
  void Restart(const std::string& fixture) {
    // Each process is waited for after its signal, so the old Manager has ended before Serve
    // starts the next one.
    for (auto& manager : managers_) {
      manager->Signal(SIGTERM);
      manager->Wait();
    }
    managers_.clear();
    Serve(fixture);
  }
  // Hands back the box texts and forgets them, so each check sees only what was shown since the
  // one before. Calling it at the end of a test proves that no box was left over.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    ui_->Clear();
    return texts;
  }

  compat::OwnedItemIdList absolute_;
  compat::OwnedItemIdList opened_;
  // Owns the items of the last listing by name. Where a name occurs twice, the first one listed is
  // what Open finds.
  std::map<std::string, compat::OwnedItemIdList> items_;
  std::shared_ptr<BoxWatchingUi> ui_ = std::make_shared<BoxWatchingUi>();
  // These three are optional because what they install is at hand only once SetUp runs, and
  // because TearDown has to end them at a chosen moment.
  std::optional<compat::ScopedWindowSystem> scoped_windows_;
  std::optional<compat::ScopedSettingsStore> scoped_settings_;
  std::optional<compat::ScopedUiServices> scoped_ui_;
};

// A player with a track database and no memory segments.
const char* const kDatabasePlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "owner": "Ann", "hardware_version": "0", "firmware_version": "2.1",
  "driver_version": "0", "clock": 1000000000, "data_files_notice": "/notice.txt",
  "library_database": 1, "reorganize_files": 1,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                    "HasPlaylists": 1, "HasContacts": 1, "HasNotes": 1, "HasAudioTracks": 1 },
  "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1 },
              { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2 },
              { "id": 7, "artist": "Bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3 } ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt" }, { "name": "inner", "children": [] } ] },
            { "name": "b.txt" } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5 ] }, { "name": "Empty", "tracks": [] } ],
  "queue": [ 5, 6, 7 ], "queue_position": 1,
  "notes": [ { "name": "todo", "text": "x" }, { "name": "ideas", "children": [ { "name": "one", "text": "y" } ] } ],
  "contacts": [ { "name": "Cy" }, { "name": "work", "children": [] } ]
})";

using Rows = std::vector<std::string>;

// The box ShowKernelError shows for a failed request of the Manager's test build.
std::string ManagerFailure(const std::string& sentence, const std::string& detail) {
  // The expected text is made by KernelErrorText itself, so the tests pin the sentence and the
  // Manager's detail and leave the wording around them to that function. The code does not fit a
  // signed 32-bit number as written, hence the cast.
  return KernelErrorText(sentence, KernelDeviceClientException(static_cast<int32_t>(0x80004005u), "Manager", detail));
}

TEST_F(Builder, TimedOutListingWhenTheManagerGivesNoVersion) {
  SetText("URL_SupportMail", "mailto:help@example.com");
  // Makes the Manager's request 500 fail with this text. The start checks need the version, so the
  // root shows an explanation in place of the player's folders.
  Serve(R"({"manager_test": {"fail": {"500": "no version"}}})");
  // Position 2 is skipped, so the help row is number 3. Its detail is the address from the
  // settings, which is what a double-click opens.
  EXPECT_EQ(List(nullptr),
            (Rows{"Title 0 0 It appears Pemmet Manager timed out while counting items on your device. |  | 0",
                  "Line 0 1 Please try closing this Explorer window and opening a new one. |  | 0",
                  "Help 0 3 If this problem persists, please contact us by double-clicking here. | "
                  "mailto:help@example.com | 0"}));
  EXPECT_TRUE(List(nullptr, kFolders).empty());  // the folder tree asks for folders only
  // The start checks report through rows alone; a box on top would tell the user twice.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Builder, VersionListingWhenTheVersionsDiffer) {
  void* module = ::dlopen(OTHER_VERSION_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << ::dlerror();
  // Taken while ModuleInstance is still untouched, so this is the version the Manager process was
  // built with.
  const std::string manager = GetOwnVersionString();
  SetText("URL_Help", "https://help.example/");
  Serve(kDatabasePlayer);
  // Points the extension at the version record of the loaded module, so it takes itself for 9.8.7
  // while the Manager still reports its own version.
  theEdition.ModuleInstance = ::dlsym(module, "kOtherVersionRecord");
  EXPECT_EQ(List(nullptr),
            (Rows{"Title 0 0 The installed versions of Pemmet Explorer and Pemmet Manager are different: |  | 0",
                  "Line 0 1 Explorer: 9.8.7, Manager: " + manager + " |  | 0",
                  "Line 0 2 If you just upgraded, please reboot so Pemmet can update the remaining files. |  | 0",
                  "Help 0 4 If this message persists, please follow the clean-reinstall steps in section 2.2.4 of "
                  "the Pemmet Folvane. | https://help.example/ | 0"}));
  EXPECT_TRUE(List(nullptr, kFolders).empty());
  // Cleared before the module is closed, because the pointer leads into its memory. The next line
  // then proves that the same connection lists the player normally once the versions agree.
  theEdition.ModuleInstance = nullptr;
  EXPECT_EQ(List(nullptr).front(), "TrackList 1 1 Audio Tracks |  | 3");
  ::dlclose(module);
}

// The listing names both models, and who connects the connected one: another icon of this Manager, the
// Manager whose icon does, or none.
struct WrongDeviceCase {
  const char* connected;
  // The third row of the expected listing, the advice that depends on which Manager can connect
  // the player.
  const char* line;
};
// GoogleTest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const WrongDeviceCase& c, std::ostream* out) { *out << c.connected; }
class WrongDevice : public Builder, public ::testing::WithParamInterface<WrongDeviceCase> {};

TEST_P(WrongDevice, ListingNamesBothModelsAndWhoConnectsThePlayer) {
  SetText("URL_Help", "https://help.example/");
  const std::string connected = GetParam().connected;
  // Both names go into the fixture: the model this icon expects and the one found on the cable.
  // The expected rows have to repeat each of them.
  Serve(R"({"verify": {"expected": "Dovev", "connected": ")" + connected + R"("}})");
  EXPECT_EQ(List(nullptr), (Rows{"Title 0 0 The device currently connected is not a 'Dovev'. |  | 0",
                                 "Line 0 1 It is a '" + connected + "'. |  | 0",
                                 "Line 0 2 " + std::string(GetParam().line) + " |  | 0",
                                 "Help 0 3 For more help, double-click here to browse section 2.3.2 of the Pemmet "
                                 "Folvane. | https://help.example/ | 0"}));
  EXPECT_TRUE(List(nullptr, kFolders).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Players, WrongDevice,
    ::testing::Values(WrongDeviceCase{"Oru Zezuv", "Make sure you are using the correct systray icon to connect."},
                      WrongDeviceCase{"Oru Zidu", "No icon of Pemmet Manager (pemdok) connects it; pempdok serves it: "
                                                  "start pempdok and connect it from its Zidu icon."},
                      WrongDeviceCase{"Zarn", "No icon of Pemmet Manager (pemdok) connects it, nor does another "
                                              "Manager's."}),
    [](const ::testing::TestParamInfo<WrongDeviceCase>& info) {
      // GoogleTest does not accept spaces in parameter names, so "Oru Zezuv" becomes "OruZezuv".
      // The cast keeps a negative char out of isalnum, where it would be undefined.
      std::string name;
      for (const char* c = info.param.connected; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST_F(Builder, NotOpenListingWithTheTroubleshooterOrTheHelpAddress) {
  SetText("URL_Help", "https://help.example/");
  // Request 2030 fails, so the player counts as not open although a Manager is running.
  Serve(R"({"manager_test": {"fail": {"2030": "not open"}}})");
  const Rows expected = {
      "Title 0 0 Pemmet cannot currently establish communication with your device. |  | 0",
      "Line 0 1 Please make sure that Pemmet Manager is running in the systray and |  | 0",
      "Line 0 2 verify that your device is on and properly connected. |  | 0",
      "Help 0 3 For more help, double-click here to browse to our online Troubleshooter. | https://help.example/ | 0"};
  EXPECT_EQ(List(nullptr), expected);
  // Once a troubleshooter address is set it wins over URL_Help, which the first listing used
  // because there was none.
  SetText("URL_HelpTshooter", "https://help.example/trouble");
  EXPECT_EQ(List(nullptr).back(),
            "Help 0 3 For more help, double-click here to browse to our online Troubleshooter. | "
            "https://help.example/trouble | 0");
  EXPECT_TRUE(List(nullptr, kFolders).empty());
  // No Manager at all: the same listing.
  Restart("{}");
  // The Managers are killed outright and waited for, so the client still believes in its
  // connection and learns of the loss only when a request goes unanswered.
  for (auto& manager : managers_) {
    manager->Signal(SIGKILL);
    manager->Wait();
  }
  // Shortened so that the listing gives up soon on a Manager that is gone. The limits are applied
  // again below, since later tests use the same client.
  theKernelClient.TakenTimeout = 300;
  EXPECT_EQ(List(nullptr).front(), expected.front());
  client_test::LimitOnlyHangs(theKernelClient);
}

TEST_F(Builder, RootOfADatabasePlayerAndItsRememberedLists) {
  // Two ids and a stray byte; 99 names no track of the player, and the root counts the one that is there.
  const uint8_t transferred[] = {7, 0, 0, 0, 99, 0, 0, 0, 1};
  // The setting's name ends in a digest of the device id, so each player has a transfer list of
  // its own. It is written before Serve so that the first root listing already counts it.
  store_->Write(edition_.RegistryRoot, "Zev_Tx_LastTransfer" + ShortDigest("DEV-1"),
                compat::SettingValue::MakeBinary({std::begin(transferred), std::end(transferred)}));
  Serve(kDatabasePlayer);
  // The number at the end of a row is the count of what is inside. Data Files has 2 for its two
  // top entries, and Last Transfer has 1 because id 99 is not counted.
  Rows root = {"TrackList 1 1 Audio Tracks |  | 3",
               "DataFolder 8 2 Data Files |  | 2",
               "Action 3011 3 Data Files | /notice.txt | 0",
               "TrackList 3 4 Search |  | 0",
               "TrackList 4 5 Active Queue |  | 3",
               "Category 1 6 Playlists |  | 2",
               "Category 2 7 Artists |  | 2",
               "Category 3 8 Albums |  | 2",
               "Category 4 9 Genres |  | 2",
               "ContactsFolder 10 10 Contacts |  | 2",
               "NotesFolder 9 11 Notes |  | 2",
               "TrackList 8 12 Last Transfer |  | 1",
               "Utilities 0 13 Utilities |  | 5",
               "DeviceInfo 0 14 Device Information |  | 10"};
  EXPECT_EQ(List(nullptr), root);
  root.erase(root.begin() + 2);  // folders only: the notice line goes, the positions stay
  EXPECT_EQ(List(nullptr, kFolders), root);

  // The remembered lists: the shell's list of the root and of its folders, kept from the first listing.
  for (RootFolder folder : {RootFolder::Root, RootFolder::AudioTracks, RootFolder::DataFiles, RootFolder::Search,
                            RootFolder::ActiveQueue, RootFolder::Playlists, RootFolder::Artists, RootFolder::Albums,
                            RootFolder::Genres, RootFolder::Contacts, RootFolder::Notes}) {
    const compat::ItemIdList* list = RootFolderList(folder);
    ASSERT_NE(list, nullptr) << static_cast<int>(folder);
    EXPECT_EQ(compat::FirstItemSize(list), 6);  // starts with the shell's own item of the device
    // The root is the device's item alone; a folder in it is that item followed by its own.
    EXPECT_EQ(compat::ItemCount(list), folder == RootFolder::Root ? 1u : 2u);
  }
  EXPECT_EQ(CPidlLast(RootFolderList(RootFolder::Playlists)).GetName(), "Playlists");
  EXPECT_EQ(CPidlLast(RootFolderList(RootFolder::Notes)).Kind(), ItemKind::NotesFolder);
  const compat::ItemIdList* playlists = RootFolderList(RootFolder::Playlists);
  const std::vector<uint8_t> before = compat::ItemIdListBytes(playlists);
  // Another device item of 5 bytes, the two of the size and "XYZ". Listing under it must leave the
  // remembered list alone, checked both by address and by content, because callers may still hold
  // the pointer.
  absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), {5, 0, 'X', 'Y', 'Z', 0, 0}));
  List(nullptr);
  EXPECT_EQ(RootFolderList(RootFolder::Playlists), playlists);
  EXPECT_EQ(compat::ItemIdListBytes(playlists), before);
}

TEST_F(Builder, RootOfAPlayerWithNoCapabilities) {
  Serve("{}");
  // With no capabilities the root is left with the information folder. Its position is 2 although
  // it is the first row.
  EXPECT_EQ(List(nullptr), Rows{"DeviceInfo 0 2 Device Information |  | 4"});
  EXPECT_EQ(Open("Device Information"),
            (Rows{"Info 0 1 Model | Memory Player | 0", "Info 0 2 Owner |  | 0",
                  "Info 0 3 Pemmet Device ID | " + ShortDigest("MEMORY-0001") + " | 0"}));
}

// A player with playlists only (the client keeps capabilities once it has them: Serve asks anew).
TEST_F(Builder, RootOfAPlayerWithPlaylistsOnly) {
  Serve(R"({"capabilities": {"HasPlaylists": 1}, "reorganize_files": 1})");
  EXPECT_EQ(List(nullptr), (Rows{"Category 1 2 Playlists |  | 0", "Utilities 0 3 Utilities |  | 2",
                                 "DeviceInfo 0 4 Device Information |  | 5"}));
  // Of the five utilities, two remain: reorganizing comes from its own fixture entry and removing
  // empty playlists from the playlist capability. The three that deal with the library database
  // are absent, and positions are counted without gaps.
  EXPECT_EQ(Open("Utilities"),
            (Rows{"Utility 5020 1 Reorganize Files | Reorganize all music files into the folder structure specified "
                  "in Pemmet Options. | 0",
                  "Utility 5050 2 Remove Empty Playlists | Remove playlists that are empty and contain no music "
                  "tracks. | 0"}));
}

// A player with memory segments, FM presets and the player's own auxiliary files.
std::string SegmentPlayer(int tracks) {
  std::string fixture = R"({"capabilities": {"HasMemorySegments": 1, "HasFmPresets": 1},
    "segments": [ { "name": "Internal Memory" }, { "name": "Card A" }, { "name": "Card B" }, { "name": "S4" },
                  { "name": "S5" }, { "name": "S6" } ],
    "data": [ { "name": "N0000001.AUX" }, { "name": "N0.AUX" }, { "name": "NO01.AUX" }, { "name": "N0000001.aux" },
              { "name": "song.txt" } ],
    "fm_presets": [ 10170)";
  // Presets are in hundredths of a megahertz: 10170 first, then 8760 up to 9190 in steps of 10,
  // which makes 45. The high one in front shows whether the player's order is kept.
  for (int k = 1; k < 45; ++k) fixture += ", " + std::to_string(8750 + 10 * k);
  fixture += R"( ], "tracks": [ { "id": 1, "title": "Elsewhere", "file": "e.mp3", "segment": 1 })";
  for (int k = 0; k < tracks; ++k) {
    // Ids start at 100 and all these tracks are in segment 0, the internal memory. The single
    // track added before them is in segment 1, so it counts for Card A.
    fixture += R"(, { "id": )" + std::to_string(100 + k) + R"(, "file": "t)" + std::to_string(k) + R"(.mp3", "segment": 0 })";
  }
  return fixture + "]}";
}

TEST_F(Builder, SegmentPlayerRootMemoriesAndPresets) {
  Serve(SegmentPlayer(258));
  // The data files are counted with every memory: 258 tracks and 5 files make 263, Card A has 1
  // and 5, and the others have 5 each. The count includes the player's own files, which the
  // listing leaves out.
  Rows root = {"Segment 361 1 Internal Memory |  | 263",  // its tracks and the data files
               "Segment 362 2 Card A |  | 6",
               "Segment 363 3 Card B |  | 5",
               "Segment 364 4 S4 |  | 5",
               "Segment 365 5 S5 |  | 5",
               "Tuner 99 6 FM Radio Tuner |  | 45",
               "Action 2099 0 Open Pemmet Lottrel... |  | 0",
               "DeviceInfo 0 8 Device Information |  | 5"};  // 7 is the data-files notice's number
  EXPECT_EQ(List(nullptr), root);  // a sixth memory is not listed
  // The action row is no folder, so the folder tree does not get it. It has position 0, and
  // removing it leaves the other numbers as they are.
  root.erase(root.begin() + 6);
  EXPECT_EQ(List(nullptr, kFolders), root);
  // Hiding the tuner takes out its row and also its number, so the information folder moves from 8
  // to 7.
  store_->Write(edition_.RegistryRoot, "N2_HideFMTuner", compat::SettingValue::MakeNumber(1));
  const Rows hidden = List(nullptr);
  EXPECT_EQ(hidden.size(), 7u);
  EXPECT_EQ(hidden[5], "Action 2099 0 Open Pemmet Lottrel... |  | 0");
  EXPECT_EQ(hidden[6], "DeviceInfo 0 7 Device Information |  | 5");
  // Removed so that the listings below have the tuner again.
  store_->Delete(edition_.RegistryRoot, "N2_HideFMTuner");

  // Listing the root refills items_, which Open searches by name. Each visit to another root
  // folder in these tests starts with this step.
  List(nullptr);
  const Rows memory = Open("Internal Memory");
  // Of the five data files, N0000001.AUX and N0.AUX are held back. NO01.AUX has a letter O where a
  // digit is needed, and N0000001.aux is in lower case, so both are listed.
  ASSERT_EQ(memory.size(), 256u + 3u);  // 256 of the 258 tracks, then the data files but the player's own
  EXPECT_EQ(memory[0], "Track 100 1 t0.mp3 |  | 0");
  // The last track within the limit of 256: the track with k = 255 has id 355 and file t255.mp3.
  // The file name is shown because these tracks have no title.
  EXPECT_EQ(memory[255], "Track 355 256 t255.mp3 |  | 0");
  // The kind "DataFile" ends at offset 8, so the search from 9 finds the space behind the id.
  // Cutting there leaves the id out of the comparison, and positions go on from the last track.
  EXPECT_EQ(memory[256].substr(memory[256].find(' ', 9)), " 257 NO01.AUX |  | 0");
  EXPECT_EQ(memory[257].substr(memory[257].find(' ', 9)), " 258 N0000001.aux |  | 0");
  EXPECT_EQ(memory[258].substr(memory[258].find(' ', 9)), " 259 song.txt |  | 0");

  List(nullptr);
  const Rows presets = Open("FM Radio Tuner");
  // The root counts all 45 presets, but the folder lists the first 40.
  ASSERT_EQ(presets.size(), 40u);
  EXPECT_EQ(presets[0].substr(presets[0].find(' ', 7)), " 1 101.70 MHz |  | 0");
  EXPECT_EQ(presets[1].substr(presets[1].find(' ', 7)), " 2 87.60 MHz |  | 0");
  // The fortieth preset is the one made with k = 39: 8750 + 390 = 9140, shown as 91.40.
  EXPECT_EQ(presets[39].substr(presets[39].find(' ', 7)), " 40 91.40 MHz |  | 0");

  Restart(R"({"capabilities": {"HasMemorySegments": 1}, "segments": [ { "name": "Internal Memory" } ]})");
  List(nullptr);
  // An empty memory gets one row that invites the user to drop files, where an empty listing would
  // look like a failure. It has position 0 and no box comes with it.
  EXPECT_EQ(Open("Internal Memory"),
            Rows{"Action 0 0 Memory is empty. Drag and drop your audio files here to transfer. |  | 0"});
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Builder, MusicFolders) {
  Serve(kDatabasePlayer);
  List(nullptr);
  // The index takes position 1 and its number is the count of all tracks. Empty is listed before
  // Mix although the fixture has them the other way round.
  EXPECT_EQ(Open("Playlists"), (Rows{"TrackList 9 1 [ Playlist Index ] |  | 3", "Playlist 21 2 Empty |  | 0",
                                     "Playlist 20 3 Mix |  | 2"}));
  // Entries keep the playlist's order, 7 and then 5, and are numbered by their place in it, unlike
  // the track rows, which have the id as position.
  EXPECT_EQ(Open("Mix"), (Rows{"Entry 7 1 Bob - First - 03 - Three |  | 0", "Entry 5 2 Ann - First - 01 - One |  | 0"}));
  List(nullptr);
  Open("Playlists");
  // Each track of the player appears once, with the playlists that hold it as detail and their
  // count as number. Track 6 is in none, so its detail is empty and its number 0.
  EXPECT_EQ(Open("[ Playlist Index ]"),
            (Rows{"Index 5 5 Ann - First - 01 - One | Mix | 1", "Index 6 6 Ann - Second - 02 - Two |  | 0",
                  "Index 7 7 Bob - First - 03 - Three | Mix | 1"}));

  List(nullptr);
  EXPECT_EQ(Open("Artists"), (Rows{"Category 5 1 Ann | Ann | 2", "Category 5 2 Bob | Bob | 1"}));
  // The artist travels in the detail field of every row, including the album rows. That is how the
  // album folder below can tell Ann's First from the album of all artists.
  EXPECT_EQ(Open("Ann"), (Rows{"TrackList 5 1 [ All: Ann ] | Ann | 2", "TrackList 6 2 First | Ann | 1",
                               "TrackList 6 3 Second | Ann | 1"}));
  EXPECT_EQ(Open("First"), Rows{"Track 5 5 Ann - First - 01 - One |  | 0"});  // this artist's tracks only
  List(nullptr);
  Open("Artists");
  Open("Ann");
  EXPECT_EQ(Open("[ All: Ann ]"),
            (Rows{"Track 5 5 Ann - First - 01 - One |  | 0", "Track 6 6 Ann - Second - 02 - Two |  | 0"}));

  List(nullptr);
  EXPECT_EQ(Open("Albums"), (Rows{"TrackList 6 1 First |  | 2", "TrackList 6 2 Second |  | 1"}));
  EXPECT_EQ(Open("First"),  // every artist's tracks of the album
            (Rows{"Track 5 5 Ann - First - 01 - One |  | 0", "Track 7 7 Bob - First - 03 - Three |  | 0"}));
  List(nullptr);
  EXPECT_EQ(Open("Genres"), (Rows{"TrackList 7 1 Pop |  | 2", "TrackList 7 2 Rock |  | 1"}));
  EXPECT_EQ(Open("Rock"), Rows{"Track 6 6 Ann - Second - 02 - Two |  | 0"});

  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"), (Rows{"Track 5 5 Ann - First - 01 - One |  | 0", "Track 6 6 Ann - Second - 02 - Two |  | 0",
                                        "Track 7 7 Bob - First - 03 - Three |  | 0"}));
  List(nullptr);
  // The number is the distance from the current entry. With queue_position 1 the three entries get
  // -1, 0 and 1, while positions count from 0.
  EXPECT_EQ(Open("Active Queue"),
            (Rows{"Queued 5 0 Ann - First - 01 - One |  | -1", "Queued 6 1 Ann - Second - 02 - Two |  | 0",
                  "Queued 7 2 Bob - First - 03 - Three |  | 1"}));
  // Results are listed in the order found. The missing id 99 gives no row but keeps its place, so
  // the positions are 0 and 2.
  theSearchResults = {KernelId(7), KernelId(99), KernelId(5)};  // 99 is no longer on the player
  List(nullptr);
  EXPECT_EQ(Open("Search"), (Rows{"Track 7 0 Bob - First - 03 - Three |  | 0", "Track 5 2 Ann - First - 01 - One |  | 0"}));
  // The results belong to the process, so they are emptied before other tests list a Search
  // folder.
  theSearchResults.clear();
  const uint8_t transferred[] = {7, 0, 0, 0, 99, 0, 0, 0};
  store_->Write(edition_.RegistryRoot, "Zev_Tx_LastTransfer" + ShortDigest("DEV-1"),
                compat::SettingValue::MakeBinary({std::begin(transferred), std::end(transferred)}));
  List(nullptr);
  EXPECT_EQ(Open("Last Transfer"), Rows{"Track 7 7 Bob - First - 03 - Three |  | 0"});
  EXPECT_TRUE(Boxes().empty());
}

// A player whose tracks carry a second id word finds them only with it: the Last Transfer folder lists
// them by the whole ids stored beside the first words, and by the first words alone when no whole ids
// belong to them (a value of an older version, or whole ids left from an earlier transfer). Each track is
// listed once, and the root counts what the folder lists.
TEST_F(Builder, LastTransferFindsTracksOfTwoIdWords) {
  // Ids 2^32 + 8 and 2 * 2^32 + 9: first words 8 and 9, second words 1 and 2.
  Serve(R"({ "model": "Zezuv", "device_id": "DEV-2",
    "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "HasAudioTracks": 1 },
    "tracks": [ { "id": 4294967304, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1 },
                { "id": 8589934601, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2 } ] })");
  const auto words = [](std::vector<uint8_t> bytes) {
    return compat::SettingValue::MakeBinary(std::move(bytes));
  };
  // Each whole id takes 16 bytes, four little-endian words. The first is 9, 2, 0, 0 for the track
  // "Two", the second 8, 1, 0, 0 for "One".
  const std::vector<uint8_t> whole = {9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* value;
    std::vector<uint8_t> first, second;
    std::vector<std::string> rows;
  };
  const Rows both = {"Track 9 9 Ann - First - 02 - Two |  | 0", "Track 8 8 Ann - First - 01 - One |  | 0"};
  // Whole ids are used only if their first words match the other value one for one. With first
  // words 8, 9 and whole ids 9, 8 they do not, so the rows follow 8, 9. First words 9, 8, 9 list
  // track 9 once, at its first place, and the odd byte behind 7, 8 is ignored.
  const Case cases[] = {
      {"whole ids", {9, 0, 0, 0, 8, 0, 0, 0}, whole, both},
      {"first words alone", {9, 0, 0, 0, 8, 0, 0, 0}, {}, both},
      {"whole ids of another transfer", {8, 0, 0, 0, 9, 0, 0, 0}, whole, {both[1], both[0]}},
      {"whole ids of fewer tracks", {9, 0, 0, 0}, whole, {both[0]}},
      {"a first word no track has", {7, 0, 0, 0, 8, 0, 0, 0, 1}, {}, {both[1]}},
      {"an id stored twice", {9, 0, 0, 0, 9, 0, 0, 0}, {whole.begin(), whole.begin() + 16}, {both[0]}},
      {"a first word stored twice", {9, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0}, {}, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both values are written for each case, with an empty one standing for no whole ids, so
    // nothing is carried over from the case before.
    store_->Write(edition_.RegistryRoot, "Zev_Tx_LastTransfer" + ShortDigest("DEV-2"), words(c.first));
    store_->Write(edition_.RegistryRoot, "Zev_Tx_LastTransferIds" + ShortDigest("DEV-2"), words(c.second));
    const Rows root = List(nullptr);
    // The row is found by its name because its position depends on what else the root lists.
    // Checking how it ends compares the count alone.
    const auto counted = std::find_if(root.begin(), root.end(), [](const std::string& row) {
      return row.find(" Last Transfer |") != std::string::npos;
    });
    ASSERT_NE(counted, root.end());
    EXPECT_TRUE(counted->ends_with("| " + std::to_string(c.rows.size()))) << *counted;
    // Needs the root listing above, both for the item to open and so that its count and these rows
    // come from the same stored values.
    EXPECT_EQ(Open("Last Transfer"), c.rows);
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Builder, EmptyTrackListings) {
  Serve(R"({"capabilities": {"HasTrackDatabase": 1}})");
  // The rows are made by the builder and not by the player; with neither a library database nor a
  // setup wizard in the fixture, this single line is the answer.
  const Rows plain = {"Action 0 0 Player is empty. Drag and drop your audio files here to transfer. |  | 0"};
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"), plain);
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks", kFolders), plain);  // made whatever was asked for
  // The text depends on the edition as well as on the player. Kind 4 keeps the plain row and adds
  // two lines below it; Kind 9 further down replaces it with a notice and one line.
  theEdition.Kind = 4;
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"),
            (Rows{plain[0],
                  "Line 0 1 If you think are you missing some tracks, try using the 'Recover Missing Tracks' |  | 0",
                  "Line 0 2 utility under 'Vantrel Manager Options' in the systray icon's menu. |  | 0"}));
  theEdition.Kind = 9;
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"), (Rows{"Notice 0 0 No tracks found in the Pemmet database. |  | 0",
                                        "Line 0 1 To add tracks, drag and drop files or folders here. |  | 0"}));
  // Puts the edition back, so the two players below are listed with the usual one and their rows
  // differ because of the fixture alone.
  theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");

  // With a library database the second row is the import utility, the same item 5010 that the
  // Utilities folder has, so it can be started from the empty listing.
  Restart(R"({"capabilities": {"HasTrackDatabase": 1}, "library_database": 1})");
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"),
            (Rows{"Notice 0 0  No tracks found in the Pemmet database. |  | 0",
                  "Utility 5010 1 Double-click here to import tracks and playlists already on your Oru. |  | 0",
                  "Line 0 2 Or, drag and drop here to transfer new tracks. |  | 0"}));
  // With the setup wizard flagged, the middle row becomes action 4022 and the import utility is
  // not offered.
  Restart(R"({"capabilities": {"HasTrackDatabase": 1}, "setup_wizard": 1})");
  List(nullptr);
  EXPECT_EQ(Open("Audio Tracks"), (Rows{"Notice 0 0 No tracks found in the Pemmet database. |  | 0",
                                        "Action 4022 1 Double-click here to run the Setup and Import Wizard. |  | 0",
                                        "Line 0 2 Or, drag and drop new tracks here. |  | 0"}));
}

TEST_F(Builder, DeviceInformationAndUtilities) {
  Serve(kDatabasePlayer);
  List(nullptr);
  // All ten rows, matching the count of 10 the root gives for this player. The date goes through
  // the same formatter as the listing, so the test does not depend on the machine's locale or time
  // zone.
  EXPECT_EQ(Open("Device Information"),
            (Rows{"Info 0 1 Model | Dovev | 0", "Info 0 2 Date/Time | " + FormatLocaleDateTime(1000000000) + " | 0",
                  "Info 0 3 Owner | Ann | 0", "Info 0 4 Firmware Version | 2.1 | 0",
                  "Info 0 5 Pemmet Device ID | " + ShortDigest("DEV-1") + " | 0", "Info 0 6 Audio Support | Yes | 0",
                  "Info 0 7 Tag/Search Support | Yes | 0", "Info 0 8 Playlist Support | Yes | 0",
                  "Info 0 9 Data Support | Yes | 0", "Info 0 10 'Play on Vazevev' Support | Yes | 0"}));
  List(nullptr);
  // Positions run from 1 to 5 in the order shown, which is not the order of the sub-kinds: 5040
  // comes second, before 5020 and 5030.
  EXPECT_EQ(Open("Utilities"),
            (Rows{"Utility 5010 1 Import Existing Content | Import existing tracks and playlists on your Oru into the "
                  "Pemmet database. | 0",
                  "Utility 5040 2 Remove Orphans | Remove database entries that refer to files that no longer exist "
                  "on your Oru. | 0",
                  "Utility 5020 3 Reorganize Files | Reorganize all music files into the folder structure specified "
                  "in Pemmet Options. | 0",
                  "Utility 5030 4 Rebuild Database | Rebuild Pemmet database entirely by rescanning existing tracks "
                  "and playlists on your Oru. | 0",
                  "Utility 5050 5 Remove Empty Playlists | Remove playlists that are empty and contain no music "
                  "tracks. | 0"}));
}

TEST_F(Builder, FileTreesWithFolderAndItemFlags) {
  Serve(kDatabasePlayer);
  List(nullptr);
  // In these trees the position is the entry's id, not its place in the listing: docs is 11 and
  // b.txt is 14, because the two entries inside docs were numbered between them. The number of a
  // folder is the count of its direct children.
  EXPECT_EQ(Open("Data Files"), (Rows{"DataFolder 11 11 docs |  | 2", "DataFile 14 14 b.txt |  | 0"}));
  List(nullptr);
  // The flags filter rows and change nothing else in them, so docs has the same id and count as in
  // the full listing.
  EXPECT_EQ(Open("Data Files", kFolders), Rows{"DataFolder 11 11 docs |  | 2"});
  List(nullptr);
  EXPECT_EQ(Open("Data Files", kItems), Rows{"DataFile 14 14 b.txt |  | 0"});
  List(nullptr);
  Open("Data Files");
  // Works without a new root listing because docs was among the items of the Data Files listing
  // just made. An empty folder such as inner is still listed, with 0.
  EXPECT_EQ(Open("docs"), (Rows{"DataFile 12 12 a.txt |  | 0", "DataFolder 13 13 inner |  | 0"}));
  List(nullptr);
  EXPECT_EQ(Open("Notes"), (Rows{"Note 15 15 todo |  | 0", "NotesFolder 16 16 ideas |  | 1"}));
  List(nullptr);
  EXPECT_EQ(Open("Notes", kFolders), Rows{"NotesFolder 16 16 ideas |  | 1"});
  // A folder found in a folders-only listing can be opened like one from a full listing.
  EXPECT_EQ(Open("ideas"), Rows{"Note 17 17 one |  | 0"});
  List(nullptr);
  EXPECT_EQ(Open("Contacts", kItems), Rows{"Contact 18 18 Cy |  | 0"});
  List(nullptr);
  EXPECT_EQ(Open("Contacts", kFolders), Rows{"ContactsFolder 19 19 work |  | 0"});
}

// The Manager's operation asks for an extended wait of 50 ms and goes on until the client has given up
// (its box is shown), so the wait runs out however slow the machine.
TEST_F(Builder, TimeoutsWhileTheRootIsCounted) {
  const auto heldFor = [&](int code) {
    // One file for each code. A shared name would already exist for the second Manager and would
    // release its operation before the client had given up.
    const std::filesystem::path givenUp = root_ / ("given-up-" + std::to_string(code));
    // Creating the file ends the Manager's hold, and that happens only when the box appears. The
    // path is captured by value because the hook runs after this function has returned.
    ui_->onBox = [givenUp] { std::ofstream(givenUp).close(); };
    // Offset 1 is just behind the opening brace of the fixture, so the inserted member has to end
    // with a comma.
    return std::string(kDatabasePlayer)
        .insert(1, R"("manager_test": {"extended_wait": {")" + std::to_string(code) + R"(": 50}, "hold_until": ")" +
                       givenUp.string() + R"("}, )");
  };
  Serve(heldFor(7020));
  // Request 7020 counts the data files, the second folder of the root. Audio Tracks was already
  // added and stays; nothing after the failed count is tried.
  EXPECT_EQ(List(nullptr), Rows{"TrackList 1 1 Audio Tracks |  | 3"});  // what was added before stays
  EXPECT_EQ(Boxes(), Rows{"Pemmet Manager timed out while counting the number of data files\non your device (op: "
                          "7020).\n\nPlease try closing the Explorer window and opening a new one.\nIf this problem "
                          "persists, please contact Tollwick support."});
  Restart(heldFor(4260));
  // Request 4260 comes later, while the artists are counted, so the six rows up to Playlists are
  // kept.
  EXPECT_EQ(List(nullptr).size(), 6u);
  const Rows boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The first 82 characters reach just past the "42" of the operation number, so the number's
  // other digits and the advice are not compared.
  EXPECT_EQ(boxes[0].substr(0, 82), "Pemmet Manager timed out while counting the number of items\non your device (op: 42");
}

TEST_F(Builder, FailureReports) {
  Serve(std::string(kDatabasePlayer).insert(1, R"("manager_test": {"fail": {"8020": "no playlists"}}, )"));
  // Request 8020 fails when the root reaches Playlists, so the five rows before it remain and one
  // box reports the failure.
  EXPECT_EQ(List(nullptr).size(), 5u);
  EXPECT_EQ(Boxes(), Rows{ManagerFailure("Could not access device.  Pemmet Manager may not be running.", "no playlists")});

  // One fixture holds failures for six folders. Each code is met only when its folder is opened,
  // so the root listing itself succeeds and a single Manager serves all the checks.
  Restart(std::string(kDatabasePlayer).insert(1, R"("manager_test": {"fail": {"8080": "no name", "4030": "no next",
     "2100": "no owner", "7060": "no data", "11130": "no note", "12130": "no contact"}}, )"));
  List(nullptr);
  // Copied because items_ changes with each listing. It is used at the end against a restarted
  // Manager, without listing that player's root first.
  const compat::OwnedItemIdList utilities(compat::CloneItemIdList(compat::ShellMalloc(), Item("Utilities")));
  // The index row is added before the first playlist name is asked for, so it outlives the
  // failure.
  EXPECT_EQ(Open("Playlists"), Rows{"TrackList 9 1 [ Playlist Index ] |  | 3"});
  EXPECT_EQ(Boxes(), Rows{ManagerFailure("Could not access playlists.", "no name")});
  List(nullptr);
  Open("Artists");
  Open("Ann");
  // The first track had been read before the request for the next one failed, so one row stays and
  // the box tells of the rest.
  EXPECT_EQ(Open("[ All: Ann ]"), Rows{"Track 5 5 Ann - First - 01 - One |  | 0"});
  EXPECT_EQ(Boxes(), Rows{ManagerFailure("Could not access artist tracks.", "no next")});
  List(nullptr);
  EXPECT_EQ(Open("Device Information"),
            (Rows{"Info 0 1 Model | Dovev | 0", "Info 0 2 Date/Time | " + FormatLocaleDateTime(1000000000) + " | 0"}));
  // This folder reports differently from the music folders: the sentence and the Manager's text
  // arrive as two separate entries. The Owner row is missing because its request is the one that
  // failed.
  EXPECT_EQ(Boxes(), (Rows{"Could not display Device Info items.", "Manager: no owner"}));
  for (const auto& [folder, sentence, detail] :
       {std::tuple{"Data Files", "Could not access data files.", "no data"},
        std::tuple{"Notes", "Could not access notes.", "no note"},
        std::tuple{"Contacts", "Could not access contacts.", "no contact"}}) {
    // Listed anew in each round, since Open has just replaced items_ with an empty listing.
    List(nullptr);
    EXPECT_TRUE(Open(folder).empty()) << folder;
    EXPECT_EQ(Boxes(), Rows{ManagerFailure(sentence, detail)});
  }
  Restart(std::string(kDatabasePlayer).insert(1, R"("manager_test": {"fail": {"2420": "no library"}}, )"));
  // Goes straight to the kept item. Request 2420 fails before the first utility is added, so there
  // are no rows, and the report again has two entries.
  EXPECT_TRUE(List(utilities.Get()).empty());
  EXPECT_EQ(Boxes(), (Rows{"Could not display Utility items.", "Manager: no library"}));
}

TEST_F(Builder, FailureReportsOfMemoriesAndPresets) {
  // One track is enough here, since the failing requests are those for the memory's name and for a
  // preset's frequency.
  Serve(std::string(SegmentPlayer(1)).insert(1, R"("manager_test": {"fail": {"6060": "no name", "10070": "no frequency"}}, )"));
  List(nullptr);
  // The memory has a track and data files, but with request 6060 failing no row is made, not even
  // the line for an empty memory.
  EXPECT_TRUE(Open("Internal Memory").empty());
  EXPECT_EQ(Boxes(), Rows{ManagerFailure("Could not access Internal Memory.", "no name")});
  List(nullptr);
  EXPECT_TRUE(Open("FM Radio Tuner").empty());
  EXPECT_EQ(Boxes(), Rows{ManagerFailure("Could not access FM presets.", "no frequency")});
}

// The other tests build their expected ids and setting names with ShortDigest itself, so these
// fixed values are what pins its output. Four bytes give eight digits; a change here would also
// lose the transfer lists already stored under the old names.
TEST(ShortDigestTest, FirstFourBytesOfTheSha1InUpperCaseHex) {
  EXPECT_EQ(ShortDigest("abc"), "A9993E36");
  EXPECT_EQ(ShortDigest(""), "DA39A3EE");
}
}  // namespace
