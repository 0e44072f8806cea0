// What the player answered reaches the caller, and nothing else does: the Manager's test build serving
// emulated Oru players (and the in-memory player where one must play), reached through the extension's
// client, the shell host and the web server. A reply record holds only the asked object's fields; a
// catalogue player's playlist loses a deleted track's row; the web queue tells what the player did.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "explorer/client/kernel_device_client.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "tests/manager/app/loopback_http.h"

namespace manager_test {
namespace {

// A flash player (0x500E, the model the client names) with two tunes and a playlist.
constexpr const char* kFlashPlayer = R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Dovev",
  "files": [
    { "fid": 16, "generation": 5, "name": "One.mp3", "title": "One", "artist": "Ann", "source": "First", "size": 4000 },
    { "fid": 32, "generation": 6, "name": "Two.mp3", "title": "Two", "artist": "Ann", "source": "First", "size": 5000 },
    { "fid": 64, "generation": 9, "type": "playlist", "name": "Mix", "title": "Mix", "playlist": [[16, 5], [32, 6]] }
  ] } ] })";

// The catalogue player (0x5220): two tunes and the playlist "Mix" holding both.
constexpr const char* kCataloguePlayer = R"({ "players": [ { "path": "emu:c", "product_id": "0x5220", "name": "Oru Dazazi",
  "files": [
    { "fid": 16, "generation": 1, "name": "One.mp3", "title": "One", "artist": "Ann", "source": "First",
      "genre": "Pop", "size": 40000 },
    { "fid": 32, "generation": 1, "name": "Two.mp3", "title": "Two", "artist": "Bo", "source": "Second",
      "genre": "Rock", "size": 50000 },
    { "fid": 48, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix", "playlist": [[16, 1], [32, 1]] }
  ] } ] })";

class PlayerAnswers : public EmulatedPlayersFixture {
 protected:
  std::filesystem::path Shell() const {
    return program_.parent_path().parent_path() / "tools" / "ferrow-shell" / "ferrow-shell";
  }
  // `ferrow-shell ARGS` on the served Manager: exit code and output.
  std::pair<std::optional<int>, std::string> Host(const std::vector<std::string>& args) {
    ManagerProcess& run = StartProgram(Shell(), args);
    const std::optional<int> code = run.Wait();
    return {code, run.Out() + run.Err()};
  }
  // The web server on a free port with a queue page that prints the result, the volume and the queue.
  int ServeQueuePage() {
    const int port = FreePort();
    SetDword("Skr_Disable", 0);
    SetDword("Skr_PortF", static_cast<uint32_t>(port));
    const std::filesystem::path skin = root_ / "data" / "skins" / "Default";
    std::filesystem::create_directories(skin);
    WriteText(skin / "queue.html", "<?qcontrol(from_url,from_url,from_url,from_url)?><?print(qresult)?>|"
                                   "<?print(volume)?>|<?loop(QUEUE)?><?print(displayname)?>;<?endloop?>");
    return port;
  }
};

