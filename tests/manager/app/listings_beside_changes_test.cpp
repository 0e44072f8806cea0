// Listings of the player's tracks while its list changes all the while: the Manager's test build with an
// in-memory player, set up as ferrow-setup installs it, listed by two ferrow-shell processes at once beside
// request-tool processes that delete tracks and a client that sends new ones. Each listing has every track
// that stayed, once, none twice, none that went before it started, no row of a track it no longer finds;
// and the player is asked each step of a listing once.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "explorer/client/kernel_device_client.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

constexpr int kChurnTracks = 10000;

// The player: tracks 1 .. kChurnTracks titled "Title <id>"; the Manager logs each request it hands the player.
std::string ChurnPlayer(const std::filesystem::path& log) {
  std::string json = R"({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 2048000,
    "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1, "HasPlaylists": 1, "CanSearch": 1},
    "manager_test": {"request_log": ")" + log.string() + R"("}, "tracks": [)";
  for (int id = 1; id <= kChurnTracks; ++id) {
    json += (id > 1 ? ",\n" : "") + std::string("{\"id\": ") + std::to_string(id) + ", \"artist\": \"Artist " +
            std::to_string(id % 31) + "\", \"album\": \"Album " + std::to_string(id % 97) + "\", \"title\": \"Title " +
            std::to_string(id) + "\", \"tracknum\": 1, \"length\": 200, \"size\": 1000000, \"codec\": \"mp3\"}";
  }
  return json + "]}";
}

// The tracks a listing names, in the view's order: "Title <n>" as n, "Sent <n>" as -n; 0 for a row that names
// neither (a row of a track the Manager no longer finds has no title).
std::vector<int> ListedTracks(const std::string& listing) {
  static const std::regex kNamed("(Title|Sent) ([0-9]+)( |\t|$)");
  std::vector<int> tracks;
  std::istringstream rows(listing);
  std::string row;
  std::getline(rows, row);  // the headings
  while (std::getline(rows, row)) {
    std::smatch named;
    if (!std::regex_search(row, named, kNamed)) {
      tracks.push_back(0);
      continue;
    }
    const int n = std::stoi(named[2].str());
    tracks.push_back(named[1].str() == "Sent" ? -n : n);
  }
  return tracks;
}

