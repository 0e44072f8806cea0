// The Manager's test build serving an emulated Oru player (0x500E, FERROW_ORU_EMULATOR) end to end: the
// request tool and the extension's real client in this process talk to pemdok-fixture; progress and done
// messages come to a window of this process; the web server lists and streams the player's tracks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/device/kernel_device.h"
#include "explorer/client/kernel_device_client.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/emulated_players_fixture.h"

namespace manager_test {
namespace {

// Two storages; on storage 0 two tunes, a data file, the playlist "Mix" and "All Music"; on storage 1 a tune.
constexpr const char* kOruPlayers = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "cluster_size": 16384,
  "storage_sizes": [4194304, 1048576],
  "files": [
    { "fid": 16, "generation": 5, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "source": "Album",
      "size": 20000, "duration_ms": 183000 },
    { "fid": 32, "generation": 6, "name": "Beta.mp3", "title": "Beta", "artist": "Artist", "size": 5000 },
    { "storage": 1, "fid": 16400, "generation": 7, "name": "Card.mp3", "title": "Card", "artist": "Other", "size": 40000 },
    { "fid": 48, "generation": 0, "type": "taxi", "name": "contacts.vcf", "title": "contacts.vcf",
      "content": "BEGIN:VCARD\nEND:VCARD\n" },
    { "fid": 64, "generation": 9, "type": "playlist", "name": "Mix", "title": "Mix", "playlist": [[16, 5], [32, 6]] },
    { "fid": 80, "generation": 3, "type": "playlist", "name": "All Music", "title": "All Music",
      "playlist": [[64, 9]] } ] } ] })";

class ManagerWithOruPlayer : public EmulatedPlayersFixture {
 protected:
  void SetUp() override {
    EmulatedPlayersFixture::SetUp();
    ServePlayers(kOruPlayers);
  }

  // A window of this process that keeps the device messages it receives.
  struct Message {
    uint32_t message;
    uint32_t wparam;
    int32_t lparam;
  };
  compat::Hwnd MakeWindow() {
    compat::WindowSystem& windows = *windows_;
    windows.RegisterClass("OruTestProgress", {});
    return windows.CreateWindow("OruTestProgress", compat::kNoWindow,
                                [this](compat::Hwnd, uint32_t message, uint32_t wparam, int32_t lparam) {
                                  if (message == kKernelProgressMessage || message == kKernelDoneMessage) {
                                    received_.push_back({message, wparam, lparam});
                                  }
                                  return 0;
                                });
  }
  // Pumps this thread's messages until the done message came.
  bool WaitForDone() {
    return WaitUntil(
        [&] {
          windows_->PumpMessages();
          return !received_.empty() && received_.back().message == kKernelDoneMessage;
        });
  }

  // Uploads `size` bytes as the host file `name` with `track` (its Size and FileName set here) through
  // `client`, its progress to `window`, and waits for the end: the done message's fid, 0 when the upload
  // did not start or failed.
  uint32_t Upload(KernelDeviceClient& client, compat::Hwnd window, const std::string& name, size_t size,
                  _AUDIODATA track) {
    const std::filesystem::path song = root_ / name;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + size);
    WriteText(song, bytes);
    track.Size = static_cast<int32_t>(size);
    track.FileName.Assign(song.string());
    KernelId out;
    received_.clear();
    client.SetProgressWindow(window);
    if (client.UploadTrack(song.c_str(), track, out) != 0 || !WaitForDone() || received_.back().lparam != 0) return 0;
    return received_.back().wparam;
  }

  std::vector<Message> received_;
};

