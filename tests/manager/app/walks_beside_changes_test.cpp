// Walks of a player's tracks beside deletes, uploads, tag edits and reconnects, through the Manager's test
// builds on each kind of emulated player: the in-memory player, a flash player and a mass-storage player
// of the Manager, and an S-series player and a Zidu of the classic Manager; the flash and S-series players
// also with tracks on both storages, walked, sent to and changed on both. Several callers walk the tracks,
// each by its own thread id as the extension's clients do (each choosing its storage before its First), and
// a seeded order chooses each step: one caller's next step or one change. A walk that ends with success
// lists each track of its storage that was there all through it exactly once and no track twice; a walk
// that cannot go on ends with the busy reply ("Read the list again.").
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
#include "manager/app/caller_storages.h"
#include "manager/app/list_walks.h"
#include "manager/oru1/oru_device.h"
#include "tests/manager/app/emulated_players_fixture.h"
#include "testsupport/memory_device.h"

namespace manager_test {
namespace {

enum class ChurnedPlayerKind { Memory, Flash, MassStorage, Classic };

struct ChurnedPlayer {
  const char* what;
  ChurnedPlayerKind kind;
  const char* product;
  int storages = 1;  // with tracks, walks and changes on each
};

constexpr ChurnedPlayer kChurnedPlayers[] = {
    {"the in-memory player", ChurnedPlayerKind::Memory, ""},
    {"a flash player (0x500E)", ChurnedPlayerKind::Flash, "0x500E"},
    {"a mass-storage player (0x5210)", ChurnedPlayerKind::MassStorage, "0x5210"},
    {"the classic Manager's S-series player (0x5005)", ChurnedPlayerKind::Classic, "0x5005"},
    {"the classic Manager's Zidu (0x5202)", ChurnedPlayerKind::Classic, "0x5202"},
    {"a flash player (0x500E) with two storages", ChurnedPlayerKind::Flash, "0x500E", 2},
    {"the classic Manager's S-series player (0x5005) with two storages", ChurnedPlayerKind::Classic, "0x5005", 2},
};

// The title of the track made with number n on `storage` (T00000 on the first, C00000 on the second).
std::string WalkedTitle(int n, int storage = 0) {
  char title[16];
  std::snprintf(title, sizeof title, "%c%05d", storage == 0 ? 'T' : 'C', n);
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
  // Serves `player` with `tracks` tracks on each of its storages (WalkedTitle), opened.
  void Serve(const ChurnedPlayer& player, int tracks) {
    kind_ = player.kind;
    storages_ = player.storages;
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
                           R"(", "storage_sizes": [8388608)" + (storages_ > 1 ? ", " + second_storage_bytes_ : "") + "]" +
                           player_options_ +
                           R"(, "files": [)";
        for (int storage = 0; storage < storages_; ++storage) {
          // A flash player's fids carry their storage's number from bit 14 on.
          const int fid_base = kind_ == ChurnedPlayerKind::Flash ? storage << 14 : 0;
          for (int n = 0; n < tracks; ++n) {
            json += (n > 0 || storage > 0 ? ",\n" : "") + std::string("{ \"storage\": ") + std::to_string(storage) +
                    ", \"fid\": " + std::to_string(fid_base + 16 * (n + 1)) + ", \"generation\": 1, \"name\": \"" +
                    WalkedTitle(n, storage) + ".mp3\", \"title\": \"" + WalkedTitle(n, storage) +
                    "\", \"artist\": \"Artist\", \"size\": 1000 }";
          }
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
    for (int storage = 0; storage < storages_; ++storage) {
      ASSERT_EQ(Listing(storage).size(), static_cast<std::size_t>(tracks)) << "storage " << storage;
    }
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
      if (!IsBusy(reply) || IsWalkRefused(reply) || reply.ErrorDetail == CallerStorages::kCallerDropped) return reply;
    }
  }
  static bool IsBusy(const Reply& reply) {
    return static_cast<uint32_t>(reply.ErrorCode) == static_cast<uint32_t>(request_channel::kReplyBusyCode);
  }
  static bool IsWalkRefused(const Reply& reply) {
    return IsBusy(reply) && (reply.ErrorDetail == ListWalks::kWalkLost || reply.ErrorDetail == ListWalks::kWalkDropped);
  }

