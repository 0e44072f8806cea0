// The classic Manager's test build (pempdok-fixture) serving an emulated S-series player of
// FERROW_ORU_EMULATOR: the request tool's requests of the pemmetsb library, a request of another family,
// the tray's icons after the S-series icon settings, listings of both storages at once, a listing
// during a send, and a drop on the SD Card that the tray tool's Disconnect crosses.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"

namespace manager_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPlayers = R"({ "players": [ { "path": "emu:s", "product_id": "0x5005", "name": "Vir OD 300",
  "storage_sizes": [4194304, 2097152],
  "files": [
    { "fid": 19, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "size": 20000, "duration_ms": 183000 },
    { "fid": 35, "name": "Beta.mp3", "title": "Beta", "artist": "Artist", "size": 5000 } ] } ] })";

class ClassicManager : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    edition_.InitFromModulePath("pempdok");
    program_ = program_.parent_path() / "pempdok-fixture";
    Install(0x20000000 | 0x600);
    WriteText(root_ / "players.json", kPlayers);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    ManagerFixture::TearDown();
  }
  // Runs a program to its end: its exit code and all it printed.
  std::pair<std::optional<int>, std::string> Run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    ManagerProcess& process = StartProgram(program, args);
    const std::optional<int> code = process.Wait();
    return {code, process.Out() + process.Err()};
  }
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--edition", "pemmetsb"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = RunRequestTool(all);
    EXPECT_EQ(code, 0) << args[0] << ": " << out;
    return out;
  }
};

TEST_F(ClassicManager, ServesTheSSeriesPlayerAndOnlyItsFamily) {
  SetDword("SB_UseIcon_R600", 1);
  SetDword("SB_UseIcon_NP60", 1);
  ManagerProcess& manager = StartServing();
  // Both families' icons, the S-series one with the last set pair; no web server.
  EXPECT_NE(manager.Out().find("Tray: Pemmet Manager - Vir OD [icon 179, "), std::string::npos) << manager.Out();
  EXPECT_NE(manager.Out().find("Tray: Pemmet Manager - Oru Zidu [icon 188, "), std::string::npos) << manager.Out();
  EXPECT_EQ(manager.Out().find("listens on"), std::string::npos) << manager.Out();

  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Tool({"IsOpen"}), "result: 1\n");
  EXPECT_EQ(Tool({"GetModelName"}), "text: Vir OD 300\n");
  EXPECT_EQ(Tool({"FirstMemorySegment", "0,0,0,0"}), "result: 2\nid: 0,0,0,0,\n");
  EXPECT_EQ(Tool({"GetMemorySegmentName", "1,0,0,0"}), "text: SD Card\n");
  EXPECT_EQ(Tool({"GetSegmentCapacity", "0,0,0,0"}), "result: 4096\n");
  EXPECT_EQ(Tool({"GetLauncherSuffix", "1,0,0,0"}), "text: sbsd\n");
  EXPECT_EQ(Tool({"FirstTrack", "0,0,0,0"}), "result: 2\nid: 0,0,0,0,\n");
  EXPECT_EQ(Tool({"GetTrackTitle", "1,0,0,0"}), "text: Beta\n");
  EXPECT_EQ(Tool({"GetTrackLength", "0,0,0,0"}), "result: 183\n");
  EXPECT_EQ(Tool({"UploadTrack", (root_ / "x.ogg").string()}).substr(0, 11), "result: 13\n");
  // An upload carries the file's size, which the classic device takes from the record.
  WriteText(root_ / "Gamma.mp3", std::string(3000, 'g'));
  EXPECT_EQ(Tool({"UploadTrack", (root_ / "Gamma.mp3").string()}).substr(0, 10), "result: 0\n");
  // The upload runs on the Manager's worker: the track is read once it ended.
  const auto size = [&] { return RunRequestTool({"--edition", "pemmetsb", "GetTrackSize", "2,0,0,0"}).second; };
  EXPECT_TRUE(WaitUntil([&] { return size() == "result: 3000\n"; })) << size();

  // A request of the second generation's family: the no-device reply.
  const Reply other = Request(2060, 9);
  EXPECT_EQ(static_cast<uint32_t>(other.ErrorCode), 0x8007048Fu);
  EXPECT_TRUE(other.TextResult.empty());
  EXPECT_EQ(Request(2060, 6).TextResult, "Vir OD 300");
}

