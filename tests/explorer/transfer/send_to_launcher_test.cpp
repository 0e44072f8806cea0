// The Send-To entry end to end: a launcher program (build/tools/bin/ferrow<suffix>) loads the extension
// library and runs a transfer of a hand-off list against the Manager's test build serving an
// in-memory player or, through the Manager's Oru driver, an emulated Oru player.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/util/edition.h"
#include "core/util/paths.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/common/list_files.h"
#include "explorer/common/short_digest.h"
#include "explorer/transfer/send_to_entry.h"
#include "tests/explorer/tags/tag_fixtures.h"
#include "tests/explorer/transcode/audio_fixtures.h"
#include "tests/manager/app/manager_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ManagerProcess;

// An emulated Oru player (the Manager's Oru driver): empty, internal memory and a card.
constexpr const char* kOruPlayer = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E",
  "cluster_size": 16384, "storage_sizes": [4194304, 1048576], "files": [] } ] })";

// A terminal for the next launcher's standard input; the test types on its other end.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
      ::close(master_);
      master_ = -1;
    }
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool Ok() const { return master_ >= 0; }
  std::string Name() const { return ::ptsname(master_); }
  bool Type(const std::string& text) const {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int master_ = -1;
};

class SendToLauncherTest : public manager_test::ManagerFixture {
 protected:
  // The launcher with the arguments, its standard input the terminal (a person at it).
  ManagerProcess& StartOnTerminal(Terminal& terminal, const std::vector<std::string>& arguments) {
    input_ = terminal.Name();
    ManagerProcess& run = StartProgram(launcher_, arguments);
    input_ = "/dev/null";
    return run;
  }
  void SetUp() override {
    ManagerFixture::SetUp();
    // The client of this process finds the Manager through the harness's window system.
    compat::SetWindowSystem(windows_.get());
    Install();
    UsePlayer();
    StartServing();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    launcher_ = fs::path(bin != nullptr ? bin : ".") / "tools" / "bin" / "ferrowcbim";
    // The hand-off writes its list under the launcher's edition.
    theEdition.InitFromPath(launcher_.string());
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    compat::SetWindowSystem(nullptr);
    ManagerFixture::TearDown();
  }
  // The player the Manager serves: the in-memory one.
  virtual void UsePlayer() {
    UseFixture(R"({"model": "Zuri 20", "device_id": "E2E-1", "launcher_suffix": "cbim",
                   "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}})");
  }
  std::string Song(const std::string& name) {
    const fs::path path = root_ / "music" / name;
    fs::create_directories(path.parent_path());
    manager_test::WriteText(path, std::string(4000, '\x55'));
    return path.string();
  }
  // A song whose ID3v1 tag names the artist, title and album.
  std::string TaggedSong(const std::string& name, const std::string& artist, const std::string& title,
                         const std::string& album = "Live") {
    const std::string path = Song(name);
    const auto field = [](std::string text, std::size_t size) {
      text.resize(size, '\0');
      return text;
    };
    std::ofstream(path, std::ios::binary | std::ios::app)
        << "TAG" << field(title, 30) << field(artist, 30) << field(album, 30) << "2001" << field("", 30) << '\x11';
    return path;
  }
  std::string TransferLog() const { return manager_test::ReadText(WorkingFolder() / "reports" / "_txlog.txt"); }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The player's tracks as "artist/album/title", asked through the extension's client.
  std::vector<std::string> Tracks() {
    KernelDeviceClient client;
    KernelId driver{}, device{};
    driver.Id[0] = 1;
    client.Connect(9, driver, device, compat::kNoWindow);
    std::vector<std::string> tracks;
    KernelId id;
    for (int32_t more = client.FirstTrack(id); more != 0; more = client.NextTrack(id)) {
      _AUDIODATA record;
      client.GetTrackInfo(id, record);
      tracks.push_back(record.Artist.str() + "/" + record.Album.str() + "/" + record.Title.str());
    }
    return tracks;
  }

