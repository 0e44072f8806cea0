#include "core/player/watched_tag_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/core/player/worker_gate.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using watched_test::kWorkerFarTooLate;
using watched_test::MakeGate;

// A write that must end in time has a limit no write that ends reaches, however busy the machine; a case
// that wants a time-out sets a short one.
class WatchedTagWriteTest : public ::testing::Test {
 protected:
  WatchedTagWriteTest() {
    SetWatchedWriteLimit(kWorkerFarTooLate);
    std::string tmpl = (fs::temp_directory_path() / "watched-write-XXXXXX").string();
    folder_ = ::mkdtemp(tmpl.data());
  }
  ~WatchedTagWriteTest() override {
    SetTagWriteFunction(nullptr);
    SetWatchedWriteLimit(0ms);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  _AUDIODATA Record(const std::string& name, const char* title) {
    _AUDIODATA record;
    record.FileName.Assign((folder_ / name).string());
    record.Title.Assign(title);
    std::ofstream(record.FileName.str()) << "audio";
    return record;
  }
  fs::path folder_;
};

// The writers below run on workers that a write past its limit leaves behind: what they touch is shared
// with them, never a reference to the test's frame.
TEST_F(WatchedTagWriteTest, AWriterThatEndsInTimeGivesItsResultWithItsOwnCopyOfTheRecord) {
  struct Seen {
    std::mutex mutex;
    _AUDIODATA record;
    int flag = -1;
  };
  const auto seen = std::make_shared<Seen>();
  SetTagWriteFunction([seen](const _AUDIODATA& record, int writeBoth) {
    std::lock_guard<std::mutex> hold(seen->mutex);
    seen->record = record;
    seen->flag = writeBoth;
    return record.Title.str() == "ok" ? 1 : 0;
  });
  EXPECT_EQ(WriteTagWithTimeout(Record("a.mp3", "ok"), 1), 1);
  {
    std::lock_guard<std::mutex> hold(seen->mutex);
    EXPECT_EQ(seen->record.Title.str(), "ok");
    EXPECT_EQ(seen->flag, 1);
  }
  EXPECT_EQ(WriteTagWithTimeout(Record("b.mp3", "bad"), 0), 0);
  EXPECT_FALSE(TagWriteHolds((folder_ / "a.mp3").string()));
  // Without a writer nothing is written.
  SetTagWriteFunction(nullptr);
  EXPECT_EQ(WriteTagWithTimeout(Record("c.mp3", "ok"), 0), 0);
}

// The limit set (longer than the default, so that the default would end the wait before it) ends the write.
TEST_F(WatchedTagWriteTest, ALateWriterGivesZeroAtTheLimitHoldsItsFileAndDisturbsNoLaterWrite) {
  const auto gate = MakeGate();
  SetWatchedWriteLimit(kWatchedWriteLimit + 500ms);
  SetTagWriteFunction([gate](const _AUDIODATA& record, int) {
    if (record.Title.str() == "slow") gate->WaitOpen();
    gate->Finish();
    return 1;
  });
  _AUDIODATA slow = Record("slow.mp3", "slow");
  const std::string slowPath = slow.FileName.str();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteTagWithTimeout(slow, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWatchedWriteLimit + 500ms) << "the default limit, not the one set";
  EXPECT_TRUE(TagWriteHolds(slowPath));

  // A later write ends on its own writer's result while the late one still runs.
  SetWatchedWriteLimit(kWorkerFarTooLate);
  _AUDIODATA fast = Record("fast.mp3", "fast");
  EXPECT_EQ(WriteTagWithTimeout(fast, 0), 1);
  EXPECT_FALSE(TagWriteHolds(fast.FileName.str()));
  EXPECT_TRUE(TagWriteHolds(slowPath));

  // Deleting the held file waits for the late writer.
  DeleteWhenTagWriteEnds(slowPath);
  EXPECT_TRUE(fs::exists(slowPath));
  gate->Open();
  ASSERT_TRUE(gate->WaitFinished(2));
  for (const auto end = std::chrono::steady_clock::now() + kWorkerFarTooLate;
       TagWriteHolds(slowPath) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(TagWriteHolds(slowPath));
  EXPECT_FALSE(fs::exists(slowPath));
  // A file no writer holds is deleted at once.
  DeleteWhenTagWriteEnds(fast.FileName.str());
  EXPECT_FALSE(fs::exists(fast.FileName.str()));
}

TEST_F(WatchedTagWriteTest, AWriterThatNeverEndsGivesZeroAfterTheDefaultFive) {
  SetWatchedWriteLimit(0ms);  // the default
  const auto gate = MakeGate();
  SetTagWriteFunction([gate](const _AUDIODATA&, int) {
    gate->WaitOpen();  // opened by the test after the wait: a write that waited for it would never end
    gate->Finish();
    return 1;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteTagWithTimeout(Record("blocked.mp3", "slow"), 0), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kWatchedWriteLimit);
  EXPECT_LT(waited, kWatchedWriteLimit + kWorkerFarTooLate) << "waited for the writer";
  gate->Open();
  EXPECT_TRUE(gate->WaitFinished(1));
}

}  // namespace
