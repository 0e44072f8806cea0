// The base object's own bodies on the in-memory device, with the platform layer's fake windows.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "compat/win/fake_window_system.h"
#include "core/device/device_lock.h"
#include "core/device/kernel_device.h"
#include "core/util/version.h"
#include "testsupport/memory_device.h"

// The Manager's driver as this test sees it.
class KernelDriver {
 public:
  // Read by the presence test that PresenceComesFromTheDriver installs; the base object itself
  // gets only a pointer to the driver.
  int32_t present = 0;
};

namespace {

using compat::FakeWindowSystem;

// Sends one command in a fresh record and hands back only IntResult. Tests that need an id, a text
// or a track record from the answer build their own KernelRequest.
int32_t Dispatch(KernelDevice& device, int32_t code, int32_t int_arg = 0, const KernelId& id = KernelId()) {
  KernelRequest record;
  record.CommandCode = code;
  record.IntArg1 = int_arg;
  record.IdArg = id;
  device.DispatchRequest(&record);
  return record.IntResult;
}

TEST(BaseBodies, LockDeviceIsABusyFlag) {
  MemoryDevice d;
  EXPECT_EQ(Dispatch(d, 2140, 5), 1);
  EXPECT_EQ(Dispatch(d, 2140, 5), 0);
  // One release is enough after two lock requests: the flag does not count, and the refused second
  // request left nothing to undo.
  EXPECT_EQ(Dispatch(d, 2150), 0);
  EXPECT_EQ(Dispatch(d, 2140), 1);
}

TEST(BaseBodies, WorkingIdListCountsItsIds) {
  MemoryDevice d;
  // Put in directly so that 2160 has something to clear; if it stayed, the first 2170 would answer
  // 2 instead of 1.
  d.WorkingIds.push_back(KernelId(9));
  EXPECT_EQ(Dispatch(d, 2160), 0);
  EXPECT_EQ(Dispatch(d, 2170, 0, KernelId(1, 0, 0, 0, "one")), 1);
  EXPECT_EQ(Dispatch(d, 2170, 0, KernelId(2)), 2);
  // The id is already in the list and is appended again, so the answer is the new length, 3.
  EXPECT_EQ(Dispatch(d, 2170, 0, KernelId(1, 0, 0, 0, "one")), 3);
  ASSERT_EQ(d.WorkingIds.size(), 3u);
  EXPECT_EQ(d.WorkingIds[0].NameView(), "one");
}

// Puts a device on a fake window system whose records show which messages were sent, to which
// window and with which values.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(windows_.RegisterClass("ProgressClass", {})); }

  // A window that records nothing itself (the fake records every message) and answers `answer`.
  compat::Hwnd Window(int32_t answer) {
    // The answer is captured by value because the handler lives on in the window after this call
    // has returned.
    return windows_.CreateWindow("ProgressClass", compat::kNoWindow,
                                 [answer](compat::Hwnd, uint32_t, uint32_t, int32_t) { return answer; });
  }
  std::vector<FakeWindowSystem::Record> Sent() { return windows_.Records(); }

  // Declared before scoped_, which is built from it. Members are destroyed in reverse order, so
  // the device goes first and the fake windows last.
  FakeWindowSystem windows_;
  compat::ScopedWindowSystem scoped_{windows_};
  MemoryDevice device_;
};

TEST_F(NotifyTest, ProgressWindowIsKeptOnlyWhenItIsAWindow) {
  const compat::Hwnd first = Window(0);
  EXPECT_EQ(device_.SetProgressWindow(first), 1);
  // No window has this handle. The call answers 0 and leaves the earlier window registered.
  EXPECT_EQ(device_.SetProgressWindow(first + 1000), 0);
  EXPECT_EQ(device_.ProgressWindow, first);
  // Through the record: the handle travels in WindowArg.
  const compat::Hwnd second = Window(0);
  KernelRequest record;
  record.CommandCode = 5020;
  record.WindowArg = static_cast<int32_t>(second);
  device_.DispatchRequest(&record);
  EXPECT_EQ(record.IntResult, 1);
  EXPECT_EQ(device_.ProgressWindow, second);
}

