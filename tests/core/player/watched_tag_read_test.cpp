#include "core/player/watched_tag_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/player/worker_gate.h"

namespace {

using namespace std::chrono_literals;

using watched_test::kWorkerFarTooLate;
using watched_test::MakeGate;

// The readers below run on workers that a read past its limit leaves behind: what they touch is shared
// with them, never a reference to the test's frame. A read that must end in time has a limit no read
// that ends reaches, however busy the machine; a case that wants a time-out sets a short one.
class WatchedTagReadTest : public ::testing::Test {
 protected:
  WatchedTagReadTest() { SetWatchedReadLimit(kWorkerFarTooLate); }
  ~WatchedTagReadTest() override {
    SetTagReadFunctions({});
    SetWatchedReadLimit(0ms);
  }
  std::shared_ptr<std::atomic<int>> opened_ = std::make_shared<std::atomic<int>>(0);
};

void Trim(_AUDIODATA& r) {
  for (FixedText* f : {&r.Artist, &r.Title}) {
    std::string t = f->str();
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    f->Assign(t);
  }
}

// A read that ends is taken as it ends, not at the limit: under a limit of twice kWorkerFarTooLate, a
// read taken at the limit would run past the bound below.
TEST_F(WatchedTagReadTest, AFastReaderFillsTheRecordInTime) {
  SetWatchedReadLimit(2 * kWorkerFarTooLate);
  SetTagReadFunctions({[opened = opened_](const std::string& path, _AUDIODATA& r) {
                         ++*opened;
                         r.Artist.Assign("  Artist ");
                         r.Title.Assign(path);
                         return 1;
                       },
                       Trim, nullptr});
  _AUDIODATA record;
  EXPECT_EQ(ReadTagWithTimeout("song.mp3", record, 0, 0), 1);
  EXPECT_EQ(record.Artist.str(), "Artist");
  EXPECT_EQ(record.Title.str(), "song.mp3");
}

// The limit set (longer than the default, so that the default would end the wait before it) ends the read.
TEST_F(WatchedTagReadTest, ABlockedReaderTimesOutAndNeverTouchesTheCallersRecord) {
  const auto gate = MakeGate();
  SetWatchedReadLimit(kWatchedReadLimit + 500ms);
  SetTagReadFunctions({[gate](const std::string&, _AUDIODATA& r) {
                         gate->WaitOpen();
                         r.Artist.Assign("late");
                         r.Size = 99;
                         gate->Finish();
                         return 1;
                       },
                       nullptr, nullptr});
  _AUDIODATA record;
  record.Artist.Assign("caller");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadTagWithTimeout("slow.mp3", record, 0, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWatchedReadLimit + 500ms) << "the default limit, not the one set";

  // The next read starts at once and is not ended by the abandoned worker.
  SetWatchedReadLimit(kWorkerFarTooLate);
  SetTagReadFunctions({[](const std::string&, _AUDIODATA& r) {
                         r.Title.Assign("second");
                         return 1;
                       },
                       nullptr, nullptr});
  _AUDIODATA second;
  EXPECT_EQ(ReadTagWithTimeout("fast.mp3", second, 0, 0), 1);
  EXPECT_EQ(second.Title.str(), "second");

  // The late worker wrote its own copy before it finished.
  gate->Open();
  ASSERT_TRUE(gate->WaitFinished(1));
  EXPECT_EQ(record.Artist.str(), "caller");
  EXPECT_EQ(record.Size, 0);
}

// Reads one after another run on one worker, not a thread each; a worker stuck past the limit serves
// no later read.
TEST_F(WatchedTagReadTest, ReadsShareAWorkerUntilOneRunsPastTheLimit) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> workers;
  };
  const auto seen = std::make_shared<Seen>();
  const auto gate = MakeGate();
  SetTagReadFunctions({[seen, gate](const std::string& path, _AUDIODATA& r) {
                         {
                           std::lock_guard<std::mutex> hold(seen->mutex);
                           seen->workers.push_back(std::this_thread::get_id());
                         }
                         if (path == "stuck.mp3") {
                           gate->WaitOpen();
                           gate->Finish();
                         }
                         r.Title.Assign(path);
                         return 1;
                       },
                       nullptr, nullptr});
  const auto read = [](const char* path) {
    _AUDIODATA record;
    return ReadTagWithTimeout(path, record, 0, 0) == 1 && record.Title.str() == path;
  };
  for (const char* path : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_TRUE(read(path)) << path;
  SetWatchedReadLimit(100ms);
  EXPECT_FALSE(read("stuck.mp3"));
  SetWatchedReadLimit(kWorkerFarTooLate);
  EXPECT_TRUE(read("d.mp3"));
  EXPECT_TRUE(read("e.mp3"));
  gate->Open();
  ASSERT_TRUE(gate->WaitFinished(1));

  std::lock_guard<std::mutex> hold(seen->mutex);
  const std::vector<std::thread::id>& workers = seen->workers;
  ASSERT_EQ(workers.size(), 6u);
  EXPECT_EQ(workers[0], workers[1]);
  EXPECT_EQ(workers[1], workers[2]);
  EXPECT_EQ(workers[3], workers[2]) << "the stuck read ran on the shared worker";
  EXPECT_NE(workers[4], workers[3]) << "a later read on the stuck worker";
  EXPECT_EQ(workers[4], workers[5]);
}

