// Copying device items to the computer on an in-memory device in this process: the prepared copy set
// (names, folders, playlists as folders with their .m3u, data folders, locked items, hostile names,
// taken names), the copies themselves through the device's downloads and done messages (byte for byte,
// failures that let the next file go on, the pause, the tag write-back), the copy command and the drag
// out of a view, and playback on the computer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "compat/win/fake_window_system.h"
#include "core/player/watched_tag_write.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/session/transfer_commands.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/transfer/copy_to_pc.h"
#include "explorer/transfer/play_on_computer.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/shell/namespace_harness.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Tracks with "content" deliver those exact bytes; one with just a "size" delivers a generated
// pattern of that length. Track 6 is locked, track 8 and the second playlist carry path parts in
// their names, and "Live" lists track 7 twice, so the tests can check skipping, cleaning and
// repeats on one device. The string is raw, so the doubled backslash is JSON's escape: the
// playlist's name ends in a single one.
const char* const kDevice = R"({
  "model": "Dovev",
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "HasPlaylists": 1, "HasAudioTracks": 1,
                    "CanCopyToComputer": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3", "content": "one-bytes" },
    { "id": 6, "artist": "Ann", "album": "First", "title": "Two", "tracknum": 2, "codec": "mp3", "locked": 1 },
    { "id": 7, "artist": "Ann", "album": "Second", "title": "Three", "tracknum": 3, "codec": "mp3", "size": 70000 },
    { "id": 8, "artist": "../..", "album": "..", "title": "a/../../b", "tracknum": 4, "codec": "mp3", "size": 10 } ],
  "data": [ { "name": "docs", "children": [ { "name": "a.txt", "content": "alpha" },
                                           { "name": "..", "children": [ { "name": "../up.txt", "content": "up" } ] } ] } ],
  "playlists": [ { "name": "Live", "tracks": [ 7, 5, 7 ] }, { "name": "../../Out\\", "tracks": [ 5 ] } ]
})";

// The watched write's tag writer, recording what it is asked to write, under a limit a busy machine never
// reaches. A writer left behind at its limit holds the recorder by shared ownership.
struct RecordingTagWriter {
  // Sets the process-wide limit and write function, which the fixture's destructor resets. The
  // caller must keep the returned pointer: the function holds it weakly, so once the recorder is
  // gone a write returns 0 and records nothing.
  static std::shared_ptr<RecordingTagWriter> Install() {
    auto writer = std::make_shared<RecordingTagWriter>();
    SetWatchedWriteLimit(explorer_test::kFarTooLate);
    SetTagWriteFunction([weak = std::weak_ptr<RecordingTagWriter>(writer)](const _AUDIODATA& record, int) {
      // Taking shared ownership for the length of the call keeps the mutex and the list alive even
      // if the test drops its pointer meanwhile.
      const std::shared_ptr<RecordingTagWriter> self = weak.lock();
      if (!self) return 0;
      std::lock_guard lock(self->mutex);
      // An entry is the bare file name, a space and the title of the record, such as "one.mp3
      // One".
      self->written.push_back(fs::path(record.FileName.str()).filename().string() + " " + record.Title.c_str());
      return 1;
    });
    return writer;
  }
  std::mutex mutex;
  Lines written;
};

