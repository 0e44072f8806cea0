// The shell host (tools/ferrow-shell) against the Manager's test build serving an in-memory device:
// the library loaded under an edition's name, folders listed as their views show them, context menus,
// drops handed to the launcher, drags between device folders and inside a folder's list, and rows opened.

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "compat/ipc/file_lock.h"
#include "compat/shell/clipboard.h"
#include "compat/shell/global_memory.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "explorer/client/connected_model.h"
#include "explorer/transfer/send_to_entry.h"
#include "tests/manager/app/manager_harness.h"

namespace {

using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WaitUntil;
using manager_test::WriteText;

const char* const kPlayer = R"({
  "model": "Dovev", "device_id": "DEV-1", "total_capacity": 409600, "total_free": 204800,
  "capabilities": { "HasTrackDatabase": 1, "HasDataFiles": 1, "CanSearch": 1, "CanPlayOnDevice": 1,
                    "HasPlaylists": 1, "HasAudioTracks": 1 },
  "tracks": [
    { "id": 5, "artist": "Ann", "album": "First", "title": "One", "genre": "Pop", "tracknum": 1,
      "length": 200, "bitrate": 128, "samplerate": 44100, "size": 3145728, "codec": "mp3" },
    { "id": 6, "artist": "Ann", "album": "Second", "title": "Two", "genre": "Rock", "tracknum": 2,
      "length": 3725, "bitrate": 128, "samplerate": 48000, "size": 1048576, "codec": "wma" },
    { "id": 7, "artist": "bob", "album": "First", "title": "Three", "genre": "Pop", "tracknum": 3,
      "length": 65, "samplerate": 22050, "size": 500 } ],
  "data": [ { "name": "docs", "date": 1000000000, "children": [ { "name": "a.txt", "size": 1500 } ] } ],
  "playlists": [ { "name": "Mix", "tracks": [ 7, 5 ] } ],
  "queue": [ 5 ], "launcher_suffix": "cbim"
})";

class ShellHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    // The installation folder with a launcher that keeps the list it is given.
    const std::filesystem::path install = root_ / "install";
    std::filesystem::create_directories(install / "bin");
    // The list is copied aside, then renamed: the test never reads it half written. A host on the
    // console starts it with --console first.
    WriteText(install / "bin" / "ferrowcbim",
              "#!/bin/sh\n[ \"$1\" = --console ] && shift\nd=\"$(dirname \"$0\")/..\"\n"
              "cp \"$1\" \"$d/received.part\" && mv \"$d/received.part\" \"$d/received\"\n");
    std::filesystem::permissions(install / "bin" / "ferrowcbim", std::filesystem::perms::owner_all);
    store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText(install.string()));
    UseFixture(Player());
    StartServing();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    host_ = std::filesystem::path(bin != nullptr ? bin : ".") / "tools" / "ferrow-shell" / "ferrow-shell";
  }

  virtual const char* Player() const { return kPlayer; }

  using Run = std::pair<std::optional<int>, std::string>;
  // Runs the host with the arguments (the library pemmetcb) to its end: its exit code and output.
  Run Host(std::vector<std::string> args) {
    args.insert(args.begin(), {"--library", "pemmetcb"});
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    last_err_ = run.Err();
    return {code, run.Out()};
  }

  // Runs the host with the arguments as given.
  Run Bare(const std::vector<std::string>& args) {
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    last_err_ = run.Err();
    return {code, run.Out()};
  }

  // A new pseudo-terminal that the next programs started take as their standard input: its master side,
  // which the test types on and closes (-1 when none could be made).
  int TerminalInput() {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return -1;
    input_ = ptsname(terminal);
    return terminal;
  }
  static void Type(int terminal, const std::string& line) {
    ASSERT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // What the launcher received (it runs on its own: waited for).
  std::string Received() {
    const std::filesystem::path received = root_ / "install" / "received";
    WaitUntil([&] { return std::filesystem::exists(received); });
    std::string text = ReadText(received);
    std::filesystem::remove(received);
    return text;
  }

  std::filesystem::path host_;
  std::string last_err_;
};

TEST_F(ShellHostTest, ListsTheRootAnArtistAndAPlaylistAsTheirViewsShowThem) {
  EXPECT_EQ(Host({"ls", "/"}), (Run{0,
                                    "Name\tCount\tUsed Space\tFree Space\tTotal Space\n"
                                    "Active Queue\t1\t\t\t\n"
                                    "Albums\t2\t\t\t\n"
                                    "Artists\t2\t\t\t\n"
                                    "Audio Tracks\t3\t4.00 MB\t200.00 MB\t400.00 MB\n"
                                    "Data Files\t1\t0.00 MB\t\t\n"
                                    "Device Information\t9\t\t\t\n"
                                    "Genres\t2\t\t\t\n"
                                    "Last Transfer\t0\t\t\t\n"
                                    "Playlists\t1\t\t\t\n"
                                    "Search\t0\t\t\t\n"
                                    "Utilities\t1\t\t\t\n"}))
      << last_err_;
  EXPECT_EQ(Host({"ls", "/Artists/Ann"}), (Run{0, "Name\tContains\n[ All: Ann ]\t2\nFirst\t1\nSecond\t1\n"}));
  EXPECT_EQ(Host({"ls", "/Playlists/Mix"}),
            (Run{0,
                 "#\tName\tType\tSize\tLength\tBitrate\tGenre\tYear\tComment\n"
                 "1\tbob - First - 03 - Three\tmp3\t0 KB\t1:05\t0 Kbps\tPop\t0\t\n"
                 "2\tAnn - First - 01 - One\tmp3\t3,072 KB\t3:20\t128 Kbps\tPop\t0\t\n"}));
  EXPECT_EQ(Host({"status", "/Playlists/Mix"}), (Run{0, "2 files (3 MB, 00:04:25). 200 MB free.\n\n\n"}));
  // The tray's Open: the class of the library and no command list the root.
  manager_test::ManagerProcess& open =
      StartProgram(host_, {"--class", "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4462}"});
  EXPECT_EQ(open.Wait(), 0);
  EXPECT_EQ(open.Out().substr(0, open.Out().find('\n')), "Name\tCount\tUsed Space\tFree Space\tTotal Space");
  EXPECT_EQ(Host({"ls", "/Nowhere"}).first, 1);
  EXPECT_NE(last_err_.find("no folder Nowhere"), std::string::npos) << last_err_;
  // A file's path names no folder to list.
  EXPECT_EQ(Host({"ls", "/Audio Tracks/Ann - First - 01 - One"}), (Run{1, ""}));
  EXPECT_NE(last_err_.find("Ann - First - 01 - One in /Audio Tracks is a file, not a folder"), std::string::npos)
      << last_err_;
}

TEST_F(ShellHostTest, MenusOfRowsAreFilteredByTheDevice) {
  // The device has playlists but no queue play, no notes: the track's menu offers what it can do, its
  // texts as a menu shows them (the letter a resource's '&' marks is no '&').
  EXPECT_EQ(Host({"menu", "/Audio Tracks", "Ann - First - 01 - One"}),
            (Run{0,
                 "Add to Playlist\n"
                 "  6001\tCreate New Playlist...\n"
                 "  -\n"
                 "  6002\tMix\n"
                 "-\n"
                 "3036\tDelete\n"
                 "-\n"
                 "3069\tAlbums by this Artist...\n"
                 "-\n"
                 "3045\tProperties (Edit Tag)\n"}));
}

