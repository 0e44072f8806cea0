// The extension's real client (explorer/client) against a running Manager process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "core/device/request_channel.h"
#include "explorer/client/kernel_device_client.h"
#include "manager/app/manager_window.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

// A second caller of the Manager: a thread of its own (the Manager tells callers apart by thread)
// with its own client, running what it is given while the test waits. A request that fails there
// fails the test with its text.
class OtherCaller {
 public:
  OtherCaller() : thread_([this] { Loop(); }) {}
  ~OtherCaller() {
    Run(nullptr);
    thread_.join();
  }
  void Run(std::function<void(KernelDeviceClient&)> work) {
    std::unique_lock<std::mutex> guard(mutex_);
    work_ = std::move(work);
    given_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !given_; });
  }

 private:
  void Loop() {
    KernelDeviceClient client;
    client_test::LimitOnlyHangs(client);
    for (;;) {
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait(guard, [&] { return given_; });
      if (!work_) {
        given_ = false;
        changed_.notify_all();
        return;
      }
      try {
        work_(client);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the other caller's request failed: " << e.what();
      }
      given_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(KernelDeviceClient&)> work_;
  bool given_ = false;
  std::thread thread_;
};

using ManagerWithClient = ManagerFixture;

TEST_F(ManagerWithClient, ClientOperationsAndErrorReplies) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "manager_test": {"fail": {"2070": "No hardware answer."}}})");
  StartServing();

  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  EXPECT_FALSE(client.GetVersionText().empty());
  EXPECT_EQ(client.GetModelName(), "Dovev");
  try {
    client.GetHardwareVersion();
    ADD_FAILURE() << "no exception";
  } catch (const KernelDeviceClientException& e) {
    EXPECT_EQ(e.Code(), 0x80004005u);
    EXPECT_EQ(e.Source(), "Manager");
    EXPECT_EQ(e.Detail(), "No hardware answer.");
  }
  EXPECT_EQ(client.GetModelName(), "Dovev");

  // A client of another family gets the no-device reply.
  KernelDeviceClient other;
  client_test::LimitOnlyHangs(other);
  ASSERT_EQ(other.Connect(6, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  try {
    other.GetFirmwareVersion();
    ADD_FAILURE() << "no exception";
  } catch (const KernelDeviceClientException& e) {
    EXPECT_EQ(e.Code(), 0x8007048Fu);
    EXPECT_EQ(e.Source(), "Device Connection");
    EXPECT_EQ(e.Detail(), "Pemmet Manager has no device connected.");
  }
}

// The client keeps the Manager's mapping, semaphores and window entry, and the clients' lock file, open
// between requests: after a restart of the Manager it reports "not running" until it reconnects, and
// then speaks with the new Manager's objects.
TEST_F(ManagerWithClient, ARestartedManagerIsServedAfterReconnect) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev"})");
  ManagerProcess* manager = &StartServing();

  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.GetModelName(), "Dovev");
    EXPECT_EQ(client.GetModelName(), "Dovev");

    // Ended cleanly, then killed (its window's entry and objects left behind).
    const int signal = round == 0 ? SIGTERM : SIGKILL;
    manager->Signal(signal);
    ASSERT_EQ(manager->Wait(), round == 0 ? 0 : 128 + SIGKILL);
    try {
      client.GetModelName();
      ADD_FAILURE() << "no exception";
    } catch (const KernelDeviceClientException& e) {
      EXPECT_EQ(e.Detail(), "Pemmet Manager is not running.");
    }
    manager = &StartServing();
    ASSERT_EQ(client.Reconnect(), 1);
  }
  EXPECT_EQ(client.GetModelName(), "Dovev");
}

// The Explorer's search: the Manager runs the statement on its device (4330) and hands out the ids
// one by one (4340).
TEST_F(ManagerWithClient, QueriesRunOnTheManagersDevice) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "tracks": [
    { "id": 5, "artist": "Heartbeat", "title": "One" },
    { "id": 4294967302, "artist": "beat box", "title": "Two" },
    { "id": 7, "artist": "Other", "title": "Three" } ]})");
  StartServing();

  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  KernelId id(99);
  EXPECT_EQ(client.RunQuery("SELECT id FROM audio WHERE artist ? 'beat' ORDER BY id DESC;", id), 2);
  EXPECT_EQ(id.Id[0], 6);  // 4294967302: Id[0] 6, Id[1] 1
  EXPECT_EQ(id.Id[1], 1);
  EXPECT_EQ(client.NextQueryResult(id), 1);
  EXPECT_EQ(id.Id[0], 5);
  EXPECT_EQ(id.Id[1], 0);
  EXPECT_EQ(client.NextQueryResult(id), 0);

  EXPECT_EQ(client.RunQuery("SELECT id FROM audio;", id), 3);
  EXPECT_EQ(client.RunQuery("SELECT id FROM nosuch;", id), 0);
}