// Runs the copy code against the in-memory device, a fake window system and scripted UI answers,
// with a target folder below the runtime directory. The settings, command table, tag writer and
// environment it touches are shared by the process, so whatever a test installs there has to be
// undone in the destructor.
class CopyToPcTest : public shell_test::NamespaceTest {
 protected:
  // The members are complete when this body runs, so target_ and memory_ can be used here although
  // they are declared last. The cache variable points below the runtime directory to keep cached
  // files out of the user's own cache.
  CopyToPcTest() {
    setenv("XDG_CACHE_HOME", (compat::RuntimeDir() / "cache").c_str(), 1);
    fs::create_directories(target_);
    memory_.LoadJson(kDevice);
    // The namespace's commands reach the copies as the frame connects them.
    theTransferCommands.CopySelection = &CopySelectionToPc;
    theTransferCommands.PlayOnComputer = &PlayTracksOnComputer;
  }
  // The command table, tag writer and write limit outlive the fixture, so they are reset here and
  // the next test does not call into this one's hooks.
  ~CopyToPcTest() override {
    theTransferCommands = TransferCommands();
    SetTagWriteFunction(nullptr);
    SetWatchedWriteLimit(std::chrono::milliseconds(0));
    unsetenv("XDG_CACHE_HOME");
  }

  void SetNumber(const std::string& name, uint32_t value) {
    settings_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeNumber(value));
  }
  void SetText(const std::string& name, const std::string& value) {
    settings_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(value));
  }
  // The result of the read is ignored; the text starts out empty.
  static std::string Text(const std::string& name) {
    std::string text;
    ReadRegistryString(name, text);
    return text;
  }

  // An item as the enumerator makes it, kept for the test's life.
  const compat::ItemIdList* Keep(ItemKind kind, const KernelId& id, std::string_view name = {},
                                 std::string_view detail = {}) {
    // Tests hold several returned pointers at once while this vector grows. The pointer from Get
    // must therefore stay valid when its owner is moved, and it must not be used after the fixture
    // ends.
    kept_.push_back(Item(kind, id, 0, name, 0, detail));
    return kept_.back().Get();
  }
  CPidlList Selection(const std::vector<const compat::ItemIdList*>& items) {
    CPidlList selection;
    for (const compat::ItemIdList* item : items) selection.emplace_back(item);
    return selection;
  }
  // Compares with the raw name on the device, before any cleaning, so "../../Out\\" is found as
  // written. An unknown name gives a default KernelId.
  KernelId Playlist(const std::string& name) const {
    for (const auto& p : memory_.DevicePlaylists()) {
      if (p.Name == name) return p.Id;
    }
    return KernelId();
  }
  // Looks at the direct children of one folder; deeper items need nested calls, as in
  // Child(Child(root, "docs"), "a.txt"). The walk ends when the device returns 0, and a name that
  // is not found gives a default id.
  KernelId Child(const KernelId& folder, const std::string& name) {
    KernelId id;
    for (int32_t more = memory_.FirstDataItem(folder, id); more != 0; more = memory_.NextDataItem(folder, id)) {
      if (memory_.GetDataItemName(id) == name) return id;
    }
    return KernelId();
  }
  // The item carries just an id, with no name and no record, so the file names the tests expect
  // for it come from the device's own track data.
  const compat::ItemIdList* Track(int32_t word) { return Keep(ItemKind::Track, KernelId(word)); }

  // Every file below the target folder, relative, with its content.
  std::map<std::string, std::string> Files() const {
    // The map sorts by path, so a comparison does not depend on the order in which the file system
    // lists entries. Folders are skipped: an empty one does not show up in the result.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(target_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().lexically_relative(target_).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
  Lines Boxes() const {
    Lines texts;
    for (const auto& call : ui_->MessageBoxes()) texts.push_back(call.text);
    return texts;
  }
  // The transfer log's lines after its time line.
  static Lines LogLines() {
    std::ifstream in(GetTransferLogPath(), std::ios::binary);
    Lines lines;
    std::string line;
    // The first line is read and dropped because its time differs from run to run. The loop then
    // cuts the last character of each line, which suits CRLF endings, where getline leaves the
    // carriage return behind.
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line.substr(0, line.size() - 1));
    return lines;
  }
  // The closing slash matters: CopyEntry's Folder and Name are joined without one in between, as
  // the path check in HostileNamesStayInsideTheTargetFolder does.
  static std::string Root(const fs::path& folder) { return folder.string() + "/"; }

  // The order of these members counts. Each scoped installer refers to the object declared just
  // before it, so it is built after that object and destroyed ahead of it.
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_windows_{windows_};
  MemoryDevice memory_;
  ScopedNamespaceDevice scoped_memory_{memory_};
  const fs::path target_ = compat::RuntimeDir() / "target";
  std::vector<compat::OwnedItemIdList> kept_;
};