TEST_F(ShellHostTest, DroppedFilesGoToTheLauncherInTheHandOffList) {
  const std::string song = (root_ / "a song.mp3").string();
  WriteText(song, "not really");
  for (const char* folder : {"/Audio Tracks", "/"}) {
    // The launcher is started and waited for: its exit status is the drop's, its outcome (here none) the
    // drop's last word.
    const auto [code, out] = Host({"drop", folder, song});
    EXPECT_EQ(code, 0) << last_err_;
    EXPECT_EQ(out, "");
    EXPECT_EQ(Received(), song + "\r\n");
  }
  // A file that is not there is not dropped.
  const auto missing = Host({"drop", "/", (root_ / "none.mp3").string()});
  EXPECT_EQ(missing.first, 1);
  EXPECT_NE(last_err_.find("no such file"), std::string::npos) << last_err_;
  // A data folder's list starts with the folder's id word.
  EXPECT_EQ(Host({"drop", "/Data Files/docs", song}).first, 0);
  const std::string received = Received();
  ASSERT_NE(received.find("\r\n"), std::string::npos) << received;
  const std::string word = received.substr(0, received.find("\r\n"));
  EXPECT_FALSE(word.empty());
  EXPECT_EQ(word.find_first_not_of("0123456789"), std::string::npos) << word;
  EXPECT_EQ(received.substr(word.size()), "\r\n" + song + "\r\n");
}

// The view's Paste takes the clipboard's file drop to the launcher as a drop does; what holds no files, or
// none that reads, is told in the box of its kind and nothing is sent. The files named are put on the
// clipboard first, where a later paste finds them.
TEST_F(ShellHostTest, PastedFilesGoToTheLauncherAndAClipboardWithoutFilesIsTold) {
  const std::string song = (root_ / "a song.mp3").string();
  WriteText(song, "not really");
  const std::string nothing = "[Pemmet Explorer] There is nothing in the clipboard that can be pasted to your device.\n";
  const std::string invalid = "[Pemmet Explorer] Paste object is invalid.\n";
  const std::string none = "[Pemmet Explorer] Did not find any files to paste.\n";
  struct Case {
    std::vector<compat::ClipboardEntry> clipboard;
    std::string told;
  };
  const Case cases[] = {
      {{}, nothing},
      {{{1, {'a', 'b', 0}}}, nothing},  // text only
      {{{compat::kCfHDrop, {1, 2, 3}}}, invalid},
      {{{compat::kCfHDrop, compat::MakeDropFiles({})}}, none},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(compat::SetClipboardContents(c.clipboard));
    EXPECT_EQ(Host({"paste", "/Audio Tracks"}), (Run{1, c.told})) << c.told;
    EXPECT_EQ(last_err_, "ferrow-shell: nothing was pasted.\n");
  }
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"paste", "/Audio Tracks", song}, {"paste", "/Audio Tracks"}, {"paste", "/", song}}) {
    EXPECT_EQ(Host(run), (Run{0, ""})) << last_err_;
    EXPECT_EQ(Received(), song + "\r\n");
  }
  EXPECT_EQ(compat::DescribeClipboard(), std::vector<std::string>{"format 15 file-drop " + song});
  EXPECT_EQ(Host({"paste", "/", (root_ / "none.mp3").string()}).first, 1);
  EXPECT_NE(last_err_.find("no such file"), std::string::npos) << last_err_;
}

TEST_F(ShellHostTest, DraggedTracksAreQueuedAndAddedToAPlaylist) {
  EXPECT_EQ(Host({"drag", "/Audio Tracks", "Ann - Second - 02 - Two", "/Active Queue"}),
            (Run{0, "[Pemmet Explorer] 1 track queued.\ndropped\n"}));
  EXPECT_EQ(Host({"ls", "/Active Queue"}), (Run{0,
                                                "#\tName\tStatus\tLength\n"
                                                "1\tAnn - First - 01 - One\tCurrent track.\t3:20\n"
                                                "2\tAnn - Second - 02 - Two\tNot yet played.\t62:05\n"}));
  EXPECT_EQ(Host({"drag", "/Audio Tracks", "Ann - Second - 02 - Two", "/Playlists/Mix"}),
            (Run{0, "[Pemmet Explorer] 1 track added to playlist Mix.\ndropped\n"}));
  // Device items are not files: an ordinary folder target of the device refuses them.
  EXPECT_EQ(Host({"drag", "/Audio Tracks", "Ann - Second - 02 - Two", "/Device Information"}), (Run{1, "refused\n"}));
}

// A row dragged onto a row of its own folder (PATH/ROW): in a playlist and in the Active Queue it goes
// before that row, the player's order read after; where it would not move the view says so; a folder
// that keeps its own order refuses, and the order stays.
TEST_F(ShellHostTest, ARowDraggedOntoARowOfItsOwnFolderGoesBeforeIt) {
  const std::string one = "Ann - First - 01 - One";
  const std::string two = "Ann - Second - 02 - Two";
  const std::string three = "bob - First - 03 - Three";
  const auto names = [&](const std::string& path) {
    const Run listed = Host({"ls", path});
    std::vector<std::string> found;
    std::istringstream lines(listed.second);
    std::string line;
    std::getline(lines, line);
    const bool numbered = line.rfind("#\t", 0) == 0;
    while (std::getline(lines, line)) {
      if (numbered) line = line.substr(line.find('\t') + 1);
      found.push_back(line.substr(0, line.find('\t')));
    }
    return found;
  };
  EXPECT_EQ(Host({"drag", "/Playlists/Mix", one, "/Playlists/Mix/" + three}),
            (Run{0, "moved: " + one + " before " + three + "\n"}))
      << last_err_;
  EXPECT_EQ(names("/Playlists/Mix"), (std::vector<std::string>{one, three}));
  EXPECT_EQ(Host({"drag", "/Playlists/Mix", one, "/Playlists/Mix/" + three}),
            (Run{1, "[Pemmet Explorer] Item was not moved.\n"}));
  EXPECT_EQ(names("/Playlists/Mix"), (std::vector<std::string>{one, three}));

  ASSERT_EQ(Host({"drag", "/Audio Tracks", two, "/Active Queue"}).first, 0);
  EXPECT_EQ(Host({"drag", "/Active Queue", two, "/Active Queue/" + one}), (Run{0, "moved: " + two + " before " + one + "\n"}))
      << last_err_;
  EXPECT_EQ(names("/Active Queue"), (std::vector<std::string>{two, one}));

  const std::vector<std::string> tracks = names("/Audio Tracks");
  EXPECT_EQ(Host({"drag", "/Audio Tracks", three, "/Audio Tracks/" + one}), (Run{1, ""}));
  EXPECT_NE(last_err_.find("/Audio Tracks keeps its own order"), std::string::npos) << last_err_;
  EXPECT_EQ(names("/Audio Tracks"), tracks);
  EXPECT_EQ(Host({"drag", "/Playlists/Mix", "Nobody", "/Playlists/Mix/" + three}).first, 1);
  EXPECT_NE(last_err_.find("no row Nobody in /Playlists/Mix"), std::string::npos) << last_err_;
  EXPECT_NE(Bare({"--help"}).second.find("(PATH/ROW) moves ITEM before that row"), std::string::npos);
}