// The device keeps one position per kind of list. Two callers walking one list at once (two windows,
// a window and the launcher) each get the whole list in order, however their steps interleave, and so
// does a walk that the index rebuild of another caller's request crosses.
TEST_F(ManagerWithClient, CallersWalkingOneListAtOnceEachGetAllOfIt) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "tracks": [
    { "id": 5, "artist": "Ann", "title": "One" }, { "id": 6, "artist": "Ann", "title": "Two" },
    { "id": 7, "artist": "bob", "title": "Three" }, { "id": 8, "artist": "Cy", "title": "Four" } ],
    "playlists": [ { "name": "Mix", "tracks": [7, 5] }, { "name": "Road", "tracks": [6] },
                   { "name": "Slow", "tracks": [] } ],
    "queue": [8, 6, 5]})");
  StartServing();
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  OtherCaller other;
  other.Run([](KernelDeviceClient& c) { ASSERT_EQ(c.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1); });

  struct List {
    const char* name;
    std::function<int32_t(KernelDeviceClient&, KernelId&)> first, next;
  };
  _AUDIODATA record;
  const List lists[] = {
      {"tracks", [](KernelDeviceClient& c, KernelId& id) { return c.FirstTrack(id); },
       [](KernelDeviceClient& c, KernelId& id) { return c.NextTrack(id); }},
      {"tracks with records", [&](KernelDeviceClient& c, KernelId& id) { return c.FirstTrackWithInfo(id, &record); },
       [&](KernelDeviceClient& c, KernelId& id) { return c.NextTrackWithInfo(id, &record); }},
      {"playlists", [](KernelDeviceClient& c, KernelId& id) { return c.FirstPlaylist(id); },
       [](KernelDeviceClient& c, KernelId& id) { return c.NextPlaylist(id); }},
      {"queue", [](KernelDeviceClient& c, KernelId& id) { return c.FirstQueueItem(id); },
       [](KernelDeviceClient& c, KernelId& id) { return c.NextQueueItem(id); }},
  };
  const auto walk = [](const List& list, KernelDeviceClient& c) {
    std::vector<int32_t> ids;
    KernelId id;
    for (int32_t more = list.first(c, id); more != 0; more = list.next(c, id)) ids.push_back(id.Id[0]);
    return ids;
  };

  // The first request of the index (the artists) rebuilds it from the track list, between two steps
  // of this caller's walk of the tracks.
  {
    KernelId id;
    std::vector<int32_t> ids;
    ASSERT_EQ(client.FirstTrack(id), 4);
    ids.push_back(id.Id[0]);
    other.Run([](KernelDeviceClient& c) {
      FixedText name;
      EXPECT_EQ(c.FirstArtist(name), 3);
    });
    while (client.NextTrack(id) != 0) ids.push_back(id.Id[0]);
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 6, 7, 8}));
  }

  for (const List& list : lists) {
    SCOPED_TRACE(list.name);
    const std::vector<int32_t> whole = walk(list, client);
    ASSERT_GE(whole.size(), 3u);

    // The other caller walks the whole list after this one's first step, then again halfway.
    KernelId id;
    std::vector<int32_t> ids;
    ASSERT_NE(list.first(client, id), 0);
    ids.push_back(id.Id[0]);
    other.Run([&](KernelDeviceClient& c) { EXPECT_EQ(walk(list, c), whole); });
    ASSERT_NE(list.next(client, id), 0);
    ids.push_back(id.Id[0]);
    other.Run([&](KernelDeviceClient& c) {
      KernelId theirs;
      EXPECT_NE(list.first(c, theirs), 0);
      EXPECT_NE(list.next(c, theirs), 0);
    });
    while (list.next(client, id) != 0) ids.push_back(id.Id[0]);
    EXPECT_EQ(ids, whole);

    // Step by step in turn: each walk is its own.
    std::vector<int32_t> mine, theirs;
    KernelId their_id;
    bool more_mine = list.first(client, id) != 0, more_theirs = false;
    other.Run([&](KernelDeviceClient& c) { more_theirs = list.first(c, their_id) != 0; });
    while (more_mine || more_theirs) {
      if (more_mine) {
        mine.push_back(id.Id[0]);
        more_mine = list.next(client, id) != 0;
      }
      if (more_theirs) {
        theirs.push_back(their_id.Id[0]);
        other.Run([&](KernelDeviceClient& c) { more_theirs = list.next(c, their_id) != 0; });
      }
    }
    EXPECT_EQ(mine, whole);
    EXPECT_EQ(theirs, whole);
  }
}