// ---- The copy set ----------------------------------------------------------------------------------

TEST_F(CopyToPcTest, APlaylistBecomesAFolderWithItsM3uAndTracks) {
  const KernelId live = Playlist("Live");
  const CopySet set = PrepareCopySet(memory_, Selection({Keep(ItemKind::PlaylistFolder, live, "Live")}), Root(target_));
  // The track that is in the playlist twice is copied once and listed twice.
  ASSERT_EQ(set.Entries.size(), 2u);
  // For a playlist the subfolder is part of Name and Folder stays the target's root. With no
  // template set, the name is artist, album, two-digit track number and title. The order follows
  // the first appearance of a track, so 7, 5, 7 becomes 7, 5.
  EXPECT_EQ(set.Entries[0].Name, "Live/Ann - Second - 03 - Three.mp3");
  EXPECT_EQ(set.Entries[1].Name, "Live/Ann - First - 01 - One.mp3");
  for (const CopyEntry& entry : set.Entries) {
    EXPECT_EQ(entry.Folder, Root(target_));
    EXPECT_EQ(entry.Kind, kCopyKindTrack);
  }
  // One path stands for the whole playlist folder, not one for each file in it.
  EXPECT_EQ(set.TargetPaths, Lines{(target_ / "Live").string()});
  // The list is already on disk after preparing, before a single track has been copied. Its lines
  // are relative to its own folder and keep all three playlist positions.
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"Live/Live.m3u",
                          "#EXTM3U\r\nAnn - Second - 03 - Three.mp3\r\nAnn - First - 01 - One.mp3\r\n"
                          "Ann - Second - 03 - Three.mp3\r\n"}}));
}

TEST_F(CopyToPcTest, ItemsOfEveryKindAreNamedAndFolderedAsTheirKindSays) {
  // Track 6 shows how the template fills in: %A gives "Ann", %L "First", %N "02", %T "Two" and %C
  // "mp3", so the name is "Ann/First/02 Two.mp3". The slashes in the template make folders.
  SetText("JB_Tx2PC_FilenameFormat", "%A/%L/%N %T.%C");
  const KernelId docs = Child(memory_.DataRoot(), "docs");
  // The last two items, the "Last Transfer" list and the notes folder, add no entries and no
  // target paths.
  const CopySet set = PrepareCopySet(
      memory_,
      Selection({Keep(ItemKind::TrackListFolder, KernelId(6), "First", "Ann"), Track(7),
                 Keep(ItemKind::DataFolder, docs, "docs"), Keep(ItemKind::DataFile, Child(docs, "a.txt"), "a.txt"),
                 Keep(ItemKind::TrackListFolder, KernelId(8), "Last Transfer"), Keep(ItemKind::NotesFolder, KernelId(3))}),
      Root(target_));
  Lines names;
  for (const CopyEntry& entry : set.Entries) {
    // Puts an entry on one line as kind, folder below the target, a bar and the name. This shows
    // where the folders go: in Name for tracks made by the template, in Folder for files out of a
    // data folder.
    names.push_back(std::to_string(entry.Kind) + " " + entry.Folder.substr(Root(target_).size()) + "|" + entry.Name);
  }
  // The album's two tracks (the locked one too: only a selected item's own record is checked), the
  // track with the template's folders, the data folder's tree and the data file itself.
  EXPECT_EQ(names, (Lines{"2 |Ann/First/01 One.mp3", "2 |Ann/First/02 Two.mp3", "2 |Ann/Second/03 Three.mp3",
                          "3 docs/|a.txt", "3 docs/_/|..up.txt", "3 |a.txt"}));
  // The album and track 7 both go below "Ann", yet that path is listed once.
  EXPECT_EQ(set.TargetPaths, (Lines{(target_ / "Ann").string(), (target_ / "docs").string(), (target_ / "a.txt").string()}));
}