// Runs the request tool's DeleteTrack of track `id` to its end (its output dropped); whether it deleted it.
bool RunDelete(const std::filesystem::path& reqtool, int id) {
  std::vector<std::string> args = {reqtool.string(), "--edition", "pemmetcb", "DeleteTrack", std::to_string(id)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (started && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ListingsBesideChanges : public ManagerFixture {};

TEST_F(ListingsBesideChanges, TwoListingsBesideDeletesAndSendsEachHaveEveryTrackThatStayedOnce) {
  edition_.InitFromModulePath("pemdok");
  const std::filesystem::path tools = program_.parent_path().parent_path() / "tools";
  const std::filesystem::path shell = tools / "ferrow-shell" / "ferrow-shell";
  ManagerProcess& setup = StartProgram(tools / "setup" / "ferrow-setup",
                                       {"--edition", "pemdok", "install", "--data-dir", (root_ / "data").string()});
  ASSERT_EQ(setup.Wait(), 0) << setup.Out() << setup.Err();
  SetDword("Skr_Disable", 1);
  const std::filesystem::path log = root_ / "requests.log";
  UseFixture(ChurnPlayer(log));
  StartServing();
  theEdition.InitFromModulePath("pemdok");  // the senders' client

  // Tracks that went before the listings start, and the tracks that go while they run (every third).
  const auto went_before = [](int id) { return id % 50 == 1; };
  const auto goes = [&](int id) { return id % 3 == 0 && !went_before(id); };
  KernelDeviceClient sender;
  client_test::LimitOnlyHangs(sender);
  ASSERT_EQ(sender.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  for (int id = 1; id <= kChurnTracks; ++id) {
    if (went_before(id)) {
      ASSERT_EQ(sender.DeleteTrack(KernelId(id)), 0);
    }
  }
  const std::string log_before = ReadText(log);
  const auto asked_before = static_cast<std::size_t>(std::count(log_before.begin(), log_before.end(), '\n'));

  std::vector<ManagerProcess*> listings;
  for (int i = 0; i < 2; ++i) listings.push_back(&StartProgram(shell, {"ls", "/Audio Tracks"}));
  // Two loops, one from each end of the list, each sending a track after each it deletes: one deletes by a
  // request tool of its own each time, the other by a client, each time the listings took a few steps more
  // (the request log grew).
  std::atomic<bool> stop{false};
  std::atomic<int> failed_changes{0}, deletes{0}, sent{0};
  std::vector<std::thread> loops;
  for (const bool by_tool : {true, false}) {
    loops.emplace_back([&, by_tool] {
      KernelDeviceClient client;
      client_test::LimitOnlyHangs(client);
      if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) {
        ++failed_changes;
        return;
      }
      std::uintmax_t logged = 0;
      // A request that fails ends the loop and fails the test with its text.
      try {
        for (int k = 1; k <= kChurnTracks / 2 && !stop; ++k) {
          const int id = by_tool ? k : kChurnTracks + 1 - k;
          if (!goes(id)) continue;
          if (by_tool) {
            ++(RunDelete(tool_program_, id) ? deletes : failed_changes);
          } else {
            if (!WaitUntil([&] { return stop || std::filesystem::file_size(log) >= logged + 200; })) break;
            logged = std::filesystem::file_size(log);
            ++(client.DeleteTrack(KernelId(id)) == 0 ? deletes : failed_changes);
          }
          _AUDIODATA record;
          const int n = ++sent;
          record.Title.Assign("Sent " + std::to_string(n));
          record.Artist.Assign("Sender");
          record.Size = 1000;
          KernelId made;
          // The listings beside the uploads are checked, not the uploads' answers.
          (void)client.UploadTrack(("/music/sent " + std::to_string(n) + ".mp3").c_str(), record, made);
        }
      } catch (const std::exception& e) {
        ++failed_changes;
        ADD_FAILURE() << (by_tool ? "the sends beside the request tool's deletes: " : "the client's deletes and sends: ")
                      << e.what();
      }
    });
  }
  std::vector<std::string> rows;
  for (ManagerProcess* listing : listings) {
    const std::optional<int> code = listing->Wait(600s);
    EXPECT_EQ(code, 0) << (code ? listing->Err() : "not done in time");
    rows.push_back(listing->Out());
  }
  stop = true;
  for (std::thread& loop : loops) loop.join();
  EXPECT_EQ(failed_changes, 0);
  EXPECT_GT(deletes, 0);
  std::printf("%d tracks deleted and %d sent beside the listings\n", deletes.load(), sent.load());

  // Each listing (its rows in the view's order): every track that stayed, once; of those that went or
  // came meanwhile, none twice; none that went before it started; no row that names no track.
  std::vector<int> expected_stayed;
  for (int id = 1; id <= kChurnTracks; ++id) {
    if (!went_before(id) && !goes(id)) expected_stayed.push_back(id);
  }
  std::size_t listed = 0;
  for (const std::string& listing : rows) {
    std::vector<int> tracks = ListedTracks(listing);
    listed += tracks.size();
    ASSERT_EQ(std::count(tracks.begin(), tracks.end(), 0), 0) << "rows that name no track:\n" << listing.substr(0, 2000);
    std::sort(tracks.begin(), tracks.end());
    EXPECT_EQ(std::adjacent_find(tracks.begin(), tracks.end()), tracks.end()) << "a track listed twice";
    std::vector<int> stayed;
    for (const int track : tracks) {
      EXPECT_TRUE(track < 0 || !went_before(track)) << "track " << track << " went before the listing";
      if (track > 0 && !goes(track)) stayed.push_back(track);
    }
    EXPECT_EQ(stayed, expected_stayed);
  }

  // The player was asked each listing's steps once, besides the changes and the folder tree's own requests.
  std::map<std::string, std::size_t> asked;
  std::istringstream requests(ReadText(log));
  std::size_t line_number = 0;
  for (std::string line; std::getline(requests, line);) {
    if (line_number++ >= asked_before) ++asked[line.substr(0, line.find(' '))];
  }
  EXPECT_LE(asked["NextTrackWithInfo"], listed + 2) << "listed " << listed << " rows";
}

}  // namespace
}  // namespace manager_test
