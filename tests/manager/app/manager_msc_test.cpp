// The Manager's test build serving an emulated mass-storage player (0x5210, FERROW_ORU_EMULATOR) whose disk
// is an image file laid out and formatted here: the request tool lists, the extension's client uploads and
// downloads, the web server lists and streams, and what was sent is on the image afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/util/paths.h"
#include "core/device/kernel_device.h"
#include "explorer/client/kernel_device_client.h"
#include "orulib/base/log.h"
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/volume_file_stream.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "testsupport/oru/image_builder.h"

namespace manager_test {
namespace {

class ManagerWithMscPlayer : public EmulatedPlayersFixture {
 protected:
  // The tests read what the player's channel did from the device libraries' lines on the Manager's
  // standard error, which are asked for.
  void SetUp() override {
    EmulatedPlayersFixture::SetUp();
    setenv(oru::kDeviceLogVariable, "1", 1);
    ServeMscPlayer();
  }
  void TearDown() override {
    unsetenv(oru::kDeviceLogVariable);
    EmulatedPlayersFixture::TearDown();
  }
  struct Message {
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
  };
  compat::Hwnd MakeWindow() {
    compat::WindowSystem& windows = *windows_;
    windows.RegisterClass("MscTestProgress", {});
    return windows.CreateWindow("MscTestProgress", compat::kNoWindow,
                                [this](compat::Hwnd, uint32_t message, uint32_t wparam, int32_t lparam) {
                                  if (message == kKernelProgressMessage || message == kKernelDoneMessage) {
                                    received_.push_back({message, wparam, lparam});
                                  }
                                  return 0;
                                });
  }
  bool WaitForDone() {
    return WaitUntil(
        [&] {
          windows_->PumpMessages();
          return !received_.empty() && received_.back().message == kKernelDoneMessage;
        });
  }

  // Uploads `bytes` as the host file `name` with `track` (its Size that of the bytes) through `client`,
  // its progress to `window`, and waits for the end: the done message's fid, 0 when the upload failed.
  uint32_t Upload(KernelDeviceClient& client, compat::Hwnd window, const std::string& name, const std::string& bytes,
                  _AUDIODATA track) {
    const std::filesystem::path song = root_ / name;
    WriteText(song, bytes);
    track.Size = static_cast<int32_t>(bytes.size());
    KernelId out;
    received_.clear();
    client.SetProgressWindow(window);
    if (client.UploadTrack(song.c_str(), track, out) != 0 || !WaitForDone() || received_.back().lparam != 0) return 0;
    return received_.back().wparam;
  }

  // Writes or reads a file of the image's data volume through the library's own volume (no Manager runs).
  void PutOnImage(const char* path, const std::string& text) {
    OnDataVolume([&](oru::FileSystem* volume) {
      const std::string folder = std::filesystem::path(path).parent_path().string();
      oru::RefPtr<oru::VolumeDirectory> dir;
      ASSERT_EQ(volume->OpenOrCreateDirectory(folder.c_str(), oru::kOpenCreateDirectory, &dir), 0);
      dir.Reset();
      ASSERT_EQ(oru::StringToFileContents(volume, text, path), 0);
    });
  }
  std::string FromImage(const char* path) {
    std::string text = "<missing>";
    OnDataVolume([&](oru::FileSystem* volume) {
      oru::RefPtr<oru::VolumeObject> object;
      if (oru::OruSucceeded(volume->OpenExisting(path, &object))) text = oru::FileContentsToString(volume, path);
    });
    return text;
  }
  std::vector<Message> received_;
};

TEST_F(ManagerWithMscPlayer, ListsUploadsStreamsAndDownloads) {
  const int port = FreePort();
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  const std::filesystem::path skin = root_ / "data" / "skins" / "Default";
  std::filesystem::create_directories(skin);
  WriteText(skin / "tracks.html", "<?loop(AUDIOALL)?><?print(id)?>|<?print(displayname)?>;<?endloop?>");
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();

  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 1\n");
  EXPECT_EQ(Tool({"FirstMemorySegment", "0,0,0,0"}).rfind("result: ", 0), 0u);
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 0\n");

  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  const compat::Hwnd window = MakeWindow();
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 13 + (i >> 8)));
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Album.Assign("Road");
  track.Title.Assign("Sunrise");
  track.TrackNumber = 3;
  track.Length = 215;
  const uint32_t fid = Upload(client, window, "Sunrise.mp3", bytes, track);
  ASSERT_NE(fid, 0u);