  // `caller` chooses `storage` (on a player served with more than one).
  void Choose(int32_t caller, int storage) {
    if (storages_ < 2) return;
    const Reply r = Ask(caller, KernelOp::SelectMemorySegment, [&](KernelRequest& request) { request.IdArg = KernelId(storage); });
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
  }
  // A step of `caller`'s walk of the tracks with their records; its First chooses `storage` first.
  Reply Step(int32_t caller, bool first, int storage = 0) {
    if (first) Choose(caller, storage);
    return Ask(caller, first ? KernelOp::FirstTrackWithInfo : KernelOp::NextTrackWithInfo);
  }
  // A player may give a deleted track's id to a track sent later: the id with the deletes of it so far.
  ListedTrack ListedOf(const Reply& reply) const {
    const std::string id = std::to_string(reply.IdArg.Id[0]) + "," + std::to_string(reply.IdArg.Id[1]);
    const auto deleted = deletes_of_.find(id);
    const std::string key = id + (deleted != deletes_of_.end() ? "#" + std::to_string(deleted->second) : "");
    return {reply.IdArg, kind_ == ChurnedPlayerKind::Classic ? reply.Title : key, reply.Title};
  }

  // The whole list of `storage` as a caller alone reads it.
  std::vector<ListedTrack> Listing(int storage = 0) {
    std::vector<ListedTrack> listed;
    for (Reply r = Step(2, true, storage); r.ErrorCode == 0 && r.IntResult != 0; r = Step(2, false)) {
      listed.push_back(ListedOf(r));
    }
    return listed;
  }