// The whole send: a folder dropped in the shell host goes through the hand-off to the real launcher,
// whose ferrow.so sends its files through the Manager and makes the folder's automatic playlist.
TEST_F(ShellHostTest, ADroppedFolderIsSentWithItsAutomaticPlaylist) {
  namespace fs = std::filesystem;
  // An installation of the build's launcher and library (the launcher finds the library beside its folder).
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const fs::path build = bin != nullptr ? bin : ".";
  const fs::path install = root_ / "installed";
  fs::create_directories(install / "bin");
  fs::create_directories(install / "lib" / "ferrow");
  fs::create_symlink(fs::canonical(build / "tools" / "bin" / "ferrow-launcher"), install / "bin" / "ferrowcbim");
  fs::create_symlink(fs::canonical(build / "lib" / "ferrow.so"), install / "lib" / "ferrow" / "ferrow.so");
  store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText(install.string()));
  // "Gen_Tx_AutoCloseDialog" stays at its default 0: a launcher the shell host starts has no user at a
  // terminal, so its finished dialog closes by itself.

  // Two songs whose ID3v1 tags name them, in a folder "Live".
  fs::create_directories(root_ / "music" / "Live");
  for (const char* title : {"Alpha", "Beta"}) {
    std::string tag = "TAG";
    for (const std::string& field : {std::string(title), std::string("Cat"), std::string("Live")})
      tag += field + std::string(30 - field.size(), '\0');
    tag += "2001" + std::string(30, '\0') + '\x11';
    WriteText(root_ / "music" / "Live" / (std::string(title) + ".mp3"), std::string(4000, '\x55') + tag);
  }
  const auto [code, out] = Host({"drop", "/Audio Tracks", (root_ / "music" / "Live").string()});
  ASSERT_EQ(code, 0) << last_err_;
  // The transfer's outcome is the last line.
  EXPECT_EQ(out, "");
  EXPECT_EQ(last_err_.substr(last_err_.rfind('\n', last_err_.size() - 2) + 1),
            "2 sent, 0 skipped, 0 failed, 1 playlist made\n")
      << last_err_;

  // The launcher ends after the transfer (the dialog closes itself) and frees the lock.
  const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
  const auto logged = [&](const std::string& line) { return ReadText(log).find(line) != std::string::npos; };
  ASSERT_TRUE(WaitUntil([&] { return logged("Playlist 'Live' "); })) << ReadText(log);
  EXPECT_TRUE(logged("Playlist 'Live' created with 2 items.")) << ReadText(log);
  EXPECT_TRUE(logged("Added: Cat - Live - Alpha")) << ReadText(log);
  EXPECT_TRUE(WaitUntil([&] {
    return compat::FileLock::TryAcquire(compat::FileLock::NamedPath(kTransferLockName)).has_value();
  })) << "the launcher holds the transfer lock";
  EXPECT_EQ(Host({"ls", "/Playlists/Live"}),
            (Run{0,
                 "#\tName\tType\tSize\tLength\tBitrate\tGenre\tYear\tComment\n"
                 "1\tCat - Live - 00 - Alpha\tmp3\t4 KB\t0:00\t0 Kbps\tRock\t2001\t\n"
                 "2\tCat - Live - 00 - Beta\tmp3\t4 KB\t0:00\t0 Kbps\tRock\t2001\t\n"}))
      << last_err_ << ReadText(log);

  // The next drop is not refused.
  WriteText(root_ / "music" / "Gamma.mp3", std::string(4000, '\x55'));
  ASSERT_EQ(Host({"drop", "/Audio Tracks", (root_ / "music" / "Gamma.mp3").string()}).first, 0) << last_err_;
  ASSERT_TRUE(WaitUntil([&] { return logged("Gamma.mp3."); })) << ReadText(log);
  EXPECT_TRUE(WaitUntil([&] {
    return logged("complete.") &&
           compat::FileLock::TryAcquire(compat::FileLock::NamedPath(kTransferLockName)).has_value();
  })) << ReadText(log);
}

// The column headings' menu as a right click on a heading shows it: the track list's columns, checked
// where shown, the first one grey. A column chosen shows at its place, and a later run's view keeps it;
// the defaults come back; a grey or absent item, a set without columns to offer and a view without
// headings are told.
TEST_F(ShellHostTest, TheColumnHeadingsMenuShowsAColumnThatLaterRunsKeep) {
  const std::string tracks = "/Audio Tracks";
  EXPECT_EQ(Host({"columns", tracks}), (Run{0,
                                           "3064\tRestore Column Defaults\n"
                                           "3066\tCompact Column Widths\n"
                                           "-\n"
                                           "20000\tName (checked, grayed)\n"
                                           "20001\tArtist\n"
                                           "20002\tAlbum\n"
                                           "20003\t#\n"
                                           "20004\tTitle\n"
                                           "20005\tType (checked)\n"
                                           "20006\tSize (checked)\n"
                                           "20007\tLength (checked)\n"
                                           "20008\tBitrate (checked)\n"
                                           "20010\tYear (checked)\n"
                                           "20011\tGenre (checked)\n"
                                           "20017\tComment (checked)\n"
                                           "\n"
                                           "Name\t400\nSize\t70\nType\t40\nLength\t50\nBitrate\t60\nYear\t40\nGenre\t75\n"
                                           "Comment\t200\n"}))
      << last_err_;
  const std::string defaults = "Name\t400\nSize\t70\nType\t40\nLength\t50\nBitrate\t60\nYear\t40\nGenre\t75\nComment\t200\n";
  EXPECT_EQ(Host({"columns", tracks, "Artist"}),
            (Run{0, "Name\t400\nArtist\t125\nSize\t70\nType\t40\nLength\t50\nBitrate\t60\nYear\t40\nGenre\t75\nComment\t200\n"}))
      << last_err_;
  const Run listed = Host({"ls", tracks});
  EXPECT_EQ(listed.second.substr(0, listed.second.find('\n')), "Name\tArtist\tSize\tType\tLength\tBitrate\tYear\tGenre\tComment")
      << listed.second << last_err_;
  EXPECT_NE(listed.second.find("\nAnn - First - 01 - One\tAnn\t3,072 KB\t"), std::string::npos) << listed.second;
  EXPECT_NE(Host({"columns", tracks}).second.find("\n20001\tArtist (checked)\n"), std::string::npos) << last_err_;
  // Each column as wide as its widest text; then the defaults again, hidden Artist included.
  const Run compacted = Host({"columns", tracks, "3066"});
  EXPECT_EQ(compacted.first, 0) << last_err_;
  EXPECT_NE(compacted.second.find("Artist\t33\n"), std::string::npos) << compacted.second;
  EXPECT_EQ(Host({"columns", tracks, "Restore Column Defaults"}), (Run{0, defaults})) << last_err_;
  const Run restored = Host({"ls", tracks});
  EXPECT_EQ(restored.second.substr(0, restored.second.find('\n')), "Name\tSize\tType\tLength\tBitrate\tYear\tGenre\tComment");

  EXPECT_EQ(Host({"columns", tracks, "Name"}).first, 1);
  EXPECT_NE(last_err_.find("Name cannot be chosen (grayed)"), std::string::npos) << last_err_;
  EXPECT_EQ(Host({"columns", tracks, "Composer"}).first, 1);
  EXPECT_NE(last_err_.find("no item Composer in the column headings' menu of /Audio Tracks"), std::string::npos)
      << last_err_;
  // Sets without columns to offer; the list of /Playlists stands below the toolbar above it.
  for (const char* folder : {"/Playlists/Mix", "/Playlists"}) {
    const Run run = Host({"columns", folder});
    EXPECT_EQ(run.first, 0) << folder << last_err_;
    EXPECT_EQ(run.second.substr(0, run.second.find("\n\n") + 2),
              "3064\tRestore Column Defaults\n3066\tCompact Column Widths\n\n")
        << folder << run.second;
  }
  store_->Write(edition_.RegistryRoot, "Gen_AudioViewMode", compat::SettingValue::MakeNumber(1));  // large icons
  EXPECT_EQ(Host({"columns", tracks}).first, 1);
  EXPECT_NE(last_err_.find("the view of /Audio Tracks shows no column headings"), std::string::npos) << last_err_;
}