TEST_F(CopyToPcTest, HostileNamesStayInsideTheTargetFolder) {
  // The doubled %L tests a folder part built from two values: the album ".." twice would make
  // "....", and the expected name has a single "_" there. Dots next to other characters stay, as
  // in "a....b".
  SetText("JB_Tx2PC_FilenameFormat", "%A/%L%L/%T.%C");
  const CopySet set = PrepareCopySet(
      memory_, Selection({Track(8), Keep(ItemKind::PlaylistFolder, Playlist("../../Out\\"), "../../Out\\")}),
      Root(target_));
  ASSERT_EQ(set.Entries.size(), 2u);
  // Tag texts lose their separators and "." / ".." parts become "_"; the playlist's name is one part.
  EXPECT_EQ(set.Entries[0].Name, "_/_/a....b.mp3");
  // The template's folders are placed below the cleaned playlist name, and "FirstFirst" comes from
  // the doubled %L.
  EXPECT_EQ(set.Entries[1].Name, "....Out/Ann/FirstFirst/One.mp3");
  for (const CopyEntry& entry : set.Entries) {
    // Normalizing resolves any ".." in the text of the path, so a name that climbs out would lose
    // the target's prefix. The slash after the prefix keeps a sibling folder whose name merely
    // begins like the target from passing.
    const fs::path full = fs::path(entry.Folder + entry.Name).lexically_normal();
    EXPECT_EQ(full.string().rfind(target_.string() + "/", 0), 0u) << full;
  }
  EXPECT_EQ(Files().count("....Out/....Out.m3u"), 1u);
}

TEST_F(CopyToPcTest, LockedItemsAreSkippedWithOneMessage) {
  // The lock is read from the record stored in the item, so these items are built with one instead
  // of through Track, which passes none.
  _AUDIODATA locked;
  locked.Locked = 1;
  kept_.push_back(Item(ItemKind::Track, KernelId(6), 0, "Two", 0, {}, &locked));
  const compat::ItemIdList* two = kept_.back().Get();
  kept_.push_back(Item(ItemKind::Track, KernelId(6), 0, "Two again", 0, {}, &locked));
  const compat::ItemIdList* again = kept_.back().Get();
  const CopySet set = PrepareCopySet(memory_, Selection({two, Track(5), again}), Root(target_));
  // Two locked items, one on each side of a good one, lead to a single message box, and the good
  // one is still prepared.
  EXPECT_EQ(Boxes(), Lines{kLockedContentMessage});
  EXPECT_TRUE(set.LockedSkipped);
  ASSERT_EQ(set.Entries.size(), 1u);
  EXPECT_EQ(set.Entries[0].Id, KernelId(5));
}

TEST_F(CopyToPcTest, TakenNamesAreNumbered) {
  // Names are taken in both places: the plain name and its "(2)" in the target, and the list's
  // name in an existing "Live" folder.
  fs::create_directories(target_ / "Live");
  std::ofstream(target_ / "Ann - First - 01 - One.mp3") << "mine";
  std::ofstream(target_ / "Ann - First - 01 - One (2).mp3") << "mine too";
  std::ofstream(target_ / "Live" / "Live.m3u") << "my list";
  const CopySet set = PrepareCopySet(memory_, Selection({Track(5), Keep(ItemKind::PlaylistFolder, Playlist("Live"), "Live")}),
                                     Root(target_));
  ASSERT_EQ(set.Entries.size(), 3u);
  // The plain name and "(2)" exist, so the first free number is 3.
  EXPECT_EQ(set.Entries[0].Name, "Ann - First - 01 - One (3).mp3");
  EXPECT_EQ(set.Entries[1].Name, "Live/Ann - Second - 03 - Three.mp3");
  // The same file name is free inside "Live", so it gets no number: names are checked in the
  // folder they go to.
  EXPECT_EQ(set.Entries[2].Name, "Live/Ann - First - 01 - One.mp3");
  // The existing list keeps its content and the new one is written beside it as "Live (2).m3u";
  // the folder itself is reused.
  EXPECT_EQ(Files()["Live/Live.m3u"], "my list");
  EXPECT_EQ(Files().count("Live/Live (2).m3u"), 1u);
}