  // Sends a track titled `title` to `storage` and waits until the player lists it there.
  bool Upload(const std::string& title, int storage = 0) {
    const std::filesystem::path song = root_ / (title + ".mp3");
    WriteText(song, std::string(3000, 'u'));
    Choose(3, storage);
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
      const std::vector<ListedTrack> now = Listing(storage);
      return std::any_of(now.begin(), now.end(), [&](const ListedTrack& t) { return t.title == title; });
    });
  }
  // A delete or tag edit of a track of `storage` (the classic player names a track by its index there).
  void Delete(const KernelId& id, int storage = 0) {
    Choose(3, storage);
    const Reply r = Ask(3, KernelOp::DeleteTrack, [&](KernelRequest& request) { request.IdArg = id; });
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
    EXPECT_EQ(r.IntResult, 0);
    ++deletes_of_[std::to_string(id.Id[0]) + "," + std::to_string(id.Id[1])];
  }
  void SetTitle(const KernelId& id, const std::string& title, int storage = 0) {
    Choose(3, storage);
    const Reply r = Ask(3, KernelOp::SetTrackTitle, [&](KernelRequest& request) {
      request.IdArg = id;
      request.TextArg1.Assign(title);
    });
    // The classic players keep the tags a track was sent with: they refuse the edit, and say so.
    EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), kind_ == ChurnedPlayerKind::Classic ? 0x80004001u : 0u)
        << r.ErrorDetail;
  }
  void Reconnect() {
    Ask(3, KernelOp::CloseDevice);
    Ask(3, KernelOp::OpenDevice);
  }

  // A caller's walk: the keys of the rows it was given, and the tracks of its storage there all through it
  // so far.
  struct Walk {
    bool walking = false;
    int storage = 0;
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
    std::vector<std::set<std::string>> present(static_cast<std::size_t>(storages_));
    for (int storage = 0; storage < storages_; ++storage) {
      for (const ListedTrack& t : Listing(storage)) present[static_cast<std::size_t>(storage)].insert(t.key);
    }
    // A track of a listing of `storage` read now, which must list every track there, once.
    const auto any_track = [&](int storage) -> ListedTrack {
      const std::vector<ListedTrack> now = Listing(storage);
      std::set<std::string> keys;
      for (const ListedTrack& t : now) keys.insert(t.key);
      EXPECT_EQ(keys.size(), now.size()) << "a track listed twice by a listing alone";
      EXPECT_EQ(keys, present[static_cast<std::size_t>(storage)]) << "storage " << storage;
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
        const int storage = (caller - 30) % storages_;
        if (!walk.walking) walk = Walk{true, storage, {}, present[static_cast<std::size_t>(storage)], {}};
        const Reply r = Step(caller, walk.rows.empty(), storage);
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
        continue;
      }
      // A change, on a storage of the player's.
      const int storage = storages_ > 1 ? static_cast<int>(below(static_cast<std::size_t>(storages_))) : 0;
      std::set<std::string>& there = present[static_cast<std::size_t>(storage)];
      const std::string where = storages_ > 1 ? " on storage " + std::to_string(storage) : "";
      if (choice < 93 && there.size() > kTracks / 2) {
        const ListedTrack gone = any_track(storage);
        Delete(gone.id, storage);
        tell("deleted " + gone.key + where);
        there.erase(gone.key);
        for (Walk& walk : walks) {
          if (walk.storage == storage) walk.throughout.erase(gone.key);
        }
        ++deletes;
      } else if (choice < 96) {
        const std::string title = "Sent " + std::to_string(++uploads);
        ASSERT_TRUE(Upload(title, storage));
        for (const ListedTrack& t : Listing(storage)) {
          if (t.title == title) {
            there.insert(t.key);
            tell("sent " + t.key + where);
          }
        }
      } else if (choice < 99) {
        const ListedTrack edited = any_track(storage);
        SetTitle(edited.id, "Edited " + std::to_string(++edits), storage);
        tell("edited " + edited.key + where);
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
  int storages_ = 1;
  std::string player_options_;  // further members of a flash or classic player's configuration
  std::string second_storage_bytes_ = "8388608";
  int32_t family_ = 9;
  std::map<std::string, int> deletes_of_;
};

TEST_F(WalksBesideChanges, OnTheInMemoryPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[0], 1020); }
TEST_F(WalksBesideChanges, OnAFlashPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[1], 1021); }
TEST_F(WalksBesideChanges, OnAMassStoragePlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[2], 1022); }
TEST_F(WalksBesideChanges, OnTheClassicPlayerEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[3], 1023); }
TEST_F(WalksBesideChanges, OnTheClassicZiduEveryWalkIsWholeOrRefused) { WalkBesideChanges(kChurnedPlayers[4], 1024); }
// Walkers on both storages of one player, and changes on both (the mass-storage player has one storage).
TEST_F(WalksBesideChanges, OnAFlashPlayerWithTwoStoragesEveryWalkIsWholeOrRefused) {
  WalkBesideChanges(kChurnedPlayers[5], 1025);
}
TEST_F(WalksBesideChanges, OnTheClassicPlayerWithTwoStoragesEveryWalkIsWholeOrRefused) {
  WalkBesideChanges(kChurnedPlayers[6], 1026);
}