TEST_F(ManagerWithOruPlayer, ConnectsListsTransfersAndEdits) {
  const int port = FreePort();
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  const std::filesystem::path skin = root_ / "data" / "skins" / "Default";
  std::filesystem::create_directories(skin);
  WriteText(skin / "tracks.html", "<?loop(AUDIOALL)?><?print(id)?>|<?print(displayname)?>;<?endloop?>");
  WriteText(skin / "queue.html", "<?qcontrol(from_url,from_url,from_url,from_url)?><?print(qresult)?>"
                                 "<?loop(QUEUE)?><?print(id)?>|<?print(displayname)?>|<?print(stream_url)?>;<?endloop?>");
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();

  // Connect and list.
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 1\n");
  EXPECT_EQ(Tool({"GetModelName"}), "text: Oru Mirel\n");
  EXPECT_EQ(Tool({"FirstMemorySegment", "0,0,0,0"}), "result: 2\nid: 0,0,0,0,\n");
  EXPECT_EQ(Tool({"GetMemorySegmentName", "1,0,0,0"}), "text: Memory Card\n");
  EXPECT_EQ(Tool({"GetSegmentCapacity", "0,0,0,0"}), "result: 4096\n");
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 3\n");
  EXPECT_EQ(Tool({"GetLauncherSuffix", "1,0,0,0"}), "text: cbsd\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}), "result: 2\nid: 16,5,0,0,\n");
  EXPECT_EQ(Tool({"GetTrackTitle", "32,6,0,0"}), "text: Beta\n");
  EXPECT_EQ(Tool({"FirstDataItem", "0,0,0,0", "0,0,0,0"}), "result: 1\nid: 48,0,0,0,\n");
  EXPECT_EQ(Tool({"FirstPlaylist", "0,0,0,0"}), "result: 1\nid: 64,9,0,0,\n") << "All Music is not listed";
  EXPECT_EQ(Tool({"FirstPlaylistTrack", "64,9,0,0", "0,0,0,0"}), "result: 2\nid: 16,5,0,0,\n");

  // The web server lists the tracks and streams one.
  const std::string list = Fetch(port, "/tracks.html");
  // The tracks of the selected memory segment.
  EXPECT_NE(list.find(std::to_string(16 + (uint64_t{5} << 32)) + "|Alpha.mp3;"), std::string::npos) << list;
  EXPECT_NE(list.find("|Beta.mp3;"), std::string::npos) << list;
  const std::string stream = Fetch(port, "/stream/" + std::to_string(16 + (uint64_t{5} << 32)) + "/Alpha.mp3");
  EXPECT_EQ(stream.rfind("HTTP/1.1 200", 0), 0u) << stream.substr(0, 300);
  EXPECT_EQ(Body(stream).size(), 20000u);
  // A remote client without an account streams the player's tracks, but no data file under a track's
  // name: the player says what the id is.
  const std::string remote = Fetch(port, "/stream/" + std::to_string(16 + (uint64_t{5} << 32)) + "/Alpha.mp3", "127.0.0.2");
  EXPECT_EQ(remote.rfind("HTTP/1.1 200", 0), 0u) << remote.substr(0, 300);
  EXPECT_NE(remote.find("\r\nContent-Disposition: inline;"), std::string::npos) << remote.substr(0, 300);
  for (const char* name : {"x.mp3", "x.ogg", "x.vcf"}) {
    const std::string data = Fetch(port, std::string("/stream/48/") + name, "127.0.0.2");
    EXPECT_EQ(data.find("BEGIN:VCARD"), std::string::npos) << name;
    EXPECT_NE(data.find("No remote access accounts set up."), std::string::npos) << name << ": " << data.substr(0, 300);
  }
  EXPECT_NE(Fetch(port, "/stream/48/x.mp3").find("BEGIN:VCARD"), std::string::npos);  // local: the data file

  // The web queue keeps both words of an id (the file id and its generation).
  const std::string alpha = std::to_string(16 + (uint64_t{5} << 32));
  const std::string beta = std::to_string(32 + (uint64_t{6} << 32));
  Fetch(port, "/queue.html?qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=" + beta);
  const std::string queued = Body(Fetch(port, "/queue.html?qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=" + alpha));
  EXPECT_EQ(queued, "1 track(s) enqueued." + beta + "|Beta.mp3|/stream/" + beta + "/Beta.mp3;" + alpha +
                        "|Alpha.mp3|/stream/" + alpha + "/Alpha.mp3;\r\n")
      << queued;
  // The player plays nothing itself: a skip is refused and the queue's place stays.
  EXPECT_EQ(Body(Fetch(port, "/queue.html?qcmd=skipto&qarg1=" + alpha))
                .rfind("This player does not play tracks itself: there is no playback to control.", 0),
            0u);
  EXPECT_EQ(Tool({"GetQueuePosition"}), "result: 0\n");
  Fetch(port, "/queue.html?qcmd=clear");

  // Upload through the extension's client with a registered window.
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  const compat::Hwnd window = MakeWindow();
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 13 + (i >> 8)));
  const std::filesystem::path song = root_ / "Sunrise.mp3";
  WriteText(song, bytes);
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Album.Assign("Road");
  track.Title.Assign("Sunrise");
  track.TrackNumber = 3;
  track.Size = 70000;
  track.Length = 215;
  KernelId out;
  client.SetProgressWindow(window);  // the client reads no reply to it
  ASSERT_EQ(client.UploadTrack(song.c_str(), track, out), 0);
  ASSERT_TRUE(WaitForDone());
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].message, kKernelProgressMessage);
  EXPECT_EQ(received_[0].wparam, 100u);
  EXPECT_EQ(received_[1].lparam, 0);
  const uint32_t fid = received_[1].wparam;
  EXPECT_NE(fid, 0u);
  EXPECT_EQ(client.UploadTrack(song.c_str(), track, out), 7);
  const std::filesystem::path ogg = root_ / "a.ogg";
  WriteText(ogg, "OggS");
  _AUDIODATA other = track;
  other.Title.Assign("Other");
  EXPECT_EQ(client.UploadTrack(ogg.c_str(), other, out), 13);
  other.Size = 8 * 1024 * 1024;
  EXPECT_EQ(client.UploadTrack(song.c_str(), other, out), 8);

  // The new track, listed with its tags; downloaded, it is the uploaded file.
  const std::string first = Tool({"FirstTrack", "0,0,0,0"});
  EXPECT_EQ(first.rfind("result: 3\n", 0), 0u) << first;
  int32_t generation = 0;
  {
    std::string id = Tool({"NextTrack", "0,0,0,0"});
    id = Tool({"NextTrack", "0,0,0,0"});
    ASSERT_EQ(id.rfind("result: 1\nid: " + std::to_string(fid) + ",", 0), 0u) << id;
    generation = std::stoi(id.substr(id.find(',') + 1));
  }
  const std::string new_id = std::to_string(fid) + "," + std::to_string(generation) + ",0,0";
  EXPECT_EQ(Tool({"GetTrackTitle", new_id}), "text: Sunrise\n");
  EXPECT_EQ(Tool({"GetTrackArtist", new_id}), "text: Ann\n");
  EXPECT_EQ(Tool({"GetTrackFileType", new_id}), "result: 2\n");
  received_.clear();
  const std::filesystem::path copy = root_ / "copy.mp3";
  client.SetProgressWindow(window);  // the client reads no reply to it
  // The web server's copy of the streams may still hold the player: repeated as callers do.
  ASSERT_EQ(client_test::DownloadWhenFree(client, KernelId(static_cast<int32_t>(fid), generation, 0, 0), copy.c_str()),
            0);
  ASSERT_TRUE(WaitForDone());
  EXPECT_EQ(received_.back().lparam, 0);
  EXPECT_EQ(ReadText(copy), bytes);

  // Tag edit, playlist create and move, delete, and the same upload accepted again.
  EXPECT_EQ(Tool({"SetTrackTitle", "32,6,0,0", "Bravo"}), "result: 0\n");
  EXPECT_EQ(Tool({"GetTrackTitle", "32,6,0,0"}), "text: Bravo\n");
  const std::string created = Tool({"CreatePlaylist", "Road", "0,0,0,0"});
  ASSERT_EQ(created.rfind("result: 0\n", 0), 0u) << created;
  EXPECT_EQ(Tool({"FirstPlaylist", "0,0,0,0"}).rfind("result: 2\n", 0), 0u);
  EXPECT_EQ(Tool({"MovePlaylistTracks", "64,9,0,0", "1", "0", "1"}), "result: 0\n");
  EXPECT_EQ(Tool({"FirstPlaylistTrack", "64,9,0,0", "0,0,0,0"}), "result: 2\nid: 32,6,0,0,\n");
  EXPECT_EQ(Tool({"DeleteTrack", new_id}), "result: 0\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}).rfind("result: 2\n", 0), 0u);
  received_.clear();
  client.SetProgressWindow(window);  // the client reads no reply to it
  EXPECT_EQ(client.UploadTrack(song.c_str(), track, out), 0);
  ASSERT_TRUE(WaitForDone());
  EXPECT_EQ(received_.back().lparam, 0);

  // A new connect reads the same from the player.
  Tool({"CloseDevice"});
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}).rfind("result: 3\n", 0), 0u);
  EXPECT_EQ(Tool({"GetTrackTitle", "32,6,0,0"}), "text: Bravo\n");
  EXPECT_EQ(Tool({"FirstPlaylist", "0,0,0,0"}).rfind("result: 2\n", 0), 0u);

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// The storage figures count the length the player stored (the client's record may claim another size),
// so a delete brings them back; a playlist delete given a track's id is refused and the track stays.
TEST_F(ManagerWithOruPlayer, StorageFiguresStayTrueAndAPlaylistDeleteSparesTracks) {
  ManagerProcess& manager = StartServing();
  Tool({"OpenDevice", "0"});
  const std::string used = Tool({"GetSegmentUsed", "0,0,0,0"});
  const std::string free = Tool({"GetSegmentFree", "0,0,0,0"});

  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  const compat::Hwnd window = MakeWindow();
  const std::filesystem::path song = root_ / "Sunrise.mp3";
  WriteText(song, std::string(70000, '\x33'));
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Title.Assign("Sunrise");
  track.Size = 2000;
  KernelId out;
  client.SetProgressWindow(window);
  ASSERT_EQ(client.UploadTrack(song.c_str(), track, out), 0);
  ASSERT_TRUE(WaitForDone());
  ASSERT_EQ(received_.back().lparam, 0);
  const uint32_t fid = received_.back().wparam;
  EXPECT_EQ(Tool({"GetSegmentUsed", "0,0,0,0"}), "result: " + std::to_string(std::stoi(used.substr(8)) + 70000 / 1024) + "\n");
  std::string id = Tool({"FirstTrack", "0,0,0,0"});
  while (id.find("id: " + std::to_string(fid) + ",") == std::string::npos && id.rfind("result: 0", 0) != 0)
    id = Tool({"NextTrack", "0,0,0,0"});
  const std::string new_id = id.substr(id.find("id: ") + 4, id.find(",\n") - id.find("id: ") - 4);
  EXPECT_EQ(Tool({"GetTrackSize", new_id}), "result: 70000\n");
  EXPECT_EQ(Tool({"DeleteTrack", new_id}), "result: 0\n");
  EXPECT_EQ(Tool({"GetSegmentUsed", "0,0,0,0"}), used);
  EXPECT_EQ(Tool({"GetSegmentFree", "0,0,0,0"}), free);

  // A track's and a data file's id are no playlist: refused, and both stay listed and on the player.
  EXPECT_NE(Tool({"DeletePlaylist", "16,5,0,0"}), "result: 0\n");
  EXPECT_NE(Tool({"DeletePlaylist", "48,0,0,0"}), "result: 0\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}), "result: 2\nid: 16,5,0,0,\n");
  EXPECT_EQ(Tool({"GetTrackTitle", "16,5,0,0"}), "text: Alpha\n");
  EXPECT_EQ(Tool({"FirstDataItem", "0,0,0,0", "0,0,0,0"}), "result: 1\nid: 48,0,0,0,\n");
  EXPECT_EQ(Tool({"DeletePlaylist", "64,9,0,0"}), "result: 0\n");
  EXPECT_EQ(Tool({"FirstPlaylist", "0,0,0,0"}), "result: 0\nid: 0,0,0,0,\n");
  Tool({"CloseDevice"});
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}), "result: 2\nid: 16,5,0,0,\n") << "the player kept the track";

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// Songs whose artists differ only in case, which the catalogue player keeps in one spelling (the one its
// catalogue sorts last, so a reconnect and a restart may read either): each is a song of its own (the sizes
// differ), sent once, and stays skipped after a reconnect and after a restart of the Manager, on every
// player kind; the player holds the four tracks.
TEST_F(ManagerWithOruPlayer, EverySongOnThePlayerStaysSkippedAfterAReconnectAndARestart) {
  struct Kind {
    const char* name;
    const char* players;  // empty: the mass-storage player
  };
  const Kind kinds[] = {
      {"flash", R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Mirel" } ] })"},
      {"catalogue", R"({ "players": [ { "path": "emu:1", "product_id": "0x5220", "name": "Oru Zezuv" } ] })"},
      {"mass storage", ""}};
  struct Song {
    const char* artist;
    size_t size;
  };
  const Song songs[] = {{"Ann Bee", 3000}, {"ANN BEE", 5000}, {"The Sea", 7000}, {"the Sea", 9000}};
  const auto record = [](const Song& song) {
    _AUDIODATA track;
    track.Artist.Assign(song.artist);
    track.Album.Assign("Road");
    track.Title.Assign("Tide");
    return track;
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (*kind.players) {
      ServePlayers(kind.players);
    } else {
      ServeMscPlayer();
    }
    // The command-protocol players keep what they were sent across the restart.
    setenv("FERROW_ORU_EMULATOR_STATE", (root_ / (std::string("state ") + kind.name)).c_str(), 1);
    for (const char* when : {"first", "after a reconnect", "after a restart"}) {
      SCOPED_TRACE(when);
      const bool first = std::string(when) == "first";
      ManagerProcess& manager = StartServing();
      Tool({"OpenDevice", "0"});
      if (std::string(when) == "after a reconnect") {
        Tool({"CloseDevice"});
        Tool({"OpenDevice", "0"});
      }
      KernelDeviceClient client;
      ConnectClient(client);
      const compat::Hwnd window = MakeWindow();
      for (const Song& song : songs) {
        SCOPED_TRACE(song.artist);
        const std::string name = std::to_string(song.size) + ".mp3";
        _AUDIODATA track = record(song);
        track.Size = static_cast<int32_t>(song.size);
        track.FileName.Assign((root_ / name).string());
        EXPECT_EQ(client.IsTrackOnDevice(track), first ? 0 : 1);
        if (first) {
          EXPECT_NE(Upload(client, window, name, song.size, track), 0u);
        } else {
          KernelId out;
          EXPECT_EQ(client.UploadTrack(track.FileName.str().c_str(), track, out), 7);
        }
      }
      EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 4\n");
      // A reconnect in the second round; the third starts a new Manager.
      if (first) {
        Tool({"CloseDevice"});
        Tool({"OpenDevice", "0"});
      }
      Tool({"CloseDevice"});
      manager.Signal(SIGTERM);
      ASSERT_EQ(manager.Wait(), 0) << manager.Err();
      managers_.clear();
    }
    unsetenv("FERROW_ORU_EMULATOR_STATE");
  }
}