// A heading dragged to another place in a track list, and a heading's edge dragged: the view shows
// them, keeps them in the settings of its kind ("O" the display positions, "W" the widths, by column
// id) when the run leaves it, and a later run's view shows them. A list other than the tracks keeps its
// order; an unknown heading, a place beyond the columns and a width that is no number are told.
TEST_F(ShellHostTest, ColumnsMovedAndSizedOnTheConsoleComeBackInLaterRuns) {
  const std::string tracks = "/Audio Tracks";
  const auto stored = [&](const char* name, int id) -> int {
    const compat::ReadResult read = store_->Read(edition_.RegistryRoot, name);
    const std::vector<uint8_t>& bytes = read.value.bytes;
    if (read.status != compat::ReadStatus::Found || bytes.size() != 256) return -1;
    return bytes[2 * id] | (bytes[2 * id + 1] << 8);
  };
  EXPECT_EQ(Host({"columns", tracks, "move", "Genre", "1"}),
            (Run{0, "Name\t400\nGenre\t75\nSize\t70\nType\t40\nLength\t50\nBitrate\t60\nYear\t40\nComment\t200\n"}))
      << last_err_;
  // By column id: Name 0, Type 5, Size 6, Genre 11, Comment 17.
  EXPECT_EQ((std::vector<int>{stored("Vc_41001O", 0), stored("Vc_41001O", 11), stored("Vc_41001O", 6),
                              stored("Vc_41001O", 5), stored("Vc_41001O", 17)}),
            (std::vector<int>{0, 1, 2, 3, 7}));
  EXPECT_EQ(Host({"columns", tracks, "width", "Comment", "120"}),
            (Run{0, "Name\t400\nGenre\t75\nSize\t70\nType\t40\nLength\t50\nBitrate\t60\nYear\t40\nComment\t120\n"}))
      << last_err_;
  EXPECT_EQ(stored("Vc_41001W", 17), 120);
  EXPECT_EQ(stored("Vc_41001W", 0), 400);
  const Run listed = Host({"ls", tracks});
  EXPECT_EQ(listed.second.substr(0, listed.second.find('\n')), "Name\tGenre\tSize\tType\tLength\tBitrate\tYear\tComment")
      << listed.second << last_err_;
  EXPECT_NE(listed.second.find("\nAnn - First - 01 - One\tPop\t3,072 KB\t"), std::string::npos) << listed.second;
  const Run shown = Host({"columns", tracks});
  EXPECT_NE(shown.second.find("\n\nName\t400\nGenre\t75\nSize\t70\n"), std::string::npos) << shown.second;
  EXPECT_NE(shown.second.find("\nComment\t120\n"), std::string::npos) << shown.second;

  // A playlist's columns keep their order; their widths change.
  EXPECT_EQ(Host({"columns", "/Playlists/Mix", "move", "Name", "0"}).first, 1);
  EXPECT_NE(last_err_.find("the view of /Playlists/Mix keeps its columns in their order"), std::string::npos) << last_err_;
  const Run widened = Host({"columns", "/Playlists/Mix", "width", "Genre", "150"});
  EXPECT_EQ(widened.first, 0) << last_err_;
  EXPECT_EQ(widened.second.substr(0, widened.second.find("\nType")), "#\t40\nName\t500") << widened.second;
  EXPECT_NE(widened.second.find("\nGenre\t150\n"), std::string::npos) << widened.second;

  EXPECT_EQ(Host({"columns", tracks, "move", "Artist", "1"}).first, 1);
  EXPECT_NE(last_err_.find("no column Artist in the view of /Audio Tracks (its columns: Name, Genre, Size"),
            std::string::npos)
      << last_err_;
  EXPECT_EQ(Host({"columns", tracks, "move", "Name", "8"}).first, 1);
  EXPECT_NE(last_err_.find("the view of /Audio Tracks has no place 8 for a column (0 to 7)"), std::string::npos)
      << last_err_;
  EXPECT_EQ(Host({"columns", tracks, "width", "Name", "wide"}).first, 2);
  EXPECT_EQ(Host({"columns", tracks, "move", "Name"}).first, 2);
  EXPECT_EQ(stored("Vc_41001O", 11), 1);
}

// Each run is one click on a heading of a new view: the rows in the order that click sorted them.
TEST_F(ShellHostTest, SortClicksAHeadingAndListsTheRowsInItsOrder) {
  const std::string heading = "Name\tSize\tType\tLength\tBitrate\tYear\tGenre\tComment\n";
  const auto names = [](const std::string& listed) {
    std::vector<std::string> found;
    std::istringstream lines(listed);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) found.push_back(line.substr(0, line.find('\t')));
    return found;
  };
  const std::string one = "Ann - First - 01 - One";
  const std::string two = "Ann - Second - 02 - Two";
  const std::string three = "bob - First - 03 - Three";
  struct Case {
    const char* heading;
    std::vector<std::string> rows;
  };
  for (const Case& sorted : {Case{"Size", {one, two, three}}, Case{"Length", {two, one, three}},
                             Case{"Name", {three, two, one}}}) {
    const Run run = Host({"sort", "/Audio Tracks", sorted.heading});
    EXPECT_EQ(run.first, 0) << sorted.heading << last_err_;
    EXPECT_EQ(run.second.substr(0, heading.size()), heading) << run.second;
    EXPECT_EQ(names(run.second), sorted.rows) << sorted.heading << "\n" << run.second;
  }
  EXPECT_EQ(names(Host({"ls", "/Audio Tracks"}).second), (std::vector<std::string>{one, two, three}));

  EXPECT_EQ(Host({"sort", "/Playlists/Mix", "Name"}), (Run{1, ""}));
  EXPECT_NE(last_err_.find("/Playlists/Mix keeps its own order: a click on Name does not sort it"), std::string::npos)
      << last_err_;
  EXPECT_EQ(Host({"sort", "/Audio Tracks", "Composer"}), (Run{1, ""}));
  EXPECT_NE(last_err_.find("no heading Composer in the view of /Audio Tracks (its headings: Name, Size, "),
            std::string::npos)
      << last_err_;
  EXPECT_NE(Bare({"--help"}).second.find("sort PATH HEADING"), std::string::npos);
}

TEST_F(ShellHostTest, OpeningAFolderRowBrowsesIntoIt) {
  EXPECT_EQ(Host({"open", "/Artists", "Ann"}), (Run{0, "browsed: /Artists/Ann\n"}));
}