// Two callers on the two storages of one player: each walk lists its own storage whatever the other chose
// meanwhile, each id it was given names its own track, and an upload goes to its caller's storage.
class StoragesOfCallers : public WalksBesideChanges {
 protected:
  void EachCallerHasItsStorage(const ChurnedPlayer& player) {
    constexpr int kTracks = 6;
    Serve(player, kTracks);
    if (HasFatalFailure()) return;
    // Caller 40 walks the first storage and 41 the second, their steps interleaved.
    std::vector<std::string> rows[2];
    const auto step = [&](int32_t caller, int storage, bool first) {
      const Reply r = Step(caller, first, storage);
      ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
      if (r.IntResult == 0) return;
      rows[storage].push_back(r.Title);
      const Reply named = Ask(caller, KernelOp::GetTrackTitle, [&](KernelRequest& request) { request.IdArg = r.IdArg; });
      EXPECT_EQ(named.TextResult, r.Title) << "the id given to caller " << caller << " names another track";
    };
    for (int n = 0; n < 3; ++n) step(40, 0, n == 0);
    step(41, 1, true);
    for (int n = 0; n <= kTracks; ++n) {
      step(40, 0, false);
      step(41, 1, false);
    }
    for (int storage = 0; storage < 2; ++storage) {
      std::vector<std::string> expected;
      for (int n = 0; n < kTracks; ++n) expected.push_back(WalkedTitle(n, storage));
      EXPECT_EQ(rows[storage], expected) << "storage " << storage;
    }
    // Caller 42 chooses the second storage, caller 40 the first; 42's upload lands on the second.
    const std::filesystem::path song = root_ / "Dropped.mp3";
    WriteText(song, std::string(3000, 'd'));
    Choose(42, 1);
    Choose(40, 0);
    const Reply sent = Ask(42, KernelOp::UploadTrack, [&](KernelRequest& r) {
      r.TextArg1.Assign(song.string());
      r.TrackRecord.Title.Assign("Dropped");
      r.TrackRecord.Artist.Assign("Artist");
      r.TrackRecord.Size = 3000;
    });
    ASSERT_EQ(sent.ErrorCode, 0) << sent.ErrorDetail;
    ASSERT_EQ(sent.IntResult, 0);
    const auto holds = [&](int storage) {
      const std::vector<ListedTrack> now = Listing(storage);
      return std::any_of(now.begin(), now.end(), [](const ListedTrack& t) { return t.title == "Dropped"; });
    };
    ASSERT_TRUE(WaitUntil([&] { return holds(0) || holds(1); }));
    EXPECT_TRUE(holds(1)) << "not on the storage its caller chose";
    EXPECT_FALSE(holds(0)) << "on the storage another caller chose";
  }
};

TEST_F(StoragesOfCallers, OnAFlashPlayerEachCallerWalksAndSendsToItsOwnStorage) {
  EachCallerHasItsStorage(kChurnedPlayers[5]);
}
TEST_F(StoragesOfCallers, OnTheClassicPlayerEachCallerWalksAndSendsToItsOwnStorage) {
  EachCallerHasItsStorage(kChurnedPlayers[6]);
}

// A flash player whose card holds files of fids that Internal Memory's numbering hands out next (16 there;
// 32 and 48 on the card): a song sent to Internal Memory leaves the card's rows as they were, and a delete
// of a card row takes that row.
TEST_F(StoragesOfCallers, ASongSentToOneStorageLeavesTheOtherStoragesFilesAsTheyWere) {
  storages_ = 2;
  kind_ = ChurnedPlayerKind::Flash;
  ServePlayers(R"({ "players": [ { "path": "emu:1", "product_id": "0x500E", "files": [
    { "storage": 0, "fid": 16, "generation": 1, "name": "Inner.mp3", "title": "Inner", "artist": "A", "size": 1000 },
    { "storage": 1, "fid": 32, "generation": 1, "name": "Card0.mp3", "title": "Card0", "artist": "A", "size": 1000 },
    { "storage": 1, "fid": 48, "generation": 1, "name": "Card1.mp3", "title": "Card1", "artist": "A", "size": 1000 }
  ] } ] })");
  family_ = 9;
  StartServing();
  Ask(1, KernelOp::OpenDevice);
  const auto card = [&] {
    std::vector<std::string> rows;
    for (const ListedTrack& t : Listing(1)) {
      const Reply name = Ask(2, KernelOp::GetTrackFileName, [&](KernelRequest& r) { r.IdArg = t.id; });
      rows.push_back(t.title + " " + name.TextResult);
    }
    return rows;
  };
  const std::vector<std::string> before = card();
  ASSERT_EQ(before, (std::vector<std::string>{"Card0 Card0.mp3", "Card1 Card1.mp3"}));
  ASSERT_TRUE(Upload("NewSong", 0));
  EXPECT_EQ(card(), before);
  std::vector<std::string> inner;
  for (const ListedTrack& t : Listing(0)) inner.push_back(t.title);
  EXPECT_EQ(inner, (std::vector<std::string>{"Inner", "NewSong"}));
  const std::vector<ListedTrack> rows = Listing(1);
  ASSERT_EQ(rows.size(), 2u);
  Delete(rows[0].id, 1);
  std::vector<std::string> after;
  for (const ListedTrack& t : Listing(1)) after.push_back(t.title);
  EXPECT_EQ(after, std::vector<std::string>{"Card1"});
  inner.clear();
  for (const ListedTrack& t : Listing(0)) inner.push_back(t.title);
  EXPECT_EQ(inner, (std::vector<std::string>{"Inner", "NewSong"}));
}

