// Walks of a player's tracks beside deletes, uploads, tag edits and reconnects, through the Manager's test
// builds on each kind of emulated player: the in-memory player, a flash player and a mass-storage player
// of the Manager, and an S-series player and a Zidu of the classic Manager. Several callers walk the
// tracks, each by its own thread id as the extension's clients do, and a seeded order chooses each step:
// one caller's next step or one change. A walk that ends with success lists each track that was there all
// through it exactly once and no track twice; a walk that cannot go on ends with the busy reply ("Read the
// list again.").
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"
#include "manager/app/list_walks.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "testsupport/memory_device.h"

namespace manager_test {
namespace {

enum class ChurnedPlayerKind { Memory, Flash, MassStorage, Classic };

struct ChurnedPlayer {
  const char* what;
  ChurnedPlayerKind kind;
  const char* product;
};

constexpr ChurnedPlayer kChurnedPlayers[] = {
    {"the in-memory player", ChurnedPlayerKind::Memory, ""},
    {"a flash player (0x500E)", ChurnedPlayerKind::Flash, "0x500E"},
    {"a mass-storage player (0x5210)", ChurnedPlayerKind::MassStorage, "0x5210"},
    {"the classic Manager's S-series player (0x5005)", ChurnedPlayerKind::Classic, "0x5005"},
    {"the classic Manager's Zidu (0x5202)", ChurnedPlayerKind::Classic, "0x5202"},
};

// The title of the track made with number n.
std::string WalkedTitle(int n) {
  char title[16];
  std::snprintf(title, sizeof title, "T%05d", n);
  return title;
}

// One track as a listing gives it: the id to ask for it by, and what tells it apart from every other track
// across changes (the classic player names a track by its index, which a delete before it moves: there its
// title tells it, and the classic player takes no tag edits).
struct ListedTrack {
  KernelId id;
  std::string key;
  std::string title;
};

class WalksBesideChanges : public EmulatedPlayersFixture {
 protected:
  // Serves `player` with `tracks` tracks titled T00000 on, opened.
  void Serve(const ChurnedPlayer& player, int tracks) {
    kind_ = player.kind;
    switch (kind_) {
      case ChurnedPlayerKind::Memory: {
        std::string json = R"({"model": "Dovev", "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1},
          "tracks": [)";
        for (int n = 0; n < tracks; ++n) {
          json += (n > 0 ? ",\n" : "") + std::string("{\"id\": ") + std::to_string(n + 1) + ", \"title\": \"" +
                  WalkedTitle(n) + "\", \"artist\": \"Artist\", \"size\": 1000, \"codec\": \"mp3\"}";
        }
        Install();
        UseFixture(json + "]}");
        break;
      }
      case ChurnedPlayerKind::Flash:
      case ChurnedPlayerKind::Classic: {
        std::string json = R"({ "players": [ { "path": "emu:1", "product_id": ")" +
                           std::string(player.product) +
                           R"(", "storage_sizes": [8388608], "files": [)";
        for (int n = 0; n < tracks; ++n) {
          json += (n > 0 ? ",\n" : "") + std::string("{ \"fid\": ") + std::to_string(16 * (n + 1)) +
                  ", \"generation\": 1, \"name\": \"" + WalkedTitle(n) + ".mp3\", \"title\": \"" + WalkedTitle(n) +
                  "\", \"artist\": \"Artist\", \"size\": 1000 }";
        }
        json += "] } ] }";
        if (kind_ == ChurnedPlayerKind::Flash) {
          ServePlayers(json);
        } else {
          edition_.InitFromModulePath("pempdok");
          program_ = program_.parent_path() / "pempdok-fixture";
          family_ = 6;
          Install(0x20000000 | 0x600);
          WriteText(root_ / "players.json", json);
          setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
        }
        break;
      }
      case ChurnedPlayerKind::MassStorage: ServeMscPlayer(); break;
    }
    StartServing();
    Ask(1, KernelOp::OpenDevice);
    if (kind_ == ChurnedPlayerKind::MassStorage) {
      for (int n = 0; n < tracks; ++n) ASSERT_TRUE(Upload(WalkedTitle(n)));
    }
    ASSERT_EQ(Listing().size(), static_cast<std::size_t>(tracks));
  }