// The toolbar's Reports button opens the sheet: a report is written and opened; a statement that the
// engine refuses shows its message and opens nothing.
TEST_F(ShellHostTest, ReportsButtonWritesAndOpensTheReport) {
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "text 1036 SELECT title, genre FROM audio WHERE artist = 'ann' ORDER BY title\nselect 1035 0\n"
                    "click 1038\ncancel\n");
  const Run good = Host({"--script", script.string(), "button", "/", "Reports"});
  EXPECT_EQ(good.first, 0);
  const std::filesystem::path report = root_ / "cache" / "$Pemmet Explorer$" / "reports" / "sqlout.txt";
  EXPECT_NE(good.second.find("open: " + report.string() + "\n"), std::string::npos) << good.second;
  EXPECT_EQ(ReadText(report),
            "Table generated by Tollwick Software SQL.  reports@tollwick.example.\r\n\r\n"
            "SELECT title, genre FROM audio WHERE artist = 'ann' ORDER BY title\r\n\r\n"
            "title,genre,\r\nOne,Pop,\r\nTwo,Rock,\r\n");
  WriteText(script, "text 1036 SELECT title FROM nosuch\nclick 1038\nOK\ncancel\n");
  const Run bad = Host({"--script", script.string(), "button", "/", "Reports"});
  EXPECT_NE(bad.second.find("The SQL engine encountered a problem:"), std::string::npos) << bad.second;
  EXPECT_EQ(bad.second.find("open: "), std::string::npos) << bad.second;
  EXPECT_EQ(Host({"button", "/", "No Such Button"}).first, 1);
}

// The buttons of the toolbar above a folder's list (Playlists, Search) are pressed by their texts or
// numbers, as the frame's are; where none is so named, the host says which there are.
TEST_F(ShellHostTest, TheButtonsAboveAFoldersListArePressedByTheirTexts) {
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "text 1008 Road\nok\n");
  const Run made = Host({"--script", script.string(), "button", "/Playlists", "New Playlist"});
  EXPECT_EQ(made.first, 0) << last_err_;
  EXPECT_NE(Host({"ls", "/Playlists"}).second.find("\nRoad\t0\n"), std::string::npos);
  WriteText(script, "text 1100 bob\nok\n");
  EXPECT_EQ(Host({"--script", script.string(), "button", "/Search", "3027"}).first, 0) << last_err_;
  const Run found = Host({"ls", "/Search"});
  EXPECT_NE(found.second.find("\nbob - First - 03 - Three\t"), std::string::npos) << found.second;
  EXPECT_EQ(Host({"button", "/Playlists", "Nothing"}).first, 1);
  EXPECT_NE(last_err_.find("no button Nothing in the view of /Playlists (above its list: New Playlist, New VornList, "
                           "Backup Playlists, Restore Playlist)"),
            std::string::npos)
      << last_err_;
  EXPECT_EQ(Host({"button", "/Audio Tracks", "New Playlist"}).first, 1);
}

// A player with a memory segment: the root's random fill row opens the dialog, worked at the console as
// with the mouse and keys: files dropped on it, a row dragged onto the first, the selected row deleted.
class ShellHostSegmentTest : public ShellHostTest {
 protected:
  const char* Player() const override {
    return R"({ "model": "Dovev", "capabilities": { "HasAudioTracks": 1, "HasMemorySegments": 1 },
                "segments": [ { "name": "Internal Memory", "capacity": 4096, "free": 4096 } ],
                "launcher_suffix": "cbim" })";
  }
};

// On a player with memory segments a paste goes to a segment folder; elsewhere it is refused with why.
TEST_F(ShellHostSegmentTest, APasteGoesToAMemorySegmentOnly) {
  const std::string song = (root_ / "a.mp3").string();
  WriteText(song, "not really");
  EXPECT_EQ(Host({"paste", "/", song}),
            (Run{1, "[Pemmet Explorer] Please paste files to either the Internal Memory or SmartMedia Card folders.\n"}));
  EXPECT_EQ(Host({"paste", "/Internal Memory", song}), (Run{0, ""})) << last_err_;
  EXPECT_EQ(Received(), song + "\r\n");
}

TEST_F(ShellHostSegmentTest, TheRandomFillListTakesDropsReordersAndDeletes) {
  std::string files;
  for (const char* name : {"c.mp3", "a.mp3", "b.mp3"}) {
    WriteText(root_ / name, std::string(2048, 'x'));
    files += " \"" + (root_ / name).string() + "\"";
  }
  const std::filesystem::path script = root_ / "script";
  WriteText(script,
            "drop" + files + "\ndrag 1073 2 0\nrow 1073 -1\nrow 1073 1\nkey 1073 delete\ndrag 1074 0 0\ncancel\n");
  const Run run = Host({"--script", script.string(), "open", "/", "Open Pemmet Lottrel..."});
  EXPECT_EQ(run.first, 0) << last_err_;
  const std::string& out = run.second;
  // Dropped: listed in order; the last dragged onto the first; the second deleted.
  const std::size_t dropped = out.find("0: a.mp3 | 1 | 0.00 MB\n       1: b.mp3 | 2 | 0.00 MB\n       2: c.mp3 | 3 |");
  ASSERT_NE(dropped, std::string::npos) << out;
  const std::size_t moved = out.find("0: c.mp3 | 1 |", dropped);
  ASSERT_NE(moved, std::string::npos) << out;
  const std::size_t deleted = out.find("[1081] text \"2 tracks.", moved);
  ASSERT_NE(deleted, std::string::npos) << out;
  EXPECT_NE(out.find("0: c.mp3 | 1 | 0.00 MB\n       1: b.mp3 | 2 |", moved), std::string::npos) << out;
  // The segment list takes no reordering.
  EXPECT_NE(out.find("The rows of list 1074 are not reordered.", deleted), std::string::npos) << out;
}

// `row` selects one row as a click does; `addrow` adds one as a Ctrl+click does. Delete takes what
// is selected.
TEST_F(ShellHostSegmentTest, RowSelectsOneRowAndAddrowAddsOne) {
  std::string files;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
    WriteText(root_ / name, std::string(2048, 'x'));
    files += " \"" + (root_ / name).string() + "\"";
  }
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "drop" + files +
                        "\nrow 1073 0\nrow 1073 2\nkey 1073 delete\n"  // c.mp3 alone
                        "row 1073 0\naddrow 1073 2\nkey 1073 delete\n"  // a.mp3 and d.mp3
                        "addrow 1073 7\ncancel\n");
  const Run run = Host({"--script", script.string(), "open", "/", "Open Pemmet Lottrel..."});
  EXPECT_EQ(run.first, 0) << last_err_;
  const std::string& out = run.second;
  const std::size_t one = out.find("[1081] text \"3 tracks.");
  ASSERT_NE(one, std::string::npos) << out;
  EXPECT_NE(out.find("0: a.mp3 | 1 | 0.00 MB\n       1: b.mp3 | 2 | 0.00 MB\n       2: d.mp3 | 3 |", one),
            std::string::npos)
      << out;
  const std::size_t two = out.find("[1081] text \"1 track.", one);
  ASSERT_NE(two, std::string::npos) << out;
  EXPECT_NE(out.find("0: b.mp3 | 1 |", two), std::string::npos) << out;
  EXPECT_NE(out.find("list 1073 has no row 7", two), std::string::npos) << out;
}