TEST_F(NotifyTest, FourNotificationsSendTheirMessagesAndDoneForgetsTheWindow) {
  const compat::Hwnd window = Window(-1);
  struct Case {
    int which;  // 0 progress, 1 done, 2 progress2, 3 done2
    uint32_t message;
    // True for the two done kinds, which end the operation and with it the registration.
    bool forgets;
  };
  for (const Case& c : {Case{0, 2024, false}, Case{1, 2025, true}, Case{2, 2026, false}, Case{3, 2027, true}}) {
    windows_.ClearRecords();
    // Registered anew in each round, because a done notice in the round before has cleared it.
    ASSERT_EQ(device_.SetProgressWindow(window), 1);
    // Only the first word, 0x1234, travels in the message; the three sevens and the name must not
    // show up in it.
    const KernelId id(0x1234, 7, 7, 7, "ignored");
    int32_t answer = 0;
    switch (c.which) {
      case 0: answer = device_.NotifyProgress(55); break;
      case 1: answer = device_.NotifyDone(id, 66); break;
      case 2: answer = device_.NotifyProgress2(55); break;
      case 3: answer = device_.NotifyDone2(id, 66); break;
    }
    EXPECT_EQ(answer, -1) << c.message;  // the window's answer: stop
    const bool done = c.which == 1 || c.which == 3;
    ASSERT_EQ(Sent().size(), 1u);
    // Progress sends its value and a zero, here 55 and 0; done sends the id's first word and its
    // second argument, 0x1234 and 66.
    EXPECT_EQ(Sent()[0], (FakeWindowSystem::Record{FakeWindowSystem::Kind::kSent, window, c.message,
                                                   done ? 0x1234u : 55u, done ? 66 : 0}));
    EXPECT_EQ(device_.ProgressWindow, c.forgets ? compat::kNoWindow : window);
  }
  // After a done message nothing is sent any more.
  windows_.ClearRecords();
  EXPECT_EQ(device_.NotifyProgress(10), 0);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NotifyTest, AWindowThatIsGoneIsForgottenAndGetsNothing) {
  // The window is created as process 2, which needs its own class registration, and the test then
  // returns to process 1. KillProcess(2) thus takes away the window but not the process that does
  // the notifying.
  windows_.SetThreadProcess(2);
  ASSERT_TRUE(windows_.RegisterClass("ProgressClass", {}));
  const compat::Hwnd window = Window(5);
  windows_.SetThreadProcess(1);
  ASSERT_EQ(device_.SetProgressWindow(window), 1);
  windows_.KillProcess(2);
  // Cleared after the kill, so that an empty list speaks only of the notice that follows.
  windows_.ClearRecords();
  EXPECT_EQ(device_.NotifyProgress(1), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(device_.ProgressWindow, compat::kNoWindow);
}

TEST_F(NotifyTest, AHungWindowTimesOutWithZeroAndStaysRegistered) {
  const compat::Hwnd window = Window(5);
  ASSERT_EQ(device_.SetProgressWindow(window), 1);
  // A hung window still exists, unlike one whose process is gone. Its answer 5 never arrives, the
  // notice gives 0, and a progress notice keeps the registration while a done notice drops it even
  // without an answer.
  windows_.SetHung(window, true);
  EXPECT_EQ(device_.NotifyProgress(1), 0);
  EXPECT_EQ(device_.ProgressWindow, window);
  EXPECT_EQ(device_.NotifyDone(KernelId(1), 0), 0);
  EXPECT_EQ(device_.ProgressWindow, compat::kNoWindow);
}

TEST_F(NotifyTest, TheDeviceLockIsNotHeldAcrossASend) {
  std::atomic<bool> other_thread_got_it{false};
  const compat::Hwnd window = windows_.CreateWindow(
      "ProgressClass", compat::kNoWindow, [&](compat::Hwnd, uint32_t, uint32_t, int32_t) {
        EXPECT_FALSE(device_.Lock().HeldByCurrentThread());
        // A second thread has to try, because the lock can be taken again by the thread that holds
        // it, so an attempt from the handler's own thread would prove nothing.
        std::thread other([&] {
          // The wait is bounded: with the lock still held, this thread would wait for the sender
          // while the sender waits in join, and the test would hang instead of failing.
          if (device_.Lock().try_lock_for(std::chrono::minutes(2))) {
            other_thread_got_it = true;
            device_.Lock().unlock();
          }
        });
        other.join();
        return 3;
      });
  ASSERT_EQ(device_.SetProgressWindow(window), 1);
  // Taken twice so that the notice has to give up both levels during the send; giving up one would
  // still shut the other thread out.
  device_.Lock().lock();
  device_.Lock().lock();
  EXPECT_EQ(device_.NotifyProgress(1), 3);
  EXPECT_TRUE(other_thread_got_it);
  // Both levels must be back after the send: still held after the first unlock, free after the
  // second.
  EXPECT_TRUE(device_.Lock().HeldByCurrentThread());
  device_.Lock().unlock();
  EXPECT_TRUE(device_.Lock().HeldByCurrentThread());
  device_.Lock().unlock();
  EXPECT_FALSE(device_.Lock().HeldByCurrentThread());
}

// While a done notice is being sent (the device lock released), another thread registers its own
// progress window: the done notice forgets only the window it notified.
TEST_F(NotifyTest, DoneForgetsOnlyTheWindowItNotified) {
  const compat::Hwnd next = Window(0);
  for (const bool second_kind : {false, true}) {
    // Its handler runs in the middle of the done notice and has another thread register `next`,
    // which works only because the send has released the lock held below.
    const compat::Hwnd notified = windows_.CreateWindow(
        "ProgressClass", compat::kNoWindow, [&](compat::Hwnd, uint32_t, uint32_t, int32_t) {
          std::thread other([&] {
            DeviceLockHolder hold(device_.Lock(), std::chrono::minutes(2));
            EXPECT_TRUE(hold.Held());
            EXPECT_EQ(device_.SetProgressWindow(next), 1);
          });
          other.join();
          return 0;
        });
    ASSERT_EQ(device_.SetProgressWindow(notified), 1);
    {
      // The caller holds the lock as it notifies. The block ends before the check, so the lock is
      // free again by then.
      DeviceLockHolder hold(device_.Lock(), std::chrono::minutes(2));
      ASSERT_TRUE(hold.Held());
      if (second_kind) {
        device_.NotifyDone2(KernelId(1), 0);
      } else {
        device_.NotifyDone(KernelId(1), 0);
      }
    }
    // Clearing the window without comparing it to the one notified would wipe out `next` here.
    EXPECT_EQ(device_.ProgressWindow, next) << (second_kind ? "NotifyDone2" : "NotifyDone");
  }
}

TEST_F(NotifyTest, ListenerWindowsAreAppendedOnlyWhenTheyAreWindows) {
  const compat::Hwnd window = Window(0);
  device_.AddListenerWindow(window);
  device_.AddListenerWindow(window);
  // Not a window, so it is passed over without an error and adds nothing to the list.
  device_.AddListenerWindow(window + 77);
  KernelRequest record;
  record.CommandCode = 5030;
  record.WindowArg = static_cast<int32_t>(window);
  // Set to 9 beforehand so that the 0 afterwards shows that the dispatcher wrote the result.
  record.IntResult = 9;
  device_.DispatchRequest(&record);
  EXPECT_EQ(record.IntResult, 0);
  // Two direct calls and one through the record: the same window is listed three times, as
  // duplicates are kept.
  EXPECT_EQ(device_.ListenerWindows, (std::vector<compat::Hwnd>{window, window, window}));
}

// Segment 0 holds two tracks of 5242880 bytes and segment 1 one of 1024. The data root has two
// items, a file of 2097152 bytes and a folder with a 1-byte file inside.
const char* const kLibrary = R"({
  "capabilities": {"HasMemorySegments": 1},
  "segments": [ {"name": "Internal", "capacity": 20000, "free": 7000}, {"name": "Card", "capacity": 5, "free": 1} ],
  "tracks": [
    {"id": 1, "artist": "A", "album": "B", "tracknum": 7, "title": "C", "codec": "mp3", "size": 5242880,
     "genre": "G", "comment": "K", "length": 61, "bitrate": 192, "year": 1987, "locked": 1, "composer": "X",
     "segment": 0},
    {"id": 2, "artist": "D", "title": "E", "size": 5242880, "segment": 0},
    {"id": 3, "title": "on the card", "size": 1024, "segment": 1}
  ],
  "data": [ {"name": "big.bin", "size": 2097152}, {"name": "folder", "children": [{"name": "x", "size": 1}]} ]
})";

