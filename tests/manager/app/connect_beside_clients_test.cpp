// The tray's Connect and Disconnect beside the programs that ask the Manager meanwhile, against the real
// programs: a listing that a Disconnect crosses fails with why, one that a Connect crosses ends with all
// its rows; on an emulated flash player of 20,000 tracks on two busy cores, whose connect outlasts the
// time a tool gives a Manager to answer, the tray's connect and its menu wait for the connect.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/util/manager_answer.h"
#include "manager/app/manager_window.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "tests/tool_run.h"

namespace manager_test {
namespace {

// A fixture player of `tracks` tracks whose first NextTrackWithInfo (request 6090) the Manager holds until
// `release` exists, logging each request to `log`.
std::string HeldWalkPlayer(int tracks, const std::filesystem::path& release, const std::filesystem::path& log) {
  std::string json = R"({"model": "Dovev", "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1},
    "manager_test": {"extended_wait": {"6090": 120000}, "hold_until": ")" +
                     release.string() + R"(", "request_log": ")" + log.string() + R"("}, "tracks": [)";
  for (int i = 0; i < tracks; ++i) {
    json += (i > 0 ? ",\n" : "") + std::string("{\"id\": ") + std::to_string(i + 1) +
            R"(, "artist": "Ann", "album": "First", "title": "Song )" + std::to_string(i) +
            R"(", "tracknum": 1, "length": 60, "size": 1000})";
  }
  return json + "]}";
}

class ConnectBesideClients : public EmulatedPlayersFixture {
 protected:
  std::filesystem::path ToolPath(const std::string& folder, const std::string& name) const {
    return program_.parent_path().parent_path() / "tools" / folder / name;
  }
  // Installs as the set-up tool does.
  void SetUpAsInstalled() {
    ManagerProcess& setup = StartProgram(ToolPath("setup", "ferrow-setup"),
                     {"--edition", "pemdok", "install", "--data-dir", (root_ / "data").string()});
    ASSERT_EQ(setup.Wait(), 0) << setup.Out() << setup.Err();
    SetDword("Skr_Disable", 1);
  }
};

// The Manager holds the listing's walk after its first row while the tray's item is picked, and lets it go
// on afterwards: the item comes between two of the walk's steps. After a Disconnect (which empties the
// views) the listing fails and says why; after a Connect (which has the views read again) it is whole.
TEST_F(ConnectBesideClients, AListingThatTheTrayCrossesIsWholeOrFailsWithWhy) {
  constexpr int kTracks = 40;
  struct Case {
    uint32_t item;
    int status;
    int rows;
    std::string err;
  };
  const Case cases[] = {
      {kTrayDisconnect, 1, 0,
       "ferrow-shell: /Audio Tracks cannot be listed:\nThe player was disconnected while the folder was shown.\n"},
      {kTrayConnect, 0, kTracks, ""},
  };
  ASSERT_NO_FATAL_FAILURE(SetUpAsInstalled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::filesystem::path release = root_ / "release";
    const std::filesystem::path log = root_ / "requests.log";
    std::filesystem::remove(release);
    std::filesystem::remove(log);
    UseFixture(HeldWalkPlayer(kTracks, release, log));
    ManagerProcess& manager = StartServing();
    ManagerProcess& listing = StartProgram(ToolPath("ferrow-shell", "ferrow-shell"), {"ls", "/Audio Tracks"});
    ASSERT_TRUE(WaitUntil([&] {
      return ReadText(log).find("NextTrackWithInfo") != std::string::npos || !listing.Running();
    })) << ReadText(log);
    ASSERT_TRUE(listing.Running()) << listing.Err();
    // As the tray tool picks it: the item with the icon of the model.
    ASSERT_TRUE(PostToManager(compat::kWmCommand, c.item, static_cast<int32_t>(kDeviceSupportBit | 0x20000)));
    WriteText(release, "");
    EXPECT_EQ(listing.Wait(), c.status) << listing.Err() << "requests:\n" << ReadText(log) << "Manager:\n" << manager.Err();
    const std::string out = listing.Out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.rows == 0 ? 0 : c.rows + 1) << out;
    EXPECT_EQ(listing.Err(), c.err);
    manager.Signal(SIGTERM);
    EXPECT_EQ(manager.Wait(), 0);
  }
}

