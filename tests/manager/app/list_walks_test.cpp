// The clients' walks of the device's lists, through the Manager's request service on real shared memory and
// semaphores and a device in memory: each caller's walk goes on where its caller left it, whoever else walked
// or changed the list meanwhile, and the device serves each of its steps once.
#include "manager/app/request_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"
#include "tests/manager/app/request_service_fixture.h"

namespace {

using namespace std::chrono_literals;

// A player of `tracks` tracks (ids from 1, titled "Title <id>", 7 artists, 5 albums each, 3 genres), with two
// segments, data files, playlists, a queue, notes, contacts and FM presets.
std::string WalkedPlayer(int tracks) {
  std::string json = R"({"model": "Dovev", "capabilities": {"HasTrackDatabase": 1},
    "segments": [{"name": "Internal Memory", "capacity": 1024, "free": 512}, {"name": "Memory Card"}],
    "data": [{"name": "a.txt"}, {"name": "b.txt"}, {"name": "docs", "children": [{"name": "c.txt"}]}, {"name": "d.txt"},
             {"name": "e.txt"}],
    "playlists": [{"name": "Morning", "tracks": [3, 1, 4, 1, 5]}, {"name": "Evening", "tracks": [9, 2, 6]},
                  {"name": "Night", "tracks": []}],
    "queue": [2, 7, 1, 8, 2, 8],
    "notes": [{"name": "n1", "text": "x"}, {"name": "n2"}, {"name": "n3"}, {"name": "n4"}],
    "contacts": [{"name": "c1"}, {"name": "c2"}, {"name": "c3"}],
    "fm_presets": [9810, 10230, 10470],
    "tracks": [)";
  for (int id = 1; id <= tracks; ++id) {
    json += (id > 1 ? ",\n" : "") + std::string("{\"id\": ") + std::to_string(id) + ", \"title\": \"Title " +
            std::to_string(id) + "\", \"artist\": \"Artist " + std::to_string(id % 7) + "\", \"album\": \"Album " +
            std::to_string(id % 7) + "-" + std::to_string(id % 5) + "\", \"genre\": \"Genre " +
            std::to_string(id % 3) + "\"}";
  }
  return json + "]}";
}

// One kind of list as a client walks it: the pair's codes, the arguments of its First (a Next carries the
// same), and what names an answer's item.
struct WalkedList {
  const char* what;
  int32_t first;
  int32_t next;
  std::function<void(KernelRequest&, MemoryDevice&)> arguments;
  std::function<std::string(const KernelRequest&)> item;
};

std::string IdItem(const KernelRequest& r) { return r.IdArg.NumberText() + "/" + std::to_string(r.IdArg.Id[3]); }
std::string FolderItem(const KernelRequest& r) { return r.IdArg2.NumberText() + "/" + std::to_string(r.IdArg2.Id[3]); }
std::string NameItem(const KernelRequest& r) { return r.TextArg1.str(); }
std::string TrackItem(const KernelRequest& r) { return IdItem(r) + " " + r.TrackRecord.Title.str(); }
void NoArguments(KernelRequest&, MemoryDevice&) {}

const WalkedList kTrackWalk{"tracks with their records", KernelOp::FirstTrackWithInfo, KernelOp::NextTrackWithInfo,
                         NoArguments, TrackItem};

const std::vector<WalkedList>& EveryList() {
  static const std::vector<WalkedList> lists = {
      kTrackWalk,
      {"tracks", KernelOp::FirstTrack, KernelOp::NextTrack, NoArguments, IdItem},
      {"memory segments", KernelOp::FirstMemorySegment, KernelOp::NextMemorySegment, NoArguments, IdItem},
      {"tracks matching an artist and a genre", KernelOp::FirstTrackMatching, KernelOp::NextTrackMatching,
       [](KernelRequest& r, MemoryDevice&) {
         r.TextArg1.Assign("Artist 3");
         r.TextArg3.Assign("Genre 1");
       },
       IdItem},
      {"artists", KernelOp::FirstArtist, KernelOp::NextArtist, NoArguments, NameItem},
      {"albums", KernelOp::FirstAlbum, KernelOp::NextAlbum, NoArguments, NameItem},
      {"an artist's albums", KernelOp::FirstAlbum, KernelOp::NextAlbum,
       [](KernelRequest& r, MemoryDevice&) { r.TextArg2.Assign("Artist 4"); }, NameItem},
      {"genres", KernelOp::FirstGenre, KernelOp::NextGenre, NoArguments, NameItem},
      {"data items", KernelOp::FirstDataItem, KernelOp::NextDataItem,
       [](KernelRequest& r, MemoryDevice& d) { r.IdArg = d.DataRoot(); }, FolderItem},
      {"playlists", KernelOp::FirstPlaylist, KernelOp::NextPlaylist, NoArguments, IdItem},
      {"a playlist's tracks", KernelOp::FirstPlaylistTrack, KernelOp::NextPlaylistTrack,
       [](KernelRequest& r, MemoryDevice& d) { r.IdArg = d.DevicePlaylists()[0].Id; }, FolderItem},
      {"the Active Queue", KernelOp::FirstQueueItem, KernelOp::NextQueueItem, NoArguments, IdItem},
      {"FM presets", KernelOp::FirstFmPreset, KernelOp::NextFmPreset, NoArguments, IdItem},
      {"notes", KernelOp::FirstNote, KernelOp::NextNote, [](KernelRequest& r, MemoryDevice& d) { r.IdArg = d.NotesRoot(); },
       FolderItem},
      {"contacts", KernelOp::FirstContact, KernelOp::NextContact,
       [](KernelRequest& r, MemoryDevice& d) { r.IdArg = d.ContactsRoot(); }, FolderItem},
  };
  return lists;
}

class ListWalksTest : public request_service_test::ServiceFixture {
 protected:
  void SetUp() override { StartService("klw", false, WalkedPlayer(40)); }