  const std::string first = Tool({"FirstTrack", "0,0,0,0"});
  ASSERT_EQ(first.rfind("result: 1\nid: " + std::to_string(fid) + ",", 0), 0u) << first;
  const int32_t generation = std::stoi(first.substr(first.find(',') + 1));
  const std::string id = std::to_string(fid) + "," + std::to_string(generation) + ",0,0";
  EXPECT_EQ(Tool({"GetTrackTitle", id}), "text: Sunrise\n");
  EXPECT_EQ(Tool({"GetTrackArtist", id}), "text: Ann\n");

  const uint64_t web_id = fid + (uint64_t{static_cast<uint32_t>(generation)} << 32);
  const std::string list = Fetch(port, "/tracks.html");
  EXPECT_NE(list.find(std::to_string(web_id) + "|"), std::string::npos) << list;
  const size_t name_at = list.find(std::to_string(web_id) + "|");
  ASSERT_NE(name_at, std::string::npos) << list;
  const size_t name_start = list.find('|', name_at) + 1;
  const std::string name = list.substr(name_start, list.find(';', name_start) - name_start);
  std::string escaped;
  for (char c : name) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  // A window registered for the client's next copy hears nothing of the web server's own copy.
  received_.clear();
  client.SetProgressWindow(window);
  const std::string stream = Fetch(port, "/stream/" + std::to_string(web_id) + "/" + escaped);
  EXPECT_EQ(stream.rfind("HTTP/1.1 200", 0), 0u) << name << ": " << stream.substr(0, 300);
  EXPECT_TRUE(Body(stream) == bytes) << Body(stream).size();

  const std::filesystem::path copy = root_ / "copy.mp3";
  // The web server's copy of the streams may still hold the player: repeated as callers do.
  ASSERT_EQ(client_test::DownloadWhenFree(client, KernelId(static_cast<int32_t>(fid), generation, 0, 0), copy.c_str()),
            0);
  ASSERT_TRUE(WaitForDone());
  EXPECT_EQ(received_.back().lparam, 0);
  EXPECT_EQ(ReadText(copy), bytes);
  EXPECT_EQ(std::count_if(received_.begin(), received_.end(),
                          [](const Message& m) { return m.message == kKernelDoneMessage; }),
            1);