  // A request of `caller`; the player's own busy reply (a transfer holds it) is asked again, as callers do.
  Reply Ask(int32_t caller, int32_t code, const std::function<void(KernelRequest&)>& fill = {}) {
    for (;;) {
      const Reply reply = Request(
          code,
          [&](KernelRequest& r) {
            r.CallerThreadId = caller;
            r.IdArg.Clear();
            r.TextArg1.Assign("");
            r.TrackRecord = _AUDIODATA();
            if (fill) fill(r);
          },
          family_);
      if (!IsBusy(reply) || IsWalkRefused(reply)) return reply;
    }
  }
  static bool IsBusy(const Reply& reply) {
    return static_cast<uint32_t>(reply.ErrorCode) == static_cast<uint32_t>(request_channel::kReplyBusyCode);
  }
  static bool IsWalkRefused(const Reply& reply) {
    return IsBusy(reply) && (reply.ErrorDetail == ListWalks::kWalkLost || reply.ErrorDetail == ListWalks::kWalkDropped);
  }

  // A step of `caller`'s walk of the tracks with their records.
  Reply Step(int32_t caller, bool first) {
    return Ask(caller, first ? KernelOp::FirstTrackWithInfo : KernelOp::NextTrackWithInfo);
  }
  // A player may give a deleted track's id to a track sent later: the id with the deletes of it so far.
  ListedTrack ListedOf(const Reply& reply) const {
    const std::string id = std::to_string(reply.IdArg.Id[0]) + "," + std::to_string(reply.IdArg.Id[1]);
    const auto deleted = deletes_of_.find(id);
    const std::string key = id + (deleted != deletes_of_.end() ? "#" + std::to_string(deleted->second) : "");
    return {reply.IdArg, kind_ == ChurnedPlayerKind::Classic ? reply.Title : key, reply.Title};
  }

  // The whole list as a caller alone reads it.
  std::vector<ListedTrack> Listing() {
    std::vector<ListedTrack> listed;
    for (Reply r = Step(2, true); r.ErrorCode == 0 && r.IntResult != 0; r = Step(2, false)) listed.push_back(ListedOf(r));
    return listed;
  }

  // Sends a track titled `title` and waits until the player lists it.
  bool Upload(const std::string& title) {
    const std::filesystem::path song = root_ / (title + ".mp3");
    WriteText(song, std::string(3000, 'u'));
    const Reply sent = Ask(3, KernelOp::UploadTrack, [&](KernelRequest& r) {
      r.TextArg1.Assign(song.string());
      r.TrackRecord.Title.Assign(title);
      r.TrackRecord.Artist.Assign("Artist");
      r.TrackRecord.Size = 3000;
    });
    EXPECT_EQ(sent.ErrorCode, 0) << sent.ErrorDetail;
    // The in-memory player's upload is done when it answers.
    EXPECT_EQ(sent.IntResult, kind_ == ChurnedPlayerKind::Memory ? MemoryDevice::kTransferFinished : 0) << title;
    return WaitUntil([&] {
      const std::vector<ListedTrack> now = Listing();
      return std::any_of(now.begin(), now.end(), [&](const ListedTrack& t) { return t.title == title; });
    });
  }
  void Delete(const KernelId& id) {
    const Reply r = Ask(3, KernelOp::DeleteTrack, [&](KernelRequest& request) { request.IdArg = id; });
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
    EXPECT_EQ(r.IntResult, 0);
    ++deletes_of_[std::to_string(id.Id[0]) + "," + std::to_string(id.Id[1])];
  }
  void SetTitle(const KernelId& id, const std::string& title) {
    const Reply r = Ask(3, KernelOp::SetTrackTitle, [&](KernelRequest& request) {
      request.IdArg = id;
      request.TextArg1.Assign(title);
    });
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
  }
  void Reconnect() {
    Ask(3, KernelOp::CloseDevice);
    Ask(3, KernelOp::OpenDevice);
  }

  // A caller's walk: the keys of the rows it was given, and the tracks there all through it so far.
  struct Walk {
    bool walking = false;
    std::vector<std::string> rows;
    std::set<std::string> throughout;
    std::string told;  // its rows and the changes beside it, for a failure's message
  };