  fs::path launcher_;
};

TEST_F(SendToLauncherTest, TheLauncherSendsTheListedFilesAndASecondTransferIsRefused) {
  ASSERT_TRUE(fs::exists(launcher_)) << launcher_;
  const ListWriteResult list = WriteAudioList({Song("Band - One.mp3"), Song("Band - Two.mp3")});
  ASSERT_TRUE(list.Ok());

  // At a terminal the finished dialog (no auto-close) shows each file and the summary and waits.
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& first = StartOnTerminal(terminal, {list.path});
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return first.Err().find("closes the dialog.") != std::string::npos || !first.Running(); }))
      << first.Err() << TransferLog();
  ASSERT_TRUE(first.Running()) << first.Err();
  const std::string shown = first.Err();
  EXPECT_NE(shown.find("Band - One.mp3: File is audio..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Band - Two.mp3: File is audio..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("% Transferring to Device"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Transfer complete.\n2 sent, 0 skipped, 0 failed, 0 playlists made\n"), std::string::npos)
      << shown;
  EXPECT_FALSE(fs::exists(list.path));
  EXPECT_FALSE(fs::exists(fs::path(list.path).parent_path())) << "the hand-off folder goes with its list";
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "complete."), 2u) << log;
  EXPECT_NE(log.find("Transfer target is Zuri 20 and memory segment 0."), std::string::npos) << log;
  EXPECT_NE(log.find("File: " + (root_ / "music" / "Band - One.mp3").string() + "."), std::string::npos) << log;
  // Untagged files: artist and title from the file name, the default album.
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"Band/Single/One", "Band/Single/Two"})) << log;

  // A second transfer meanwhile is refused under the launcher's edition, touches nothing and says so
  // in its exit status.
  const ListWriteResult second = WriteAudioList({Song("Band - Three.mp3")});
  ASSERT_TRUE(second.Ok());
  ManagerProcess& refused = StartProgram(launcher_, {second.path});
  ASSERT_EQ(refused.Wait(), 3) << refused.Err();
  EXPECT_NE(refused.Err().find("[" + theEdition.ExplorerTitle + "] " + kTransferRunningMessage), std::string::npos)
      << refused.Err();
  EXPECT_EQ(refused.Err().find("Quorvix"), std::string::npos) << refused.Err();
  EXPECT_TRUE(fs::exists(second.path));

  // Enter closes the first; then a launcher with no terminal runs under the same settings and ends
  // by itself.
  ASSERT_TRUE(terminal.Type("\n"));
  ASSERT_EQ(first.Wait(), 0) << first.Err();
  ManagerProcess& next = StartProgram(launcher_, {second.path});
  ASSERT_EQ(next.Wait(), 0) << next.Err();
  EXPECT_EQ(Count(TransferLog(), "complete."), 1u) << TransferLog();
  EXPECT_NE(next.Err().find("Band - Three.mp3: File is audio..."), std::string::npos) << next.Err();
  EXPECT_EQ(next.Err().find("closes the dialog."), std::string::npos) << next.Err();
  EXPECT_EQ(Tracks().size(), 3u);
  EXPECT_FALSE(fs::exists(second.path));
}

// The lock goes with a launcher however it ends; a launcher that finds no Manager fails with 552 and
// a non-zero exit status.
TEST_F(SendToLauncherTest, TheLockEndsWithTheLauncherAndAFailedStartIsNonZero) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& waiting = StartOnTerminal(terminal, {Song("Band - One.mp3")});
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return waiting.Err().find("closes the dialog.") != std::string::npos || !waiting.Running(); }))
      << waiting.Err();
  waiting.Signal(SIGKILL);
  waiting.Wait();
  ManagerProcess& after = StartProgram(launcher_, {Song("Band - Two.mp3")});
  ASSERT_EQ(after.Wait(), 0) << after.Err();
  EXPECT_EQ(Tracks().size(), 2u);

  managers_.front()->Signal(SIGTERM);  // the Manager
  ASSERT_TRUE(managers_.front()->Wait().has_value());
  ManagerProcess& alone = StartProgram(launcher_, {Song("Band - Three.mp3")});
  ASSERT_EQ(alone.Wait(), 3) << alone.Err();
  // The plain reason in place of an error number.
  EXPECT_NE(alone.Err().find(std::string(kSendToFailedPrefix) + "Device Connection: Pemmet Manager is not running."),
            std::string::npos)
      << alone.Err();
}