// Each of `callers` threads of their own (a caller each) connects and runs `work`, `at_once` at a time; a
// request that fails there fails the test with its text.
void InThreads(int callers, int at_once, const std::function<void(KernelDeviceClient&)>& work) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < at_once; ++t) {
    threads.emplace_back([&] {
      while (next++ < callers) {
        std::thread([&] {
          KernelDeviceClient c;
          client_test::LimitOnlyHangs(c);
          ASSERT_EQ(c.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
          try {
            work(c);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "a caller's request failed: " << e.what();
          }
        }).join();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The Manager's busy reply of a step, or the track it was served.
std::string NextTrackOf(KernelDeviceClient& client) {
  try {
    KernelId id;
    return client.NextTrack(id) != 0 ? "track " + std::to_string(id.Id[0]) : "the end";
  } catch (const KernelDeviceClientException& e) {
    return e.RecordCode() == request_channel::kReplyBusyCode ? "busy" : e.Detail();
  }
}

// A caller's walk that gave way to others' while it paused is refused at its next steps, however many
// walks started meanwhile, never served from where the device happens to be; its next First starts anew.
TEST_F(ManagerWithClient, AWalkThatGaveWayIsRefusedHoweverManyStartAfter) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev", "tracks": [
    { "id": 5, "artist": "Ann", "album": "A", "genre": "Pop", "title": "One" },
    { "id": 6, "artist": "Bo", "album": "B", "genre": "Jazz", "title": "Two" },
    { "id": 7, "artist": "Cy", "album": "C", "genre": "Folk", "title": "Three" },
    { "id": 8, "artist": "Di", "album": "D", "genre": "Rock", "title": "Four" } ],
    "playlists": [ { "name": "Mix", "tracks": [7, 5] } ], "queue": [8, 6]})");
  StartServing();
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  KernelId id;
  ASSERT_EQ(client.FirstTrack(id), 4);
  ASSERT_EQ(NextTrackOf(client), "track 6");

  // 2,700 walks of other callers start: six lists each of 450 callers.
  InThreads(450, 4, [](KernelDeviceClient& c) {
    KernelId theirs;
    FixedText name;
    EXPECT_NE(c.FirstTrack(theirs), 0);
    EXPECT_NE(c.FirstArtist(name), 0);
    EXPECT_NE(c.FirstAlbum(name, ""), 0);
    EXPECT_NE(c.FirstGenre(name), 0);
    EXPECT_NE(c.FirstPlaylist(theirs), 0);
    EXPECT_NE(c.FirstQueueItem(theirs), 0);
  });
  EXPECT_EQ(NextTrackOf(client), "busy");
  EXPECT_EQ(NextTrackOf(client), "busy");
  ASSERT_EQ(client.FirstTrack(id), 4);
  EXPECT_EQ(NextTrackOf(client), "track 6");
}

// Tracks deleted by a third caller while two callers walk the track list, their steps crossing: each
// walk goes on after the last track it was served, whether the tracks deleted stood before it, were the
// one it was just served, or the ones it would have got next. Every track that stays is served to
// each, in order, and none after its delete.
TEST_F(ManagerWithClient, TracksDeletedDuringWalksAreNeitherMissedNorServedAfter) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  std::string json = R"({"model": "Dovev", "tracks": [)";
  for (int32_t id = 1; id <= 400; ++id) {
    json += (id > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(id) + ", \"title\": \"T" +
            std::to_string(id) + "\"}";
  }
  UseFixture(json + "]}");
  StartServing();
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
  OtherCaller other, deleter;
  other.Run([](KernelDeviceClient& c) { ASSERT_EQ(c.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1); });
  deleter.Run([](KernelDeviceClient& c) { ASSERT_EQ(c.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1); });

  std::vector<int32_t> mine, theirs;
  KernelId id, their_id;
  ASSERT_NE(client.FirstTrack(id), 0);
  mine.push_back(id.Id[0]);
  for (int n = 0; n < 100; ++n) {
    ASSERT_NE(client.NextTrack(id), 0);
    mine.push_back(id.Id[0]);
  }
  other.Run([&](KernelDeviceClient& c) { ASSERT_NE(c.FirstTrack(their_id), 0); });
  theirs.push_back(their_id.Id[0]);
  std::vector<int32_t> gone;
  std::size_t mine_before = 0, theirs_before = 0;
  for (bool more_mine = true, more_theirs = true; more_mine || more_theirs;) {
    if (theirs.size() == 150 && gone.empty()) {
      // One before both, the last track each was served, and the two each would get next.
      gone = {20, mine.back(), mine.back() + 1, theirs.back(), theirs.back() + 1};
      deleter.Run([&](KernelDeviceClient& c) {
        for (int32_t track : gone) EXPECT_EQ(c.DeleteTrack(KernelId(track)), 0) << track;
      });
      mine_before = mine.size();
      theirs_before = theirs.size();
    }
    if (more_mine) {
      more_mine = client.NextTrack(id) != 0;
      if (more_mine) mine.push_back(id.Id[0]);
    }
    if (more_theirs) {
      other.Run([&](KernelDeviceClient& c) { more_theirs = c.NextTrack(their_id) != 0; });
      if (more_theirs) theirs.push_back(their_id.Id[0]);
    }
  }
  ASSERT_FALSE(gone.empty());
  const auto expected = [&](const std::vector<int32_t>& seen, std::size_t before) {
    std::vector<int32_t> ids(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    for (int32_t track = ids.back() + 1; track <= 400; ++track) {
      if (std::find(gone.begin(), gone.end(), track) == gone.end()) ids.push_back(track);
    }
    return ids;
  };
  EXPECT_EQ(mine, expected(mine, mine_before));
  EXPECT_EQ(theirs, expected(theirs, theirs_before));
}

// A runtime folder whose sockets' paths are longer than a socket address holds (XDG_RUNTIME_DIR of 200
// characters): the Manager serves, and the request tool is answered.
TEST_F(ManagerWithClient, ServesInARuntimeFolderOf200Characters) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev"})");
  std::string folder = (root_ / "runtime-").string();
  folder.append(200 - folder.size(), 'r');
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  compat_test::ScopedRuntimeFolder runtime(folder);
  RenewWindows();
  ManagerProcess& manager = StartServing();
  for (const char* operation : {"GetModelName", "GetModelName"}) {
    const auto [code, out] = RunRequestTool({"--edition", "pemmetkm", operation});
    EXPECT_EQ(code, 0) << manager.Err();
    EXPECT_EQ(out, "text: Dovev\n");
  }
  EXPECT_TRUE(manager.Running()) << manager.Err();
}