  // A new connect reads the track back from the player's disk.
  Tool({"CloseDevice"});
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"GetTrackTitle", id}), "text: Sunrise\n");

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// What an upload gives the player (tags, number, year, genre, bit rate, file name) is read back the same
// after a reconnect, after a Manager restart (from the database on the disk) and after the player rebuilt
// its database from the tracks' metadata files.
TEST_F(ManagerWithMscPlayer, AnUploadsFieldsStayAcrossReconnectRestartAndRebuild) {
  ManagerProcess* manager = &StartServing();
  Tool({"OpenDevice", "0"});
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Album.Assign("Road");
  track.Title.Assign("Sunrise");
  track.Genre.Assign("Pop");
  track.TrackNumber = 3;
  track.Year = 2026;
  track.Bitrate = 128;
  track.Length = 215;
  ASSERT_NE(Upload(client, MakeWindow(), "Sunrise.mp3", std::string(40000, 'm'), track), 0u);
  const std::string first = Tool({"FirstTrack", "0,0,0,0"});
  const size_t at = first.find("id: ");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string id = first.substr(at + 4, first.find('\n', at) - at - 4);

  const auto expect_fields = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::pair<const char*, const char*> kFields[] = {
        {"GetTrackTitle", "text: Sunrise\n"}, {"GetTrackAlbum", "text: Road\n"},
        {"GetTrackNumber", "result: 3\n"},    {"GetTrackYear", "result: 2026\n"},
        {"GetTrackGenre", "text: Pop\n"},     {"GetTrackBitrate", "result: 128\n"},
        {"GetTrackLength", "result: 215\n"},  {"GetTrackFileName", "text: Sunrise.mp3\n"}};
    for (const auto& [operation, answer] : kFields) EXPECT_EQ(Tool({operation, id}), answer) << operation;
  };
  expect_fields("after the upload");
  Tool({"CloseDevice"});
  Tool({"OpenDevice", "0"});
  expect_fields("after a reconnect");

  const auto stop = [&] {
    Tool({"CloseDevice"});
    manager->Signal(SIGTERM);
    EXPECT_EQ(manager->Wait(), 0) << manager->Err();
    managers_.clear();
  };
  stop();
  manager = &StartServing();
  Tool({"OpenDevice", "0"});
  expect_fields("after a restart");

  stop();
  OnDataVolume([&](oru::FileSystem* volume) { ASSERT_EQ(volume->DeletePath("var/smalldb"), 0); });
  manager = &StartServing();
  Tool({"OpenDevice", "0"});
  expect_fields("after the player's rebuild");
  EXPECT_NE(manager->Err().find("Database not available on disk."), std::string::npos) << manager->Err();
  stop();
}

// Without a name in its device information the player reports "Oru Kelbrin", which no tray icon takes:
// Connect says so instead of that no player answered.
TEST_F(ManagerWithMscPlayer, ConnectNamesTheModelThatAnsweredWhenNoIconTakesIt) {
  ManagerProcess& manager = StartServing();
  const test_tools::ToolRun run = TrayConnect("Dovev");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "ferrow-tray: Oru Dovev not connected: the player answered as Oru Kelbrin, which no icon of Pemmet Manager "
            "(pemdok) connects; no Manager's icon does.\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// The "FormatMemory" request reaches the channel's format: the settings files stay, the rest goes.
TEST_F(ManagerWithMscPlayer, FormatMemoryKeepsTheSettingsFiles) {
  PutOnImage("var/config.ini", "[audio]\nvolume=12\n");
  PutOnImage("var/dynamic3", "d3");
  PutOnImage("var/dynamic0", "d0");
  PutOnImage("music/old.mp3", "old");
  ManagerProcess& manager = StartServing();

  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"CanFormatMemory"}), "result: 1\n");
  EXPECT_EQ(Tool({"FormatMemory"}), "result: 0\n");
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 0\n");
  Tool({"CloseDevice"});
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();

  EXPECT_EQ(FromImage("var/config.ini"), "[audio]\nvolume=12\n");
  EXPECT_EQ(FromImage("var/dynamic3"), "d3");
  EXPECT_EQ(FromImage("var/dynamic0"), "<missing>");
  EXPECT_EQ(FromImage("music/old.mp3"), "<missing>");
}