// Ctrl-C at the question whether to make the sent folder's playlist answers No: the files are sent, no
// playlist is made.
TEST_F(SendToLauncherTest, CtrlCAtThePlaylistQuestionMakesNoPlaylist) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  TaggedSong("Live/a.mp3", "Cat", "Alpha");
  TaggedSong("Live/b.mp3", "Cat", "Beta");
  const ListWriteResult list = WriteAudioList({(root_ / "music" / "Live").string()});
  ASSERT_TRUE(list.Ok());
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& run = StartOnTerminal(terminal, {list.path});
  const std::string question = "Would you like to generate playlists out of them?\n(Yes/No) [Yes] ";
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return run.Err().find(question) != std::string::npos || !run.Running(); }))
      << run.Err() << TransferLog();
  run.Signal(SIGINT);
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Err().find(question + "\nCtrl-C: No\n"), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("2 sent, 0 skipped, 0 failed, 0 playlists made"), std::string::npos) << run.Err();
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "complete."), 2u) << log;
  EXPECT_EQ(log.find("Attempting to automatically build playlist"), std::string::npos) << log;
  EXPECT_EQ(Tracks().size(), 2u);
}

// A FLAC file goes to the player as MP3 when the conversion rule says so: decoded through the
// configured libFLAC, encoded by the encoder library beside the extension library.
TEST_F(SendToLauncherTest, AFlacFileIsConvertedToMp3OnTheWay) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  SetDword("Xc2_On", 1);
  SetDword("Xc2_S11", 0x10002);  // FLAC: convert to MP3
  SetDword("Xc_MP3_CBRBitrate", 128);
  store_->Write(edition_.SharedRegistryRoot, "libFLAC.dll", compat::SettingValue::MakeText("libFLAC.so.12"));
  const fs::path flac = root_ / "music" / "Band - Three.flac";
  fs::create_directories(flac.parent_path());
  ASSERT_TRUE(transcode_test::WriteFlac(flac.string(), 44100, 2, 44100, 16));
  const ListWriteResult list = WriteAudioList({flac.string()});
  ASSERT_TRUE(list.Ok());
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string log = TransferLog();
  EXPECT_NE(log.find("Vornishing to MP3 CBR 128..."), std::string::npos) << log;
  EXPECT_EQ(Count(log, "complete."), 1u) << log << run.Err();
  EXPECT_EQ(Count(log, "error"), 0u) << log;
  // The FLAC reader reads the file but finds no comments: the fill defaults name the track.
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"<Unknown>/<Unknown>/Band - Three"})) << log;
  // Nothing of the conversion is left in the working folder.
  EXPECT_TRUE(fs::is_empty(WorkingFolder() / "xcode")) << log;
}