// Two cores of this process's, to which it and what it starts are bound while the object lives; Busy keeps
// each of them busy with a stress-ng worker from then on.
class TwoCores {
 public:
  TwoCores() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &two);
      list_ = std::to_string(cpu) + (taken++ == 0 ? "" : ",") + list_;
    }
    sched_setaffinity(0, sizeof two, &two);
  }
  ~TwoCores() {
    if (stress_ > 0) {
      kill(stress_, SIGTERM);
      waitpid(stress_, nullptr, 0);
    }
    sched_setaffinity(0, sizeof before_, &before_);
  }
  TwoCores(const TwoCores&) = delete;
  TwoCores& operator=(const TwoCores&) = delete;

  // False when stress-ng could not be started.
  bool Busy() {
    std::vector<std::string> args{"stress-ng", "--cpu", "2", "--taskset", list_, "--quiet"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&stress_, "stress-ng", nullptr, nullptr, argv.data(), environ) != 0) stress_ = -1;
    return stress_ > 0;
  }

 private:
  cpu_set_t before_;
  std::string list_;
  pid_t stress_ = -1;
};

// The connect of a player of 20,000 tracks on two busy cores outlasts the time a tool waits for a Manager
// that shows no work (7 s). The tray's connect reports the player connected once it is, and its menu,
// asked while the Manager connects, is the menu of the connected player: neither says that the Manager
// does not answer.
TEST_F(ConnectBesideClients, OnABigPlayerTheTraysConnectAndMenuWaitForTheConnect) {
  constexpr int kFiles = 20000;
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    files += (i > 0 ? ",\n" : "") + std::string(R"({"fid": )") + std::to_string(16 * (i + 1)) +
             R"(, "generation": 1, "name": "T)" + std::to_string(i) + R"(.mp3", "title": "T)" + std::to_string(i) +
             R"(", "artist": "Ann", "source": "First", "size": 4000, "duration_ms": 180000})";
  }
  ServePlayers(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Dovev",
                  "storage_sizes": [17179869184], "files": [)" + files + "] } ] }");
  TwoCores cores;
  ManagerProcess& manager = StartServing();
  if (!cores.Busy()) GTEST_SKIP() << "stress-ng could not be started";
  const std::string tray = ToolPath("tray", "ferrow-tray").string();
  std::future<test_tools::ToolRun> connect =
      std::async(std::launch::async, [&] { return test_tools::RunTool({tray, "Dovev", "connect"}); });
  ASSERT_TRUE(WaitUntil([&] {
    return ManagerConnecting(manager.Pid()) || connect.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  const test_tools::ToolRun menu = test_tools::RunTool({tray, "menu", "Dovev"});
  EXPECT_EQ(menu.status, 0) << menu.err;
  EXPECT_EQ(menu.out.substr(0, menu.out.find("  ----")),
            "  [501] Connect Oru Dovev (grayed)\n  [502] Disconnect Oru Dovev\n");
  EXPECT_EQ(menu.err, "");
  const test_tools::ToolRun connected = connect.get();
  EXPECT_EQ(connected.status, 0) << connected.err;
  EXPECT_EQ(connected.out, "Oru Dovev connected\n");
  EXPECT_EQ(connected.err, "");
  EXPECT_FALSE(ManagerConnecting(manager.Pid()));
  EXPECT_EQ(Tool({"GetSegmentItemCount", "0,0,0,0"}), "result: " + std::to_string(kFiles) + "\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

}  // namespace
}  // namespace manager_test