// A flash player whose storage holds 1023 files, as many as its file ids allow: its free figure is 0 and an
// upload is refused with a text that says why (not "Memory is full."); a delete makes room for one file.
TEST_F(ManagerWithOruPlayer, AStorageHoldingAllTheFilesItCanSaysSo) {
  std::string files;
  for (int n = 1; n <= 1023; ++n) {
    files += std::string(n > 1 ? ", " : "") + R"({ "fid": )" + std::to_string(16 * n) + R"(, "name": "t)" +
             std::to_string(n) + R"(.mp3", "title": "T)" + std::to_string(n) + R"(", "size": 100 })";
  }
  ServePlayers(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Mirel", "files": [)" + files +
               "] } ] }");
  ManagerProcess& manager = StartServing();
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 1023\n");
  EXPECT_EQ(Tool({"GetSegmentFree", "0,0,0,0"}), "result: 0\n");

  KernelDeviceClient client;
  ConnectClient(client);
  const compat::Hwnd window = MakeWindow();
  _AUDIODATA track;
  track.Artist.Assign("Ann");
  track.Title.Assign("One more");
  const std::filesystem::path song = root_ / "more.mp3";
  WriteText(song, std::string(4000, 'm'));
  track.Size = 4000;
  KernelId out;
  EXPECT_EQ(client.UploadTrack(song.c_str(), track, out), 1);
  EXPECT_EQ(static_cast<uint32_t>(client.GetTransferErrorCode()), 0xC004902Eu);
  EXPECT_EQ(client.GetTransferErrorText(),
            "The player holds as many files as it can on this storage; delete some of its files to send more.");
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 1023\n");

  EXPECT_EQ(Tool({"DeleteTrack", "16,1,0,0"}), "result: 0\n");
  EXPECT_NE(Tool({"GetSegmentFree", "0,0,0,0"}), "result: 0\n");
  EXPECT_NE(Upload(client, window, "more.mp3", 4000, track), 0u);
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 1023\n");
  EXPECT_EQ(Tool({"GetSegmentFree", "0,0,0,0"}), "result: 0\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// The demo player (scripts/run --demo: an Oru Dovev that keeps what it is sent) shows after a restart the
// free figure it showed before: the player counts each file with the margin the device library counts.
TEST_F(ManagerWithOruPlayer, TheDemoPlayersFreeFigureStaysAcrossARestart) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::filesystem::path demo = std::filesystem::path(bin ? bin : ".") / "manager" / "demo" / "player.json";
  ServePlayers(ReadText(demo));
  setenv("XDG_DATA_HOME", (root_ / "data home").c_str(), 1);
  std::string figure;
  for (const char* when : {"after the sends", "after a restart"}) {
    SCOPED_TRACE(when);
    ManagerProcess& manager = StartServing();
    Tool({"OpenDevice", "0"});
    if (figure.empty()) {
      KernelDeviceClient client;
      ConnectClient(client);
      const compat::Hwnd window = MakeWindow();
      for (const size_t size : {40000, 70000, 123456}) {
        _AUDIODATA track;
        track.Artist.Assign("Ann");
        track.Title.Assign("Song " + std::to_string(size));
        ASSERT_NE(Upload(client, window, "song" + std::to_string(size) + ".mp3", size, track), 0u);
      }
      figure = Tool({"GetSegmentFree", "0,0,0,0"});
    }
    EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: 4\n");
    EXPECT_EQ(Tool({"GetSegmentFree", "0,0,0,0"}), figure);
    Tool({"CloseDevice"});
    manager.Signal(SIGTERM);
    ASSERT_EQ(manager.Wait(), 0) << manager.Err();
    managers_.clear();
  }
  unsetenv("XDG_DATA_HOME");
}