// A WAV of another rate and channel count goes to the player as MP3: its samples are converted through
// libav, which the extension library loads from the module beside it once a file needs it. An
// installation without the module names it on standard error and fails the file.
TEST_F(SendToLauncherTest, LibavIsLoadedFromTheModuleBesideTheLibraryWhenAFileNeedsIt) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  SetDword("Xc2_On", 1);
  SetDword("Xc2_S01", 0x10002);  // WAV: convert to MP3
  SetDword("Xc_MP3_CBRBitrate", 128);
  const fs::path wav = root_ / "music" / "Band - Low.wav";
  fs::create_directories(wav.parent_path());
  transcode_test::WriteWav(wav.string(), transcode_test::PcmFormat(1, 22050, 16),
                           transcode_test::Tone(22050, 1, 22050, 16));
  const ListWriteResult list = WriteAudioList({wav.string()});
  ASSERT_TRUE(list.Ok());

  // An installation of the launcher and the libraries without the module (the launcher loads the
  // library beside its own program file: a copy of it).
  const fs::path install = root_ / "install";
  const fs::path built = fs::canonical(launcher_.parent_path().parent_path() / "lib" / "ferrow");
  fs::create_directories(install / "bin");
  fs::create_directories(install / "lib" / "ferrow");
  fs::copy_file(fs::canonical(launcher_), install / "bin" / "ferrow-launcher");
  fs::create_symlink("ferrow-launcher", install / "bin" / "ferrowcbim");
  for (const char* library : {"ferrow.so", "be_encoder.so"})
    fs::create_symlink(fs::canonical(built / library), install / "lib" / "ferrow" / library);
  ManagerProcess& missing = StartProgram(install / "bin" / "ferrowcbim", {list.path});
  const std::optional<int> status = missing.Wait();
  EXPECT_TRUE(status == 0 || status == 4) << missing.Err();  // the file skipped or failed
  EXPECT_NE(missing.Err().find("0 sent,"), std::string::npos) << missing.Err();
  EXPECT_NE(missing.Err().find("cannot load " + (install / "lib" / "ferrow" / "ferrow_libav.so").string()),
            std::string::npos) << missing.Err();
  EXPECT_EQ(Count(TransferLog(), "complete."), 0u) << TransferLog();

  // The hand-off list is gone with the first run.
  const ListWriteResult again = WriteAudioList({wav.string()});
  ASSERT_TRUE(again.Ok());
  ManagerProcess& run = StartProgram(launcher_, {again.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "complete."), 1u) << log << run.Err();
  EXPECT_EQ(run.Err().find("cannot load"), std::string::npos) << run.Err();
  EXPECT_EQ(Tracks().size(), 1u) << log;
}

// The Manager's Oru driver on an emulated player: it answers each upload 0 and completes it from a
// worker, whose progress and done messages reach the launcher's dialog while the engine waits.
class SendToOruPlayerTest : public SendToLauncherTest {
 protected:
  void UsePlayer() override {
    manager_test::WriteText(root_ / "players.json", kOruPlayer);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
  }
};

TEST_F(SendToOruPlayerTest, BothFilesReachThePlayer) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const ListWriteResult list =
      WriteAudioList({TaggedSong("a.mp3", "Band", "One"), TaggedSong("b.mp3", "Band", "Two")});
  ASSERT_TRUE(list.Ok());
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "starting transfer...complete."), 2u) << log << run.Err();
  EXPECT_EQ(Count(log, "synchronous"), 0u) << log;
  // The dialog that closed by itself still showed its files and its summary.
  EXPECT_NE(run.Err().find("a.mp3: File is audio..."), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("2 sent, 0 skipped, 0 failed, 0 playlists made"), std::string::npos) << run.Err();
  EXPECT_FALSE(fs::exists(list.path));
  std::vector<std::string> tracks = Tracks();
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<std::string>{"Band/Live/One", "Band/Live/Two"}));
}

// The flash player keeps no tag database, so untagged files go with empty tags: empty key fields
// make no duplicate, while a tagged file sent again is still found on the player.
// With conversion off (as installed) a FLAC file goes as data, and the console says which command
// turns conversion on.
TEST_F(SendToOruPlayerTest, AFlacFileWithConversionOffGoesAsDataAndTheConsoleNamesTheCommand) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const fs::path flac = root_ / "music" / "Band - Four.flac";
  fs::create_directories(flac.parent_path());
  ASSERT_TRUE(transcode_test::WriteFlac(flac.string(), 44100, 2, 4410, 16));
  const ListWriteResult list = WriteAudioList({flac.string()});
  ASSERT_TRUE(list.Ok());
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string line =
      "File is data (the player does not play FLAC files; to convert them, run ferrow-setup set Xc2_On --dword 1)...";
  EXPECT_NE(run.Err().find("Band - Four.flac: " + line), std::string::npos) << run.Err();
  EXPECT_NE(TransferLog().find(line), std::string::npos) << TransferLog();
}