// ---- The copies ------------------------------------------------------------------------------------

TEST_F(CopyToPcTest, TheCopyCommandCopiesByteForByteAndRemembersTheFolder) {
  SetText("Zev_Tx2PC_LastFolder", "/nowhere");
  std::ofstream(target_ / "Ann - First - 01 - One.mp3") << "mine";
  // The scripted answer ends in a slash, while the folder remembered afterwards has none.
  ui_->QueueFolder(target_.string() + "/");
  ChooseFolderAndCopyToPc(nullptr, Selection({Track(5), Keep(ItemKind::PlaylistFolder, Playlist("Live"), "Live")}));
  // A single UI call means the folder was asked for and no message box followed.
  ASSERT_EQ(ui_->Calls().size(), 1u) << ui_->Calls().back().text;
  EXPECT_EQ(ui_->Calls()[0].text, kChooseCopyFolderTitle);
  // The folder remembered from an earlier run is handed to the chooser.
  EXPECT_EQ(ui_->Calls()[0].caption, "/nowhere");
  EXPECT_EQ(Text("Zev_Tx2PC_LastFolder"), target_.string());
  // Track 7 has no literal content, so the expected bytes are generated again from its id and
  // size.
  const std::string three = MemoryDevice::PatternContent(7, 70000);
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"Ann - First - 01 - One.mp3", "mine"},
                         {"Ann - First - 01 - One (2).mp3", "one-bytes"},
                         {"Live/Live.m3u", "#EXTM3U\r\nAnn - Second - 03 - Three.mp3\r\nAnn - First - 01 - One.mp3\r\n"
                                           "Ann - Second - 03 - Three.mp3\r\n"},
                         {"Live/Ann - Second - 03 - Three.mp3", three},
                         {"Live/Ann - First - 01 - One.mp3", "one-bytes"}}));
  const std::string root = target_.string() + "/";
  // Only track copies are logged; the .m3u gets no line although it is among the files.
  EXPECT_EQ(LogLines(), (Lines{"Transferring to PC",
                               root + "Ann - First - 01 - One (2).mp3...starting transfer...complete.",
                               root + "Live/Ann - Second - 03 - Three.mp3...starting transfer...complete.",
                               root + "Live/Ann - First - 01 - One.mp3...starting transfer...complete."}));
}

