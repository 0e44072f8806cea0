// The shell host listing a big folder: `ferrow-shell --library pemmetcb ls "/Audio Tracks"` (a process of its
// own: loading the library, binding the folder tree, the view's rows and columns printed) on the Manager's test
// build (pemdok-fixture) serving an in-memory player of 20,000 tracks, against enumerating the same tracks with
// their records (FirstTrackWithInfo / NextTrackWithInfo) through the extension's client in this process.
// Wall-clock times. The Manager is started once under a private name prefix, settings root and cache.
// The same listing also runs beside three loops of other clients asking the Manager all the while (each loop
// one process after another): `ls /`, `ls /Artists`, `reqtool OpenDevice 0`, and `reqtool --help`, which asks
// the Manager nothing (what the loops of processes alone cost); beside three callers of the client's
// OpenDevice in this process, a thousand a second each; and beside two web clients loading the track page
// over and over (the Manager's web server on a free port).
// Two such listings at once beside loops that change the track list all the while (`reqtool DeleteTrack`, and
// `reqtool UploadTrack`), against the two alone. The delete loops take the tracks the upload loop sent, and
// while there is none an id the player never has; the tracks sent that are left go at the end, so the list is
// back at its 20,000 tracks for the other benchmarks.
//
// bench-libs: explorer_client core compat
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_manager.h"
#include "explorer/client/kernel_device_client.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 20000;

// Runs a program to its end with its output to `out` (or /dev/null); its exit status, -1 when it did not run.
int RunProgram(const fs::path& program, std::vector<std::string> args, const char* out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  const bool ran = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  posix_spawn_file_actions_destroy(&actions);
  return ran ? WEXITSTATUS(status) : -1;
}

bench_manager::ManagerUnderTest* manager = nullptr;

const std::vector<std::string> kListArgs = {"--library", "pemmetcb", "ls", "/Audio Tracks"};
const fs::path kShell = bench_manager::BuildFolder() / "tools" / "ferrow-shell" / "ferrow-shell";

void BM_ShellListsAudioTracks(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  // The listing once, checked: the headings and a line per track.
  const std::string listing = (manager->Root() / "listing.txt").string();
  if (RunProgram(kShell, kListArgs, listing.c_str()) != 0) return state.SkipWithError("ferrow-shell failed");
  std::ifstream in(listing);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  if (lines != kTracks + 1) return state.SkipWithError(("ferrow-shell listed " + std::to_string(lines) + " lines").c_str());
  for (auto _ : state) {
    if (RunProgram(kShell, kListArgs) != 0) return state.SkipWithError("ferrow-shell failed");
  }
}

// The listing, timed, while `neighbours` threads each run a step of their own (made by `make_step` on the
// thread) over and over; a step that answers false counts as a neighbour's failure.
void ListBeside(benchmark::State& state, int neighbours, const std::function<std::function<bool()>()>& make_step) {
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < neighbours; ++i) {
    threads.emplace_back([&] {
      const std::function<bool()> step = make_step();
      while (!stop.load()) {
        if (!step()) ++failed;
      }
    });
  }
  for (auto _ : state) {
    if (RunProgram(kShell, kListArgs) != 0) {
      state.SkipWithError("ferrow-shell failed");
      break;
    }
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  if (failed.load() != 0) state.SkipWithError((std::to_string(failed.load()) + " neighbours failed").c_str());
}

// The listing while three loops of the `state.range(0)`th neighbour run (4: callers of the client's
// OpenDevice in this process, a thousand a second each).
void BM_ShellListsBesideLoops(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  const fs::path reqtool = bench_manager::BuildFolder() / "tools" / "reqtool" / "reqtool";
  const std::vector<std::pair<fs::path, std::vector<std::string>>> neighbours = {
      {kShell, {"--library", "pemmetcb", "ls", "/"}},
      {kShell, {"--library", "pemmetcb", "ls", "/Artists"}},
      {reqtool, {"--edition", "pemmetcb", "OpenDevice", "0"}},
      {reqtool, {"--help"}},
      {},
  };
  const auto& [program, args] = neighbours.at(static_cast<std::size_t>(state.range(0)));
  if (!program.empty()) {
    return ListBeside(state, 3, [&]() -> std::function<bool()> {
      return [program = program, args = args] { return RunProgram(program, args) == 0; };
    });
  }
  ListBeside(state, 3, []() -> std::function<bool()> {
    auto client = std::make_shared<KernelDeviceClient>();
    const bool connected = client->Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) == 1;
    return [client, connected] {
      if (!connected) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pace of the load
      try {
        client->OpenDevice(0);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
  });
}

// Whether the Manager's web server answers GET `path` with a whole track page (200, the track links, the
// connection closed at its end).
bool LoadTrackPage(int port, const char* path) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string page;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) page.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(sock);
  return page.rfind("HTTP/1.1 200", 0) == 0 && page.find("/track.html?larg1=") != std::string::npos;
}