// The player shows an untagged track by its file name: two untagged files are two tracks, and one sent
// again is already there.
TEST_F(SendToOruPlayerTest, UntaggedFilesAreToldApartByTheirFileNames) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const auto untagged = [&](const std::string& name) {
    const fs::path path = root_ / "music" / name;
    fs::create_directories(path.parent_path());
    tag_fixtures::WriteFile(path.string(), tag_fixtures::CbrAudio(40000));
    return path.string();
  };
  const std::string tagged = TaggedSong("c.mp3", "Band", "Three");
  struct Send {
    std::vector<std::string> files;
    std::size_t complete;
    std::size_t skipped;
  };
  const Send sends[] = {
      {{untagged("alpha.mp3")}, 1, 0},
      {{untagged("beta.mp3"), tagged}, 2, 0},
      {{untagged("alpha.mp3"), tagged}, 0, 2},
  };
  for (const Send& send : sends) {
    ManagerProcess& run = StartProgram(launcher_, send.files);
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    const std::string log = TransferLog();
    EXPECT_EQ(Count(log, "starting transfer...complete."), send.complete) << log;
    EXPECT_EQ(Count(log, "already exists...skipped."), send.skipped) << log;
  }
  std::vector<std::string> tracks = Tracks();
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<std::string>{"//alpha.mp3", "//beta.mp3", "Band/Live/Three"}));
}

// With advanced transfer management the launcher's console is the user of the Transfer Manager: the
// sheet shows the tags as read, the user prepends the artist to the first title from the row's menu;
// the files' tags change meanwhile, and OK sends the records as they were reviewed.
TEST_F(SendToOruPlayerTest, TheTransferManagerSendsTheRecordsAsReviewed) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  SetDword("JB_Tx_UseATM", 1);
  SetDword("Zev_AlwaysLib", 1);  // the emulated player keeps a tag database
  const std::string a = TaggedSong("a.mp3", "Band", "One");
  const ListWriteResult list = WriteAudioList({a, TaggedSong("b.mp3", "Band", "Two")});
  ASSERT_TRUE(list.Ok());
  const fs::path console = root_ / "console";
  ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0);
  input_ = console.string();
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return run.Err().find("| Two |") != std::string::npos || !run.Running(); }))
      << run.Err();
  const std::string shown = run.Err();
  EXPECT_NE(shown.find("=== Prepare for Transfer... ===\n *0 Audio Tracks\n  1 Data Files\n  2 Playlists\n  3 Options\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("0: Band | Live | 0 | One | 2001 |"), std::string::npos) << shown;

  TaggedSong("a.mp3", "Changed", "Changed");
  const int user = ::open(console.c_str(), O_WRONLY);
  ASSERT_GE(user, 0);
  const std::string commands = "menu 1101 0\n626\nok\n";
  ASSERT_EQ(::write(user, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  ::close(user);
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "File is audio...starting transfer...complete."), 2u) << log << run.Err();
  EXPECT_EQ(Count(log, "reading tag"), 0u) << log;
  std::vector<std::string> tracks = Tracks();
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<std::string>{"Band/Live/Band - One", "Band/Live/Two"})) << run.Err();
  EXPECT_NE(run.Err().find("[626] Prepend Artist to Title"), std::string::npos) << run.Err();
}