// Where no window system can work (the runtime folder is open to other users, or its window folder is
// taken by a file), the Manager and the clients end with a message that names the folder; none aborts.
TEST_F(ManagerWithClient, AnUnusableRuntimeFolderIsSaidByEveryProgram) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev"})");
  const std::string open_folder = (root_ / "open").string();
  ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
  const std::filesystem::path blocked = root_ / "blocked";
  const std::filesystem::path windows = blocked / ("ns-" + std::string(std::getenv("FERROW_NAME_PREFIX"))) / "ferrow-windows";
  std::filesystem::create_directories(windows.parent_path());
  std::filesystem::permissions(blocked, std::filesystem::perms::owner_all);
  std::filesystem::permissions(windows.parent_path(), std::filesystem::perms::owner_all);
  WriteText(windows, "not a folder");
  struct Case {
    std::string folder;
    std::string names;  // what the message names
    const char* says;
  };
  const Case cases[] = {{open_folder, open_folder, "is open to other users"},
                        {blocked.string(), windows.string(), "is not a folder"}};
  const std::filesystem::path bin = program_.parent_path().parent_path();
  struct Program {
    std::filesystem::path path;
    std::vector<std::string> args;
  };
  const Program programs[] = {{product_program_, {"--console"}},
                              {program_, {"--console"}},
                              {tool_program_, {"--edition", "pemmetkm", "GetModelName"}},
                              {bin / "tools" / "ferrow-shell" / "ferrow-shell", {"--model", "Dovev", "ls", "/"}},
                              {bin / "tools" / "bin" / "ferrowcbim", {program_.string()}},
                              {bin / "tools" / "tray" / "ferrow-tray", {"menu", "Dovev"}}};
  for (const Case& c : cases) {
    compat_test::ScopedRuntimeFolder runtime(c.folder);
    for (const Program& program : programs) {
      SCOPED_TRACE(program.path.filename().string() + " in " + c.folder);
      ManagerProcess& run = StartProgram(program.path, program.args);
      EXPECT_EQ(run.Wait(), 1);
      EXPECT_NE(run.Err().find(c.names), std::string::npos) << run.Err();
      EXPECT_NE(run.Err().find(c.says), std::string::npos) << run.Err();
    }
  }
}