// A title holding CR LF and control characters.
class ShellHostOddTitleTest : public ShellHostTest {
 protected:
  const char* Player() const override {
    return R"({ "model": "Dovev", "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
                "tracks": [ { "id": 5, "artist": "Ann", "title": "One\r\nTwo\u0001\u001b" } ], "launcher_suffix": "cbim" })";
  }
};

// The comma report keeps the title's CR LF inside its quotes; the XML report holds no character XML
// cannot.
TEST_F(ShellHostOddTitleTest, ReportsKeepValueLineBreaksAndWriteReadableXml) {
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "text 1036 SELECT title FROM audio\nselect 1035 0\nclick 1038\nselect 1035 3\nclick 1038\ncancel\n");
  const Run run = Host({"--script", script.string(), "button", "/", "Reports"});
  EXPECT_EQ(run.first, 0) << run.second;
  const std::filesystem::path reports = root_ / "cache" / "$Pemmet Explorer$" / "reports";
  EXPECT_EQ(ReadText(reports / "sqlout.txt"),
            "Table generated by Tollwick Software SQL.  reports@tollwick.example.\r\n\r\nSELECT title FROM audio\r\n\r\n"
            "title,\r\n\"One\r\nTwo\x01\x1b\",\r\n");
  EXPECT_EQ(ReadText(reports / "sqlout.xml"),
            "<table>\r\n<credit>Table generated by Tollwick Software SQL.  reports@tollwick.example.</credit>"
            "<query>SELECT title FROM audio</query><item><title>One\r\nTwo\xEF\xBF\xBD\xEF\xBF\xBD</title></item>\r\n"
            "</table>\r\n");
}

}  // namespace

namespace {

TEST_F(ShellHostTest, AnOptionPagesPopupMenuIsShownAndItsChoiceTaken) {
  const std::filesystem::path script = root_ / "script";
  // The library's page asks the host's front: the rule menu of mp3 is listed, its stored choice checked,
  // and its answer taken.
  WriteText(script, "page 5\nmenu 1239 1\n6002\ncancel\n");
  const Run run = Host({"--script", script.string(), "button", "/", "Options"});
  EXPECT_EQ(run.first, 0) << last_err_;
  EXPECT_NE(run.second.find(">   [6000] Transfer without Vorning (checked)\n  ----\n"
                            "  [6002] Convert to WMA, then Transfer\n> "),
            std::string::npos)
      << run.second;
  EXPECT_NE(run.second.find("       1: mp3 | Convert to WMA, then Transfer\n"), std::string::npos) << run.second;

  // The same on the terminal: the menu, with the choice stored now, waits for the person's answer.
  const int terminal = TerminalInput();
  ASSERT_GE(terminal, 0);
  manager_test::ManagerProcess& typed =
      StartProgram(host_, {"--library", "pemmetcb", "--console", "button", "/", "Options"});
  Type(terminal, "page 5\nmenu 1239 1\n");
  ASSERT_TRUE(WaitUntil([&] {
    return typed.Out().find("  [6000] Transfer without Vorning\n  ----\n"
                            "  [6002] Convert to WMA, then Transfer (checked)\n> ") != std::string::npos;
  }))
      << typed.Out() << typed.Err();
  Type(terminal, "6002\ncancel\n");
  EXPECT_EQ(typed.Wait(), 0);
  EXPECT_NE(typed.Out().find("       1: mp3 | Convert to WMA, then Transfer\n"), std::string::npos) << typed.Out();
  close(terminal);
}

// The General page's colour picker on the console says and takes the row colour as #RRGGBB, as the page
// shows it; the value kept is 0x00BBGGRR.
TEST_F(ShellHostTest, TheRowColourIsTypedAsThePageShowsIt) {
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "click 6004\nE6E6F\n#123456\nok\n");
  const Run run = Host({"--script", script.string(), "button", "/", "Options"});
  EXPECT_EQ(run.first, 0) << last_err_;
  EXPECT_NE(run.second.find("\"Row Color #E6E6FF\""), std::string::npos) << run.second;
  EXPECT_NE(run.second.find("colour as #RRGGBB [#E6E6FF]: E6E6F\nnot a colour: E6E6F"), std::string::npos) << run.second;
  EXPECT_NE(run.second.find("\"Row Color #123456\""), std::string::npos) << run.second;
  EXPECT_EQ(store_->Read(edition_.RegistryRoot, "Gen_SpreadsheetColor").value.number, 0x563412u);
}

// Ctrl-C at a question on the terminal answers No: the host goes on, says so and does nothing the
// question led to.
TEST_F(ShellHostTest, CtrlCAtTheDeleteQuestionAnswersNo) {
  const int terminal = TerminalInput();
  ASSERT_GE(terminal, 0);
  manager_test::ManagerProcess& asked = StartProgram(
      host_, {"--library", "pemmetcb", "--console", "invoke", "/Audio Tracks", "Ann - First - 01 - One", "Delete"});
  input_ = "/dev/null";
  const std::string question = "Are you sure you want to delete the selected items?\n(Yes/No) [Yes] ";
  ASSERT_TRUE(WaitUntil([&] { return asked.Out().find(question) != std::string::npos || !asked.Running(); }))
      << asked.Out() << asked.Err();
  asked.Signal(SIGINT);
  EXPECT_EQ(asked.Wait(), 0) << asked.Out() << asked.Err();
  EXPECT_NE(asked.Out().find(question + "\nCtrl-C: No\n"), std::string::npos) << asked.Out();
  close(terminal);
  EXPECT_NE(Host({"ls", "/Audio Tracks"}).second.find("Ann - First - 01 - One"), std::string::npos) << last_err_;
}

TEST_F(ShellHostTest, AScanForAlbumArtWithoutItsManagerIsReportedAndTheSheetStays) {
  // The Vantrel edition as its set-up leaves it, with album art on; no Manager serves it.
  const std::filesystem::path setup = host_.parent_path().parent_path() / "setup" / "ferrow-setup";
  const std::string data = (root_ / "data").string();  // not the user's data folder
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--edition", "vantrel.so", "install", "--data-dir", data},
                                               {"--edition", "vantrel.so", "set", "JB_EnableAlbumArt", "--dword", "1"}}) {
    manager_test::ManagerProcess& run = StartProgram(setup, args);
    ASSERT_EQ(run.Wait(), 0) << run.Err();
  }
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "page 1\nclick 1273\nshow\ntext 1278 folder.png\nok\n");
  const Run run = Bare({"--library", "vantrelpw", "--script", script.string(), "button", "/", "Options"});
  EXPECT_EQ(run.first, 0) << last_err_;
  const std::size_t told = run.second.find(
      "> [Vantrel Explorer] Could not scan the tracks for album art.\n\nSource: Device Connection\n"
      "Detail: Vantrel Manager is not running.\n");
  ASSERT_NE(told, std::string::npos) << run.second;
  // The buttons are back; the page's edit is saved by OK.
  const std::string after = run.second.substr(told);
  EXPECT_NE(after.find("[1273] button \"Scan Existing Tracks\"\n[1276] button \"Rebuild Database\"\n"), std::string::npos)
      << after;
  EditionIdentity vantrel;
  vantrel.InitFromModulePath("vantrelpw");
  EXPECT_EQ(store_->Read(vantrel.RegistryRoot, "JB_AlbumArtFilename").value.text, "folder.png");
}