TEST_F(CopyToPcTest, AFailedCopyLeavesNothingAndTheNextGoesOn) {
  // Track 9 has no content the device can copy; track 7's copy is cut short.
  memory_.LoadJson(R"({ "capabilities": { "HasTrackDatabase": 1 },
    "tracks": [ { "id": 5, "artist": "A", "album": "B", "title": "One", "codec": "mp3", "content": "one" },
                { "id": 7, "artist": "A", "album": "B", "title": "Cut", "codec": "mp3", "size": 5000 } ],
    "download": { "block": 1000, "stop_after": 2000 } })");
  // The two failing entries come first, so the good third one proves that the run goes on. The
  // download settings cut a copy after 2000 bytes: track 7 with 5000 is hit, track 5 with 3 bytes
  // is not.
  std::vector<CopyEntry> entries = {{KernelId(7), kCopyKindTrack, "cut.mp3", Root(target_)},
                                    {KernelId(9), kCopyKindTrack, "none.mp3", Root(target_)},
                                    {KernelId(5), kCopyKindTrack, "one.mp3", Root(target_)}};
  CTransferDialog dialog(memory_);
  dialog.Create();
  TransferLogFile log;
  log.Begin();
  const Lines made = CopyToPc(dialog, log, Root(target_), entries);
  // The log is closed before LogLines reads the file back.
  log.Close();
  dialog.DestroyWindow();
  EXPECT_EQ(made, Lines{Root(target_) + "one.mp3"});
  // The part of cut.mp3 that had arrived before the stop must be gone too.
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"one.mp3", "one"}}));
  EXPECT_EQ(dialog.CompletedCount, 1);
  EXPECT_EQ(dialog.OtherSkippedCount, 2);
  const std::string root = Root(target_);
  EXPECT_EQ(LogLines(), (Lines{"Transferring to PC", root + "cut.mp3...starting transfer...error (0x1).",
                               root + "none.mp3...starting transfer...error (0x1).",
                               root + "one.mp3...starting transfer...complete."}));
}

TEST_F(CopyToPcTest, APlaylistsM3uListsOnlyTheCopiesMadeAndNamesHoldNoLineBreaks) {
  // Track 9's copy is cut short; track 5's title and the playlist's name hold line breaks.
  memory_.LoadJson(R"({ "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "CanCopyToComputer": 1 },
    "tracks": [ { "id": 5, "artist": "A", "album": "B", "title": "Line\nhttp://x/\r", "codec": "mp3", "content": "ok" },
                { "id": 9, "artist": "A", "album": "B", "title": "Cut", "codec": "mp3", "size": 5000 } ],
    "download": { "block": 1000, "stop_after": 2000 },
    "playlists": [ { "name": "Mix\nTape", "tracks": [ 9, 5, 9 ] } ] })");
  ui_->QueueFolder(target_.string() + "/");
  ChooseFolderAndCopyToPc(nullptr, Selection({Keep(ItemKind::PlaylistFolder, Playlist("Mix\nTape"), "Mix\nTape")}));
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"Mix Tape/Mix Tape.m3u", "#EXTM3U\r\nA - B - 00 - Line httpx .mp3\r\n"},
                         {"Mix Tape/A - B - 00 - Line httpx .mp3", "ok"}}));
}

TEST_F(CopyToPcTest, CancelEndsTheRunAfterTheFileInCourse) {
  CTransferDialog dialog(memory_);
  dialog.Create();
  // The user presses Cancel while the first copy runs.
  memory_.SetDownloadGate([&](const std::string&, int64_t written) {
    // Zero bytes written marks the start of a download. The command is posted, not sent, so it
    // waits in the queue until messages are handled during the copy.
    if (written == 0) {
      windows_.PostMessage(dialog.Window(), compat::kWmCommand, kCancelTransferButton, 0);
    }
  });
  const std::vector<CopyEntry> entries = {{KernelId(7), kCopyKindTrack, "three.mp3", Root(target_)},
                                          {KernelId(5), kCopyKindTrack, "one.mp3", Root(target_)}};
  TransferLogFile log;
  log.Begin();
  // The file in progress when Cancel arrives is finished and reported as made; the next entry is
  // not begun.
  EXPECT_EQ(CopyToPc(dialog, log, Root(target_), entries), Lines{Root(target_) + "three.mp3"});
  log.Close();
  // The gate refers to the local dialog, so it is removed while the dialog still exists.
  memory_.SetDownloadGate(nullptr);
  EXPECT_EQ(memory_.DownloadsStarted(), 1);
  EXPECT_EQ(LogLines().back(), "Transfer canceled.");
}