// Without automatic filling, a file missing tag fields shows the tag-fill prompt on the launcher's
// console: OK sends it with the empty fields filled, Skip skips it.
TEST_F(SendToLauncherTest, AFileMissingTagFieldsIsFilledOrSkippedOnTheConsole) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  SetDword("JB_Tx_ITagFill", 0);
  const ListWriteResult list = WriteAudioList({TaggedSong("a.mp3", "Band", "One", ""), TaggedSong("b.mp3", "Band", "Two", "")});
  ASSERT_TRUE(list.Ok());
  manager_test::WriteText(root_ / "console", "ok\ncancel\n");
  input_ = (root_ / "console").string();
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(Count(run.Err(), "This file is missing tag fields.  Fill all fields or skip the file."), 2u) << run.Err();
  const std::string log = TransferLog();
  EXPECT_EQ(Count(log, "some required tag fields are missing...manual fill..."), 1u) << log;
  EXPECT_EQ(Count(log, "some required tag fields are missing...user wanted to skip..."), 1u) << log;
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"Band/<Unknown>/One"})) << log;
}

// The Transfer Manager's rows reordered on the launcher's console (a row dragged onto another) are sent
// in their new order.
TEST_F(SendToLauncherTest, RowsDraggedInTheTransferManagerAreSentInTheirNewOrder) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  SetDword("JB_Tx_UseATM", 1);
  const ListWriteResult list = WriteAudioList({TaggedSong("a.mp3", "Band", "One"), TaggedSong("b.mp3", "Band", "Two")});
  ASSERT_TRUE(list.Ok());
  manager_test::WriteText(root_ / "console", "drag 1101 1 0\nok\n");
  input_ = (root_ / "console").string();
  ManagerProcess& run = StartProgram(launcher_, {list.path});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string log = TransferLog();
  const std::size_t one = log.find("File: " + (root_ / "music" / "a.mp3").string() + ".");
  const std::size_t two = log.find("File: " + (root_ / "music" / "b.mp3").string() + ".");
  ASSERT_NE(one, std::string::npos) << log << run.Err();
  ASSERT_NE(two, std::string::npos) << log;
  EXPECT_LT(two, one) << log;
}

// An emulated Oru player whose first file write holds once a block is in: the file "held" says so, and the
// write goes on once the test makes the file "release".
class HeldWriteTest : public SendToLauncherTest {
 protected:
  void UsePlayer() override {
    manager_test::WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:1", "product_id": "0x500E",
      "storage_sizes": [4194304], "files": [],
      "write_hold": { "write": 1, "blocks": 1, "held": ")" + (root_ / "held").string() + R"(", "release": ")" +
                                                    (root_ / "release").string() + R"(" } } ] })");
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
  }
};

// A file dropped at the launcher's terminal while the first file is being written joins the run: the
// count shows it at once and it reaches the player.
TEST_F(HeldWriteTest, AFileDroppedAtTheTerminalDuringTheTransferIsSentToo) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const std::string two = TaggedSong("b.mp3", "Band", "Two");
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& run = StartOnTerminal(terminal, {TaggedSong("a.mp3", "Band", "One")});
  ASSERT_TRUE(manager_test::WaitUntil([&] { return fs::exists(root_ / "held") || !run.Running(); })) << run.Err();
  ASSERT_TRUE(run.Running()) << run.Err();
  ASSERT_TRUE(terminal.Type("drop \"" + two + "\"\n"));
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return run.Err().find("\"Processing file 1/2.\"") != std::string::npos || !run.Running(); }))
      << run.Err();
  manager_test::WriteText(root_ / "release", "");
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  std::vector<std::string> tracks = Tracks();
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<std::string>{"Band/Live/One", "Band/Live/Two"})) << run.Err();
}

