// The clients' walks of the device's lists, against a list with one position as the devices keep it.
#include "manager/app/list_walks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t kFirstTrack = 6020;
constexpr int32_t kNextTrack = 6030;

// A list of four ids with one position, as a device keeps its track list.
struct OneCursorList {
  std::vector<int32_t> ids{5, 6, 7, 8};
  std::size_t cursor = 0;
  int served = 0;

  void Dispatch(KernelRequest& r) {
    ++served;
    if (r.CommandCode == kFirstTrack) cursor = 0;
    if (cursor >= ids.size()) {
      r.IntResult = 0;
      r.IdArg = KernelId();
      return;
    }
    r.IdArg = KernelId(ids[cursor++]);
    r.IntResult = r.CommandCode == kFirstTrack ? static_cast<int32_t>(ids.size()) : 1;
  }
};

struct WalkFixture {
  OneCursorList list;
  ListWalks walks;
  uint64_t takings = 0;

  // One request of `caller`; `foreign` other holders of the lock came before it.
  int32_t Step(int32_t caller, int32_t code, int foreign = 0) {
    takings += 1 + foreign;
    KernelRequest r;
    r.CommandCode = code;
    r.CallerThreadId = caller;
    walks.Serve(r, takings, [&](KernelRequest& request) { list.Dispatch(request); });
    walks.Ended(takings);
    return r.IntResult != 0 ? r.IdArg.Id[0] : 0;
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
    std::vector<int32_t> seen{f.Step(c.caller, kFirstTrack)};
    if (c.other != 0) {
      f.Step(c.other, kFirstTrack);
      while (f.Step(c.other, kNextTrack) != 0) {
      }
    } else {
      f.list.cursor = f.list.ids.size();  // the other holder walked the list to its end
    }
    for (int32_t id = f.Step(c.caller, kNextTrack, c.other == 0 ? 1 : 0); id != 0; id = f.Step(c.caller, kNextTrack))
      seen.push_back(id);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ListWalksTest, ALoneWalkIsNeverServedAgain) {
  WalkFixture f;
  for (int round = 0; round < 3; ++round) {
    int steps = f.Step(11, kFirstTrack) != 0 ? 1 : 0;
    while (f.Step(11, kNextTrack) != 0) ++steps;
    EXPECT_EQ(steps, 4);
  }
  // Five calls a walk: nothing was served again.
  EXPECT_EQ(f.list.served, 15);
}

TEST(ListWalksTest, ManyCallersKeepTheLatestWalks) {
  WalkFixture f;
  // More callers than walks kept: the walks used last are the ones put back.
  const int32_t callers = static_cast<int32_t>(ListWalks::kMaxWalks) + 8;
  for (int32_t caller = 1; caller <= callers; ++caller) EXPECT_EQ(f.Step(caller, kFirstTrack), 5);
  EXPECT_EQ(f.Step(callers, kNextTrack), 6);
  EXPECT_EQ(f.Step(callers - 1, kNextTrack), 6);
  EXPECT_EQ(f.Step(callers, kNextTrack), 7);
}

}  // namespace