// The open descriptors of a process.
std::size_t DescriptorsOf(pid_t pid) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)item;
    ++count;
  }
  return count;
}

// The frames a process has pushed into its post ring, read from the ring's file (its writer's index sits
// 64 bytes in); nullopt while it has none.
std::optional<uint32_t> PushedIntoRingOf(pid_t pid) {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(item.path(), error).string().find("ferrow-post-ring") == std::string::npos) continue;
    std::ifstream ring(item.path(), std::ios::binary);
    uint32_t tail = 0;
    if (ring.seekg(64) && ring.read(reinterpret_cast<char*>(&tail), sizeof tail)) return tail & 0x7FFFFFFFu;
  }
  return std::nullopt;
}

// Whether the programs started here write through post rings (FERROW_POST_RINGS=0 turns them off).
bool PostRingsOn() {
  const char* value = std::getenv("FERROW_POST_RINGS");
  return value == nullptr || std::string(value) != "0";
}

// One client holds as many post rings on the Manager's window as it reads (a client that leaks them). The
// next client's ring is refused, and the request that client already put in it is served: a client with
// one request is answered. When the holder is killed, the Manager lets go of its rings by itself.
TEST_F(ManagerWithClient, ARequestIsAnsweredWhileTheManagerHoldsTheMostPostRings) {
  theEdition.InitFromModulePath("pemdok");
  Install();
  UseFixture(R"({"model": "Dovev"})");
  ManagerProcess& manager = StartServing();
  const compat::Hwnd window = windows_->FindWindow(edition_.WindowClassName);
  const std::size_t before = DescriptorsOf(manager.Pid());
  const std::filesystem::path holder_program =
      program_.parent_path().parent_path() / "tests" / "compat" / "compat_win_peer";
  setenv("FERROW_POST_RINGS", "1", 1);
  ManagerProcess& holder = StartProgram(holder_program, {"--hold", "512", std::to_string(window)});
  unsetenv("FERROW_POST_RINGS");
  ASSERT_TRUE(WaitUntil([&] { return holder.Out() == "HELD 512\n" || !holder.Running(); })) << holder.Err();
  ASSERT_TRUE(WaitUntil([&] { return DescriptorsOf(manager.Pid()) >= before + 512; }));

  // The request is in the client's ring before the Manager, busy (stopped), looks at the ring.
  const bool rings = PostRingsOn();
  if (rings) manager.Signal(SIGSTOP);
  ManagerProcess& tool = StartProgram(tool_program_, {"--edition", "pemmetkm", "GetModelName"});
  if (rings) {
    EXPECT_TRUE(WaitUntil([&] { return PushedIntoRingOf(tool.Pid()).value_or(0) >= 1 || !tool.Running(); }));
    manager.Signal(SIGCONT);
  }
  EXPECT_EQ(tool.Wait(), 0) << tool.Out() << manager.Err();
  EXPECT_EQ(tool.Out(), "text: Dovev\n");
  if (rings) {
    EXPECT_NE(manager.Err().find("is refused"), std::string::npos) << manager.Err();
  }

  holder.Signal(SIGKILL);
  ASSERT_TRUE(holder.Wait().has_value());
  EXPECT_TRUE(WaitUntil([&] { return DescriptorsOf(manager.Pid()) <= before + 2; }))
      << DescriptorsOf(manager.Pid()) << " descriptors, " << before << " before the holder";
  const auto [code, out] = RunRequestTool({"--edition", "pemmetkm", "GetModelName"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "text: Dovev\n");
}

// A folder window whose process is stopped: once the Manager's refreshes filled its mailbox they are kept
// for it without a wait, so the tray's Connect and Disconnect, the refreshes of a healthy folder window and
// a client's request all go on at once; when it goes on, the stopped window gets what it was posted.
TEST_F(ManagerWithClient, AStoppedFolderWindowHoldsUpNothing) {
  theEdition.InitFromModulePath("pemdok");
  Install(0x20000000 | 0x20000 | 0x2000);
  UseFixture(R"({"model": "Dovev", "open": false, "verify_model": 1})");
  ManagerProcess& manager = StartServing();
  const std::filesystem::path bin = program_.parent_path().parent_path();
  const std::filesystem::path folder_program = bin / "tests" / "compat" / "compat_win_peer";
  const std::filesystem::path tray_program = bin / "tools" / "tray" / "ferrow-tray";
  // Each folder window has one view and one folder tree: a refresh posts it three frames.
  const auto start_folder = [&]() -> std::pair<ManagerProcess*, compat::Hwnd> {
    ManagerProcess& folder = StartProgram(folder_program, {"--folder"});
    WaitUntil([&] { return folder.Out().find('\n') != std::string::npos || !folder.Running(); });
    const std::string ready = folder.Out();
    if (ready.rfind("READY ", 0) != 0) return {&folder, compat::kNoWindow};
    return {&folder, static_cast<compat::Hwnd>(std::stoul(ready.substr(6)))};
  };
  const auto [stopped, stopped_frame] = start_folder();
  const auto [healthy, healthy_frame] = start_folder();
  ASSERT_NE(stopped_frame, compat::kNoWindow) << stopped->Err();
  ASSERT_NE(healthy_frame, compat::kNoWindow) << healthy->Err();
  const auto refreshed = [&](compat::Hwnd frame) {
    return windows_->SendMessage(frame, compat::kWmUser + 2, 0, 0, kHarnessFarTooLate).value;
  };
  stopped->Signal(SIGSTOP);
  struct Resume {
    ManagerProcess* process;
    ~Resume() { process->Signal(SIGCONT); }
  } resume{stopped};

  // More refreshes than the stopped window's mailbox has room for (a post ring's 1,024 frames, or a
  // socket's queue). A refresh that waited for the stopped window's room would take 6 s: the refreshes past
  // the room, a quarter of an hour, where they all take well under a second.
  constexpr int kFill = 500;
  for (int i = 0; i < kFill; ++i) ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  ASSERT_TRUE(WaitUntil([&] { return refreshed(healthy_frame) >= 3 * kFill; }))
      << "the healthy folder window has " << refreshed(healthy_frame) << " of " << 3 * kFill << " posts";

  // A request behind one more refresh is answered.
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(2030).ErrorCode, 0);
  const auto answered = std::chrono::steady_clock::now() - asked;
  // The tray's Connect and Disconnect, and the healthy window has their refreshes when they are done.
  const auto tray = [&](const char* command) {
    const auto start = std::chrono::steady_clock::now();
    ManagerProcess& tool = StartProgram(tray_program, {"Dovev", command});
    EXPECT_EQ(tool.Wait(), 0) << tool.Err();
    return std::chrono::steady_clock::now() - start;
  };
  const auto connect = tray("connect");
  const auto disconnect = tray("disconnect");
  EXPECT_EQ(refreshed(healthy_frame), 3 * (kFill + 3));
  const auto ms = [](auto duration) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  RecordProperty("request_ms", ms(answered));
  RecordProperty("connect_ms", ms(connect));
  RecordProperty("disconnect_ms", ms(disconnect));

  // Going on, the stopped window gets every refresh it was posted.
  stopped->Signal(SIGCONT);
  EXPECT_TRUE(WaitUntil([&] { return refreshed(stopped_frame) == 3 * (kFill + 3); }))
      << refreshed(stopped_frame) << " of " << 3 * (kFill + 3) << manager.Err();
}

