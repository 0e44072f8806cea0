// The extension's real client (explorer/client) against a running Manager process.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "explorer/client/kernel_device_client.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

// A second caller of the Manager: a thread of its own (the Manager tells callers apart by thread)
// with its own client, running what it is given while the test waits.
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
    client.CompleteTimeout = 15000;
    for (;;) {
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait(guard, [&] { return given_; });
      if (!work_) {
        given_ = false;
        changed_.notify_all();
        return;
      }
      work_(client);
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
  client.CompleteTimeout = 15000;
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
  other.CompleteTimeout = 15000;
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
  client.CompleteTimeout = 15000;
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
  client.CompleteTimeout = 15000;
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
  client.CompleteTimeout = 15000;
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

}  // namespace
}  // namespace manager_test