// Once the run has ended, a file typed as dropped at the finished dialog is refused with why, and it is
// not sent.
TEST_F(HeldWriteTest, AFileDroppedOnTheFinishedDialogIsRefusedWithWhy) {
  manager_test::WriteText(root_ / "release", "");
  const std::string two = TaggedSong("b.mp3", "Band", "Two");
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& run = StartOnTerminal(terminal, {TaggedSong("a.mp3", "Band", "One")});
  const auto told = [&](const std::string& text) {
    return manager_test::WaitUntil([&] { return run.Err().find(text) != std::string::npos || !run.Running(); }) &&
           run.Err().find(text) != std::string::npos;
  };
  ASSERT_TRUE(told("Enter or \"close\" closes the dialog.")) << run.Err();
  ASSERT_TRUE(terminal.Type("drop \"" + two + "\"\n"));
  EXPECT_TRUE(told("The transfer has ended: files dropped now would not be sent.")) << run.Err();
  ASSERT_TRUE(terminal.Type("close\n"));
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"Band/Live/One"})) << run.Err();
  EXPECT_EQ(run.Err().find("Processing file 1/2."), std::string::npos) << run.Err();
}

// Cancel pressed while a file is written: the file in course goes on (the player's library cannot stop
// it) and the dialog says so at once; the files after it are not sent, and the end says the run was
// cancelled and names them.
TEST_F(HeldWriteTest, CancelDuringAFileStopsAfterItAndTheEndSaysWhatWasNotSent) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& run = StartOnTerminal(terminal, {TaggedSong("a.mp3", "Band", "One"), TaggedSong("b.mp3", "Band", "Two")});
  ASSERT_TRUE(manager_test::WaitUntil([&] { return fs::exists(root_ / "held") || !run.Running(); })) << run.Err();
  ASSERT_TRUE(terminal.Type("click 10002\n"));
  ASSERT_TRUE(manager_test::WaitUntil([&] {
    return run.Err().find("Canceled: the transfer stops once a.mp3 is sent") != std::string::npos || !run.Running();
  })) << run.Err();
  ASSERT_TRUE(run.Running()) << run.Err();
  manager_test::WriteText(root_ / "release", "");
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(Tracks(), (std::vector<std::string>{"Band/Live/One"})) << run.Err();
  EXPECT_NE(run.Err().find("b.mp3: not sent."), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("1 sent, 0 skipped, 0 failed, 0 playlists made; canceled: 1 not sent"), std::string::npos)
      << run.Err();
  EXPECT_NE(TransferLog().find("Not sent: "), std::string::npos) << TransferLog();
}

// What is typed as a drop while the files are sent says, for each path, what it added or what is wrong
// with it; a bare drop says what it needs and keeps nothing from the lines after it.
TEST_F(HeldWriteTest, EachDropTypedDuringTheRunSaysWhatBecameOfIt) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const std::string two = TaggedSong("b.mp3", "Band", "Two");
  const fs::path folder = root_ / "music" / "nothing here";
  fs::create_directories(folder);
  const fs::path pipe = root_ / "music" / "pipe.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& run = StartOnTerminal(terminal, {TaggedSong("a.mp3", "Band", "One")});
  ASSERT_TRUE(manager_test::WaitUntil([&] { return fs::exists(root_ / "held") || !run.Running(); })) << run.Err();
  struct Case {
    std::string typed;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"drop", "drop needs the files to drop: drop PATH..."},
      {"drop \"" + (root_ / "music" / "gone.mp3").string() + "\"", "gone.mp3: not added: no such file or folder."},
      {"drop \"" + folder.string() + "\"", "nothing here: not added: the folder holds no file that can be sent."},
      {"drop \"" + pipe.string() + "\"", "pipe.mp3: not added: not a regular file"},
      {"drop http://example.org/song.mp3", "song.mp3: not added: a web address"},
      {"drop \"" + two + "\"", "b.mp3: added to the transfer."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(terminal.Type(c.typed + "\n"));
    EXPECT_TRUE(manager_test::WaitUntil(
        [&] { return run.Err().find(c.told) != std::string::npos || !run.Running(); }) &&
                run.Err().find(c.told) != std::string::npos)
        << c.typed << "\n" << run.Err();
  }
  manager_test::WriteText(root_ / "release", "");
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  std::vector<std::string> tracks = Tracks();
  std::sort(tracks.begin(), tracks.end());
  EXPECT_EQ(tracks, (std::vector<std::string>{"Band/Live/One", "Band/Live/Two"})) << run.Err();
}