TEST_F(ClassicManager, TheShellHostAndTheTrayToolFindTheOpenClassicPlayer) {
  StartServing();
  const std::filesystem::path tools = program_.parent_path().parent_path() / "tools";
  const std::filesystem::path shell = tools / "ferrow-shell" / "ferrow-shell";
  const std::filesystem::path tray = tools / "tray" / "ferrow-tray";
  // Closed: the tray's menu offers Connect only.
  EXPECT_EQ(Run(tray, {"--edition", "pempdok", "menu", "SB"}).second,
            "  [501] Connect Vir OD\n  [502] Disconnect Vir OD (grayed)\n  ----\n"
            "  [503] Open Pemmet Explorer SB... (grayed)\n  ----\n  [524] Pemmet Manager Options...\n"
            "  [506] About Pemmet Manager...\n  ----\n  [57665] Exit Pemmet Manager\n");
  Tool({"OpenDevice", "0"});
  const auto menu = Run(tray, {"--edition", "pempdok", "menu", "SB"});
  EXPECT_NE(menu.second.find("  [501] Connect Vir OD (grayed)\n  [502] Disconnect Vir OD\n  ----\n"
                             "  [503] Open Pemmet Explorer SB...\n"),
            std::string::npos)
      << menu.second;
  EXPECT_NE(Run(tray, {"--edition", "pempdok", "menu", "Zidu"}).second.find("  [501] Connect Oru Zidu\n"),
            std::string::npos);
  // The tray's Open (--model SB) and the host without a library both list the S-series player's folders.
  const auto model = Run(shell, {"--model", "SB", "ls", "/"});
  EXPECT_EQ(model.first, 0) << model.second;
  EXPECT_NE(model.second.find("Internal\t2\t0.06 MB\t3.94 MB\t4.00 MB\n"), std::string::npos) << model.second;
  EXPECT_EQ(Run(shell, {"ls", "/"}), model);
}

// Only the classic Manager runs (the two share a title): a tool that looks for the other one says which
// runs and how to name it, and a player of the classic one still answers by its model.
TEST_F(ClassicManager, AToolLookingForTheOtherManagerIsToldWhichRuns) {
  StartServing();
  const std::filesystem::path tools = program_.parent_path().parent_path() / "tools";
  const std::filesystem::path shell = tools / "ferrow-shell" / "ferrow-shell";
  const std::string told =
      "Pemmet Manager (pemdok) is not running, but pempdok runs: name one of its models with --model (SB or Zidu), "
      "or start pemdok.";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "/"}, {"--model", "Dovev", "ls", "/"}}) {
    const auto [code, out] = Run(shell, args);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find(told), std::string::npos) << out;
  }
  const auto [code, out] = Run(tools / "tray" / "ferrow-tray", {"Dovev", "connect"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out,
            "ferrow-tray: Pemmet Manager (pemdok) is not running, but pempdok runs: name it with --edition pempdok and "
            "one of its models (SB or Zidu).\n");
  Tool({"OpenDevice", "0"});
  EXPECT_EQ(Run(shell, {"--model", "SB", "ls", "/"}).first, 0);
}

// A connect that finds no player: the classic Manager's console says why, as the tray tool says it does.
TEST_F(ClassicManager, AConnectWithoutAPlayerIsExplainedOnTheConsole) {
  WriteText(root_ / "players.json", R"({ "players": [] })");
  ManagerProcess& manager = StartServing();
  const auto [code, out] =
      Run(program_.parent_path().parent_path() / "tools" / "tray" / "ferrow-tray", {"--edition", "pempdok", "SB", "connect"});
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("Vir OD not connected: no player answered (the Manager's console says why)"), std::string::npos)
      << out;
  EXPECT_TRUE(WaitUntil([&] { return manager.Err().find("Pemmet Manager: cannot connect: ") != std::string::npos; }))
      << manager.Err();
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0) << manager.Err();
}

