// What a transfer leaves behind, through the shell host (tools/ferrow-shell) with the extension library and
// the installed launcher against the Manager's test build serving emulated Oru players: the Last Transfer
// folder lists the tracks sent on each kind of player, a song already on the flash player is skipped after
// a reconnect and after a restart of the Manager, and a playlist renamed after another process added to it
// keeps what was added.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WriteText;

// An ID3v1.1 tag: title, artist, album, year, track number and genre 13 (Pop).
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album, int number) {
  std::string tag = "TAG";
  for (const std::string& field : {title, artist, album}) tag += field + std::string(30 - field.size(), '\0');
  tag += "2026" + std::string(29, '\0') + static_cast<char>(number) + '\x0d';
  return tag;
}

// The MPEG frames of an MP3, without its ID3v2 tag in front and its ID3v1 tag at the end.
std::string Untagged(std::string mp3) {
  if (mp3.size() >= 10 && mp3.compare(0, 3, "ID3") == 0) {
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(mp3[i]) & 0x7F);
    mp3.erase(0, std::min(mp3.size(), 10 + size));
  }
  if (mp3.size() >= 128 && mp3.compare(mp3.size() - 128, 3, "TAG") == 0) mp3.resize(mp3.size() - 128);
  return mp3;
}

struct DroppedOn {
  const char* kind;
  std::string model;
  std::string tracks;  // the folder the songs are dropped on
};

class TransferDataHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    build_ = bin != nullptr ? bin : ".";
    host_ = build_ / "tools" / "ferrow-shell" / "ferrow-shell";
    // An installation of the build's launcher and library (the launcher finds the library beside its folder).
    const fs::path install = root_ / "installed";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "lib" / "ferrow");
    // Every name of the launcher (each library starts its own).
    for (const auto& entry : fs::directory_iterator(build_ / "tools" / "bin")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ferrow") && name != "ferrow-launcher") {
        fs::create_symlink(fs::canonical(build_ / "tools" / "bin" / "ferrow-launcher"), install / "bin" / name);
      }
    }
    fs::create_symlink(fs::canonical(build_ / "lib" / "ferrow.so"), install / "lib" / "ferrow" / "ferrow.so");
    store_->Write(edition_.RegistryRoot, "", compat::SettingValue::MakeText(install.string()));
    // A player that keeps its state does so here.
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    // A real MP3 whose tag names the song.
    song_ = root_ / "music" / "song.mp3";
    fs::create_directories(song_.parent_path());
    WriteText(song_, Untagged(ReadText(build_ / "manager" / "demo" / "one.mp3")) + Id3v1("Song", "Bo", "Second", 3));
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    unsetenv("XDG_DATA_HOME");
    ManagerFixture::TearDown();
  }

  // Serves the players of `json` and connects the first.
  void Serve(const std::string& json) {
    WriteText(root_ / "players.json", json);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
    manager_ = &StartServing();
    Request({"OpenDevice", "0"});
  }
  // A mass-storage player of model `model` on a new formatted disk image.
  std::string MassStoragePlayer(const std::string& model) {
    const std::string image = (root_ / "disk.img").string();
    const std::string mscvol = (build_ / "tools" / "mscvol" / "mscvol").string();
    EXPECT_EQ(test_tools::RunTool({mscvol, image, "create", "128M"}).status, 0);
    EXPECT_EQ(test_tools::RunTool({mscvol, image, "format"}).status, 0);
    return R"({ "players": [ { "path": "emu:m", "product_id": "0x5210", "image": ")" + image +
           R"(", "device_info": "name=Oru )" + model + R"(\nserial=EMU0001\ncapabilities=;music;\n" } ] })";
  }
  // One request through the request tool, which must succeed; what it printed.
  std::string Request(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--edition", "pemmetcb"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = RunRequestTool(all);
    EXPECT_EQ(code, 0) << args[0] << ": " << out;
    return out;
  }
  // Ends the Manager as a user does.
  void Stop() {
    manager_->Signal(SIGTERM);
    EXPECT_TRUE(manager_->Wait().has_value());
  }
  // Stops the Manager and starts it again on the same players, connected.
  void Restart() {
    Stop();
    manager_ = &StartServing();
    Request({"OpenDevice", "0"});
  }

  using Run = std::pair<std::optional<int>, std::string>;
  // Runs the host for the model with the arguments to its end, its boxes answered by default: its exit
  // code and output.
  Run Host(const std::string& model, std::vector<std::string> args) {
    WriteText(root_ / "answers", "");
    args.insert(args.begin(), {"--model", model, "--script", (root_ / "answers").string()});
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    last_err_ = run.Err();
    return {code, run.Out()};
  }
  // Drops the song on the folder and waits for its transfer: the transfer log's line of the song's
  // outcome ("complete.", "already exists...skipped." ...).
  std::string Drop(const std::string& model, const std::string& folder) {
    const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
    fs::remove(log);
    const auto [code, out] = Host(model, {"drop", folder, song_.string()});
    EXPECT_EQ(code, 0) << out << last_err_;
    const std::string text = ReadText(log);
    const std::size_t line = text.find("starting transfer...");
    if (line == std::string::npos) return text;
    const std::size_t outcome = line + std::string_view("starting transfer...").size();
    return text.substr(outcome, text.find_first_of("\r\n", outcome) - outcome);
  }
  // The rows a listing shows (its header line left out).
  static std::vector<std::string> Rows(const std::string& listing) {
    std::vector<std::string> rows;
    std::size_t at = listing.find('\n');
    while (at != std::string::npos && at + 1 < listing.size()) {
      const std::size_t end = listing.find('\n', at + 1);
      rows.push_back(listing.substr(at + 1, end - at - 1));
      at = end;
    }
    return rows;
  }

  fs::path build_;
  fs::path host_;
  fs::path song_;
  std::string last_err_;
  manager_test::ManagerProcess* manager_ = nullptr;
};