// A commit stopped between its two steps leaves the staged copy and no database: the next open takes the
// copy. A torn copy is removed and the player rebuilds its database from its files. Either way every track
// is listed again.
TEST_F(ManagerWithMscPlayer, AStoppedCommitsStagedCopyOrThePlayersRebuildListsEveryTrack) {
  for (const bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn copy" : "whole copy");
    if (torn) ServeMscPlayer();  // a fresh disk
    ManagerProcess& manager = StartServing();
    Tool({"OpenDevice", "0"});
    KernelDeviceClient client;
    client_test::LimitOnlyHangs(client);
    ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
    const compat::Hwnd window = MakeWindow();
    for (const char* title : {"Dawn", "Dusk"}) {
      _AUDIODATA track;
      track.Title.Assign(title);
      track.Artist.Assign("Ann");
      ASSERT_NE(Upload(client, window, std::string(title) + ".mp3", std::string(30000, title[1]), track), 0u);
    }
    Tool({"CloseDevice"});
    manager.Signal(SIGTERM);
    ASSERT_EQ(manager.Wait(), 0);
    managers_.clear();

    const std::string database = FromImage("var/smalldb");
    ASSERT_NE(database, "<missing>");
    PutOnImage("var/smalldbtemp", torn ? database.substr(0, database.size() / 2) : database);
    OnDataVolume([&](oru::FileSystem* volume) { ASSERT_EQ(volume->DeletePath("var/smalldb"), 0); });

    ManagerProcess& again = StartServing();
    Tool({"OpenDevice", "0"});
    EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 2\n");
    const std::string first = Tool({"FirstTrack", "0,0,0,0"});
    const std::string id = first.substr(first.find("id: ") + 4, first.find('\n', first.find("id: ")) - first.find("id: ") - 4);
    const std::string title = Tool({"GetTrackTitle", id});
    EXPECT_TRUE(title == "text: Dawn\n" || title == "text: Dusk\n") << title;
    Tool({"CloseDevice"});
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0);
    // The whole copy needs no rebuild by the player; the torn one does.
    const std::string log = again.Err();
    EXPECT_EQ(log.find("Database taken from the staged copy") != std::string::npos, !torn) << log;
    EXPECT_EQ(log.find("Database not available on disk.") != std::string::npos, torn) << log;
    managers_.clear();
    EXPECT_EQ(FromImage("var/smalldbtemp"), "<missing>");
    EXPECT_NE(FromImage("var/smalldb"), "<missing>");
  }
}

// A database file that announces 738 million records and holds none: refused, rebuilt by the player, served
// at once; the Manager still ends on SIGTERM.
TEST_F(ManagerWithMscPlayer, ADatabaseAnnouncingRecordsItDoesNotHoldIsRebuiltByThePlayer) {
  const auto announced = oru::testing::RecordsWithoutFieldsImage();
  PutOnImage("var/smalldb", std::string(announced.begin(), announced.end()));
  ManagerProcess& manager = StartServing();
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 0\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  EXPECT_NE(manager.Err().find("Database not available on disk."), std::string::npos) << manager.Err();
  managers_.clear();
  EXPECT_NE(FromImage("var/smalldb"), std::string(announced.begin(), announced.end()));
}

