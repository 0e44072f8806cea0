// The clients' walks of the device's lists, against lists with one position each as the devices keep them.
#include "manager/app/list_walks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/device_exception.h"
#include "core/requests/operation_table.h"

namespace {

// A track list and playlists with one position each, as a device keeps them; each track's record holds
// its title.
struct OneCursorDevice {
  std::vector<int32_t> ids{5, 6, 7, 8};
  std::vector<std::vector<int32_t>> playlists{{}, {7, 5}, {6, 8, 5}};
  std::size_t cursor = 0;
  std::size_t playlist_cursor = 0;
  int served = 0;
  int32_t fail_at = 0;  // a track id whose step throws
  bool open = true;
  uint64_t changes = 0;  // as KernelDevice::ListChanges counts them

  static std::string TitleOf(int32_t id) { return "Title " + std::to_string(id); }

  void Dispatch(KernelRequest& r) {
    ++served;
    r.ErrorCode = 0;
    r.InfoFlag = 0;
    switch (r.CommandCode) {
      case KernelOp::FirstTrack:
      case KernelOp::FirstTrackWithInfo:
        cursor = 0;
        [[fallthrough]];
      case KernelOp::NextTrack:
      case KernelOp::NextTrackWithInfo: {
        const bool first = r.CommandCode == KernelOp::FirstTrack || r.CommandCode == KernelOp::FirstTrackWithInfo;
        if (cursor >= ids.size()) {
          r.IntResult = 0;
          r.IdArg = KernelId();
          return;
        }
        if (ids[cursor] == fail_at) throw KernelDeviceException(0x80004005u, "Device", "The step failed.");
        const int32_t id = ids[cursor++];
        r.IdArg = KernelId(id);
        r.TrackRecord = _AUDIODATA();
        r.TrackRecord.Title.Assign(TitleOf(id));
        r.IntResult = first ? static_cast<int32_t>(ids.size()) : 1;
        return;
      }
      case KernelOp::FirstPlaylistTrack:
        playlist_cursor = 0;
        [[fallthrough]];
      case KernelOp::NextPlaylistTrack: {
        const std::vector<int32_t>& list = playlists.at(static_cast<std::size_t>(r.IdArg.Id[0]));
        r.IntResult = playlist_cursor < list.size() ? 1 : 0;
        r.IdArg2 = r.IntResult != 0 ? KernelId(list[playlist_cursor++]) : KernelId();
        return;
      }
      case KernelOp::OpenDevice:
        changes += open ? 0 : 1;
        open = true;
        return;
      case KernelOp::CloseDevice:
        open = false;
        return;
      case KernelOp::DeleteTrack:
        std::erase(ids, r.IdArg.Id[0]);
        ++changes;
        return;
      default:
        r.IntResult = 0;
    }
  }
};

struct WalkFixture {
  OneCursorDevice device;
  ListWalks walks;
  uint64_t takings = 0;
  std::string last_title;

