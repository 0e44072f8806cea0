// Several programs listing the player's tracks at once: the Manager's test build with a big in-memory
// player, set up as ferrow-setup installs it, listed by ferrow-shell processes while web clients load the
// track page and other programs ask the Manager. Each listing is the whole list in order, and the Manager
// works for two about twice what it works for one. How long a listing takes beside the others is a speed
// figure, not a verdict of these tests: bench/run's "beside" rows measure it against the listing alone.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/manager_answer.h"
#include "explorer/client/kernel_device_client.h"
#include "manager/app/list_walks.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// A listing not done by then hangs: the longest here (20,000 tracks beside three loops of listings) takes
// some 12 s on a busy machine.
constexpr auto kListingFarTooLate = 300s;

// A player of `tracks` tracks with their records.
std::string PlayerOf(int tracks) {
  const char* genres[] = {"Rock", "Pop", "Jazz", "Blues", "Folk"};
  std::string json = R"({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 2048000,
    "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1, "HasPlaylists": 1, "CanSearch": 1}, "tracks": [)";
  for (int i = 0; i < tracks; ++i) {
    json += (i > 0 ? ",\n" : "") + std::string("{\"id\": ") + std::to_string(i + 1) + ", \"artist\": \"Artist " +
            std::to_string(i % 97) + "\", \"album\": \"Album " + std::to_string(i % 301) + "\", \"title\": \"Title " +
            std::to_string(i * 7919 % tracks) + "\", \"genre\": \"" + genres[i % 5] + "\", \"tracknum\": " +
            std::to_string(1 + i % 14) + ", \"length\": " + std::to_string(60 + i * 37 % 400) +
            ", \"size\": " + std::to_string(1000000 + i * 13) + ", \"codec\": \"mp3\"}";
  }
  return json + "]}";
}

// The Manager's processor time so far (user and system, in clock ticks).
long ProcessorTicks(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) user = std::stol(field);
    if (n == 15) system = std::stol(field);
  }
  return user + system;
}

// The context switches a process made waiting (one or two for each request it sends the Manager).
long WaitsOf(pid_t pid) {
  std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return 0;
}

// A program run over and over by `loops` threads, its output dropped, until the object goes.
class ProgramLoops {
 public:
  ProgramLoops(int loops, std::vector<std::string> command) : command_(std::move(command)) {
    for (int i = 0; i < loops; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~ProgramLoops() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  int Runs() const { return runs_; }

 private:
  void Loop() {
    std::vector<char*> argv;
    for (std::string& part : command_) argv.push_back(part.data());
    argv.push_back(nullptr);
    while (!stop_) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      if (!started) return;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ++runs_;
    }
  }

  std::vector<std::string> command_;
  std::atomic<bool> stop_{false};
  std::atomic<int> runs_{0};
  std::vector<std::thread> threads_;
};

class ListingsAtOnce : public ManagerFixture {
 protected:
  // Installs as the set-up tool does (the web server on a free port), with a player of `tracks` tracks,
  // and starts the Manager.
  void StartWith(int tracks) {
    edition_.InitFromModulePath("pemdok");
    const std::filesystem::path tools = program_.parent_path().parent_path() / "tools";
    shell_ = tools / "ferrow-shell" / "ferrow-shell";
    ManagerProcess& setup = StartProgram(tools / "setup" / "ferrow-setup",
                                         {"--edition", "pemdok", "install", "--data-dir", (root_ / "data").string()});
    ASSERT_EQ(setup.Wait(), 0) << setup.Out() << setup.Err();
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    SetDword("Skr_PortF", static_cast<uint32_t>(port_));
    UseFixture(PlayerOf(tracks));
    manager_ = &StartServing();
    ASSERT_TRUE(WaitUntil([&] { return manager_->Out().find("listens on") != std::string::npos; })) << manager_->Out();
    // The first listing builds the library index; it is not what is measured.
    alone_ = List(1).front();
  }

  // `count` listings of the track folder started at once, each one's rows; a listing not done within
  // kListingFarTooLate fails.
  std::vector<std::string> List(int count) {
    std::vector<ManagerProcess*> shells;
    for (int i = 0; i < count; ++i) shells.push_back(&StartProgram(shell_, {"ls", "/Audio Tracks"}));
    std::vector<std::string> rows;
    for (ManagerProcess* shell : shells) {
      const std::optional<int> code = shell->Wait(kListingFarTooLate);
      EXPECT_EQ(code, 0) << (code ? shell->Err() : "not done in time");
      rows.push_back(shell->Out());
    }
    return rows;
  }

