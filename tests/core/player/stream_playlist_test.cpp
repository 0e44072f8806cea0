/*
 * Tests how a selection of tracks becomes an .m3u file that is handed to the system to open. The
 * fixture gives each test its own temporary folder with a settings store and a work folder, a
 * scripted UI that records message boxes and opened files, and a device whose tracks are plain
 * data. Tests put tracks into the device, adjust settings or device flags, call
 * StreamSelectionToPlayer, and then compare the written file, the boxes and the opened paths. The
 * last test checks the port chosen for a device code.
 */
#include "core/player/stream_playlist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "compat/settings/settings_store.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "tests/core/player/track_device.h"

namespace fs = std::filesystem;

namespace {

class StreamPlaylistTest : public ::testing::Test {
 protected:
  StreamPlaylistTest() {
    std::string tmpl = (fs::temp_directory_path() / "stream-playlist-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a constant
    // string.
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "settings");
    fs::create_directories(root_ / "work");
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    settings_.emplace(store_);
    theEdition.InitFromPath("/usr/bin/pemdok");
    // The key is created before the first value is written under it.
    store_->CreateKey(theEdition.RegistryRoot);
    PutText("Gen_TempPath", (root_ / "work").string());
  }
  ~StreamPlaylistTest() override {
    // The scoped store is released before the folder that holds its files is deleted.
    settings_.reset();
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters inside a
    // destructor.
    fs::remove_all(root_, ec);
  }
  // The assertion sits in a void helper because ASSERT_EQ returns from its function; a failure
  // ends this helper and not the calling test. It also lets the constructor use it.
  void PutText(const char* name, const std::string& text) {
    ASSERT_EQ(store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(text)), 0);
  }
  void PutNumber(const char* name, uint32_t n) {
    ASSERT_EQ(store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeNumber(n)), 0);
  }
  fs::path Folder() const { return root_ / "work" / "flumera"; }
  std::vector<fs::path> Playlists() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error_code form a missing folder gives an empty list instead of an exception.
    // Directory order is unspecified, so the tests take an element only when a single file is
    // expected.
    for (const auto& e : fs::directory_iterator(Folder(), ec)) out.push_back(e.path());
    return out;
  }
  static std::string Read(const fs::path& p) {
    // Binary mode keeps the \r\n line ends as they are in the file.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& call : ui_->MessageBoxes()) out.push_back(call.text);
    return out;
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> out;
    for (const auto& call : ui_->Calls()) {
      if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) out.push_back(call.text);
    }
    return out;
  }
  // Track 7 can be streamed and lasts 215 seconds; track 8 is locked. The map key is the first
  // word of the id.
  void AddTwoTracks() {
    _AUDIODATA one = TrackDevice::Record("Artist", "Album", "Song One", 1);
    one.Length = 215;
    _AUDIODATA locked = TrackDevice::Record("Artist", "Album", "Locked Song", 2);
    locked.Locked = 1;
    device_.tracks[7] = {one, "one.mp3", "/music/one.mp3"};
    device_.tracks[8] = {locked, "locked.mp3", "/music/locked.mp3"};
  }

  fs::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> settings_;
  // Must stay declared before scopedUi_, whose initializer uses it: members are initialized in
  // declaration order and destroyed in reverse.
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
  TrackDevice device_;
};

TEST_F(StreamPlaylistTest, WritesTheStreamPlaylistAndOpensIt) {
  AddTwoTracks();
  fs::create_directories(Folder());
  // A leftover playlist, so the single file found afterwards proves that the folder was cleared.
  std::ofstream(Folder() / "1234.m3u") << "old";
  // The second id word makes the stream number pass 32 bits.
  StreamSelectionToPlayer(device_, {KernelId(8, 0, 0, 0), KernelId(7, 1, 0, 0), KernelId(8, 0, 0, 0)});

  const auto files = Playlists();
  ASSERT_EQ(files.size(), 1u);  // the folder was emptied first
  EXPECT_EQ(files[0].extension(), ".m3u");
  EXPECT_EQ(Read(files[0]),
            "#EXTM3U\r\n"
            "#EXTINF:215,Artist - Album - 01 - Song One\r\n"
            "http://127.0.0.1:8048/stream/4294967303/Artist%20-%20Album%20-%2001%20-%20Song%20One.mp3\r\n");
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Locked tracks cannot be streamed off of the player."});
  EXPECT_EQ(ui_->MessageBoxes()[0].caption, theEdition.ExplorerTitle);
  // The mask keeps only the icon bits of the message box flags, so the button choice does not
  // matter.
  EXPECT_EQ(ui_->MessageBoxes()[0].flags & 0xF0u, compat::kMbIconInformation);
  EXPECT_EQ(Opened(), std::vector<std::string>{files[0].string()});
}

// Skipping every track is not a failure: the header alone is written, one box is shown and the
// file is still opened.
TEST_F(StreamPlaylistTest, OnlyLockedTracksStillOpenAnEmptyPlaylist) {
  AddTwoTracks();
  StreamSelectionToPlayer(device_, {KernelId(8)});
  const auto files = Playlists();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Read(files[0]), "#EXTM3U\r\n");
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Opened().size(), 1u);
}