// The catalogue player's file takes only the fids of the player's rule (its catalogue finds a file at
// fid / 16: fids 1 and 2 would list only the last track, a playlist at fid 4 would hide both): a file that
// breaks it is refused, naming the rule, and no player is served; the README's file (tracks with genres, a
// playlist) lists every track and the playlist.
TEST_F(ManagerWithOruPlayer, TheCataloguePlayersFileTakesOnlyTheFidsOfItsRule) {
  ServePlayers(R"({ "players": [ { "path": "emu:1", "name": "Oru Zezuv", "product_id": "0x5220", "files": [
    { "fid": 1, "name": "a.mp3", "title": "A", "size": 1000 },
    { "fid": 2, "name": "b.mp3", "title": "B", "size": 1000 },
    { "fid": 4, "type": "playlist", "name": "Mix", "title": "Mix", "playlist": [[1, 1]] } ] } ] })");
  ManagerProcess* manager = &StartServing();
  const std::string refusal = "\"a.mp3\": fid 1 on storage 0 breaks the catalogue player's rule: a fid is 16 x N "
                              "for N from 1 to 1023 (16, 32, 48 ... 16368), plus 16384 x the storage";
  ASSERT_TRUE(WaitUntil([&] { return manager->Err().find(refusal) != std::string::npos; })) << manager->Err();
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 0\n");
  manager->Signal(SIGTERM);
  EXPECT_EQ(manager->Wait(), 0) << manager->Err();
  managers_.clear();

  ServePlayers(R"({ "players": [ { "path": "emu:1", "name": "Oru Zezuv", "product_id": "0x5220",
    "files": [
      { "fid": 16, "generation": 1, "name": "one.mp3", "title": "One", "artist": "Ann", "source": "First",
        "genre": "Pop", "duration_ms": 200000, "size": 40000 },
      { "fid": 32, "generation": 1, "name": "two.mp3", "title": "Two", "artist": "Ann", "source": "First",
        "genre": "Rock", "duration_ms": 180000, "size": 30000 },
      { "fid": 48, "generation": 1, "name": "three.mp3", "title": "Three", "artist": "Bob", "source": "Second",
        "genre": "Pop", "duration_ms": 150000, "size": 20000 },
      { "fid": 64, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix",
        "playlist": [[16, 1], [48, 1]] } ] } ] })");
  manager = &StartServing();
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 1\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}).rfind("result: 3\n", 0), 0u);
  EXPECT_EQ(Tool({"GetTrackGenre", "16,1,0,0"}), "text: Pop\n");
  EXPECT_EQ(Tool({"GetTrackGenre", "32,1,0,0"}), "text: Rock\n");
  // The catalogue keeps no generation for a playlist.
  EXPECT_EQ(Tool({"FirstPlaylist", "0,0,0,0"}), "result: 1\nid: 64,0,0,0,\n");
  EXPECT_EQ(Tool({"GetPlaylistName", "64,0,0,0"}), "text: Mix\n");
  EXPECT_EQ(Tool({"FirstPlaylistTrack", "64,0,0,0", "0,0,0,0"}), "result: 2\nid: 16,1,0,0,\n");
  manager->Signal(SIGTERM);
  EXPECT_EQ(manager->Wait(), 0) << manager->Err();
}