TEST(BaseBodies, SegmentSumsSelectTheSegmentAndAddTracksAndDataFiles) {
  MemoryDevice d;
  d.LoadJson(kLibrary);
  const KernelId internal = d.Segments()[0].Id;
  // The answer is in units of 1024 bytes: 2 * 5242880 / 1024 = 10240 and 2097152 / 1024 = 2048.
  // The 1-byte file in the folder is too small to show.
  EXPECT_EQ(Dispatch(d, 3150, 0, internal), 10240 + 2048);  // 10 MB of tracks, 2 MB of data files
  EXPECT_EQ(d.SelectedSegment(), 0);
  KernelId track;
  EXPECT_EQ(d.FirstTrack(track), 2);  // the segment stays chosen
  EXPECT_EQ(Dispatch(d, 3130, 0, internal), 20000);
  EXPECT_EQ(Dispatch(d, 3140, 0, internal), 7000);
  EXPECT_EQ(Dispatch(d, 3160, 0, internal), 2 + 2);  // two tracks and two items in the data root
  // The one track on the card plus the same two root items: data items are counted whichever
  // segment is asked for.
  EXPECT_EQ(Dispatch(d, 3160, 0, d.Segments()[1].Id), 1 + 2);
  EXPECT_EQ(d.SelectedSegment(), 1);
}

