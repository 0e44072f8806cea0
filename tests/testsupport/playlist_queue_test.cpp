// The playlist index, the Active Queue and the playback notices of the device object, on the in-memory
// device with the platform layer's fake windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/win/fake_window_system.h"
#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "testsupport/memory_device.h"

namespace {

// Tracks 11 to 14; playlist b holds 11 twice (positions 0 and 2) and 12, A holds 13 and then 11
// (position 1), C is empty.
const char* const kPlaylists = R"({
  "tracks": [ { "id": 11, "title": "t11" }, { "id": 12, "title": "t12" }, { "id": 13, "title": "t13" },
              { "id": 14, "title": "t14" } ],
  "playlists": [ { "name": "b", "tracks": [ 11, 12, 11 ] }, { "name": "A", "tracks": [ 13, 11 ] },
                 { "name": "C" } ]
})";

// Reads the sorted list by name and hands out the count that FirstPlaylist returned. With a count
// of 0 the id was not filled in, so it must not be used to ask for a name.
std::vector<std::string> PlaylistNames(MemoryDevice& d, int32_t* count = nullptr) {
  std::vector<std::string> names;
  KernelId id;
  const int32_t n = d.FirstPlaylist(id);
  if (count != nullptr) *count = n;
  if (n == 0) return names;
  names.push_back(d.GetPlaylistName(id));
  while (d.NextPlaylist(id) != 0) names.push_back(d.GetPlaylistName(id));
  return names;
}

TEST(PlaylistIndex, ListIsSortedCaseSensitivelyAndFollowsInvalidation) {
  MemoryDevice d;
  d.LoadJson(kPlaylists);
  int32_t count = 0;
  // Upper-case letters sort before lower-case ones by character code (A 65, C 67, b 98), so b
  // comes last although the fixture lists it first.
  EXPECT_EQ(PlaylistNames(d, &count), (std::vector<std::string>{"A", "C", "b"}));
  EXPECT_EQ(count, 3);
  // The walk itself built the index and cleared the flag.
  EXPECT_EQ(d.PlaylistListStale, 0);
  KernelId id;
  EXPECT_EQ(d.NextPlaylist(id), 0);
  KernelId created;
  ASSERT_EQ(d.CreatePlaylist("B", created), 0);  // the device marks the index stale
  EXPECT_EQ(PlaylistNames(d), (std::vector<std::string>{"A", "B", "C", "b"}));

  MemoryDevice none;
  // The 7 is a marker: an empty list returns 0 and leaves the caller's id alone.
  id = KernelId(7);
  EXPECT_EQ(none.FirstPlaylist(id), 0);
  EXPECT_EQ(id.Id[0], 7);
}

TEST(PlaylistIndex, TrackToPlaylistsIgnoresEntryPositionAndCountsDuplicates) {
  MemoryDevice d;
  d.LoadJson(kPlaylists);
  const KernelId t11 = d.Tracks()[0].Id, t12 = d.Tracks()[1].Id, t13 = d.Tracks()[2].Id, t14 = d.Tracks()[3].Id;
  // Track 11: twice in b (positions 0 and 2), once in A (position 1).
  EXPECT_EQ(d.GetTrackPlaylistCount(t11), 3);
  // A list appears once for each entry, so b is named twice. The names follow the fixture's order,
  // b before A, and not the sorted order of FirstPlaylist.
  EXPECT_EQ(d.GetTrackPlaylistNames(t11), "b, b, A");
  EXPECT_EQ(d.TrackPlaylistMapStale, 0);
  // An entry id (position word set, a name) asks for the same track.
  EXPECT_EQ(d.GetTrackPlaylistCount(KernelId(t11.Id[0], t11.Id[1], t11.Id[2], 2, "entry name")), 3);
  EXPECT_EQ(d.GetTrackPlaylistCount(t12), 1);
  EXPECT_EQ(d.GetTrackPlaylistNames(t13), "A");
  EXPECT_EQ(d.GetTrackPlaylistCount(t14), 0);
  EXPECT_EQ(d.GetTrackPlaylistNames(t14), "");

  // Through the dispatcher, and after a change of the playlists.
  KernelId b;
  // The sorted order is A, C, b, so b is reached with one First and two Next calls.
  d.FirstPlaylist(b);
  d.NextPlaylist(b);
  d.NextPlaylist(b);
  ASSERT_EQ(d.GetPlaylistName(b), "b");
  d.ClearTrackList();
  d.AddToTrackList(t14);
  ASSERT_EQ(d.AddListedTracksToPlaylist(b), 0);
  KernelRequest record;
  // Code 8150 gives the count for IdArg in IntResult, and 8160 gives the names in TextResult. The
  // second request reuses the record, so IdArg still holds track 14. Its count was 0 before the
  // add, so 1 shows that the map was built again.
  record.CommandCode = 8150;
  record.IdArg = t14;
  d.DispatchRequest(&record);
  EXPECT_EQ(record.IntResult, 1);
  record.CommandCode = 8160;
  d.DispatchRequest(&record);
  EXPECT_EQ(record.TextResult.View(), "b");
}