// A song sent and deleted again and again gives back all it took: the free figure after each delete, the
// volume's own count of free blocks once the Manager has stopped, and `mscvol check` finds the image clean.
TEST_F(ManagerWithMscPlayer, ASongSentAndDeletedAgainAndAgainGivesBackEveryBlock) {
  const auto free_blocks = [&] {
    oru::FsSpace space;
    OnDataVolume([&](oru::FileSystem* volume) { ASSERT_EQ(volume->GetSpace(&space), 0); });
    return space.free_blocks;
  };
  std::string bytes(314 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 10));
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Title.Assign("Round");
  std::vector<uint32_t> image_free;
  std::string figure;
  for (const int cycles : {1, 30}) {
    SCOPED_TRACE(std::to_string(cycles) + " cycles");
    ManagerProcess& manager = StartServing();
    Tool({"OpenDevice", "0"});
    KernelDeviceClient client;
    ConnectClient(client);
    const compat::Hwnd window = MakeWindow();
    for (int cycle = 0; cycle < cycles; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      const uint32_t fid = Upload(client, window, "Round.mp3", bytes, track);
      ASSERT_NE(fid, 0u);
      const std::string first = Tool({"FirstTrack", "0,0,0,0"});
      ASSERT_EQ(first.rfind("result: 1\nid: " + std::to_string(fid) + ",", 0), 0u) << first;
      const std::string id = first.substr(first.find("id: ") + 4, first.find(",\n") - first.find("id: ") - 4);
      ASSERT_EQ(Tool({"DeleteTrack", id}), "result: 0\n");
      EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 0\n");
      const std::string now = Tool({"GetSegmentFree", "0,0,0,0"});
      if (figure.empty()) figure = now;
      EXPECT_EQ(now, figure);
    }
    Tool({"CloseDevice"});
    manager.Signal(SIGTERM);
    ASSERT_EQ(manager.Wait(), 0) << manager.Err();
    managers_.clear();
    image_free.push_back(free_blocks());
  }
  EXPECT_EQ(image_free[1], image_free[0]);
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const test_tools::ToolRun check =
      test_tools::RunTool({std::string(bin ? bin : ".") + "/tools/mscvol/mscvol", image_, "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "clean: " + std::to_string(image_free[1]) + " blocks free\n");
}

// A Manager killed while it holds the data volume: its host copies of the database are in a private folder
// that the next start empties, and the next open checks the volume, freeing blocks marked used for nothing.
TEST_F(ManagerWithMscPlayer, AfterAKillTheNextStartDropsHostCopiesAndChecksTheVolume) {
  ServeMscPlayer(R"(, "write_pause_us": 20000)");
  const std::filesystem::path copies = std::filesystem::path(DefaultTempFolder()) / "mscdb";
  const std::filesystem::path markers = std::filesystem::path(DefaultTempFolder()) / "mscvol";
  const auto free_blocks = [&] {
    oru::FsSpace space;
    OnDataVolume([&](oru::FileSystem* volume) { ASSERT_EQ(volume->GetSpace(&space), 0); });
    return space.free_blocks;
  };
  ManagerProcess& first = StartServing();
  Tool({"OpenDevice", "0"});
  struct stat folder;
  ASSERT_EQ(::lstat(copies.c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Killed in the middle of an upload, while the volume is held.
  {
    KernelDeviceClient client;
    client_test::LimitOnlyHangs(client);
    ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
    const std::filesystem::path song = root_ / "long.mp3";
    WriteText(song, std::string(400000, 'x'));
    _AUDIODATA track;
    track.Title.Assign("Long");
    track.Size = 400000;
    KernelId out;
    client.SetProgressWindow(MakeWindow());
    ASSERT_EQ(client.UploadTrack(song.c_str(), track, out), 0);
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::is_empty(markers); }));
  }
  first.Signal(SIGKILL);
  first.Wait();
  managers_.clear();
  as_process_windows_.reset();
  windows_.reset();
  RemoveLeftovers();
  RenewWindows();
  // Besides what the kill left: a host copy as a kill in a load or a commit leaves it, and eight blocks
  // near the volume's end marked used.
  WriteText(copies / "Kelbrin_mscdbAbC123", "left");
  const uint32_t before = free_blocks();
  {
    std::fstream disk(image_, std::ios::binary | std::ios::in | std::ios::out);
    disk.seekp(0x5000400 + 5 * 0x2000 + 760);
    disk.put(static_cast<char>(0xFF));
  }
  ASSERT_EQ(free_blocks(), before - 8);

  ManagerProcess& second = StartServing();
  EXPECT_FALSE(std::filesystem::exists(copies / "Kelbrin_mscdbAbC123"));
  Tool({"OpenDevice", "0"});
  Tool({"GetSegmentItemCount", "0,0,0,0"});
  Tool({"CloseDevice"});
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(second.Err().find("Data volume checked after an unclean stop: 0x00000000"), std::string::npos)
      << second.Err();
  managers_.clear();
  EXPECT_TRUE(std::filesystem::is_empty(markers));
  EXPECT_GE(free_blocks(), before);
}

}  // namespace
}  // namespace manager_test