// The listing while two web clients load the track page over and over.
void BM_ShellListsBesidePages(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  const int port = manager->WebPort();
  if (!LoadTrackPage(port, "/tracks.html")) return state.SkipWithError("no track page");
  ListBeside(state, 2, [port]() -> std::function<bool()> { return [port] { return LoadTrackPage(port, "/tracks.html"); }; });
}

// Two listings at once; false when one failed.
bool TwoListings() {
  std::atomic<int> failed{0};
  std::thread other([&] { failed += RunProgram(kShell, kListArgs) != 0 ? 1 : 0; });
  failed += RunProgram(kShell, kListArgs) != 0 ? 1 : 0;
  other.join();
  return failed == 0;
}

void BM_TwoListings(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  for (auto _ : state) {
    if (!TwoListings()) return state.SkipWithError("ferrow-shell failed");
  }
}

// Two listings at once beside one delete loop (range 0), or beside two delete loops and an upload loop (1).
void BM_TwoListingsBesideChanges(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  const fs::path reqtool = bench_manager::BuildFolder() / "tools" / "reqtool" / "reqtool";
  const std::string upload = (manager->Root() / "upload.mp3").string();
  const std::string upload_reply = (manager->Root() / "upload-reply.txt").string();
  std::ofstream(upload) << std::string(4096, 'x');
  // The ids of the tracks sent and not deleted yet; with none, a delete asks for an id the player never has.
  std::mutex sent_mutex;
  std::deque<std::string> sent;
  const auto delete_track = [&] {
    std::string id = "999999999";
    {
      std::lock_guard<std::mutex> hold(sent_mutex);
      if (!sent.empty()) {
        id = sent.front();
        sent.pop_front();
      }
    }
    return RunProgram(reqtool, {"--edition", "pemmetcb", "DeleteTrack", id}) == 0;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> loops;
  const int deleters = state.range(0) == 0 ? 1 : 2;
  for (int i = 0; i < deleters; ++i) {
    loops.emplace_back([&] {
      while (!stop.load()) failed += delete_track() ? 0 : 1;
    });
  }
  if (state.range(0) == 1) {
    loops.emplace_back([&] {
      while (!stop.load()) {
        if (RunProgram(reqtool, {"--edition", "pemmetcb", "UploadTrack", upload}, upload_reply.c_str()) != 0) {
          ++failed;
          continue;
        }
        std::ifstream reply(upload_reply);
        for (std::string line; std::getline(reply, line);) {
          if (line.rfind("id: ", 0) != 0) continue;
          std::lock_guard<std::mutex> hold(sent_mutex);
          sent.push_back(line.substr(4, line.find(',') - 4));
        }
      }
    });
  }
  for (auto _ : state) {
    if (!TwoListings()) {
      state.SkipWithError("ferrow-shell failed");
      break;
    }
  }
  stop = true;
  for (std::thread& loop : loops) loop.join();
  // The tracks sent go again, so the other benchmarks find the player's 20,000.
  while (!sent.empty()) failed += delete_track() ? 0 : 1;
  if (failed.load() != 0) state.SkipWithError((std::to_string(failed.load()) + " neighbours failed").c_str());
}

void BM_ClientEnumeratesTracks(benchmark::State& state) {
  if (manager == nullptr || !manager->WaitServing()) return state.SkipWithError("the Manager did not start");
  KernelDeviceClient client;
  if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) return state.SkipWithError("no connection");
  for (auto _ : state) {
    int count = 0;
    size_t texts = 0;
    KernelId id;
    _AUDIODATA record;
    for (int32_t more = client.FirstTrackWithInfo(id, &record); more != 0; more = client.NextTrackWithInfo(id, &record)) {
      ++count;
      texts += record.Artist.View().size() + record.Album.View().size() + record.Title.View().size();
    }
    if (count != kTracks) return state.SkipWithError(("the client enumerated " + std::to_string(count)).c_str());
    benchmark::DoNotOptimize(texts);
  }
}

BENCHMARK(BM_ShellListsAudioTracks)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientEnumeratesTracks)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellListsBesideLoops)->DenseRange(0, 4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellListsBesidePages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoListings)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoListingsBesideChanges)->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_manager::RunWithManager(argc, argv, bench_manager::PlayerJson(kTracks), &manager, /*web=*/true);
}