TEST_F(CopyToPcTest, ALinkOutOfTheTargetFolderIsRefused) {
  const fs::path outside = compat::RuntimeDir() / "outside";
  fs::create_directories(outside);
  // By its text "docs/one.mp3" lies inside the target, but the link leads elsewhere. Only a check
  // on the real file system can notice that; the second entry covers the plain ".." case.
  fs::create_directory_symlink(outside, target_ / "docs");
  std::vector<CopyEntry> entries = {{KernelId(5), kCopyKindTrack, "docs/one.mp3", Root(target_)},
                                    {KernelId(5), kCopyKindTrack, "../one.mp3", Root(target_)}};
  CTransferDialog dialog(memory_);
  dialog.Create();
  TransferLogFile log;
  log.Begin();
  EXPECT_TRUE(CopyToPc(dialog, log, Root(target_), entries).empty());
  log.Close();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(compat::RuntimeDir() / "one.mp3"));
  // The refusal comes before the device is asked for any data.
  EXPECT_EQ(memory_.DownloadsStarted(), 0);
  // Index 0 is the "Transferring to PC" heading, so the first entry's line is at 1.
  EXPECT_EQ(LogLines()[1], Root(target_) + "docs/one.mp3...refused (the path leaves the target folder).");
}

TEST_F(CopyToPcTest, PausesBetweenFilesAndWritesTheDevicesTagsBack) {
  // Held in a local variable for the whole test, because the installed function has only a weak
  // reference.
  auto writer = RecordingTagWriter::Install();
  const std::vector<CopyEntry> entries = {{KernelId(5), kCopyKindTrack, "one.mp3", Root(target_)},
                                          {KernelId(7), kCopyKindTrack, "three.mp3", Root(target_)},
                                          {Child(Child(memory_.DataRoot(), "docs"), "a.txt"), kCopyKindDataFile,
                                           "a.txt", Root(target_)}};
  // The dialog's clock moves ten milliseconds per look; a pause looks until its time has passed.
  const auto run = [&](const std::string& folder) {
    // The dialog's clock refers to this counter, so it is declared first and outlives the dialog.
    int64_t ticks = 0;
    CTransferDialog dialog(memory_);
    dialog.SetTickClock([&] { return ticks += 10; });
    dialog.Create();
    TransferLogFile log;
    log.Begin();
    fs::create_directories(target_ / folder);
    std::vector<CopyEntry> into = entries;
    // Each run copies into a folder of its own, so no name is taken by an earlier run.
    for (CopyEntry& entry : into) entry.Folder += folder + "/";
    EXPECT_EQ(CopyToPc(dialog, log, Root(target_), into).size(), 3u);
    return ticks;
  };
  const int64_t plain = run("plain");
  // With no settings written, tags are not written back and there is no pause.
  EXPECT_TRUE(writer->written.empty());
  EXPECT_LT(plain, 1000);

  SetNumber("Gen_Tx2PC_PauseEnable", 1);
  SetNumber("Gen_Tx2PC_PauseLength", 3);
  SetNumber("JB_Tx2PC_TagWriteBack", 1);
  // Three files have two gaps, and 2 x 3000 ms is 6000. Subtracting the plain run removes the
  // looks at the clock that the copying itself takes; the 40 ms of slack allows four extra looks.
  const int64_t paused = run("paused") - plain;  // two pauses of 3 s
  EXPECT_GE(paused, 6000);
  EXPECT_LE(paused, 6040);
  // The data file a.txt is copied but gets no tags.
  EXPECT_EQ(writer->written, (Lines{"one.mp3 One", "three.mp3 Three"}));
  SetNumber("Gen_Tx2PC_PauseLength", 60);  // 7 s at most
  // The stored 60 s is held to 7 s, so two gaps take 2 x 7000 = 14000 ms.
  const int64_t longest = run("longest") - plain;
  EXPECT_GE(longest, 14000);
  EXPECT_LE(longest, 14040);
}