// A run killed in the middle keeps, as the last transfer, the files it sent: the value is written after
// every file, and a run that ends normally holds every file sent.
TEST_F(SendToLauncherTest, AKilledRunKeepsTheFilesItSentAsTheLastTransfer) {
  SetDword("JB_Tx_ITagFill", 0);
  const std::string lastTransfer = "Zev_Tx_LastTransfer" + ShortDigest("E2E-1");
  // The player's track id words in the order sent.
  const auto sentIds = [&] {
    KernelDeviceClient client;
    client.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow);
    std::vector<uint8_t> bytes;
    KernelId id;
    for (int32_t more = client.FirstTrack(id); more != 0; more = client.NextTrack(id))
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(id.Id[0] >> shift));
    return bytes;
  };
  const auto stored = [&] { return store_->Read(edition_.RegistryRoot, lastTransfer).value.bytes; };

  // The third file misses its album: the prompt waits on the terminal, where nobody answers.
  const ListWriteResult list = WriteAudioList({TaggedSong("a.mp3", "Band", "One"), TaggedSong("b.mp3", "Band", "Two"),
                                               TaggedSong("c.mp3", "Band", "Three", ""),
                                               TaggedSong("d.mp3", "Band", "Four")});
  ASSERT_TRUE(list.Ok());
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  ManagerProcess& killed = StartOnTerminal(terminal, {list.path});
  ASSERT_TRUE(manager_test::WaitUntil(
      [&] { return killed.Err().find("This file is missing tag fields.") != std::string::npos || !killed.Running(); }))
      << killed.Err();
  killed.Signal(SIGKILL);
  killed.Wait();
  ASSERT_EQ(Tracks().size(), 2u);
  EXPECT_EQ(stored(), sentIds());

  // A whole run: the value holds every file it sent, the last one included.
  SetDword("JB_Tx_ITagFill", 1);
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  const ListWriteResult rest = WriteAudioList({TaggedSong("e.mp3", "Band", "Five"), TaggedSong("f.mp3", "Band", "Six")});
  ASSERT_TRUE(rest.Ok());
  ManagerProcess& whole = StartProgram(launcher_, {rest.path});
  ASSERT_EQ(whole.Wait(), 0) << whole.Err();
  const std::vector<uint8_t> all = sentIds();
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(stored(), std::vector<uint8_t>(all.begin() + 8, all.end()));
}

TEST_F(SendToLauncherTest, FailuresOfTheHandOffAreToldToTheUser) {
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  const std::string missing = GetTempFolder("tx2device") + "/h-none/_txman.dat";
  const std::vector<Case> cases = {
      {{" "}, "Send To did not receive any filenames."},
      {{missing}, "Transfer setup found no files."},
  };
  for (const Case& c : cases) {
    ManagerProcess& run = StartProgram(launcher_, c.args);
    ASSERT_EQ(run.Wait(), 3) << run.Err();
    EXPECT_NE(run.Err().find(c.told), std::string::npos) << run.Err();
  }
  // A launcher name outside the table.
  const fs::path odd = root_ / "bin" / "ferrowzz";
  fs::create_directories(odd.parent_path());
  fs::create_symlink(fs::canonical(launcher_), odd);
  fs::create_directories(root_ / "lib" / "ferrow");
  fs::create_symlink(fs::canonical(launcher_.parent_path().parent_path() / "lib" / "ferrow" / "ferrow.so"),
                     root_ / "lib" / "ferrow" / "ferrow.so");
  ManagerProcess& run = StartProgram(odd, {Song("x.mp3")});
  ASSERT_EQ(run.Wait(), 3) << run.Err();
  EXPECT_NE(run.Err().find("Send To was called with an invalid command-line:\n" + odd.string() + " "), std::string::npos)
      << run.Err();
}

}  // namespace