// With playsOnComputer set, the entry is the track's local path instead of a stream address.
TEST_F(StreamPlaylistTest, DevicesThatPlayOnTheComputerListTheirOwnPaths) {
  AddTwoTracks();
  // The line breaks in title and path would start extra playlist lines if they were copied
  // unchanged.
  device_.tracks[7].data.Title.Assign("Evil\r\n#EXTINF:1,x");
  device_.tracks[7].localPath = "/music/one.mp3\nhttp://elsewhere/";
  device_.playsOnComputer = 1;
  device_.hasDatabase = 0;
  StreamSelectionToPlayer(device_, {KernelId(7)});
  const auto files = Playlists();
  ASSERT_EQ(files.size(), 1u);
  // No database: the caption is the device's track name; control characters become spaces and never
  // start a line.
  EXPECT_EQ(Read(files[0]), "#EXTM3U\r\n#EXTINF:215,one.mp3\r\n/music/one.mp3 http://elsewhere/\r\n");
  // The literal is split after \x7f because the following e would otherwise be read as another hex
  // digit. Tab, DEL and the other control characters each become one space.
  EXPECT_EQ(PlaylistLineText("a\rb\nc\td\x7f" "e\x1f"), "a b c d e ");
}

// Both refusals must come before the folder is emptied, or keep.m3u would be gone.
TEST_F(StreamPlaylistTest, RefusalsLeaveTheFolderAsItWas) {
  AddTwoTracks();
  fs::create_directories(Folder());
  std::ofstream(Folder() / "keep.m3u") << "keep";

  device_.hasDatabase = 0;
  StreamSelectionToPlayer(device_, {KernelId(7)});
  // Restored so that the second call gets past the device check and is refused by the setting
  // instead.
  device_.hasDatabase = 1;
  PutNumber("Skr_Disable", 1);
  StreamSelectionToPlayer(device_, {KernelId(7)});

  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Rushcast mode is only supported by Vazevev-type devices.  Please choose another stream "
                         "option.",
                         theEdition.ServerTitle +
                             " must be enabled for Rushcast Mode.\nPlease re-enable it and then try again."}));
  EXPECT_EQ(Playlists(), std::vector<fs::path>{Folder() / "keep.m3u"});
  EXPECT_TRUE(Opened().empty());
}

TEST_F(StreamPlaylistTest, AFailedRequestKeepsWhatWasWrittenAndStartsNoPlayer) {
  AddTwoTracks();
  device_.tracks[9] = device_.tracks[7];
  // Each streamed track reads its record three times (entry, caption, stream name): the fourth read fails.
  device_.failAfterInfos = 3;
  // The first track uses up the three allowed reads, so the second fails on its first one. The
  // exception reaches the caller, the finished entry stays in the file and nothing is opened.
  EXPECT_THROW(StreamSelectionToPlayer(device_, {KernelId(7), KernelId(9)}), KernelDeviceException);
  const auto files = Playlists();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Read(files[0]),
            "#EXTM3U\r\n"
            "#EXTINF:215,Artist - Album - 01 - Song One\r\n"
            "http://127.0.0.1:8048/stream/7/Artist%20-%20Album%20-%2001%20-%20Song%20One.mp3\r\n");
  EXPECT_TRUE(Opened().empty());
}

// Codes are case-sensitive: "KM" gets 8045 like the unknown "zz", not the 8048 of "km". Stored
// values outside the port range, such as 70000 or 0x80000000, give way to the code's default.
TEST_F(StreamPlaylistTest, PortsPerDeviceCode) {
  struct Case {
    const char* code;
    const char* value;
    uint32_t setting;  // 0: the value is not stored
    int expected;
  } cases[] = {
      {"km", nullptr, 0, 8048},      {"nr", "Skr_PortF", 9000, 9000}, {"ih", nullptr, 0, 8049},
      {"ih", "Skr_PortF", 9000, 9000}, {"pw", nullptr, 0, 8046},    {"dj", "Skr_PortB", 7000, 7000},
      {"m2", nullptr, 0, 8042},      {"hd", nullptr, 0, 8043},        {"pc", nullptr, 0, 8050},
      {"zz", nullptr, 0, 8045},      {"j1", nullptr, 0, 8045},        {"cbim", nullptr, 0, 8048},
      {"cbsd", "Skr_PortF", 9100, 9100}, {"cb", nullptr, 0, 8048},   {"caim", nullptr, 0, 8048},
      {"casd", nullptr, 0, 8048},    {"ca", nullptr, 0, 8048},        {"rt", nullptr, 0, 8048},
      {"sbim", nullptr, 0, 8048},    {"sbsd", nullptr, 0, 8048},      {"misc", nullptr, 0, 8048},
      {"KM", nullptr, 0, 8045},      {"km", "Skr_PortF", 70000, 8048}, {"ih", "Skr_PortF", 0x80000000u, 8049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.setting));
    // Both values are deleted before each row, so a port stored by an earlier row cannot carry
    // over.
    for (const char* name : {"Skr_PortF", "Skr_PortB"}) store_->Delete(theEdition.RegistryRoot, name);
    if (c.value != nullptr) PutNumber(c.value, c.setting);
    EXPECT_EQ(StreamPortForDevice(c.code), c.expected);
  }
  // A stored 0 is treated like a missing value.
  PutNumber("Skr_PortF", 0);
  EXPECT_EQ(StreamPortForDevice("km"), 8048);
  // For "j1" the stored Skr_Port1 counts only while JB_UseCLDriver is 0; with 1 the port is 8045
  // again although 9044 is still stored.
  PutNumber("JB_UseCLDriver", 0);
  PutNumber("Skr_Port1", 9044);
  EXPECT_EQ(StreamPortForDevice("j1"), 9044);
  PutNumber("JB_UseCLDriver", 1);
  EXPECT_EQ(StreamPortForDevice("j1"), 8045);

  AddTwoTracks();
  // Skr_PortF is still 0 here, so the address in the playlist must carry the default 8049 of "ih".
  device_.code = "ih";
  StreamSelectionToPlayer(device_, {KernelId(7)});
  EXPECT_NE(Read(Playlists().at(0)).find("http://127.0.0.1:8049/stream/7/"), std::string::npos);
}

}  // namespace