// Four callers build their working track lists at once, each of tracks of both storages, one added at a
// time in turn, and each adds its list to its own playlist and takes one track out again: each playlist
// holds exactly its caller's tracks, in its order.
TEST_F(StoragesOfCallers, PlaylistsEditedByFourCallersAtOnceHoldEachItsOwnTracks) {
  constexpr int kTracks = 12;
  constexpr int kCallers = 4;
  Serve(kChurnedPlayers[5], kTracks);
  if (HasFatalFailure()) return;
  const std::vector<ListedTrack> tracks[2] = {Listing(0), Listing(1)};
  ASSERT_EQ(tracks[1].size(), static_cast<std::size_t>(kTracks));
  // Caller 60 + k takes every fourth track of each storage from k on, the card's first.
  std::vector<KernelId> chosen[kCallers];
  std::vector<std::string> expected[kCallers];
  KernelId playlist[kCallers];
  for (int k = 0; k < kCallers; ++k) {
    for (int storage : {1, 0}) {
      for (int n = k; n < kTracks; n += kCallers) {
        chosen[k].push_back(tracks[storage][static_cast<std::size_t>(n)].id);
        expected[k].push_back(tracks[storage][static_cast<std::size_t>(n)].title);
      }
    }
    const Reply made = Ask(60 + k, KernelOp::CreatePlaylist,
                           [&](KernelRequest& r) { r.TextArg1.Assign("Mix " + std::to_string(k)); });
    ASSERT_EQ(made.ErrorCode, 0) << made.ErrorDetail;
    playlist[k] = made.IdArg;
    ASSERT_EQ(Ask(60 + k, KernelOp::ClearTrackList).ErrorCode, 0);
  }
  for (std::size_t n = 0; n < chosen[0].size(); ++n) {
    for (int k = 0; k < kCallers; ++k) {
      // Each caller chooses the storage of its next track, as a window listing it does.
      Choose(60 + k, n < chosen[k].size() / 2 ? 1 : 0);
      const Reply added = Ask(60 + k, KernelOp::AddToTrackList, [&](KernelRequest& r) { r.IdArg = chosen[k][n]; });
      ASSERT_EQ(added.ErrorCode, 0) << added.ErrorDetail;
      EXPECT_EQ(added.IntResult, static_cast<int32_t>(n + 1)) << "caller " << 60 + k << "'s list";
    }
  }
  for (int k = 0; k < kCallers; ++k) {
    const Reply put = Ask(60 + k, KernelOp::AddListedTracksToPlaylist, [&](KernelRequest& r) { r.IdArg = playlist[k]; });
    ASSERT_EQ(put.ErrorCode, 0) << put.ErrorDetail;
  }
  // The entries of a playlist: the titles of their tracks, and the ids to take them out by.
  const auto entries = [&](const KernelId& of, std::vector<KernelId>* ids) {
    std::vector<std::string> titles;
    for (Reply r = Ask(2, KernelOp::FirstPlaylistTrack, [&](KernelRequest& q) { q.IdArg = of; });
         r.ErrorCode == 0 && r.IntResult != 0;
         r = Ask(2, KernelOp::NextPlaylistTrack, [&](KernelRequest& q) { q.IdArg = of; })) {
      const KernelId entry = r.IdArg2;
      titles.push_back(Ask(2, KernelOp::GetTrackTitle, [&](KernelRequest& q) { q.IdArg = entry; }).TextResult);
      if (ids != nullptr) ids->push_back(entry);
    }
    return titles;
  };
  std::vector<KernelId> ids[kCallers];
  for (int k = 0; k < kCallers; ++k) EXPECT_EQ(entries(playlist[k], &ids[k]), expected[k]) << "Mix " << k;
  // Each takes its second entry out, the lists again built in turn.
  for (int k = 0; k < kCallers; ++k) ASSERT_EQ(Ask(60 + k, KernelOp::ClearTrackList).ErrorCode, 0);
  for (int k = 0; k < kCallers; ++k) {
    ASSERT_GE(ids[k].size(), 2u);
    ASSERT_EQ(Ask(60 + k, KernelOp::AddToTrackList, [&](KernelRequest& r) { r.IdArg = ids[k][1]; }).ErrorCode, 0);
  }
  for (int k = 0; k < kCallers; ++k) {
    const Reply taken =
        Ask(60 + k, KernelOp::RemoveListedTracksFromPlaylist, [&](KernelRequest& r) { r.IdArg = playlist[k]; });
    ASSERT_EQ(taken.ErrorCode, 0) << taken.ErrorDetail;
    expected[k].erase(expected[k].begin() + 1);
    EXPECT_EQ(entries(playlist[k], nullptr), expected[k]) << "Mix " << k << " after the removal";
  }
}