  // Three callers walk the tracks of `player` beside deletes, uploads, tag edits and reconnects, one step or
  // change at a time in an order `seed` chooses (FERROW_WALKS_SEED chooses another), for a bounded number
  // of steps. Each walk that ends with success lists every track there all through it once, none twice.
  void WalkBesideChanges(const ChurnedPlayer& player, unsigned seed) {
    constexpr int kTracks = 24;
    constexpr int kWalkers = 3;
    constexpr int kSteps = 2000;
    if (const char* chosen = std::getenv("FERROW_WALKS_SEED")) seed = static_cast<unsigned>(std::stoul(chosen));
    SCOPED_TRACE(std::string(player.what) + ", seed " + std::to_string(seed));
    Serve(player, kTracks);
    if (HasFatalFailure()) return;
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::set<std::string> present;
    for (const ListedTrack& t : Listing()) present.insert(t.key);
    // A track of a listing read now, which must list every track there, once.
    const auto any_track = [&]() -> ListedTrack {
      const std::vector<ListedTrack> now = Listing();
      std::set<std::string> keys;
      for (const ListedTrack& t : now) keys.insert(t.key);
      EXPECT_EQ(keys.size(), now.size()) << "a track listed twice by a listing alone";
      EXPECT_EQ(keys, present);
      return now.at(below(now.size()));
    };
    Walk walks[kWalkers];
    const auto tell = [&](const std::string& change) {
      for (Walk& walk : walks) walk.told += "[" + change + "] ";
    };
    int ended = 0, refused = 0, deletes = 0, uploads = 0, edits = 0, reconnects = 0;
    for (int step = 0; step < kSteps && !HasFailure(); ++step) {
      const std::size_t choice = below(100);
      if (choice < 89) {
        const int32_t caller = static_cast<int32_t>(30 + below(kWalkers));
        Walk& walk = walks[caller - 30];
        if (!walk.walking) walk = Walk{true, {}, present, {}};
        const Reply r = Step(caller, walk.rows.empty());
        if (IsWalkRefused(r)) {
          ++refused;
          walk.walking = false;
          continue;
        }
        ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
        if (r.IntResult != 0) {
          walk.rows.push_back(ListedOf(r).key);
          walk.told += walk.rows.back() + " ";
          continue;
        }
        ++ended;
        walk.walking = false;
        std::map<std::string, int> times;
        for (const std::string& key : walk.rows) ++times[key];
        for (const auto& [key, count] : times) {
          EXPECT_EQ(count, 1) << "walk " << ended << " listed " << key << " twice: " << walk.told;
        }
        for (const std::string& key : walk.throughout) {
          EXPECT_EQ(times.count(key), 1u) << "walk " << ended << " missed " << key << ", there all through it: "
                                          << walk.told;
        }
      } else if (choice < 93 && present.size() > kTracks / 2) {
        const ListedTrack gone = any_track();
        Delete(gone.id);
        tell("deleted " + gone.key);
        present.erase(gone.key);
        for (Walk& walk : walks) walk.throughout.erase(gone.key);
        ++deletes;
      } else if (choice < 96) {
        const std::string title = "Sent " + std::to_string(++uploads);
        ASSERT_TRUE(Upload(title));
        for (const ListedTrack& t : Listing()) {
          if (t.title == title) {
            present.insert(t.key);
            tell("sent " + t.key);
          }
        }
      } else if (choice < 99) {
        const ListedTrack edited = any_track();
        SetTitle(edited.id, "Edited " + std::to_string(++edits));
        tell("edited " + edited.key);
      } else {
        Reconnect();
        tell("reconnected");
        ++reconnects;
      }
    }
    EXPECT_GT(ended, 10) << "too few walks ended to show anything";
    std::printf("%s: %d walks ended, %d refused; %d deletes, %d uploads, %d edits, %d reconnects\n", player.what,
                ended, refused, deletes, uploads, edits, reconnects);
  }

  ChurnedPlayerKind kind_ = ChurnedPlayerKind::Memory;
  int32_t family_ = 9;
  std::map<std::string, int> deletes_of_;
};