// Every reply record is the asked object's alone: a field the operation does not fill comes back empty,
// whatever an earlier request left in the shared record (the tag editor's rating and volume of track One
// once showed in track Two's).
TEST_F(PlayerAnswers, AReplyRecordHoldsNoFieldOfAnEarlierRequest) {
  ServePlayers(kFlashPlayer);
  StartServing();
  Tool({"OpenDevice", "0"});
  KernelDeviceClient client;
  ConnectClient(client);
  const KernelId one(16, 5, 0, 0);
  const KernelId two(32, 6, 0, 0);

  // What the tag editor saves for track One: fields the player keeps and fields it does not.
  _AUDIODATA edited;
  ASSERT_EQ(client.GetTrackInfo(one, edited), 0);
  edited.Rating = 60;
  edited.DeviceVolumeAdjust = 129;
  edited.PlayCount = 7;
  edited.Bpm = 120;
  edited.Composer.Assign("Bach");
  edited.Grouping.Assign("Set");
  ContactRecord contact;
  contact.Fields[0].Assign("Leaked");
  const std::function<void()> save = [&] { client.SetTrackInfo(one, edited); };
  // Only the record the request leaves behind counts here, not whether the contact was kept.
  const std::function<void()> setContact = [&] { (void)client.SetContact(two, contact); };
  const std::function<void()> matchTexts = [&] {
    KernelId found;
    client.FirstTrackMatching(found, "Leaked", "Leaked", "Leaked");
  };
  const auto rich = [](const _AUDIODATA& r) {
    return r.Rating != 0 || r.DeviceVolumeAdjust != 0 || r.PlayCount != 0 || r.Bpm != 0 || !r.Composer.empty() ||
           !r.Grouping.empty();
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<std::string()> leaked;  // what of the earlier request came back (empty: nothing)
  };
  const Case cases[] = {
      {"GetTrackInfo", save,
       [&] {
         _AUDIODATA r;
         client.GetTrackInfo(two, r);
         return r.Title.str() != "Two" ? "title " + r.Title.str() : rich(r) ? "the editor's fields" : "";
       }},
      {"FirstTrackWithInfo", save,
       [&] {
         _AUDIODATA r;
         KernelId id;
         client.FirstTrackWithInfo(id, &r);
         return rich(r) ? std::string("the editor's fields") : "";
       }},
      {"ReadFileTrackInfo", save,
       [&] {
         _AUDIODATA r;
         client.ReadFileTrackInfo((root_ / "none.mp3").c_str(), r);
         return rich(r) || !r.Title.empty() ? std::string("the editor's fields") : "";
       }},
      {"GetContact", setContact,
       [&] {
         ContactRecord r;
         client.GetContact(two, r);
         return r.Fields[0].str();
       }},
      {"FirstGenre", matchTexts,
       [&] {
         FixedText genre;
         client.FirstGenre(genre);
         return genre.str() == "Leaked" ? genre.str() : "";
       }},
      {"VerifyDevice", matchTexts,
       [&] {
         FixedText expected, connected;
         client.VerifyDevice(KernelId(5), expected, connected);  // the served model: no names given
         return expected.str() + connected.str();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_EQ(c.leaked(), "");
  }
  // Track One kept its own tags.
  _AUDIODATA saved;
  client.GetTrackInfo(one, saved);
  EXPECT_EQ(saved.Title.str(), "One");
  EXPECT_EQ(saved.Rating, 0);
}

// After a track is deleted, the playlist that held it lists the other track only, at once and after a
// reconnect: on the catalogue player (which showed an empty row for it until the Manager restarted) and
// on a flash player.
struct DeletedTrackCase {
  const char* kind;
  const char* players;
  const char* library;
  const char* deleted;  // the track's id and its row
  const char* deletedRow;
  const char* keptRow;
};

void PrintTo(const DeletedTrackCase& c, std::ostream* out) { *out << c.kind; }

class DeletedTrackRows : public PlayerAnswers, public ::testing::WithParamInterface<DeletedTrackCase> {};

TEST_P(DeletedTrackRows, APlaylistLosesADeletedTracksRow) {
  const DeletedTrackCase& c = GetParam();
  ServePlayers(c.players);
  StartServing();
  Tool({"OpenDevice", "0"});
  const auto rows = [&] {
    const auto [code, out] = Host({"--library", c.library, "ls", "/Playlists/Mix"});
    EXPECT_EQ(code, 0) << out;
    return out;
  };
  const std::string before = rows();
  ASSERT_NE(before.find(c.deletedRow), std::string::npos) << before;
  ASSERT_NE(before.find(c.keptRow), std::string::npos) << before;

  EXPECT_EQ(Tool({"DeleteTrack", c.deleted}), "result: 0\n");
  for (const char* when : {"after the delete", "after a reconnect"}) {
    SCOPED_TRACE(when);
    const std::string after = rows();
    EXPECT_EQ(after.find(c.deletedRow), std::string::npos) << after;
    EXPECT_EQ(after.find(" -  - 00 - "), std::string::npos) << after;
    EXPECT_EQ(after.find("\t0 KB\t"), std::string::npos) << after;
    EXPECT_NE(after.find(c.keptRow), std::string::npos) << after;
    Tool({"CloseDevice"});
    Tool({"OpenDevice", "0"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    PlayerKinds, DeletedTrackRows,
    ::testing::Values(
        DeletedTrackCase{"catalogue", kCataloguePlayer, "pemmetnr", "16,1,0,0", "Ann - First - 00 - One",
                         "Bo - Second - 00 - Two"},
        DeletedTrackCase{"flash", kFlashPlayer, "pemmetkm", "16,5,0,0", "One", "Two"}),
    [](const ::testing::TestParamInfo<DeletedTrackCase>& info) { return std::string(info.param.kind); });

// On an Oru player, which plays nothing itself, the web queue says so for every playback command and
// does nothing; the queue itself is still kept.
TEST_F(PlayerAnswers, TheWebQueueOfAPlayerThatDoesNotPlayTellsSo) {
  ServePlayers(kFlashPlayer);
  const int port = ServeQueuePage();
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();
  Tool({"OpenDevice", "0"});
  const auto page = [&](const std::string& query) { return Body(Fetch(port, "/queue.html?" + query)); };
  EXPECT_EQ(page("qcmd=enqueue&qarg1=AUDIOALL"), "2 track(s) enqueued.|0|One.mp3;Two.mp3;\r\n");
  const std::string noPlayback = "This player does not play tracks itself: there is no playback to control.";
  for (const char* command : {"play", "pause", "pause", "prev", "next", "stop", "skipto&qarg1=16"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(page(std::string("qcmd=") + command), noPlayback + "|0|One.mp3;Two.mp3;\r\n");
  }
  EXPECT_EQ(page("qcmd=volume&qarg1=50"),
            "This player does not play tracks itself: it has no volume to set.|0|One.mp3;Two.mp3;\r\n");
  EXPECT_EQ(Tool({"GetQueuePosition"}), "result: 0\n");
}

// A player that plays (the in-memory player): each result is what the player then says.
class PlayingPlayerAnswers : public ManagerFixture {};

TEST_F(PlayingPlayerAnswers, TheWebQueueReportsWhatThePlayerDid) {
  Install();
  UseFixture(R"({ "model": "Dovev", "capabilities": { "HasTrackDatabase": 1, "HasAudioTracks": 1, "CanPlayOnDevice": 1 },
    "tracks": [ { "id": 5, "artist": "Ann", "album": "First", "title": "One", "tracknum": 1, "codec": "mp3" } ] })");
  const int port = FreePort();
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  const std::filesystem::path skin = root_ / "data" / "skins" / "Default";
  std::filesystem::create_directories(skin);
  WriteText(skin / "queue.html", "<?qcontrol(from_url,from_url,from_url,from_url)?><?print(qresult)?>");
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();
  const auto page = [&](const std::string& query) { return Body(Fetch(port, "/queue.html?" + query)); };
  const std::string nothing = "Nothing was played: the Active Queue has no track there.\r\n";
  EXPECT_EQ(page("qcmd=play"), nothing);
  EXPECT_EQ(page("qcmd=enqueue&qarg1=AUDIOSINGLE&qarg2=5"), "1 track(s) enqueued.\r\n");
  EXPECT_EQ(page("qcmd=play"), "Playback started.\r\n");
  EXPECT_EQ(page("qcmd=pause"), "Playback paused.\r\n");
  EXPECT_EQ(page("qcmd=pause"), "Playback unpaused.\r\n");
  EXPECT_EQ(page("qcmd=volume&qarg1=50"), "Volume set to 50%.\r\n");
  // A track the queue does not hold: the queued one is not played in its name.
  EXPECT_EQ(page("qcmd=skipto&qarg1=9"), nothing);
  EXPECT_EQ(RunRequestTool({"--edition", "pemmetcb", "GetVolume"}).second, "result: 50\n");
}

}  // namespace
}  // namespace manager_test