// A caller sends to the second storage, and the player is closed and opened again between its requests (as
// the tray's Disconnect and Connect do) while another caller chose the first: the song lands on the second.
class CrossedSends : public WalksBesideChanges {
 protected:
  void SendAcrossAReconnect(const ChurnedPlayer& player) {
    Serve(player, 2);
    if (HasFatalFailure()) return;
    Choose(42, 1);
    Ask(3, KernelOp::CloseDevice);
    // A request of the caller while the player is closed (it lists nothing).
    Ask(42, KernelOp::FirstTrackWithInfo);
    Ask(3, KernelOp::OpenDevice);
    Choose(40, 0);
    const std::filesystem::path song = root_ / "Crossed.mp3";
    WriteText(song, std::string(3000, 'c'));
    const Reply sent = Ask(42, KernelOp::UploadTrack, [&](KernelRequest& r) {
      r.TextArg1.Assign(song.string());
      r.TrackRecord.Title.Assign("Crossed");
      r.TrackRecord.Artist.Assign("Artist");
      r.TrackRecord.Size = 3000;
    });
    ASSERT_EQ(sent.ErrorCode, 0) << sent.ErrorDetail;
    const auto holds = [&](int storage) {
      const std::vector<ListedTrack> now = Listing(storage);
      return std::any_of(now.begin(), now.end(), [](const ListedTrack& t) { return t.title == "Crossed"; });
    };
    ASSERT_TRUE(WaitUntil([&] { return holds(0) || holds(1); }));
    EXPECT_TRUE(holds(1)) << "not on the storage its caller chose";
    EXPECT_FALSE(holds(0)) << "on the storage another caller chose";
  }
};

TEST_F(CrossedSends, OnAFlashPlayerASendAcrossAReconnectLandsOnItsCallersStorage) {
  SendAcrossAReconnect(kChurnedPlayers[5]);
}
TEST_F(CrossedSends, OnTheClassicPlayerASendAcrossAReconnectLandsOnItsCallersStorage) {
  SendAcrossAReconnect(kChurnedPlayers[6]);
}