TEST_F(WalksBesideChanges, OnTheInMemoryPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[0], 1020); }
TEST_F(WalksBesideChanges, OnAFlashPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[1], 1021); }
TEST_F(WalksBesideChanges, OnAMassStoragePlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[2], 1022); }
TEST_F(WalksBesideChanges, OnTheClassicPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[3], 1023); }
TEST_F(WalksBesideChanges, OnTheClassicZiduEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[4], 1024); }

// The focused cases of a walk across a reconnect after tag edits, which a mass-storage player lists in
// another order (an edited track last), and across a reconnect that keeps the order.
TEST_F(WalksBesideChanges, AWalkAcrossAReconnectThatReorderedTheListIsRefusedNotShortOrDoubled) {
  struct Case {
    const char* what;
    int given;                // rows of the walk before the edits
    std::vector<int> edited;  // the rows edited (from 0)
  };
  const Case cases[] = {
      {"the row last given edited", 5, {4}},
      {"six rows edited, before and after the walk's place", 4, {1, 2, 5, 6, 7, 8}},
      {"nothing edited", 5, {}},
  };
  constexpr int kTracks = 12;
  Serve(kChurnedPlayers[2], kTracks);
  int edits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ListedTrack> before = Listing();
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kTracks));
    std::vector<std::string> rows;
    for (int n = 0; n < c.given; ++n) {
      const Reply r = Step(20, n == 0);
      ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
      ASSERT_NE(r.IntResult, 0);
      rows.push_back(ListedOf(r).key);
    }
    for (const int row : c.edited) SetTitle(before[static_cast<std::size_t>(row)].id, "Edited " + std::to_string(++edits));
    Reconnect();
    std::vector<std::string> now;
    for (const ListedTrack& t : Listing()) now.push_back(t.key);
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kTracks));
    Reply r = Step(20, false);
    while (r.ErrorCode == 0 && r.IntResult != 0) {
      rows.push_back(ListedOf(r).key);
      r = Step(20, false);
    }
    if (c.edited.empty()) {
      EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
      EXPECT_EQ(rows, now) << "a reconnect that kept the order: the walk goes on";
    } else {
      EXPECT_TRUE(IsWalkRefused(r)) << "ended with " << r.ErrorCode << " after " << rows.size() << " rows";
      EXPECT_EQ(r.ErrorDetail, ListWalks::kWalkLost);
      std::vector<std::string> keys_before;
      for (const ListedTrack& t : before) keys_before.push_back(t.key);
      EXPECT_NE(now, keys_before) << "the reconnect kept the order: the case shows nothing";
    }
  }
}

// The classic player names a track by its index: a delete of a track before a walk's place moves the walk
// back by one, a delete after it leaves it, and a delete of the track last given goes on with the one after.
TEST_F(WalksBesideChanges, AClassicWalkGoesOnAfterItsTrackWhateverWasDeletedBeforeIt) {
  struct Case {
    const char* what;
    std::vector<std::size_t> deleted;  // rows of the list before, deleted in this order
  };
  const Case cases[] = {
      {"two tracks before the place", {2, 5}},
      {"the track last given and the one before it", {9, 8}},
      {"tracks after the place and before it", {20, 0, 10}},
  };
  constexpr int kTracks = 40;
  Serve(kChurnedPlayers[3], kTracks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before;
    for (const ListedTrack& t : Listing()) before.push_back(t.title);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kTracks));
    std::vector<std::string> rows;
    for (Reply r = Step(20, true);; r = Step(20, false)) {
      ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
      ASSERT_NE(r.IntResult, 0);
      rows.push_back(r.Title);
      if (rows.size() == 10) break;
    }
    std::vector<std::string> expected = before;
    for (const std::size_t row : c.deleted) {
      const std::vector<ListedTrack> now = Listing();
      const auto found = std::find_if(now.begin(), now.end(), [&](const ListedTrack& t) { return t.title == before[row]; });
      ASSERT_NE(found, now.end()) << before[row];
      Delete(found->id);
      if (row >= rows.size()) std::erase(expected, before[row]);
    }
    Reply r = Step(20, false);
    for (; r.ErrorCode == 0 && r.IntResult != 0; r = Step(20, false)) rows.push_back(r.Title);
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
    EXPECT_EQ(rows, expected);
    // The next case starts from a whole list again.
    for (const std::size_t row : c.deleted) ASSERT_TRUE(Upload(before[row]));
  }
}

}  // namespace
}  // namespace manager_test