TEST_F(CopyToPcTest, ADragOutOffersOnlyTheCopiesThatExist) {
  memory_.LoadJson(R"({ "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1 },
    "tracks": [ { "id": 5, "artist": "A", "album": "B", "title": "One", "codec": "mp3", "content": "one" },
                { "id": 9, "artist": "A", "album": "B", "title": "Gone", "codec": "mp3", "content": "x" } ] })");
  auto* folder = new CShellFolder(nullptr, Keep(ItemKind::TrackListFolder, KernelId(1), "Audio Tracks"));
  // Id 12 is not on the device, so its copy fails and must not be offered to the drop target.
  const compat::ItemIdList* items[] = {Track(5), Keep(ItemKind::Track, KernelId(12))};
  auto* data = new CDataObject(folder, 2, items);
  data->CopyFilesForDrop();
  ASSERT_TRUE(data->CopiesReady());
  const std::string tx2pc = GetTempFolder("tx2pc");
  // Copies for a drag are made in the temporary "tx2pc" folder; the target folder stays empty.
  EXPECT_EQ(data->CopiedFiles(), Lines{tx2pc + "A - B - 00 - One.mp3"});
  EXPECT_EQ(Files().size(), 0u);
  data->Release();
  folder->Release();
}

// ---- Playback on the computer ----------------------------------------------------------------------

TEST_F(CopyToPcTest, PlayingWithoutTheStreamServerCopiesIntoTheWorkingFolder) {
  SetNumber("Skr_Disable", 1);
  CTransferDialog dialog(memory_);
  dialog.Create();
  TransferLogFile log;
  log.Begin();
  // Just ids are passed, so the lock on track 6 has to be found in the device's record. Track 5
  // appears twice to check that repeats stay in the playlist.
  PlayOnComputer(dialog, log, {KernelId(5), KernelId(6), KernelId(7), KernelId(5)});
  EXPECT_EQ(Boxes(), Lines{kLockedContentMessage});
  const std::string flumera = GetTempFolder("flumera");
  // The last UI call opens the playlist file, and its text is that file's path.
  ASSERT_EQ(ui_->Calls().back().kind, compat::ScriptedUiServices::Kind::kShellOpen);
  const std::string playlist = ui_->Calls().back().text;
  EXPECT_EQ(playlist.rfind(flumera, 0), 0u);
  std::ifstream in(playlist, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Unlike the list in a copied playlist folder, this one holds full paths. The ids 5, 6, 7, 5
  // leave three entries, and both entries for track 5 name the same file.
  EXPECT_EQ(text, "#EXTM3U\r\n#EXTINF:0,Ann - First - 01 - One\r\n" + flumera + "Ann - First - 01 - One.mp3\r\n" +
                      "#EXTINF:0,Ann - Second - 03 - Three\r\n" + flumera + "Ann - Second - 03 - Three.mp3\r\n" +
                      "#EXTINF:0,Ann - First - 01 - One\r\n" + flumera + "Ann - First - 01 - One.mp3\r\n");
  std::ifstream one(flumera + "Ann - First - 01 - One.mp3", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(one)), std::istreambuf_iterator<char>()), "one-bytes");
}

TEST_F(CopyToPcTest, PlayingWithTheStreamServerStreams) {
  SetNumber("Skr_Disable", 0);
  CTransferDialog dialog(memory_);
  dialog.Create();
  TransferLogFile log;
  log.Begin();
  PlayOnComputer(dialog, log, {KernelId(5)});
  // With the server on, playback starts without a download to disk.
  EXPECT_EQ(memory_.DownloadsStarted(), 0);
  ASSERT_EQ(ui_->Calls().back().kind, compat::ScriptedUiServices::Kind::kShellOpen);
  std::ifstream in(ui_->Calls().back().text, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The port is left out of the comparison, as the test does not fix one; the local address shows
  // that the entry is a stream and not a file.
  EXPECT_NE(text.find("http://127.0.0.1:"), std::string::npos) << text;
}

}  // namespace