// A device whose playlist named "broken" cannot report its name.
class BrokenNameDevice : public MemoryDevice {
 public:
  // The sort goes through this override, while the test calls the base version by its qualified
  // name to see which list it was given.
  std::string GetPlaylistName(const KernelId& id) override {
    std::string name = MemoryDevice::GetPlaylistName(id);
    if (name == "broken") throw KernelDeviceException(kDeviceErrorUnexpected, "GetPlaylistName", "gone");
    return name;
  }
};

TEST(PlaylistIndex, PlaylistWhoseNameFailsGoesLast) {
  BrokenNameDevice d;
  d.LoadJson(R"({ "playlists": [ { "name": "z" }, { "name": "broken" }, { "name": "a" } ] })");
  KernelId id;
  // The failing name neither escapes as an exception nor drops the list: all three are counted,
  // and broken sorts behind z.
  ASSERT_EQ(d.FirstPlaylist(id), 3);
  EXPECT_EQ(d.MemoryDevice::GetPlaylistName(id), "a");
  d.NextPlaylist(id);
  EXPECT_EQ(d.MemoryDevice::GetPlaylistName(id), "z");
  d.NextPlaylist(id);
  EXPECT_EQ(d.MemoryDevice::GetPlaylistName(id), "broken");
}

// Holds one device for the queue tests. Load replaces tracks and queue, but fields that a test
// sets directly, such as the shuffle seed function, are not part of the JSON.
class QueueTest : public ::testing::Test {
 protected:
  // Queue of the tracks with the given first words (tracks 5 to 9 exist).
  void Load(const std::string& queue) {
    // The argument is pasted in as a JSON array, so it must be valid JSON and name only the tracks
    // 5 to 9.
    device_.LoadJson(R"({ "tracks": [ { "id": 5 }, { "id": 6 }, { "id": 7 }, { "id": 8 }, { "id": 9 } ],
                          "queue": )" + queue + "}");
  }
  std::vector<int32_t> Words() {
    std::vector<int32_t> words;
    for (const KernelId& id : device_.Queue) words.push_back(id.Id[0]);
    return words;
  }
  MemoryDevice device_;
};

TEST_F(QueueTest, ListPairWritesOnlyTheFirstTwoWords) {
  Load("[5, 6, 7]");
  // The queue entry gets a name so that the check below can show that it is not copied into the
  // caller's id.
  device_.Queue[0].SetName("named");
  // The nines and "keep" are markers: the second word must turn from 9 to 0, and the third, the
  // fourth and the name must stay.
  KernelId out(0, 9, 9, 9, "keep");
  EXPECT_EQ(device_.FirstQueueItem(out), 3);
  EXPECT_EQ(out, KernelId(5, 0, 9, 9, "keep"));  // the first two words
  EXPECT_EQ(device_.NextQueueItem(out), 1);
  EXPECT_EQ(out.Id[0], 6);
  EXPECT_EQ(device_.NextQueueItem(out), 1);
  EXPECT_EQ(out.Id[0], 7);
  EXPECT_EQ(device_.NextQueueItem(out), 0);
  EXPECT_EQ(out.Id[0], 7);

  MemoryDevice empty;
  EXPECT_EQ(empty.FirstQueueItem(out), 0);
  EXPECT_EQ(empty.NextQueueItem(out), 0);
}