// The Last Transfer folder shows the song that was sent, with the tags the player keeps, on every kind of
// player: the catalogue and mass-storage players find a track only with its generation.
TEST_F(TransferDataHostTest, TheLastTransferFolderListsTheSentSongOnEveryKindOfPlayer) {
  const DroppedOn players[] = {{"flash", "Dovev", "/Audio Tracks"},
                               {"catalogue", "Zezuv", "/Audio Tracks"},
                               {"mass storage", "Dazazi", "/Audio Tracks"}};
  for (const DroppedOn& player : players) {
    SCOPED_TRACE(player.kind);
    if (player.model == "Dovev") {
      SetDword("Zev_AlwaysLib", 1);  // the track database, whose root has the Last Transfer folder
      Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] })");
    } else if (player.model == "Zezuv") {
      DeleteValue("Zev_AlwaysLib");
      Serve(R"({ "players": [ { "path": "emu:1", "product_id": "0x5220", "name": "Oru Zezuv" } ] })");
    } else {
      Serve(MassStoragePlayer(player.model));
    }
    EXPECT_EQ(Drop(player.model, player.tracks), "complete.");
    const auto [listed, tracks] = Host(player.model, {"ls", player.tracks});
    ASSERT_EQ(listed, 0) << last_err_;
    std::string sent;
    for (const std::string& row : Rows(tracks)) {
      if (row.find("Bo - Second - ") != std::string::npos) sent = row;
    }
    ASSERT_FALSE(sent.empty()) << tracks;
    const auto [code, last] = Host(player.model, {"ls", "/Last Transfer"});
    EXPECT_EQ(code, 0) << last_err_;
    EXPECT_EQ(Rows(last), std::vector<std::string>{sent}) << last;
    const auto [rooted, root] = Host(player.model, {"ls", "/"});
    EXPECT_NE(root.find("\nLast Transfer\t1\t"), std::string::npos) << root;
    Stop();
  }
}

// The flash player reads every track number back as 0: a song it holds is skipped when it is dropped
// again after a Disconnect and Connect, and after a restart of the Manager.
TEST_F(TransferDataHostTest, ASongOnTheFlashPlayerIsSkippedAfterAReconnectAndARestart) {
  Serve(R"({ "keep_state": "flash-player", "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] })");
  EXPECT_EQ(Drop("Dovev", "/Internal Memory"), "complete.");
  EXPECT_EQ(Drop("Dovev", "/Internal Memory"), "already exists...skipped.");
  Request({"CloseDevice"});
  Request({"OpenDevice", "0"});
  EXPECT_EQ(Drop("Dovev", "/Internal Memory"), "already exists...skipped.");
  Restart();
  EXPECT_EQ(Drop("Dovev", "/Internal Memory"), "already exists...skipped.");
  const auto [code, listing] = Host("Dovev", {"ls", "/Internal Memory"});
  EXPECT_EQ(code, 0) << last_err_;
  EXPECT_EQ(Rows(listing).size(), 1u) << listing;
}

// A catalogue player's playlist renamed after another process added to it keeps the added entry, also
// as a new Manager reads it from the player.
TEST_F(TransferDataHostTest, APlaylistRenamedAfterAnotherProcessAddedToItKeepsTheEntry) {
  // A catalogue player's fids are multiples of 16.
  Serve(R"({ "keep_state": "catalogue-player", "players": [ { "path": "emu:1", "product_id": "0x5220",
    "name": "Oru Zezuv", "files": [
      { "storage": 0, "fid": 16, "generation": 1, "codec": "mp3", "name": "one.mp3", "title": "One", "artist": "Ann",
        "source": "First", "size": 4000 },
      { "storage": 0, "fid": 32, "generation": 1, "codec": "mp3", "name": "two.mp3", "title": "Two", "artist": "Ann",
        "source": "First", "size": 4000 },
      { "storage": 0, "fid": 48, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix",
        "playlist": [[16, 1]] } ] } ] })");
  const auto [listed, before] = Host("Zezuv", {"ls", "/Playlists/Mix"});
  ASSERT_EQ(listed, 0) << last_err_;
  ASSERT_EQ(Rows(before).size(), 1u) << before;
  // The playlist's id as the Manager lists it ("id: 48,G,0,0,").
  const std::string first = Request({"FirstPlaylist"});
  const std::size_t at = first.find("id: ");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string mix = first.substr(at + 4, first.find('\n', at) - at - 4);
  // Another process adds a track to the playlist, then a third renames it.
  Request({"ClearTrackList"});
  Request({"AddToTrackList", "32,1"});
  EXPECT_NE(Request({"AddListedTracksToPlaylist", mix}).find("result: 0"), std::string::npos);
  EXPECT_NE(Request({"RenamePlaylist", mix, "Mix Two"}).find("result: 0"), std::string::npos);
  for (const char* when : {"after the rename", "after a restart"}) {
    SCOPED_TRACE(when);
    const auto [code, after] = Host("Zezuv", {"ls", "/Playlists/Mix Two"});
    EXPECT_EQ(code, 0) << last_err_;
    const std::vector<std::string> rows = Rows(after);
    ASSERT_EQ(rows.size(), 2u) << after;
    EXPECT_NE(rows[0].find("Ann - First - 00 - One"), std::string::npos) << after;
    EXPECT_NE(rows[1].find("Ann - First - 00 - Two"), std::string::npos) << after;
    Restart();
  }
}

}  // namespace