TEST(BaseBodies, TrackInfoFillsTheListedFieldsAndKeepsTheOthers) {
  MemoryDevice d;
  d.LoadJson(kLibrary);
  _AUDIODATA record;
  // Composer and PlayCount get values beforehand to show that the call leaves them alone. The
  // fixture does have a composer, "X", which must not replace "kept".
  record.Composer.Assign("kept");
  record.PlayCount = 12;
  // The qualified call runs the base class's body even where the in-memory device overrides it.
  EXPECT_EQ(d.KernelDevice::GetTrackInfo(KernelId(1), record), 0);
  EXPECT_EQ(record.FileName.View(), "C");  // GetTrackName: the title when there is no file name
  EXPECT_EQ(record.Size, 5242880);
  EXPECT_EQ(record.Artist.View(), "A");
  EXPECT_EQ(record.Album.View(), "B");
  EXPECT_EQ(record.TrackNumber, 7);
  EXPECT_EQ(record.Title.View(), "C");
  EXPECT_EQ(record.FileType, 2);
  EXPECT_EQ(record.Length, 61);
  EXPECT_EQ(record.Bitrate, 192);
  EXPECT_EQ(record.Year, 1987);
  EXPECT_EQ(record.Genre.View(), "G");
  EXPECT_EQ(record.Comment.View(), "K");
  EXPECT_EQ(record.Locked, 1);
  EXPECT_EQ(record.Composer.View(), "kept");
  EXPECT_EQ(record.PlayCount, 12);
}