// On the classic player a song is being sent to the SD Card when the player is closed and opened again (as
// the tray's Disconnect and Connect do; the running upload keeps the player open), while another caller
// works in Internal: the caller's next song lands on the SD Card too.
TEST_F(CrossedSends, OnTheClassicPlayerASendAfterAReconnectDuringAnUploadLandsOnItsCallersStorage) {
  const std::filesystem::path held = root_ / "held", release = root_ / "release";
  // The upload's second write (its data) holds until the test lets it go.
  player_options_ = R"(, "write_hold": { "write": 1, "blocks": 1, "held": ")" + held.string() + R"(", "release": ")" +
                    release.string() + R"(" })";
  Serve(kChurnedPlayers[6], 2);
  if (HasFatalFailure()) return;
  const auto send = [&](const std::string& title) {
    const std::filesystem::path song = root_ / (title + ".mp3");
    WriteText(song, std::string(3000, 's'));
    for (;;) {  // the player's busy answer while the first song is sent is asked again
      const Reply sent = Ask(42, KernelOp::UploadTrack, [&](KernelRequest& r) {
        r.TextArg1.Assign(song.string());
        r.TrackRecord.Title.Assign(title);
        r.TrackRecord.Artist.Assign("Artist");
        r.TrackRecord.Size = 3000;
      });
      EXPECT_EQ(sent.ErrorCode, 0) << sent.ErrorDetail;
      if (sent.ErrorCode != 0 || sent.IntResult != kClassicUploadBusy) return sent.IntResult;
    }
  };
  Choose(40, 0);
  Choose(42, 1);
  ASSERT_EQ(send("Held"), 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(held); }));
  // Requests that leave the held player alone: the other caller's, then the caller's while it is closed.
  const auto name = [&](int32_t caller) {
    Ask(caller, KernelOp::GetMemorySegmentName, [](KernelRequest& r) { r.IdArg = KernelId(0); });
  };
  name(40);
  Ask(3, KernelOp::CloseDevice);
  name(42);
  Ask(3, KernelOp::OpenDevice);
  WriteText(release, "");
  ASSERT_EQ(send("After"), 0);
  const auto titles = [&](int storage) {
    std::set<std::string> all;
    for (const ListedTrack& t : Listing(storage)) all.insert(t.title);
    return all;
  };
  ASSERT_TRUE(WaitUntil([&] { return titles(0).size() + titles(1).size() == 6; }));
  EXPECT_EQ(titles(1), (std::set<std::string>{"C00000", "C00001", "Held", "After"}));
  EXPECT_EQ(titles(0), (std::set<std::string>{"T00000", "T00001"}));
}

// Songs sent to a small card one after another until it is full: after each send the card's free figure
// is the one the player tells (as a reconnect reads it), and once a song is refused no other song fits.
TEST_F(StoragesOfCallers, TheFreeFigureAfterSendsToASmallCardIsThePlayers) {
  constexpr int kSongBytes = 60000;
  second_storage_bytes_ = "1048576";
  Serve(kChurnedPlayers[5], 1);
  if (HasFatalFailure()) return;
  const auto free_kb = [&] {
    return Ask(42, KernelOp::GetSegmentFree, [](KernelRequest& r) { r.IdArg = KernelId(1); }).IntResult;
  };
  Choose(42, 1);
  int sent = 0;
  for (int n = 0; n < 40; ++n) {
    const std::string title = "Song " + std::to_string(n);
    const std::filesystem::path song = root_ / (title + ".mp3");
    WriteText(song, std::string(kSongBytes, 'f'));
    const Reply r = Ask(42, KernelOp::UploadTrack, [&](KernelRequest& q) {
      q.TextArg1.Assign(song.string());
      q.TrackRecord.Title.Assign(title);
      q.TrackRecord.Artist.Assign("Artist");
      q.TrackRecord.Size = kSongBytes;
    });
    ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
    if (r.IntResult != 0) break;  // refused: no room
    ASSERT_TRUE(WaitUntil([&] { return Listing(1).size() == static_cast<std::size_t>(sent + 2); })) << title;
    ++sent;
    Choose(42, 1);
    if (n % 4 != 1) continue;
    const int32_t after_send = free_kb();
    Reconnect();
    Choose(42, 1);
    EXPECT_EQ(after_send, free_kb()) << "after " << sent << " songs";
  }
  // What was left when the song was refused holds no other song.
  Reconnect();
  Choose(42, 1);
  EXPECT_LT(free_kb(), kSongBytes / 1024 + 10) << sent << " songs sent";
  EXPECT_GT(sent, 10);
}