  struct Run {
    std::vector<std::string> rows;
    double seconds = 0;
    long ticks = 0;  // the Manager's processor time
  };
  Run Timed(int count) {
    Run run;
    const long ticks = ProcessorTicks(manager_->Pid());
    const auto start = Clock::now();
    run.rows = List(count);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ticks = ProcessorTicks(manager_->Pid()) - ticks;
    return run;
  }

  std::filesystem::path shell_;
  int port_ = 0;
  ManagerProcess* manager_ = nullptr;
  std::string alone_;
};

// Two listings of 10,000 tracks that cross at every step: each is whole, and the Manager works for them
// about twice what it works for one (its processor time, which does not count its waits for a core on a
// busy machine; under stress-ng on every core: 13-18 ticks for one, 35-43 for two).
TEST_F(ListingsAtOnce, TwoBigListingsCostAboutTwiceOne) {
  constexpr int kTracks = 10000;
  ASSERT_NO_FATAL_FAILURE(StartWith(kTracks));
  ASSERT_EQ(std::count(alone_.begin(), alone_.end(), '\n'), kTracks + 1) << alone_.substr(0, 500);
  const Run one = Timed(1);
  const Run two = Timed(2);
  EXPECT_TRUE(one.rows.front() == alone_) << one.rows.front().substr(0, 500);
  for (const std::string& rows : two.rows) EXPECT_TRUE(rows == alone_) << rows.substr(0, 500);
  std::printf("one listing: %.2f s, %ld ticks; two at once: %.2f s, %ld ticks\n", one.seconds, one.ticks, two.seconds,
              two.ticks);
  EXPECT_LE(two.ticks, 4 * one.ticks + 100) << "one alone " << one.ticks << " ticks";
}

// Web clients loading the track page over and over hold the device for one row at a time: a listing
// meanwhile goes on to its end, whole, and every page is whole too (how long the listing takes beside
// them is bench/run's row "beside 2 web clients loading the track page").
TEST_F(ListingsAtOnce, AListingGoesOnWhilePagesLoad) {
  constexpr int kTracks = 3000;
  ASSERT_NO_FATAL_FAILURE(StartWith(kTracks));
  const Run one = Timed(1);
  EXPECT_TRUE(one.rows.front() == alone_) << one.rows.front().substr(0, 500);

  std::atomic<bool> stop{false};
  std::atomic<int> pages{0}, bad_pages{0};
  std::vector<std::thread> browsers;
  for (int i = 0; i < 2; ++i) {
    browsers.emplace_back([&] {
      while (!stop) {
        const std::string page = Fetch(port_, "/tracks.html");
        ++(page.rfind("HTTP/1.1 200", 0) == 0 && page.find("/track.html?larg1=") != std::string::npos ? pages
                                                                                                        : bad_pages);
      }
    });
  }
  // Both clients are at it before the listing starts.
  EXPECT_TRUE(WaitUntil([&] { return pages >= 2; }));
  const int before = pages;
  const Run loaded = Timed(1);
  const int pages_meanwhile = pages - before;
  stop = true;
  for (std::thread& browser : browsers) browser.join();
  EXPECT_TRUE(loaded.rows.front() == alone_) << loaded.rows.front().substr(0, 500);
  EXPECT_EQ(bad_pages, 0);
  std::printf("one listing: %.2f s; with the pages loading: %.2f s (%d pages)\n", one.seconds, loaded.seconds,
              pages_meanwhile);
}

// Twenty, forty and sixty listings at once, each with the walks of the folder tree's counts besides its
// own: every one is whole and in order.
TEST_F(ListingsAtOnce, ManyListingsAtOnceAreEachWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWith(300));
  for (int count : {20, 40, 60}) {
    SCOPED_TRACE(std::to_string(count) + " listings");
    int whole = 0;
    for (const std::string& rows : List(count)) whole += rows == alone_ ? 1 : 0;
    EXPECT_EQ(whole, count);
  }
}