TEST(BaseBodies, TrackFileNameJoinsTagsNumberAndExtension) {
  MemoryDevice d;
  d.LoadJson(kLibrary);
  KernelRequest record;
  record.CommandCode = 4180;
  record.IdArg = KernelId(1);
  d.DispatchRequest(&record);
  EXPECT_EQ(record.TextResult.View(), "A - B - 07 - C.mp3");
  // Track 2 has no album, number or codec: the empty album leaves two spaces between the dashes,
  // the number becomes 00 and the extension is still mp3.
  EXPECT_EQ(d.GetTrackFileName(KernelId(2)), "D -  - 00 - E.mp3");
}

TEST(BaseBodies, TracksWithInfoWalkTheListAndFillTheRecord) {
  MemoryDevice d;
  d.LoadJson(kLibrary);
  KernelId id;
  _AUDIODATA record;
  // The first call answers the number of tracks, 3; the later ones answer 1 for an item and 0 at
  // the end, where the id is emptied too.
  EXPECT_EQ(d.FirstTrackWithInfo(id, &record), 3);
  EXPECT_EQ(id.Id[0], 1);
  EXPECT_EQ(record.Artist.View(), "A");
  // A null record still moves the walk on, past track 2, so the next call gives the third track.
  EXPECT_EQ(d.NextTrackWithInfo(id, nullptr), 1);
  EXPECT_EQ(d.NextTrackWithInfo(id, &record), 1);
  EXPECT_EQ(record.Title.View(), "on the card");
  EXPECT_EQ(d.NextTrackWithInfo(id, &record), 0);
  EXPECT_TRUE(id.IsEmpty());
  // Through the record: code 6080 returns the id in IdArg and the record in TrackRecord.
  KernelRequest request;
  request.CommandCode = 6080;
  d.DispatchRequest(&request);
  EXPECT_EQ(request.IntResult, 3);
  EXPECT_EQ(request.IdArg.Id[0], 1);
  EXPECT_EQ(request.TrackRecord.Album.View(), "B");
}

TEST(BaseBodies, PresenceComesFromTheDriver) {
  MemoryDevice d;
  EXPECT_EQ(d.IsPresent(), 0);  // no driver
  KernelDriver driver;
  driver.present = 1;
  d.Driver = &driver;
  EXPECT_EQ(d.IsPresent(), 0);  // no presence test installed
  SetDevicePresenceTest([](KernelDriver& k) { return k.present; });
  EXPECT_EQ(d.IsPresent(), 1);
  // The answer follows the driver at once, so presence is asked for on each call and not
  // remembered.
  driver.present = 0;
  EXPECT_EQ(d.IsPresent(), 0);
  // The installed function is shared by all devices, so it is taken out again to keep it from
  // later tests.
  SetDevicePresenceTest(nullptr);
}

TEST(BaseBodies, ModelNameMatchesWhileOpenAndCloseEmptiesTheLists) {
  MemoryDevice d;
  d.LoadJson(R"({"open": false})");
  // The base body answers IsOpen whatever the text (the in-memory device compares the model).
  EXPECT_EQ(d.KernelDevice::MatchesModelName("anything"), 0);
  d.OpenDevice(0);
  EXPECT_EQ(d.KernelDevice::MatchesModelName("anything"), 1);
  d.MatchingTracks.push_back(KernelId(1));
  d.ArtistAlbums.push_back("x");
  d.Playlists.push_back(KernelId(2));
  d.QueryResults.push_back(KernelId(3));
  d.Queue.push_back(KernelId(4));
  d.Artists.push_back("y");
  // Command 2020 closes the device and empties these lists.
  EXPECT_EQ(Dispatch(d, 2020), 0);
  EXPECT_EQ(d.IsOpen(), 0);
  EXPECT_TRUE(d.MatchingTracks.empty());
  EXPECT_TRUE(d.ArtistAlbums.empty());
  EXPECT_TRUE(d.Playlists.empty());
  EXPECT_TRUE(d.QueryResults.empty());
  EXPECT_TRUE(d.Artists.empty());
  EXPECT_EQ(d.Queue.size(), 1u);  // the queue survives
}