TEST_F(QueueTest, AppendRemoveAndClear) {
  Load("[5, 7, 5]");
  device_.QueuePosition = 2;
  device_.Stopped = 0;
  EXPECT_EQ(device_.AppendToQueue(KernelId(8, 1, 0, 0, "x")), 0);
  EXPECT_EQ(device_.Queue.back(), KernelId(8, 1, 0, 0, "x"));  // the whole id is kept
  // Entries are told apart by their first two words; the others do not count.
  EXPECT_EQ(device_.RemoveFromQueue(KernelId(5, 3, 3, 3, "other words")), 0);
  // The first word matches but the second is 3 instead of 0, so nothing is removed; the call still
  // returns 0.
  EXPECT_EQ(Words(), (std::vector<int32_t>{5, 7, 5, 8}));
  // The same rule from the other side: the stored entry is (8, 1), so (8, 0) does not match it.
  EXPECT_EQ(device_.RemoveFromQueue(KernelId(8, 0, 0, 0)), 0);
  EXPECT_EQ(Words(), (std::vector<int32_t>{5, 7, 5, 8}));
  // Both entries for 5 go in one call, the first and the third.
  EXPECT_EQ(device_.RemoveFromQueue(KernelId(5, 0, 3, 3, "other words")), 0);
  EXPECT_EQ(Words(), (std::vector<int32_t>{7, 8}));
  // With two entries left, position 2 is one past the end; removal does not pull it back, so code
  // that uses the position has to check it against the queue size.
  EXPECT_EQ(device_.QueuePosition, 2);  // not changed
  EXPECT_EQ(device_.Stopped, 1);
  // Set to a nonzero value so that the 0 below is the work of ClearQueue.
  device_.QueuePosition = 1;
  EXPECT_EQ(device_.ClearQueue(), 0);
  EXPECT_TRUE(device_.Queue.empty());
  EXPECT_EQ(device_.QueuePosition, 0);
}

TEST_F(QueueTest, MoveFollowsTheRangeRule) {
  struct Case {
    int32_t from, to;
    std::vector<int32_t> expected;
  };
  // The target is a gap counted before the entry is taken out. For {0, 2}, entry 5 goes into the
  // gap before 7, which gives 6, 5, 7. Gap 3 is the end of the queue. Moving entry 1 to gap 1 or 2
  // puts it back where it was.
  const Case cases[] = {{0, 2, {6, 5, 7}}, {2, 0, {7, 5, 6}}, {0, 3, {6, 7, 5}},
                        {1, 1, {5, 6, 7}}, {1, 2, {5, 6, 7}}, {2, 1, {5, 7, 6}}};
  for (const Case& c : cases) {
    Load("[5, 6, 7]");
    device_.QueuePosition = 2;
    device_.Stopped = 0;
    EXPECT_EQ(device_.MoveQueueItem(c.from, c.to), 0);
    EXPECT_EQ(Words(), c.expected) << c.from << " -> " << c.to;
    // Position and stop flag are reset even when the order does not change.
    EXPECT_EQ(device_.QueuePosition, 0);
    EXPECT_EQ(device_.Stopped, 1);
  }
  // With three entries the source must be 0 to 2 and the target 0 to 3; each pair breaks at least
  // one of these limits.
  const int32_t refused[][2] = {{-1, 0}, {3, 0}, {0, 4}, {0, -1}, {INT32_MIN, INT32_MAX}};
  for (const auto& r : refused) {
    Load("[5, 6, 7]");
    device_.QueuePosition = 2;
    try {
      device_.MoveQueueItem(r[0], r[1]);
      ADD_FAILURE() << r[0] << " -> " << r[1] << " was not refused";
    } catch (const KernelDeviceException& e) {
      EXPECT_EQ(e.Code(), kDeviceErrorInvalidArgument);
    }
    EXPECT_EQ(Words(), (std::vector<int32_t>{5, 6, 7}));
    // The position goes to 0 on a refused move as well, although the entries stay. A caller that
    // catches the exception cannot count on its old position.
    EXPECT_EQ(device_.QueuePosition, 0);
  }
  // Through the dispatcher: the refusal leaves as the exception.
  KernelRequest record;
  // IntArg1 is the source and IntArg2 the target. The queue is still 5, 6, 7 from the last refused
  // move.
  record.CommandCode = 9170;
  record.IntArg1 = 0;
  record.IntArg2 = 2;
  device_.DispatchRequest(&record);
  EXPECT_EQ(Words(), (std::vector<int32_t>{6, 5, 7}));
  // Source 3 is past the last entry; the target stays 2 from the request before.
  record.IntArg1 = 3;
  EXPECT_THROW(device_.DispatchRequest(&record), KernelDeviceException);
}