  void Load(int tracks) {
    device_.LoadJson(WalkedPlayer(tracks));
    service_->SetDevice(&device_);
  }

  // One request of `caller` as a client writes it (the fields it reads back cleared), served by the service;
  // the record as answered.
  const KernelRequest& Ask(int32_t caller, int32_t code, const std::function<void(KernelRequest&)>& fill = {}) {
    const uint32_t sequence = request_channel::ClaimSequence(*record_, 1s);
    KernelRequest& r = *record_;
    r.FamilyCode = 9;
    r.CommandCode = code;
    r.CallerThreadId = caller;
    r.ErrorCode = 0;
    r.IntResult = 0;
    r.TextResult.Assign("");
    r.TextArg1.Assign("");
    r.TextArg2.Assign("");
    r.TextArg3.Assign("");
    r.IdArg.Clear();
    r.IdArg2.Clear();
    r.TrackRecord = _AUDIODATA();
    r.ExtendedWaitMs = 0;
    if (fill) fill(r);
    request_channel::PublishSequence(r, sequence);
    service_->OnRequestMessage();
    return r;
  }

  // A step of `caller`'s walk of `list`: its item, or "" at the end; a failed step fails the test.
  std::string Step(int32_t caller, const WalkedList& list, bool first = false) {
    const KernelRequest& r =
        Ask(caller, first ? list.first : list.next, [&](KernelRequest& request) { list.arguments(request, device_); });
    EXPECT_EQ(r.ErrorCode, 0) << list.what << ": " << r.ErrorDetail.str();
    return r.IntResult != 0 ? list.item(r) : std::string();
  }