// Programs that open the open player over and over (every listing of the shell opens it, as the request
// tool's OpenDevice does, and callers of the client here, a thousand times a second each): a listing
// beside them is whole. (How long it takes beside them, against alone, is bench/run's "beside" rows.)
TEST_F(ListingsAtOnce, OpensOfTheOpenPlayerLeaveAListingItsPlace) {
  constexpr int kTracks = 20000;
  ASSERT_NO_FATAL_FAILURE(StartWith(kTracks));
  theEdition.InitFromModulePath("pemdok");  // the callers' client
  const Run one = Timed(1);
  EXPECT_TRUE(one.rows.front() == alone_) << one.rows.front().substr(0, 500);
  const std::string reqtool = tool_program_.string();
  struct Case {
    const char* what;
    std::vector<std::string> command;  // empty: callers of the client in this process
  };
  const Case cases[] = {
      {"callers of OpenDevice", {}},
      {"reqtool OpenDevice 0", {reqtool, "OpenDevice", "0"}},
      {"ferrow-shell ls /", {shell_.string(), "ls", "/"}},
      {"ferrow-shell ls /Artists", {shell_.string(), "ls", "/Artists"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<int> opens{0};
    std::vector<std::thread> callers;
    std::optional<ProgramLoops> loops;
    if (c.command.empty()) {
      for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
          // A request that fails fails the test with its text.
          try {
            KernelDeviceClient client;
            client_test::LimitOnlyHangs(client);
            ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
            while (!stop) {
              client.OpenDevice(0);
              ++opens;
              std::this_thread::sleep_for(1ms);  // the pace of the load, not a wait for anything
            }
          } catch (const std::exception& e) {
            ADD_FAILURE() << "a caller's OpenDevice failed: " << e.what();
          }
        });
      }
    } else {
      loops.emplace(3, c.command);
    }
    // The neighbours are at it before the listing starts, and go on until it ended.
    EXPECT_TRUE(WaitUntil([&] { return (loops ? loops->Runs() : opens.load()) >= 3; }));
    const Run beside = Timed(1);
    std::printf("one listing: %.2f s; beside 3 loops of %s: %.2f s (%d runs)\n", one.seconds, c.what, beside.seconds,
                loops ? loops->Runs() : opens.load());
    stop = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(beside.rows.front() == alone_) << beside.rows.front().substr(0, 500);
  }
}

// A listing whose walk gave way (the Manager keeps each caller's walk, up to a bound, and the walk used
// longest ago makes room for a new one) meets the Manager's busy reply and fails: exit status 1, the reply
// on standard error without the advice to restart the Manager, which would not help, and nothing of it
// among the rows.
TEST_F(ListingsAtOnce, AListingRefusedAsBusyFailsOnStandardError) {
  ASSERT_NO_FATAL_FAILURE(StartWith(8000));
  ManagerProcess& shell = StartProgram(shell_, {"ls", "/Audio Tracks"});
  // Once the listing is into the tracks, it is stopped between two of its requests (the clients' lock held
  // here meanwhile, so that it holds no lock the other callers need).
  ASSERT_TRUE(WaitUntil([&] { return WaitsOf(shell.Pid()) >= 1000 || !shell.Running(); }));
  {
    compat::NamedRobustMutex clients = compat::NamedRobustMutex::Open(request_channel::LockName(edition_));
    ASSERT_NE(clients.Lock(kListingFarTooLate), compat::NamedRobustMutex::LockResult::kTimedOut);
    shell.Signal(SIGSTOP);
    const bool stopped = WaitUntil([&] { return ProcessStopped(shell.Pid()) || !shell.Running(); });
    clients.Unlock();
    ASSERT_TRUE(stopped);
  }
  ASSERT_TRUE(shell.Running()) << "the listing ended first";
  // As many walks of other callers as the Manager keeps.
  for (int32_t caller = 1; caller <= static_cast<int32_t>(ListWalks::kMaxWalks); ++caller) {
    const Reply first = Request(6020, [&](KernelRequest& request) { request.CallerThreadId = 0x40000000 + caller; });
    ASSERT_EQ(first.ErrorCode, 0) << first.ErrorDetail;
  }
  shell.Signal(SIGCONT);
  const std::optional<int> code = shell.Wait(kListingFarTooLate);
  EXPECT_EQ(code, 1) << shell.Err();
  EXPECT_NE(shell.Err().find("Code: 0x800700AA"), std::string::npos) << shell.Err();
  EXPECT_NE(shell.Err().find(std::string("Source: ") + request_channel::kReplyBusySource), std::string::npos)
      << "not the Manager's reply: " << shell.Err();
  EXPECT_NE(shell.Err().find(ListWalks::kWalkDropped), std::string::npos) << shell.Err();
  EXPECT_EQ(shell.Err().find("terminate and restart"), std::string::npos) << shell.Err();
  EXPECT_EQ(shell.Out().find("Code: "), std::string::npos) << shell.Out().substr(0, 2000);
}

}  // namespace
}  // namespace manager_test