TEST_F(QueueTest, PositionsAreClampedOrLookedUp) {
  Load("[5, 6, 7, 6]");
  struct Case {
    int32_t index, expected;
  };
  for (const Case& c : {Case{10, 3}, Case{-1, 0}, Case{2, 2}, Case{INT32_MAX, 3}, Case{INT32_MIN, 0}}) {
    // Starts each case at 1, a value that no case expects, so a call that does nothing would fail.
    device_.QueuePosition = 1;
    EXPECT_EQ(device_.SetQueuePosition(c.index), 0);
    EXPECT_EQ(device_.GetQueuePosition(), c.expected) << c.index;
  }
  // Entry 6 stands at 1 and 3, and the last case above left the position at 0, so 1 is a real
  // change to the first match.
  device_.SetQueuePositionToTrack(KernelId(6, 0, 0, 0, "name ignored"));
  EXPECT_EQ(device_.QueuePosition, 1);  // the first entry with that word
  // Track 9 is in the library but not in this queue.
  device_.SetQueuePositionToTrack(KernelId(9));
  EXPECT_EQ(device_.QueuePosition, 1);  // none: unchanged
  MemoryDevice empty;
  empty.QueuePosition = 4;
  empty.SetQueuePosition(2);
  EXPECT_EQ(empty.QueuePosition, 0);
}

// The position may run from -1 to the queue size. Both ends mean that no entry is current, and a
// play call that lands there returns 0; one that starts an entry returns 1.
TEST_F(QueueTest, PlayingStepsToOneBeforeAndOneAfter) {
  Load("[5, 6, 7]");
  device_.QueuePosition = 2;
  EXPECT_EQ(device_.PlayQueueCurrent(), 1);
  EXPECT_EQ(device_.CurrentTrack.Id[0], 7);
  EXPECT_EQ(device_.PlayQueueNext(), 0);
  EXPECT_EQ(device_.QueuePosition, 3);
  EXPECT_EQ(device_.PlayQueueNext(), 0);
  EXPECT_EQ(device_.QueuePosition, 3);  // stays one after the last
  EXPECT_EQ(device_.PlayQueueCurrent(), 0);
  EXPECT_EQ(device_.PlayQueuePrevious(), 1);
  EXPECT_EQ(device_.QueuePosition, 2);
  EXPECT_EQ(device_.CurrentTrack.Id[0], 7);
  device_.QueuePosition = 0;
  EXPECT_EQ(device_.PlayQueuePrevious(), 0);
  EXPECT_EQ(device_.QueuePosition, -1);
  EXPECT_EQ(device_.PlayQueuePrevious(), 0);
  EXPECT_EQ(device_.QueuePosition, -1);  // stays one before the first
  EXPECT_EQ(device_.PlayQueueNext(), 1);
  EXPECT_EQ(device_.CurrentTrack.Id[0], 5);
  // A position left far out by a removal steps back in from the end.
  device_.QueuePosition = 50;
  // From 50 the step goes straight to the last entry, index 2, and not to 49.
  EXPECT_EQ(device_.PlayQueuePrevious(), 1);
  EXPECT_EQ(device_.QueuePosition, 2);
}

TEST_F(QueueTest, ShuffleWithTheSameSeedGivesTheSameOrder) {
  Load("[5, 6, 7, 8, 9, 5, 6, 7, 8, 9]");
  // A fixed seed makes the order repeatable. The check that the order changed depends on this
  // value, so another seed could need another look.
  device_.QueueShuffleSeed = [] { return 4242u; };
  device_.QueuePosition = 4;
  device_.Stopped = 0;
  EXPECT_EQ(device_.ShuffleQueue(), 0);
  const std::vector<int32_t> first = Words();
  EXPECT_EQ(device_.QueuePosition, 0);
  EXPECT_EQ(device_.Stopped, 1);
  EXPECT_NE(first, (std::vector<int32_t>{5, 6, 7, 8, 9, 5, 6, 7, 8, 9}));
  // The shuffle works on the present order, so the queue has to be reset before the same seed can
  // give the same result. The seed function stays set across the load.
  Load("[5, 6, 7, 8, 9, 5, 6, 7, 8, 9]");
  device_.ShuffleQueue();
  EXPECT_EQ(Words(), first);
  device_.QueueShuffleSeed = nullptr;  // the tick count
  device_.ShuffleQueue();
  // With a changing seed the order cannot be predicted, so only the content is compared: no entry
  // may be lost or doubled.
  std::vector<int32_t> sorted = Words();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{5, 5, 6, 6, 7, 7, 8, 8, 9, 9}));
}