// A read begun ahead serves the read of its own path only, once; its limit runs from its start.
TEST_F(WatchedTagReadTest, AReadBegunAheadServesItsPathAndKeepsItsLimitFromItsStart) {
  struct Opened {
    std::mutex mutex;
    std::vector<std::string> paths;
  };
  const auto opened = std::make_shared<Opened>();
  const auto gate = MakeGate();
  SetTagReadFunctions({[opened, gate](const std::string& path, _AUDIODATA& r) {
                         {
                           std::lock_guard<std::mutex> hold(opened->mutex);
                           opened->paths.push_back(path);
                         }
                         if (path.starts_with("slow")) {
                           gate->WaitOpen();
                           gate->Finish();
                         }
                         r.Title.Assign(path);
                         return path == "bad.mp3" ? 0 : 1;
                       },
                       nullptr, nullptr});
  const auto opens = [opened] {
    std::lock_guard<std::mutex> hold(opened->mutex);
    return opened->paths;
  };
  TagReadAhead ahead;
  _AUDIODATA a;
  ahead.Begin("a.mp3");
  EXPECT_EQ(ahead.Read("a.mp3", a), WatchedReadResult::kRead);
  EXPECT_EQ(a.Title.str(), "a.mp3");
  _AUDIODATA again;
  EXPECT_EQ(ahead.Read("a.mp3", again), WatchedReadResult::kRead) << "read again, not taken twice";
  EXPECT_EQ(opens(), (std::vector<std::string>{"a.mp3", "a.mp3"}));

  // Another path is read as it is asked for; the read begun is dropped.
  ahead.Begin("b.mp3");
  _AUDIODATA c;
  EXPECT_EQ(ahead.Read("c.mp3", c), WatchedReadResult::kRead);
  EXPECT_EQ(c.Title.str(), "c.mp3");
  _AUDIODATA bad;
  ahead.Begin("bad.mp3");
  EXPECT_EQ(ahead.Read("bad.mp3", bad), WatchedReadResult::kReaderFailed);

  // The limit passes while a read begun ahead is stuck: taking it then waits no further limit (a limit
  // that ran from the taking, under the hour set meanwhile, would hold the test until its time limit).
  SetWatchedReadLimit(1s);
  ahead.Begin("slow-ahead.mp3");
  _AUDIODATA stuck;
  EXPECT_EQ(ReadTagWatched("slow-now.mp3", stuck), WatchedReadResult::kTimedOut);
  SetWatchedReadLimit(std::chrono::hours(1));
  _AUDIODATA late;
  late.Artist.Assign("caller");
  EXPECT_EQ(ahead.Read("slow-ahead.mp3", late), WatchedReadResult::kTimedOut);
  EXPECT_EQ(late.Artist.str(), "caller");
  EXPECT_EQ(late.Title.str(), "");
  gate->Open();
  ASSERT_TRUE(gate->WaitFinished(2));
}

TEST_F(WatchedTagReadTest, FlagsDecideWhatIsReadAndFilledFromThePath) {
  SetTagReadFunctions({[opened = opened_](const std::string&, _AUDIODATA&) {
                         ++*opened;
                         return 0;
                       },
                       Trim,
                       [](const std::string&, _AUDIODATA& r) {
                         if (r.Artist.empty()) r.Artist.Assign(" Folder ");
                         if (r.Title.empty()) r.Title.Assign("File");
                       }});
  struct Case {
    const char* artist;
    int fillFromPath;
    int alreadyFilled;
    int opens;
    const char* artistAfter;
    const char* titleAfter;
  } cases[] = {
      {"A", 1, 1, 0, "A", "File"},       // already filled: the file is not opened, the title comes from the path
      {"", 0, 0, 1, "", ""},             // untagged, no path fill: stays empty
      {"", 1, 0, 1, "Folder", "File"},   // filled from the path and trimmed again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.artist);
    *opened_ = 0;
    _AUDIODATA r;
    r.Artist.Assign(c.artist);
    EXPECT_EQ(ReadTagWithTimeout("/m/Folder/File.mp3", r, c.fillFromPath, c.alreadyFilled), 1);
    EXPECT_EQ(*opened_, c.opens);
    EXPECT_EQ(r.Artist.str(), c.artistAfter);
    EXPECT_EQ(r.Title.str(), c.titleAfter);
  }
  _AUDIODATA filled;
  filled.Artist.Assign("A");
  filled.Title.Assign("T");
  *opened_ = 0;
  EXPECT_EQ(ReadTagForTransfer("x.mp3", filled, 1, 1), 1);
  EXPECT_EQ(*opened_, 0);
}

}  // namespace

TEST(WatchedTagReadResultTest, AReaderFailureIsToldFromATimeOut) {
  SetWatchedReadLimit(kWorkerFarTooLate);
  const auto gate = MakeGate();
  const auto answer = std::make_shared<std::atomic<int>>(0);
  SetTagReadFunctions({[gate, answer](const std::string& path, _AUDIODATA& r) {
                         if (path == "slow.mp3") gate->WaitOpen();
                         r.Title.Assign("read");
                         return answer->load();
                       },
                       nullptr, [](const std::string&, _AUDIODATA& r) { r.Artist.Assign("from path"); }});
  _AUDIODATA record;
  EXPECT_EQ(ReadTagWatched("bad.mp3", record), WatchedReadResult::kReaderFailed);
  EXPECT_EQ(record.Title.str(), "read");
  EXPECT_EQ(record.Artist.str(), "") << "never filled from the path";
  *answer = 1;
  EXPECT_EQ(ReadTagWatched("good.mp3", record), WatchedReadResult::kRead);
  SetWatchedReadLimit(100ms);
  _AUDIODATA untouched;
  EXPECT_EQ(ReadTagWatched("slow.mp3", untouched), WatchedReadResult::kTimedOut);
  EXPECT_EQ(untouched.Title.str(), "");
  gate->Open();
  SetTagReadFunctions({});
  SetWatchedReadLimit(0ms);
}