  // One request of `caller`; `foreign` other holders of the lock came before it. The answer's id (0 at the
  // end), as the Manager serves it: from the answers read ahead when there are some, else from the device.
  int32_t Step(int32_t caller, int32_t code, int foreign = 0, int32_t list = 0) {
    KernelRequest r;
    r.CommandCode = code;
    r.CallerThreadId = caller;
    r.IdArg = KernelId(list);
    if (!walks.ServeKept(r, device.changes)) {
      takings += 1 + foreign;
      walks.Serve(r, {takings, device.changes, device.open}, [&](KernelRequest& request) { device.Dispatch(request); });
      walks.Ended({takings, device.changes, device.open});
    }
    last_title = r.TrackRecord.Title.str();
    if (r.IntResult == 0) return 0;
    return code == KernelOp::FirstPlaylistTrack || code == KernelOp::NextPlaylistTrack ? r.IdArg2.Id[0] : r.IdArg.Id[0];
  }
};

TEST(ListWalksTest, AWalkComesBackWhereItsCallerLeftIt) {
  struct Case {
    const char* what;
    int32_t caller;     // the walker's id
    int32_t other;      // who moves the position between its first and second step (0: the lock's other holder)
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"another caller's walk", 11, 12, {5, 6, 7, 8}},
      {"a holder of the lock outside the channel", 11, 0, {5, 6, 7, 8}},
      // A request without a thread id is served as the device answers it.
      {"walks of callers without an id", 0, 0, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WalkFixture f;
    std::vector<int32_t> seen{f.Step(c.caller, KernelOp::FirstTrack)};
    if (c.other != 0) {
      f.Step(c.other, KernelOp::FirstTrack);
      while (f.Step(c.other, KernelOp::NextTrack) != 0) {
      }
    } else {
      f.device.cursor = f.device.ids.size();  // the other holder walked the list to its end
    }
    for (int32_t id = f.Step(c.caller, KernelOp::NextTrack, c.other == 0 ? 1 : 0); id != 0;
         id = f.Step(c.caller, KernelOp::NextTrack))
      seen.push_back(id);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ListWalksTest, ALoneWalkIsNeverServedAgain) {
  WalkFixture f;
  for (int round = 0; round < 3; ++round) {
    int steps = f.Step(11, KernelOp::FirstTrack) != 0 ? 1 : 0;
    while (f.Step(11, KernelOp::NextTrack) != 0) ++steps;
    EXPECT_EQ(steps, 4);
  }
  // Five calls a walk: nothing was served again.
  EXPECT_EQ(f.device.served, 15);
  EXPECT_EQ(f.walks.KeptBytes(), 0u);
}

// Callers whose every step is crossed by the others' (or by a holder outside the channel) each get the
// whole list with its records, and the device serves about a few times what the walks ask, not the
// square of the list's length.
TEST(ListWalksTest, CrossedWalksCostInProportionToTheirLength) {
  struct Case {
    const char* what;
    int callers;
    bool outside;  // another holder of the lock comes before every step
    bool opens;    // another caller opens the open device before every step
  };
  for (const Case& c : {Case{"two callers", 2, false, false}, Case{"five callers", 5, false, false},
                        Case{"one caller and a holder outside", 1, true, false},
                        Case{"two callers and Opens of the open device", 2, false, true}}) {
    SCOPED_TRACE(c.what);
    WalkFixture f;
    f.device.ids.clear();
    for (int32_t id = 1; id <= 3000; ++id) f.device.ids.push_back(id);
    std::vector<std::vector<int32_t>> seen(c.callers);
    std::vector<bool> walking(c.callers, true);
    for (int k = 0; k < c.callers; ++k) seen[k].push_back(f.Step(100 + k, KernelOp::FirstTrackWithInfo));
    for (bool any = true; any;) {
      any = false;
      for (int k = 0; k < c.callers; ++k) {
        if (!walking[k]) continue;
        if (c.opens) f.Step(99, KernelOp::OpenDevice);
        const int32_t id = f.Step(100 + k, KernelOp::NextTrackWithInfo, c.outside ? 1 : 0);
        if (id == 0) {
          walking[k] = false;
          continue;
        }
        EXPECT_EQ(f.last_title, OneCursorDevice::TitleOf(id));
        seen[k].push_back(id);
        any = true;
      }
    }
    for (const std::vector<int32_t>& ids : seen) EXPECT_EQ(ids, f.device.ids);
    const int asked = c.callers * 3001 * (c.opens ? 2 : 1);
    EXPECT_LE(f.device.served, 4 * asked) << "for " << asked << " steps";
    EXPECT_EQ(f.walks.KeptBytes(), 0u) << "answers left over after the walks' ends";
  }
}

// Answers read ahead are the list the caller walks: a step of another list (another playlist) or of
// the other kind of the pair goes to the device, and so do all steps after the device was opened again.
TEST(ListWalksTest, AnswersReadAheadServeOnlyTheListTheyWereReadFor) {
  WalkFixture f;
  EXPECT_EQ(f.Step(11, KernelOp::FirstPlaylistTrack, 0, 2), 6);
  f.Step(12, KernelOp::FirstPlaylistTrack, 0, 1);
  EXPECT_EQ(f.Step(11, KernelOp::NextPlaylistTrack, 0, 2), 8);  // replayed, the rest read ahead
  EXPECT_GT(f.walks.KeptBytes(), 0u);
  const int served = f.device.served;
  f.Step(11, KernelOp::NextPlaylistTrack, 0, 1);
  EXPECT_GT(f.device.served, served) << "a step of playlist 1 was served from playlist 2's answers";

  // The device opened again by a client's request, or by the tray outside the channel.
  for (const bool by_tray : {false, true}) {
    SCOPED_TRACE(by_tray ? "the tray" : "a request");
    WalkFixture g;
    g.Step(11, KernelOp::FirstTrackWithInfo);
    g.Step(12, KernelOp::FirstTrack);
    EXPECT_EQ(g.Step(11, KernelOp::NextTrackWithInfo), 6);
    g.device.ids = {5, 6, 9};  // the device was closed and opened on other contents
    if (by_tray) {
      g.walks.DeviceReopened();
    } else {
      g.Step(13, KernelOp::CloseDevice);
      g.Step(13, KernelOp::OpenDevice);
    }
    EXPECT_EQ(g.walks.KeptBytes(), 0u);
    EXPECT_EQ(g.Step(11, KernelOp::NextTrackWithInfo), 9);
    EXPECT_EQ(g.Step(11, KernelOp::NextTrackWithInfo), 0);
  }
}

// A step that fails while answers are read ahead is not kept: the caller meets the failure at that step.
TEST(ListWalksTest, AFailureAheadIsMetByTheCallerAtItsStep) {
  WalkFixture f;
  f.device.fail_at = 7;
  f.Step(11, KernelOp::FirstTrack);
  f.Step(12, KernelOp::FirstTrack);
  EXPECT_EQ(f.Step(11, KernelOp::NextTrack), 6);
  EXPECT_THROW(f.Step(11, KernelOp::NextTrack), KernelDeviceException);
  f.device.fail_at = 0;
  EXPECT_EQ(f.Step(11, KernelOp::NextTrack), 7);
  EXPECT_EQ(f.Step(11, KernelOp::NextTrack), 8);
}

// More callers than walks kept: the walks used last go on, and a caller whose walk gave way is refused
// with the busy reply at its next step, never served another position; its next First starts anew.
TEST(ListWalksTest, AWalkThatGaveWayIsRefusedNotServedWrongRows) {
  WalkFixture f;
  const int32_t callers = static_cast<int32_t>(ListWalks::kMaxWalks) + 8;
  for (int32_t caller = 1; caller <= callers; ++caller) EXPECT_EQ(f.Step(caller, KernelOp::FirstTrack), 5);
  EXPECT_EQ(f.Step(callers, KernelOp::NextTrack), 6);
  EXPECT_EQ(f.Step(callers - 1, KernelOp::NextTrack), 6);
  EXPECT_EQ(f.Step(callers, KernelOp::NextTrack), 7);
  try {
    f.Step(1, KernelOp::NextTrack);
    ADD_FAILURE() << "the first caller's walk gave way and was served";
  } catch (const KernelDeviceException& e) {
    EXPECT_EQ(e.Detail(), ListWalks::kWalkDropped);
  }
  // However many walks start meanwhile.
  for (int32_t caller = callers + 1; caller <= callers + 8 * static_cast<int32_t>(ListWalks::kMaxWalks); ++caller)
    f.Step(caller, KernelOp::FirstTrack);
  EXPECT_THROW(f.Step(2, KernelOp::NextTrack), KernelDeviceException);
  EXPECT_EQ(f.Step(1, KernelOp::FirstTrack), 5);
  EXPECT_EQ(f.Step(1, KernelOp::NextTrack), 6);
  // A caller that never started a walk is served as the device answers.
  EXPECT_NE(f.Step(-1, KernelOp::NextTrack), 0);
}

// Tracks deleted while two callers walk the list, crossing at every step: each walk goes on after the
// last track it was served, whichever tracks went (before it, the one it was just served, the ones read
// ahead for it), so it gets every track that stays, in order, and no track after its delete.
TEST(ListWalksTest, TracksDeletedDuringWalksAreNeitherMissedNorServedAfter) {
  struct Case {
    const char* what;
    // The tracks deleted at the middle step, given the callers' last tracks.
    std::function<std::vector<int32_t>(int32_t, int32_t)> deleted;
  };
  const Case cases[] = {
      {"tracks before both", [](int32_t, int32_t) { return std::vector<int32_t>{3, 10, 40}; }},
      {"the tracks each was just served", [](int32_t a, int32_t b) { return std::vector<int32_t>{a, b}; }},
      {"the tracks next and the ones before",
       [](int32_t a, int32_t b) { return std::vector<int32_t>{a - 1, a, a + 1, b - 1, b + 1, b + 5}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WalkFixture f;
    f.device.ids.clear();
    for (int32_t id = 1; id <= 300; ++id) f.device.ids.push_back(id);
    std::vector<int32_t> seen[2];
    std::vector<int32_t> gone;
    std::vector<std::size_t> gone_when[2];  // how many tracks each had seen at the deletes
    seen[0].push_back(f.Step(11, KernelOp::FirstTrack));
    for (int n = 0; n < 60; ++n) seen[0].push_back(f.Step(11, KernelOp::NextTrack));
    seen[1].push_back(f.Step(12, KernelOp::FirstTrack));
    for (bool more = true; more;) {
      more = false;
      for (int k = 0; k < 2; ++k) {
        if (seen[k].back() == 0) continue;
        if (k == 0 && seen[1].size() == 120) {
          gone = c.deleted(seen[0].back(), seen[1].back());
          for (int32_t id : gone) f.Step(13, KernelOp::DeleteTrack, 0, id);
          for (int j = 0; j < 2; ++j) gone_when[j].push_back(seen[j].size());
        }
        seen[k].push_back(f.Step(11 + k, KernelOp::NextTrack));
        more = true;
      }
    }
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE("caller " + std::to_string(11 + k));
      ASSERT_FALSE(gone_when[k].empty());
      std::vector<int32_t> before(seen[k].begin(), seen[k].begin() + static_cast<std::ptrdiff_t>(gone_when[k][0]));
      std::vector<int32_t> expected = before;
      for (int32_t id : f.device.ids) {
        if (id > before.back()) expected.push_back(id);
      }
      expected.push_back(0);
      EXPECT_EQ(seen[k], expected);
    }
  }
}

// A walk none of whose last tracks is listed any more has no place left: its next step gets the busy
// reply, never another track, until its next First.
TEST(ListWalksTest, AWalkWhoseLastTracksAllWentIsRefused) {
  WalkFixture f;
  f.device.ids.clear();
  for (int32_t id = 1; id <= 40; ++id) f.device.ids.push_back(id);
  f.Step(11, KernelOp::FirstTrack);
  for (int n = 0; n < 19; ++n) f.Step(11, KernelOp::NextTrack);  // served 1 to 20
  for (int32_t id = 1; id <= 20; ++id) f.Step(12, KernelOp::DeleteTrack, 0, id);
  try {
    f.Step(11, KernelOp::NextTrack);
    ADD_FAILURE() << "served " << f.last_title << " without a place";
  } catch (const KernelDeviceException& e) {
    EXPECT_EQ(e.Detail(), ListWalks::kWalkLost);
  }
  EXPECT_THROW(f.Step(11, KernelOp::NextTrack), KernelDeviceException);
  EXPECT_EQ(f.Step(11, KernelOp::FirstTrack), 21);
  EXPECT_EQ(f.Step(11, KernelOp::NextTrack), 22);
}

}  // namespace