class NoticeTest : public QueueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(windows_.RegisterClass("ListenerClass", {})); }
  compat::Hwnd Window() { return windows_.CreateWindow("ListenerClass", compat::kNoWindow); }

  // Must be declared before scoped_, which is built from a reference to it. Members are destroyed
  // in reverse order, so scoped_ also goes first.
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_{windows_};
};

TEST_F(NoticeTest, PostsWalkListenersLastToFirstAndDropDeadWindows) {
  Load("[5, 6, 7]");
  const compat::Hwnd w1 = Window(), w2 = Window(), w3 = Window();
  device_.AddListenerWindow(w1);
  device_.AddListenerWindow(w2);
  device_.AddListenerWindow(w3);
  // A window that is added twice stays in the list twice and gets each notice twice.
  device_.AddListenerWindow(w2);
  ASSERT_EQ(device_.ListenerWindows.size(), 4u);
  ASSERT_TRUE(windows_.DestroyWindow(w1));
  // A negative first word shows how it is passed on: -2 arrives as the 32-bit pattern 0xFFFFFFFE,
  // without sign extension to a wider value.
  device_.CurrentTrack = KernelId(-2);
  windows_.ClearRecords();
  device_.PostPlaybackPosition(42);
  using R = compat::FakeWindowSystem::Record;
  const auto posted = compat::FakeWindowSystem::Kind::kPosted;
  // The list is w1, w2, w3, w2, so from the back the posts go to w2, w3, w2. The dead w1 gets none
  // and is dropped, while the others keep their order.
  EXPECT_EQ(windows_.Records(), (std::vector<R>{{posted, w2, 2029, 0xFFFFFFFEu, 42},
                                                 {posted, w3, 2029, 0xFFFFFFFEu, 42},
                                                 {posted, w2, 2029, 0xFFFFFFFEu, 42}}));
  EXPECT_EQ(device_.ListenerWindows, (std::vector<compat::Hwnd>{w2, w3, w2}));

  // Now the dead window is in the middle. Walking from the back lets it be removed without
  // skipping the w2 in front of it.
  ASSERT_TRUE(windows_.DestroyWindow(w3));
  windows_.ClearRecords();
  device_.PostPlaybackStopped(0);
  EXPECT_EQ(windows_.Records(), (std::vector<R>{{posted, w2, 2030, 0, 0}, {posted, w2, 2030, 0, 0}}));
  EXPECT_EQ(device_.ListenerWindows, (std::vector<compat::Hwnd>{w2, w2}));
}

TEST_F(NoticeTest, StoppedPlaysNextOrOnlyAdvances) {
  Load("[5, 6, 7]");
  device_.QueuePosition = 0;
  device_.Stopped = 1;
  device_.PostPlaybackStopped(1);  // flag set: plays the next entry
  EXPECT_EQ(device_.QueuePosition, 1);
  EXPECT_EQ(device_.CurrentTrack.Id[0], 6);
  EXPECT_EQ(device_.Stopped, 0);

  device_.Stopped = 1;
  device_.Queue[2].SetName("entry seven");
  // 0x100 is 256, whose low byte is 0, so this counts as a clear flag although the argument is not
  // zero.
  device_.PostPlaybackStopped(0x100);  // only the low byte counts: clear
  EXPECT_EQ(device_.QueuePosition, 2);
  EXPECT_EQ(device_.CurrentTrack, device_.Queue[2]);  // the whole entry, without playing
  EXPECT_EQ(device_.Stopped, 1);

  // Steps from 2 to 3, one past the end. There is no entry to copy, so track 7 remains current.
  device_.PostPlaybackStopped(0);  // past the last: the current track stays
  EXPECT_EQ(device_.QueuePosition, 3);
  EXPECT_EQ(device_.CurrentTrack.Id[0], 7);
  // Even with the flag set there is nothing to play: the position stays at 3 and the device
  // remains stopped.
  device_.PostPlaybackStopped(1);
  EXPECT_EQ(device_.QueuePosition, 3);
  EXPECT_EQ(device_.Stopped, 1);
}

}  // namespace