TEST(BaseBodies, InvalidationSetsTheStaleFlagsAndEmptiesTheKeys) {
  MemoryDevice d;
  // Cleared first, so that a 1 found later can only come from the call under test.
  d.LibraryIndexStale = d.PlaylistListStale = d.TrackPlaylistMapStale = 0;
  d.TrackKeys.Set("KEY", KernelId(1));
  d.InvalidateTrackIndex();
  EXPECT_EQ(d.LibraryIndexStale, 1);
  EXPECT_TRUE(d.TrackKeys.empty());
  // Invalidating the tracks leaves the playlist list's flag alone, whereas invalidating the
  // playlists sets both playlist flags.
  EXPECT_EQ(d.PlaylistListStale, 0);
  d.InvalidatePlaylistIndex();
  EXPECT_EQ(d.PlaylistListStale, 1);
  EXPECT_EQ(d.TrackPlaylistMapStale, 1);
}

TEST(BaseBodies, VersionRequestAnswersTheModuleVersionText) {
  MemoryDevice d;
  KernelRequest record;
  record.CommandCode = 500;
  // Preset to 7 so that the final 0 shows the dispatcher resets the number even when the answer is
  // a text.
  record.IntResult = 7;
  d.DispatchRequest(&record);
  EXPECT_EQ(record.TextResult.View(), GetOwnVersionString());
  EXPECT_FALSE(record.TextResult.empty());
  EXPECT_EQ(record.IntResult, 0);
}

TEST(BaseBodies, ConstantBodiesAnswerTheirConstants) {
  MemoryDevice d;
  FixedText expected, attached;
  // These calls name the base class to get its own bodies, not overrides in the in-memory device.
  EXPECT_EQ(d.KernelDevice::VerifyDevice(KernelId(1), expected, attached), 1);
  EXPECT_EQ(d.KernelDevice::CanSearch(), 1);
  EXPECT_EQ(d.KernelDevice::CommitChanges(), 0);
  EXPECT_EQ(d.KernelDevice::GetArtworkPath(KernelId(1)), "");
  EXPECT_EQ(d.KernelDevice::GetNoteText(KernelId(1)), "");
  ContactRecord contact;
  EXPECT_EQ(d.KernelDevice::GetContact(KernelId(1), contact), 0);
}

// A global, because StubQuery is a plain function with no object to keep state in. The test sets
// it back to false before it goes on.
bool g_query_fails = false;
// Returns false for a failed query. The statement "two" gives two ids; other statements succeed
// and leave the list as it was passed.
bool StubQuery(KernelDevice&, const char* statement, std::vector<KernelId>& ids) {
  if (g_query_fails) return false;
  if (std::string(statement) == "two") ids = {KernelId(5, 1, 0, 0), KernelId(6)};
  return true;
}

TEST(BaseBodies, QueryRunsThroughTheInstalledEngine) {
  MemoryDevice d;
  KernelId out(99);
  EXPECT_EQ(d.RunQuery("two", out), 0);  // no engine: every query gives 0
  // Without a result the caller's id is not touched, so it still holds 99.
  EXPECT_EQ(out.Id[0], 99);
  SetDeviceQueryFunction(&StubQuery);
  EXPECT_EQ(d.RunQuery("two", out), 2);
  // The second word counts 2^32: 1 * 4294967296 + 5 = 4294967301.
  EXPECT_EQ(out.Number(), 4294967301u);
  g_query_fails = true;
  EXPECT_EQ(d.RunQuery("two", out), 0);  // a failed query keeps the earlier list
  g_query_fails = false;
  // The walk goes on in the list of the query before the failed one: 5 was given by RunQuery, so 6
  // is next.
  EXPECT_EQ(d.NextQueryResult(out), 1);
  EXPECT_EQ(out.Id[0], 6);
  EXPECT_EQ(d.NextQueryResult(out), 0);
  // A query that succeeds with no rows, unlike a failed one, replaces the earlier list, so there
  // is nothing left to walk.
  EXPECT_EQ(d.RunQuery("none", out), 0);
  EXPECT_EQ(d.NextQueryResult(out), 0);
  SetDeviceQueryFunction(nullptr);
}

}  // namespace