// Without a player the device stays disconnected and the web server serves its "not connected" page.
TEST_F(ManagerWithOruPlayer, WithoutAPlayerNothingIsConnected) {
  WriteText(root_ / "players.json", R"({ "players": [] })");
  const int port = FreePort();
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 0\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}), "result: 0\nid: 0,0,0,0,\n");
  const std::string page = Fetch(port, "/");
  EXPECT_NE(page.find("not connected"), std::string::npos) << page.substr(0, 400);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// Connect on an icon of a player whose model none of this Manager's icons takes (a disk player reports
// "Oru Zidu"): the tool names the model that answered and the Manager whose icon takes it.
TEST_F(ManagerWithOruPlayer, ConnectNamesTheModelNoIconOfThisManagerTakes) {
  WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:1", "product_id": "0x5202", "name": "Oru Zidu" } ] })");
  ManagerProcess& manager = StartServing();
  const test_tools::ToolRun run = TrayConnect("Dovev");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "ferrow-tray: Oru Dovev not connected: the player answered as Oru Zidu, which no icon of Pemmet Manager "
            "(pemdok) connects; pempdok serves it (ferrow-tray --edition pempdok Zidu connect, with pempdok running).\n");
  // The Manager's box names the Manager whose icon connects it, as the tool does.
  EXPECT_NE(manager.Err().find("It is a 'Oru Zidu'.\nNo icon of Pemmet Manager (pemdok) connects it; pempdok serves it: "
                               "start pempdok and connect it from its Zidu icon.\nThe 'Oru Zidu' is disconnected now."),
            std::string::npos)
      << manager.Err();
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

}  // namespace
}  // namespace manager_test