// The thread of a process whose name (as /proc shows it) is `name`; 0 when it has none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

// What a blocked thread waits in, as /proc shows it ("running" while it runs): the call's number and
// its first three arguments.
struct ThreadCall {
  long number = -1;
  uint64_t args[3] = {};
};
std::optional<ThreadCall> BlockedIn(pid_t pid, pid_t thread) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
  std::string first;
  if (!(file >> first) || first == "running" || first.empty() || first[0] == '-') return std::nullopt;
  ThreadCall call;
  call.number = std::stol(first);
  for (uint64_t& arg : call.args) {
    std::string text;
    if (!(file >> text)) return std::nullopt;
    arg = std::stoull(text, nullptr, 16);
  }
  return call;
}

// Whether a blocked call waits without a time limit: a poll with timeout -1, or a ppoll without a time.
bool WaitsWithoutLimit(const ThreadCall& call) {
#ifdef SYS_poll
  if (call.number == SYS_poll) return static_cast<int32_t>(call.args[2] & 0xFFFFFFFFu) == -1;
#endif
  return call.number == SYS_ppoll && call.args[2] == 0;
}

// Nine folder windows, the first stopped, and a thousand refreshes (the tray's Disconnect): a refresh
// posts to more windows than the window system remembers, yet the stopped one has one writer, so the
// Manager's descriptors stay as they were; the thread that keeps its frames waits for room without a time
// limit (it spends nothing while the window is stopped); resumed, the window gets every refresh in order.
TEST_F(ManagerWithClient, AStoppedFolderWindowCostsTheManagerNothingOverAThousandRefreshes) {
  theEdition.InitFromModulePath("pemdok");
  Install(0x20000000 | 0x20000 | 0x2000);
  UseFixture(R"({"model": "Dovev", "open": false, "verify_model": 1})");
  ManagerProcess& manager = StartServing();
  const std::filesystem::path folder_program =
      program_.parent_path().parent_path() / "tests" / "compat" / "compat_win_peer";
  std::vector<std::pair<ManagerProcess*, compat::Hwnd>> folders;
  for (int i = 0; i < 9; ++i) {
    ManagerProcess& folder = StartProgram(folder_program, {"--folder"});
    ASSERT_TRUE(WaitUntil([&] { return folder.Out().find('\n') != std::string::npos || !folder.Running(); }));
    ASSERT_EQ(folder.Out().rfind("READY ", 0), 0u) << folder.Err();
    folders.emplace_back(&folder, static_cast<compat::Hwnd>(std::stoul(folder.Out().substr(6))));
  }
  const auto refreshed = [&](compat::Hwnd frame) {
    return windows_->SendMessage(frame, compat::kWmUser + 2, 0, 0, kHarnessFarTooLate).value;
  };
  const auto all_refreshed = [&](int count) {
    return WaitUntil([&] {
      for (std::size_t i = 1; i < folders.size(); ++i)
        if (refreshed(folders[i].second) < 3 * count) return false;
      return true;
    });
  };
  ManagerProcess* stopped = folders.front().first;
  stopped->Signal(SIGSTOP);
  struct Resume {
    ManagerProcess* process;
    ~Resume() { process->Signal(SIGCONT); }
  } resume{stopped};

  // Past the stopped window's ring, its frames are kept: the Manager's descriptors then, and after.
  constexpr int kFirst = 400;
  constexpr int kRefreshes = 1000;
  for (int i = 0; i < kFirst; ++i) ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  ASSERT_TRUE(all_refreshed(kFirst));
  const std::size_t before = DescriptorsOf(manager.Pid());
  for (int i = kFirst; i < kRefreshes; ++i) ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  ASSERT_TRUE(all_refreshed(kRefreshes));
  // A descriptor the Manager opens for a moment (a file read) may be seen once; a writer per refresh stays.
  EXPECT_TRUE(WaitUntil([&] { return DescriptorsOf(manager.Pid()) <= before + 1; }))
      << DescriptorsOf(manager.Pid()) << " descriptors, " << before << " after " << kFirst << " refreshes";

  const pid_t keeper = ThreadNamed(manager.Pid(), "post keeper");
  ASSERT_NE(keeper, 0) << "the Manager keeps no frames for the stopped window";
  // Seen at any moment the keeper may be taking a lock; once settled it waits for room without a limit. A
  // keeper that looks again after a time is never seen so.
  std::optional<ThreadCall> call;
  EXPECT_TRUE(WaitUntil([&] {
    call = BlockedIn(manager.Pid(), keeper);
    return call.has_value() && WaitsWithoutLimit(*call);
  })) << (call ? "call " + std::to_string(call->number) : std::string("running"));

  stopped->Signal(SIGCONT);
  EXPECT_TRUE(WaitUntil([&] { return refreshed(folders.front().second) == 3 * kRefreshes; }))
      << refreshed(folders.front().second) << " of " << 3 * kRefreshes << manager.Err();
}

}  // namespace
}  // namespace manager_test