TEST_F(ShellHostTest, AModelNamesItsLibraryAndTheConnectedPlayersModelIsTheDefault) {
  const Run artists{0, "Name\tContains\nAnn\t2\nbob\t1\n"};
  EXPECT_EQ(Bare({"--model", "Dovev", "ls", "/Artists"}), artists) << last_err_;
  EXPECT_EQ(Bare({"--model", "zuri", "ls", "/Artists"}), artists) << last_err_;
  EXPECT_EQ(Bare({"ls", "/Artists"}), artists) << last_err_;
  EXPECT_EQ(Bare({"--model", "Nokia", "ls", "/"}).first, 2);
  EXPECT_NE(last_err_.find("no tray model Nokia"), std::string::npos) << last_err_;
  EXPECT_EQ(Bare({"--model", "Dovev", "--library", "pemmetcb", "ls", "/"}).first, 2);
  // What the default asks: the model of the open player, none when it is closed.
  theEdition.InitFromPath("pemmetcb");
  EXPECT_EQ(AskConnectedModel(9, KernelId(1), TrayModelNames()), "Dovev");
  EXPECT_EQ(AskConnectedModel(9, KernelId(1), {"Varaz", "Zuri"}), std::nullopt);
  EXPECT_EQ(Request(2020).ErrorCode, 0);  // CloseDevice
  EXPECT_EQ(AskConnectedModel(9, KernelId(1), TrayModelNames()), std::nullopt);
}

TEST_F(ShellHostTest, SearchesListTheirTracksAndALaterRunFindsThemInTheSearchFolder) {
  const std::string heading = "Name\tSize\tType\tLength\tBitrate\tYear\tGenre\tComment\n";
  const std::string ann = heading +
                          "Ann - First - 01 - One\t3,072 KB\tmp3\t3:20\t128 Kbps\t0\tPop\t\n"
                          "Ann - Second - 02 - Two\t1,024 KB\twma\t62:05\t128 Kbps\t0\tRock\t\n";
  EXPECT_EQ(Host({"search", "Ann"}), (Run{0, ann})) << last_err_;
  EXPECT_EQ(Host({"ls", "/Search"}), (Run{0, ann})) << last_err_;
  const std::string pop = heading +
                          "Ann - First - 01 - One\t3,072 KB\tmp3\t3:20\t128 Kbps\t0\tPop\t\n"
                          "bob - First - 03 - Three\t0 KB\tmp3\t1:05\t0 Kbps\t0\tPop\t\n";
  EXPECT_EQ(Host({"search", "--advanced", "genre = 'Pop'"}), (Run{0, pop})) << last_err_;
  EXPECT_EQ(Host({"ls", "/Search"}), (Run{0, pop})) << last_err_;
  EXPECT_EQ(Host({"menu", "/Search", "bob - First - 03 - Three"}).first, 0) << last_err_;
  // Nothing found: the box, and the last search stays.
  EXPECT_EQ(Host({"search", "Nobody"}), (Run{0, "[Pemmet Explorer] Search produced no matches.\n" + heading}));
  EXPECT_EQ(Host({"ls", "/Search"}), (Run{0, pop})) << last_err_;
  EXPECT_EQ(Host({"search"}).first, 2);
}

TEST_F(ShellHostTest, ADropWhoseTransferProgramCannotStartFails) {
  std::filesystem::remove(root_ / "install" / "bin" / "ferrowcbim");
  WriteText(root_ / "a song.mp3", "not really");
  const auto [code, out] = Host({"drop", "/Audio Tracks", (root_ / "a song.mp3").string()});
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("Could not start the transfer program"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 12), "not dropped\n") << out;
  EXPECT_EQ(out.find("\ndropped"), std::string::npos) << out;
}

// A Manager whose window takes messages and never answers them (here a window of the test's that is
// never pumped): a listing of its player fails, with the reason its view shows on the error stream, and
// lists no rows; a folder below it, and the folder a drop names, are told the same way (never as a row
// that is not there).
class ShellHostSilentManagerTest : public manager_test::ManagerFixture {};

TEST_F(ShellHostSilentManagerTest, AListingThatShowsWhyItFailedFailsWithTheWhy) {
  Install();
  ASSERT_TRUE(windows_->RegisterClass(edition_.WindowClassName, {}));
  ASSERT_NE(windows_->CreateWindow(edition_.WindowClassName, compat::kNoWindow), compat::kNoWindow);
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::filesystem::path host = std::filesystem::path(bin != nullptr ? bin : ".") / "tools" / "ferrow-shell" / "ferrow-shell";
  const std::string why = edition_.ProductName2 + " cannot currently establish communication with your device.\n";
  const std::string song = (root_ / "song.mp3").string();
  WriteText(song, "not really");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ls", "/"}, {"ls", "/Internal Memory"}, {"drop", "/Internal Memory", song}}) {
    std::vector<std::string> args = {"--library", "pemmetkm"};
    args.insert(args.end(), command.begin(), command.end());
    manager_test::ManagerProcess& run = StartProgram(host, args);
    EXPECT_EQ(run.Wait(120s), 1) << command[1];
    EXPECT_EQ(run.Out(), "") << command[1];
    EXPECT_EQ(run.Err().rfind("ferrow-shell: / cannot be listed:\n" + why, 0), 0u) << run.Err();
  }
}

// A player with a name holding "/".
class ShellHostNamesTest : public ShellHostTest {
 protected:
  const char* Player() const override {
    return R"({ "model": "Dovev", "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1, "HasAudioTracks": 1 },
      "tracks": [ { "id": 5, "artist": "AC/DC", "album": "Back\\Black", "title": "Hells", "size": 100 } ],
      "playlists": [ { "name": "AC/DC", "tracks": [ 5 ] } ] })";
  }
};

TEST_F(ShellHostNamesTest, ASlashInANameIsWrittenWithABackslash) {
  EXPECT_EQ(Host({"ls", "/Playlists/AC\\/DC"}).second.substr(0, 9), "#\tName\tTy") << last_err_;
  EXPECT_NE(Host({"ls", "/Playlists/AC\\/DC"}).second.find("AC/DC - Back\\Black - 00 - Hells"), std::string::npos)
      << last_err_;
  EXPECT_EQ(Host({"ls", "/Artists/AC\\/DC/Back\\\\Black"}).first, 0) << last_err_;
  EXPECT_EQ(Host({"ls", "/Playlists/AC/DC"}).first, 1);  // no folder AC in Playlists
  EXPECT_EQ(Host({"open", "/Playlists", "AC/DC"}), (Run{0, "browsed: /Playlists/AC\\/DC\n"})) << last_err_;
}

// The Vantrel edition's tag editor (its richest template, with album art on) opened on the console
// from its library, the test Manager serving a player under that edition's names: the volume slider
// set and Reset Count pressed reach the player's record.
class ShellHostVantrelTest : public manager_test::ManagerFixture {};