// Three ferrow-shell processes listing at once, two the "Internal" storage and one the "SD Card": each
// listing that ends with success shows its own storage's rows, all of them (the classic player names a
// track by its index in the storage chosen, so a listing that followed another caller's choice would name
// the other storage's tracks).
TEST_F(ClassicManager, ListingsOfBothStoragesAtOnceEachShowTheirOwnRows) {
  constexpr int kTracks = 30;
  std::string files;
  std::vector<std::string> names[2];
  for (int storage = 0; storage < 2; ++storage) {
    for (int n = 0; n < kTracks; ++n) {
      const std::string name = (storage == 0 ? "I" : "S") + std::string(n < 10 ? "0" : "") + std::to_string(n);
      names[storage].push_back(name + ".mp3");
      files += (files.empty() ? "" : ",\n") + std::string(R"({ "storage": )") + std::to_string(storage) +
               R"(, "fid": )" + std::to_string(16 * n + 3) + R"(, "name": ")" + name + R"(.mp3", "title": ")" + name +
               R"(", "artist": "Artist", "size": 4000 })";
    }
  }
  WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:s", "product_id": "0x5005", "name": "Vir OD 300",
    "files": [ )" + files + " ] } ] }");
  StartServing();
  Tool({"OpenDevice", "0"});
  const std::filesystem::path shell = program_.parent_path().parent_path() / "tools" / "ferrow-shell" / "ferrow-shell";
  // The name column of each row (after the row's number).
  const auto listed = [](const std::string& listing) {
    std::vector<std::string> rows;
    for (std::size_t at = listing.find('\n'); at != std::string::npos && at + 1 < listing.size();) {
      const std::size_t end = listing.find('\n', at + 1);
      const std::string row = listing.substr(at + 1, end - at - 1);
      const std::size_t name = row.find('\t') + 1;
      rows.push_back(row.substr(name, row.find('\t', name) - name));
      at = end;
    }
    return rows;
  };
  std::atomic<int> good{0};
  std::vector<std::thread> loops;
  for (const char* folder : {"/Internal", "/Internal", "/SD Card"}) {
    loops.emplace_back([&, folder] {
      const std::vector<std::string>& expected = names[std::string_view(folder) == "/SD Card" ? 1 : 0];
      for (int n = 0; n < 6; ++n) {
        const test_tools::ToolRun run = test_tools::RunTool({shell.string(), "--model", "SB", "ls", folder});
        if (run.status != 0) continue;  // a listing may fail, saying why; one that succeeds is whole
        EXPECT_EQ(listed(run.out), expected) << folder << ", listing " << n << ":\n" << run.out;
        ++good;
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_GT(good.load(), 0);
  std::printf("%d listings of 18 ended with success\n", good.load());
}

// While a song is being sent (the player holds its write), a listing of the Internal storage by
// ferrow-shell is refused saying that the device is busy, and once the send has ended it lists the song.
TEST_F(ClassicManager, AListingDuringASendIsToldTheDeviceIsBusy) {
  const std::filesystem::path held = root_ / "held", release = root_ / "release", song = root_ / "Held.mp3";
  WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:s", "product_id": "0x5005", "name": "Vir OD 300",
    "write_hold": { "write": 1, "blocks": 1, "held": ")" + held.string() + R"(", "release": ")" + release.string() + R"(" },
    "files": [ { "fid": 19, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "size": 20000 } ] } ] })");
  WriteText(song, std::string(3000, 's'));
  StartServing();
  Tool({"OpenDevice", "0"});
  EXPECT_NE(Tool({"UploadTrack", song.string()}).find("result: 0"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(held); }));
  const std::filesystem::path shell = program_.parent_path().parent_path() / "tools" / "ferrow-shell" / "ferrow-shell";
  const test_tools::ToolRun busy = test_tools::RunTool({shell.string(), "--model", "SB", "ls", "/Internal"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("The device is busy."), std::string::npos) << busy.err;
  EXPECT_EQ(busy.err.find("may not be running"), std::string::npos) << busy.err;
  EXPECT_EQ(busy.err.find("no folder"), std::string::npos) << busy.err;
  WriteText(release, "");
  ASSERT_TRUE(WaitUntil([&] {
    const test_tools::ToolRun run = test_tools::RunTool({shell.string(), "--model", "SB", "ls", "/Internal"});
    return run.status == 0 && run.out.find("Held.mp3") != std::string::npos;
  }));
}