  // The whole list as one caller alone reads it.
  std::vector<std::string> Alone(int32_t caller, const WalkedList& list) {
    std::vector<std::string> items;
    for (std::string item = Step(caller, list, true); !item.empty(); item = Step(caller, list)) items.push_back(item);
    return items;
  }

};

// Two callers whose steps cross at every step, each beside a caller without a thread id that starts the
// same kind of list anew in between, or beside a holder that walks the device's list itself: each gets the
// whole list, and the device serves each request once.
TEST_F(ListWalksTest, CrossedWalksOfEveryListEachGoOnWhereTheirCallerLeftThem) {
  for (const WalkedList& list : EveryList()) {
    for (const bool outside : {false, true}) {
      SCOPED_TRACE(std::string(list.what) + (outside ? ", the device walked outside the channel" : ""));
      const std::vector<std::string> alone = Alone(10, list);
      ASSERT_GE(alone.size(), 2u);
      const int before = device_.dispatched;
      int asked = 0;
      std::vector<std::string> seen[2];
      bool walking[2] = {true, true};
      for (int k = 0; k < 2; ++k, ++asked) seen[k].push_back(Step(11 + k, list, true));
      while (walking[0] || walking[1]) {
        for (int k = 0; k < 2; ++k) {
          if (!walking[k]) continue;
          if (outside) {
            std::lock_guard<DeviceLock> hold(device_.Lock());
            KernelId id;
            FixedText name;
            device_.FirstTrack(id);
            device_.FirstArtist(name);
            device_.FirstDataItem(device_.DataRoot(), id);
          } else {
            Step(0, list, true);
            ++asked;
          }
          const std::string item = Step(11 + k, list);
          ++asked;
          if (item.empty()) {
            walking[k] = false;
          } else {
            seen[k].push_back(item);
          }
        }
      }
      EXPECT_EQ(seen[0], alone);
      EXPECT_EQ(seen[1], alone);
      EXPECT_EQ(device_.dispatched - before, asked) << "steps served again";
    }
  }
}

// A caller deletes and sends tracks, or the tray's thread adds them, at every step of a walk of 2,000: the
// walk gets each track that stays, in order, the tracks sent at its end, none that went before it got there;
// and the device serves each of its steps once.
TEST_F(ListWalksTest, ChangesBesideAWalkCostItNothing) {
  Load(2000);
  std::vector<int32_t> expected;
  for (int32_t id = 1; id <= 2000; ++id) {
    if (id % 10 != 5 || id == 5) expected.push_back(id);
  }
  const int before = device_.dispatched;
  int asked = 0;
  std::vector<int32_t> seen;
  const auto id_of = [](const std::string& item) { return std::stoi(item.substr(0, item.find('/'))); };
  int32_t sent = 0;
  for (std::string item = Step(11, kTrackWalk, true); !item.empty(); item = Step(11, kTrackWalk)) {
    ++asked;
    seen.push_back(id_of(item));
    const int32_t at = seen.back();
    if (at % 10 == 3 && at + 12 <= 2000) {  // a track ahead goes
      Ask(12, KernelOp::DeleteTrack, [&](KernelRequest& r) { r.IdArg = KernelId(at + 12); });
      ++asked;
    }
    if (at % 10 == 7) {  // and one behind
      Ask(12, KernelOp::DeleteTrack, [&](KernelRequest& r) { r.IdArg = KernelId(at - 2); });
      ++asked;
    }
    if (at % 100 == 0) {  // one sent by a caller, one added by the tray's thread
      const KernelRequest& r = Ask(12, KernelOp::UploadTrack, [&](KernelRequest& request) {
        request.TextArg1.Assign("/music/sent.mp3");
        request.TrackRecord.Title.Assign("Sent");
      });
      expected.push_back(r.IdArg.Id[0]);
      ++asked;
      std::lock_guard<DeviceLock> hold(device_.Lock());
      _AUDIODATA record;
      record.Title.Assign("Added");
      expected.push_back(device_.AddTrack(record).Id[0]);
      sent += 2;
    }
  }
  ++asked;  // the last step, at the end
  EXPECT_EQ(sent, 40);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(device_.dispatched - before, asked) << "steps served again";
}

// Whatever went of the items a walk was given, itself and the ones before it, the walk goes on with the
// item that followed its last one; crossed by another caller's walk all the while.
TEST_F(ListWalksTest, AWalkWhoseLastItemsWentGoesOnWithTheItemAfterThem) {
  struct Case {
    const char* what;
    const WalkedList& list;
    int given;  // steps of the walk before the items go
    // Takes items away, given the items the walk was given.
    std::function<void(const std::vector<std::string>&)> remove;
  };
  const auto delete_tracks = [this](const std::vector<std::string>& items, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      Ask(12, KernelOp::DeleteTrack, [&](KernelRequest& r) { r.IdArg = KernelId(std::stoi(items[k])); });
    }
  };
  const WalkedList& artists = EveryList()[4];
  const WalkedList& data = EveryList()[8];
  const WalkedList& playlists = EveryList()[9];
  const Case cases[] = {
      {"the track last given", kTrackWalk, 12, [&](const auto& items) { delete_tracks(items, 11, 12); }},
      {"the 20 tracks last given", kTrackWalk, 25, [&](const auto& items) { delete_tracks(items, 5, 25); }},
      {"every track given", kTrackWalk, 25, [&](const auto& items) { delete_tracks(items, 0, 25); }},
      {"the artist last given (its tracks)", artists, 3,
       [&](const auto& items) {
         for (const MemoryDevice::Track& t : std::vector<MemoryDevice::Track>(device_.Tracks())) {
           if (t.Data.Artist.str() == items[2]) device_.DeleteTrack(t.Id);
         }
       }},
      {"the data file last given and the one before", data, 2,
       [&](const auto& items) {
         for (const std::string& item : items) device_.DeleteDataFile(MemoryDevice::IdFromNumber(std::stoull(item)));
       }},
      {"the playlist last given", playlists, 2,
       [&](const auto& items) { device_.DeletePlaylist(MemoryDevice::IdFromNumber(std::stoull(items[1]))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(40);
    const std::vector<std::string> alone = Alone(10, c.list);
    std::vector<std::string> seen{Step(11, c.list, true)};
    for (int n = 1; n < c.given; ++n) {
      Step(13, c.list, n == 1);
      seen.push_back(Step(11, c.list));
    }
    c.remove(seen);
    const std::vector<std::string> now = Alone(10, c.list);
    // The rest: what is still listed after the last item given, in the order read alone before.
    std::vector<std::string> rest(std::find(alone.begin(), alone.end(), seen.back()) + 1, alone.end());
    std::erase_if(rest, [&](const std::string& item) { return std::find(now.begin(), now.end(), item) == now.end(); });
    std::vector<std::string> after;
    Step(13, c.list);
    for (std::string item = Step(11, c.list); !item.empty(); item = Step(11, c.list)) after.push_back(item);
    EXPECT_EQ(after, rest);
  }
}

// A step that fails is met by its caller at that step, and the walk goes on with the same item after it.
TEST_F(ListWalksTest, AFailedStepIsMetAtItAndTheWalkGoesOn) {
  EXPECT_EQ(Step(11, kTrackWalk, true), "1/0 Title 1");
  EXPECT_EQ(Step(12, kTrackWalk, true), "1/0 Title 1");
  bool fail = true;
  device_.before = [&](KernelRequest& r) {
    if (r.CallerThreadId == 11 && fail) throw KernelDeviceException(0x80004005u, "Device", "The step failed.");
  };
  const KernelRequest& r = Ask(11, KernelOp::NextTrackWithInfo);
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0x80004005u);
  EXPECT_EQ(r.ErrorDetail.str(), "The step failed.");
  fail = false;
  EXPECT_EQ(Step(12, kTrackWalk), "2/0 Title 2");
  EXPECT_EQ(Step(11, kTrackWalk), "2/0 Title 2");
  EXPECT_EQ(Step(11, kTrackWalk), "3/0 Title 3");
}

// More callers than walks kept: the walks used last go on, and a caller whose walk gave way is refused with
// the busy reply at its next step, never served another position; its next First starts anew. A caller that
// never started a walk is served as the device answers; so are the walks after the device changed.
TEST_F(ListWalksTest, AWalkThatGaveWayIsRefusedNotServedWrongRows) {
  const auto busy = [&](int32_t caller) {
    const KernelRequest& r = Ask(caller, KernelOp::NextTrack);
    return static_cast<uint32_t>(r.ErrorCode) == static_cast<uint32_t>(request_channel::kReplyBusyCode) &&
           r.ErrorDetail.str() == ListWalks::kWalkDropped;
  };
  const WalkedList& ids = EveryList()[1];
  const int32_t callers = static_cast<int32_t>(ListWalks::kMaxWalks) + 8;
  for (int32_t caller = 1; caller <= callers; ++caller) EXPECT_EQ(Step(caller, ids, true), "1/0");
  EXPECT_EQ(Step(callers, ids), "2/0");
  EXPECT_EQ(Step(callers - 1, ids), "2/0");
  EXPECT_EQ(Step(callers, ids), "3/0");
  EXPECT_TRUE(busy(1));
  // However many walks start meanwhile.
  for (int32_t caller = callers + 1; caller <= callers + static_cast<int32_t>(ListWalks::kMaxWalks); ++caller)
    Step(caller, ids, true);
  EXPECT_TRUE(busy(2));
  EXPECT_EQ(Step(1, ids, true), "1/0");
  EXPECT_EQ(Step(1, ids), "2/0");
  EXPECT_NE(Step(-1, ids), "");

  // Another device: every walk of the one before is refused.
  request_service_test::HookDevice other;
  other.LoadJson(WalkedPlayer(10));
  service_->SetDevice(&other);
  EXPECT_TRUE(busy(1));
  service_->SetDevice(&device_);
}

}  // namespace