TEST_F(ShellHostVantrelTest, TheTagEditorSetsTheVolumeAndResetsThePlayCount) {
  edition_.InitFromModulePath("vantrelpw");
  Install();
  SetDword("JB_EnableAlbumArt", 1);
  UseFixture(R"({ "model": "Dovev", "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1 },
    "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3",
                  "length": 61, "size": 1048576, "playcount": 7 } ] })");
  manager_test::ManagerProcess& manager = StartProgram(program_, {"--edition", "vantrelpw"});
  ASSERT_TRUE(WaitUntil([&] {
    return (WindowUp() && manager.Out().find("Vantrel Manager is running.") != std::string::npos) || !manager.Running();
  })) << manager.Err();
  ASSERT_TRUE(manager.Running()) << manager.Err();

  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::filesystem::path host = std::filesystem::path(bin != nullptr ? bin : ".") / "tools" / "ferrow-shell" / "ferrow-shell";
  const std::filesystem::path script = root_ / "script";
  WriteText(script, "slide 1235 128\nclick 1253\nok\n");
  manager_test::ManagerProcess& edit = StartProgram(host, {"--library", "vantrelpw", "--script", script.string(), "invoke",
                                                           "/Audio Tracks", "Ann - First - 01 - One", "Properties (Edit Tag)"});
  ASSERT_EQ(edit.Wait(), 0) << edit.Out() << edit.Err();
  // The template with the art group: art looked for, none found.
  EXPECT_NE(edit.Out().find("\"Play Count: 7  \""), std::string::npos) << edit.Out();
  EXPECT_NE(edit.Out().find("\"Drag Artwork Here.\""), std::string::npos) << edit.Out();
  EXPECT_NE(edit.Out().find("\"Look Up Art\""), std::string::npos) << edit.Out();

  // The player's record as the editor opened again and the track list show it.
  WriteText(script, "cancel\n");
  manager_test::ManagerProcess& again = StartProgram(host, {"--library", "vantrelpw", "--script", script.string(), "invoke",
                                                            "/Audio Tracks", "Ann - First - 01 - One", "Properties (Edit Tag)"});
  ASSERT_EQ(again.Wait(), 0) << again.Out() << again.Err();
  EXPECT_NE(again.Out().find("\"Play Count: 0  \""), std::string::npos) << again.Out();
  EXPECT_NE(again.Out().find("slider 128 of -255..255"), std::string::npos) << again.Out();
  manager_test::ManagerProcess& listed = StartProgram(host, {"--library", "vantrelpw", "ls", "/Audio Tracks"});
  ASSERT_EQ(listed.Wait(), 0) << listed.Err();
  EXPECT_NE(listed.Out().find("Play Count"), std::string::npos) << listed.Out();
}

// What cannot be done is refused with why: an advanced search whose condition the engine cannot read
// (never sent to the player), a column menu item that is no item, a library that is not there.
TEST_F(ShellHostTest, WhatCannotBeDoneIsRefusedWithWhy) {
  const std::string fields =
      " (the fields: id, artist, album, tracknum, title, genre, composer, year, comment, length, codec, bitrate, "
      "size, locked, rating, playcount).\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"search", "--advanced", "nosuchcolumn = 1"}, 1,
       "[Pemmet Explorer] The search condition cannot be read: there is no field nosuchcolumn" + fields},
      {{"search", "--advanced", "genre = 'Pop' and"}, 1,
       "[Pemmet Explorer] The search condition cannot be read: Syntax error near the end: Expected an expression.\n"},
      {{"search", "--advanced", "genre = "}, 1,
       "[Pemmet Explorer] The search condition cannot be read: Syntax error near the end: Expected an expression.\n"},
      {{"columns", "/Audio Tracks", "0"}, 1, "ferrow-shell: no item 0 in the column headings' menu of /Audio Tracks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(Host(c.args), (Run{c.status, ""}));
    EXPECT_EQ(last_err_, c.err);
  }
  // The last search that ran is kept, not the refused ones.
  EXPECT_EQ(Host({"search", "--advanced", "genre = 'Rock'"}).first, 0) << last_err_;
  EXPECT_EQ(Host({"search", "--advanced", "genre = "}).first, 1);
  EXPECT_NE(Host({"ls", "/Search"}).second.find("\nAnn - Second - 02 - Two\t"), std::string::npos) << last_err_;

  const Run missing = Bare({"--library", "nosuchlib", "ls", "/"});
  EXPECT_EQ(missing, (Run{2, ""}));
  EXPECT_EQ(last_err_.rfind("ferrow-shell: no library nosuchlib: there is no /", 0), 0u) << last_err_;
  EXPECT_NE(last_err_.find("/nosuchlib.so\n"), std::string::npos) << last_err_;
}

// A dialog that a toolbar button opens with nobody to answer it (standard input no terminal, no script)
// is cancelled, and the command says so and fails; on a terminal, a dialog that asks for one text takes
// the line typed as that text, as its prompt says.
TEST_F(ShellHostTest, AButtonsDialogIsAnsweredOnATerminalAndNeedsOne) {
  for (const char* folder : {"/", "/Playlists"}) {
    const Run run = Host({"button", folder, std::string(folder) == "/" ? "Options" : "New Playlist"});
    EXPECT_EQ(run.first, 1) << folder;
    const std::string caption = std::string(folder) == "/" ? "Pemmet Explorer Options" : "Please provide a name.";
    EXPECT_EQ(last_err_, "ferrow-shell: \"" + caption +
                             "\" was cancelled: it needs a terminal for its answers, or --script FILE.\n");
  }
  EXPECT_EQ(Host({"ls", "/Playlists"}).second.find("Road"), std::string::npos);

  const int terminal = TerminalInput();
  ASSERT_GE(terminal, 0);
  manager_test::ManagerProcess& typed =
      StartProgram(host_, {"--library", "pemmetcb", "--console", "button", "/Playlists", "New Playlist"});
  ASSERT_TRUE(WaitUntil([&] { return typed.Out().find("text of [1008], or a command> ") != std::string::npos; }))
      << typed.Out() << typed.Err();
  Type(terminal, "Road Songs\n");
  ASSERT_TRUE(WaitUntil([&] { return typed.Out().find("[1008] edit \"Road Songs\"\n") != std::string::npos; }))
      << typed.Out() << typed.Err();
  Type(terminal, "ok\n");
  EXPECT_EQ(typed.Wait(), 0) << typed.Err();
  close(terminal);
  input_ = "/dev/null";
  EXPECT_NE(Host({"ls", "/Playlists"}).second.find("\nRoad Songs\t0\n"), std::string::npos) << last_err_;
}

// A drag onto no row is refused with the rows there are.
TEST_F(ShellHostSegmentTest, ADragOntoNoRowIsRefusedWithTheRows) {
  const std::filesystem::path script = root_ / "script";
  WriteText(root_ / "a.mp3", std::string(2048, 'x'));
  WriteText(root_ / "b.mp3", std::string(2048, 'x'));
  WriteText(script, "drop \"" + (root_ / "a.mp3").string() + "\" \"" + (root_ / "b.mp3").string() +
                        "\"\ndrag 1073 0 5\ndrag 1073 0 -1\ncancel\n");
  const Run fill = Host({"--script", script.string(), "open", "/", "Open Pemmet Lottrel..."});
  EXPECT_EQ(fill.first, 0) << last_err_;
  const std::size_t refused = fill.second.find("list 1073 has no row 5 to drop on (rows 0 to 1)\n");
  EXPECT_NE(refused, std::string::npos) << fill.second;
  EXPECT_NE(fill.second.find("list 1073 has no row -1 to drop on (rows 0 to 1)\n", refused), std::string::npos)
      << fill.second;
}

}  // namespace