// A drop of songs on the SD Card by ferrow-shell, crossed by the tray tool's Disconnect (and Connect) while
// the player holds the first song's data, with another program listing Internal meanwhile.
class ClassicDropCrossed : public ClassicManager {
 protected:
  static constexpr int kSongs = 6;
  // The drop's output and the listings of both storages after it; `reconnect`: Connect follows Disconnect.
  void CrossADrop(bool reconnect) {
    const std::filesystem::path held = root_ / "held", release = root_ / "release";
    WriteText(root_ / "players.json", R"({ "players": [ { "path": "emu:s", "product_id": "0x5005", "name": "Vir OD 300",
      "write_hold": { "write": 1, "blocks": 1, "held": ")" + held.string() + R"(", "release": ")" + release.string() +
                                          R"(" },
      "files": [ { "fid": 19, "name": "Alpha.mp3", "title": "Alpha", "artist": "Artist", "size": 20000 } ] } ] })");
    std::vector<std::string> drop{"--model", "SB", "drop", "/SD Card"};
    for (int n = 0; n < kSongs; ++n) {
      const std::filesystem::path song = root_ / ("Crossed" + std::to_string(n) + ".mp3");
      WriteText(song, std::string(3000 + n, 'c'));
      drop.push_back(song.string());
    }
    // The build's launcher installed, which the drop hands its files to.
    InstallLauncher();
    const std::filesystem::path build = program_.parent_path().parent_path();
    StartServing();
    Tool({"OpenDevice", "0"});
    shell_ = build / "tools" / "ferrow-shell" / "ferrow-shell";
    const std::filesystem::path tray = build / "tools" / "tray" / "ferrow-tray";
    ManagerProcess& sending = StartProgram(shell_, drop);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(held) || !sending.Running(); }));
    ASSERT_TRUE(std::filesystem::exists(held)) << sending.Out() << sending.Err();
    // Disconnect says so, and the icon's menu then offers Connect: the player is closed, the running
    // song's upload goes on.
    const auto disconnect = Run(tray, {"--edition", "pempdok", "SB", "disconnect"});
    EXPECT_EQ(disconnect, (std::pair<std::optional<int>, std::string>{0, "Vir OD disconnected\n"}));
    const std::string menu = Run(tray, {"--edition", "pempdok", "menu", "SB"}).second;
    EXPECT_NE(menu.find("  [501] Connect Vir OD\n  [502] Disconnect Vir OD (grayed)\n"), std::string::npos) << menu;
    if (reconnect) {
      EXPECT_EQ(Run(tray, {"--edition", "pempdok", "SB", "connect"}),
                (std::pair<std::optional<int>, std::string>{0, "Vir OD connected\n"}));
    }
    std::atomic<bool> sent{false};
    std::thread lister([&] {
      while (!sent) test_tools::RunTool({shell_.string(), "--model", "SB", "ls", "/Internal"});
    });
    WriteText(release, "");
    const std::optional<int> code = sending.Wait();
    sent = true;
    lister.join();
    told_ = sending.Out() + sending.Err();
    EXPECT_TRUE(code.has_value()) << told_;
    internal_ = Listing("/Internal");
    card_ = Listing("/SD Card");
  }
  std::string Listing(const char* folder) {
    std::string out;
    EXPECT_TRUE(WaitUntil([&] {
      const test_tools::ToolRun run = test_tools::RunTool({shell_.string(), "--model", "SB", "ls", folder});
      out = run.out;
      return run.status == 0;
    })) << folder;
    return out;
  }
  // Whether the song is on the SD Card; a song that is not is named not sent; none is in Internal.
  bool Landed(int n) {
    const std::string name = "Crossed" + std::to_string(n);
    EXPECT_EQ(internal_.find(name), std::string::npos) << name << " went to Internal:\n" << internal_;
    const bool there = card_.find(name) != std::string::npos;
    if (!there) {
      EXPECT_NE(told_.find(name + ".mp3: "), std::string::npos) << name << ":\n" << told_;
      EXPECT_EQ(told_.find(name + ".mp3: File is audio...reading tag...starting transfer...complete."), std::string::npos)
          << name << " said sent:\n" << told_;
    }
    return there;
  }
  std::filesystem::path shell_;
  std::string told_, internal_, card_;
};

// Connected again at once, the player goes on with the drop: every song lands on the SD Card.
TEST_F(ClassicDropCrossed, ConnectedAgainTheDropGoesOnToTheCard) {
  CrossADrop(true);
  if (HasFatalFailure()) return;
  for (int n = 0; n < kSongs; ++n) EXPECT_TRUE(Landed(n)) << n << ":\n" << told_ << card_;
  EXPECT_NE(told_.find(std::to_string(kSongs) + " sent, 0 skipped, 0 failed"), std::string::npos) << told_;
}

// Left disconnected, the song in course ends on the SD Card and the rest are not sent, each with why.
TEST_F(ClassicDropCrossed, LeftDisconnectedTheRestIsNotSentAndSaysWhy) {
  CrossADrop(false);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Landed(0)) << told_ << card_;
  for (int n = 1; n < kSongs; ++n) EXPECT_FALSE(Landed(n)) << n << ":\n" << told_ << card_;
  EXPECT_EQ(told_.find(" 0 failed"), std::string::npos) << told_;
}

}  // namespace
}  // namespace manager_test