// Two callers query the tracks at once, their steps interleaved: each walks its own query's results.
TEST_F(StoragesOfCallers, QueriesOfTwoCallersAtOnceEachGiveTheirOwnResults) {
  Serve(kChurnedPlayers[0], 6);
  if (HasFatalFailure()) return;
  const char* statements[2] = {"SELECT id FROM audio WHERE title = 'T00000' OR title = 'T00001' OR title = 'T00002'",
                               "SELECT id FROM audio WHERE title = 'T00003' OR title = 'T00004' OR title = 'T00005'"};
  std::vector<std::string> titles[2];
  const auto title = [&](const Reply& r) {
    return Ask(2, KernelOp::GetTrackTitle, [&](KernelRequest& q) { q.IdArg = r.IdArg; }).TextResult;
  };
  bool more[2];
  for (int k = 0; k < 2; ++k) {
    const Reply r = Ask(70 + k, KernelOp::RunQuery, [&](KernelRequest& q) { q.TextArg1.Assign(statements[k]); });
    ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
    ASSERT_EQ(r.IntResult, 3) << statements[k];
    titles[k].push_back(title(r));
    more[k] = true;
  }
  while (more[0] || more[1]) {
    for (int k = 0; k < 2; ++k) {
      if (!more[k]) continue;
      const Reply r = Ask(70 + k, KernelOp::NextQueryResult);
      ASSERT_EQ(r.ErrorCode, 0) << r.ErrorDetail;
      more[k] = r.IntResult != 0;
      if (more[k]) titles[k].push_back(title(r));
    }
  }
  EXPECT_EQ(titles[0], (std::vector<std::string>{"T00000", "T00001", "T00002"}));
  EXPECT_EQ(titles[1], (std::vector<std::string>{"T00003", "T00004", "T00005"}));
}

// A caller whose storage and list gave way to 1,024 others is refused with the busy reply, never served on
// another storage or with another list, until it chooses its storage and empties its list again.
TEST_F(StoragesOfCallers, ACallerTheTableForgotIsRefusedUntilItChoosesAgain) {
  Serve(kChurnedPlayers[5], 3);
  if (HasFatalFailure()) return;
  const std::vector<ListedTrack> card = Listing(1);
  ASSERT_EQ(card.size(), 3u);
  Choose(50, 1);
  ASSERT_EQ(Ask(50, KernelOp::ClearTrackList).ErrorCode, 0);
  ASSERT_EQ(Ask(50, KernelOp::AddToTrackList, [&](KernelRequest& r) { r.IdArg = card[0].id; }).ErrorCode, 0);
  // 1,024 others choose the first storage.
  for (int32_t caller = 1000; caller < 1000 + static_cast<int32_t>(CallerStorages::kMaxCallers); ++caller) {
    Choose(caller, 0);
  }
  const Reply walked = Ask(50, KernelOp::FirstTrackWithInfo);
  EXPECT_EQ(walked.ErrorDetail, CallerStorages::kCallerDropped) << "served with " << walked.Title;
  Choose(50, 1);
  const Reply first = Ask(50, KernelOp::FirstTrackWithInfo);
  EXPECT_EQ(first.ErrorCode, 0) << first.ErrorDetail;
  EXPECT_EQ(first.Title, card[0].title);
  // Its list is gone: a playlist made of it is refused until the list is built anew.
  const Reply made = Ask(50, KernelOp::CreatePlaylist, [&](KernelRequest& r) { r.TextArg1.Assign("Kept"); });
  ASSERT_EQ(made.ErrorCode, 0) << made.ErrorDetail;
  const Reply put = Ask(50, KernelOp::AddListedTracksToPlaylist, [&](KernelRequest& r) { r.IdArg = made.IdArg; });
  EXPECT_EQ(put.ErrorDetail, CallerStorages::kCallerDropped);
  ASSERT_EQ(Ask(50, KernelOp::ClearTrackList).ErrorCode, 0);
  ASSERT_EQ(Ask(50, KernelOp::AddToTrackList, [&](KernelRequest& r) { r.IdArg = card[1].id; }).ErrorCode, 0);
  const Reply again = Ask(50, KernelOp::AddListedTracksToPlaylist, [&](KernelRequest& r) { r.IdArg = made.IdArg; });
  EXPECT_EQ(again.ErrorCode, 0) << again.ErrorDetail;
}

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
