// Stream copies: the plain block copy, and the copy with progress whose block size adapts to the time each
// block took on the library's clock.
#include "orulib/msc/stream_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orulib/device/timeval.h"
#include "orulib/msc/buffer_stream.h"

namespace oru {
namespace {

// The library's clock, moved only by the streams below.
class StepClock : public OruClock {
 public:
  TimeVal Now() override {
    TimeVal t{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000) * 1000};
    return t;
  }
  void Sleep(uint32_t pause) override { ms += pause; }
  int64_t ms = 1000000;
};

// A memory stream whose reads take the given times (the last one repeats) and may fail from one on.
class TimedSource : public BufferStream {
 public:
  TimedSource(StepClock* clock, const std::string& bytes, std::vector<int64_t> times)
      : clock_(clock), times_(std::move(times)) {
    uint32_t n = 0;
    Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
    Seek(0);
  }
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    asked.push_back(length);
    const size_t i = asked.size() - 1;
    clock_->ms += times_.empty() ? 0 : times_[std::min(i, times_.size() - 1)];
    if (i >= fail_from) return ORU_E_DEVICE_GONE;
    return BufferStream::Read(buffer, length, count);
  }
  std::vector<uint32_t> asked;
  size_t fail_from = SIZE_MAX;

 private:
  StepClock* clock_;
  std::vector<int64_t> times_;
};

// A memory sink that may take only part of each write, nothing at all, or fail.
class Sink : public BufferStream {
 public:
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    ++writes;
    if (fail) return ORU_E_NO_SPACE;
    return BufferStream::Write(buffer, std::min(length, take), count);
  }
  std::string Bytes() {
    uint32_t length = 0, n = 0;
    Length(&length);
    std::string out(length, '\0');
    Seek(0);
    BufferStream::Read(out.data(), length, &n);
    return out;
  }
  uint32_t take = UINT32_MAX;
  bool fail = false;
  int writes = 0;
};

class Reports : public OruSimpleProgress {
 public:
  OruResult Progress(uint64_t done, uint64_t total) override {
    seen.emplace_back(done, total);
    return seen.size() >= stop_after ? -7 : 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  size_t stop_after = SIZE_MAX;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

class StreamCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOruClock(&clock_); }
  void TearDown() override { SetOruClock(nullptr); }
  StepClock clock_;
};

TEST_F(StreamCopyTest, BlockSizeFollowsTheTimeEachBlockTook) {
  struct Case {
    int64_t ms;
    uint32_t block, next;
  };
  for (const Case& c : {
           Case{40, 0x10000, 0x80000},     // under an eighth of the fast limit: eightfold
           Case{105, 0x10000, 0x80000},
           Case{106, 0x10000, 0x20000},    // an eighth of 850 ms, rounded down: doubled
           Case{500, 0x10000, 0x20000},
           Case{849, 0x10000, 0x20000},
           Case{850, 0x10000, 0x10000},    // the limits themselves keep it
           Case{1000, 0x10000, 0x10000},
           Case{1150, 0x10000, 0x10000},
           Case{1151, 0x10000, 0x8000},
           Case{2000, 0x10000, 0x8000},
           Case{9200, 0x10000, 0x8000},
           Case{9201, 0x10000, 0x2000},    // over eight times the slow limit: an eighth
           Case{10000, 0x10000, 0x2000},
           Case{40, 0x100000, 0x200000},   // capped at the largest block
           Case{500, 0x200000, 0x200000},
           Case{10000, 0x8000, 4096},      // never below 4096
           Case{2000, 4096, 4096},
       }) {
    TransferTuning tuning;
    tuning.current_block = c.block;
    // One block and one byte: the second read asks for the adapted size, which the third (1000 ms) keeps.
    TimedSource source(&clock_, Pattern(c.block + 1), {c.ms, 1000});
    Sink sink;
    Reports reports;
    EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, &reports), 1) << c.ms;
    ASSERT_GE(source.asked.size(), 2u);
    EXPECT_EQ(source.asked[0], c.block);
    EXPECT_EQ(source.asked[1], c.next) << c.ms << " ms for " << c.block;
    EXPECT_EQ(tuning.current_block, c.next);  // the learned size for the next transfer
    EXPECT_EQ(sink.Bytes(), Pattern(c.block + 1));
    EXPECT_EQ(reports.seen.back(), std::make_pair(uint64_t{c.block} + 1, uint64_t{c.block} + 1));
  }
}

TEST_F(StreamCopyTest, LearnedBlockCarriesOverAndEveryBlockIsReported) {
  TransferTuning tuning;
  const std::string data = Pattern(0x10000 + 0x80000 + 100);
  TimedSource fast(&clock_, data, {10});
  Sink sink;
  Reports reports;
  ASSERT_EQ(CopyStreamWithProgress(&tuning, &fast, &sink, &reports), 1);
  EXPECT_EQ(fast.asked, (std::vector<uint32_t>{0x10000, 0x80000, 0x200000, 0x200000}));
  const uint64_t total = data.size();
  EXPECT_EQ(reports.seen, (std::vector<std::pair<uint64_t, uint64_t>>{
                              {0x10000, total}, {0x90000, total}, {total, total}, {total, total}}));
  EXPECT_EQ(sink.Bytes(), data);
  EXPECT_EQ(tuning.current_block, 0x200000u);

  TimedSource next(&clock_, Pattern(10), {0});
  Sink other;
  ASSERT_EQ(CopyStreamWithProgress(&tuning, &next, &other, &reports), 1);
  EXPECT_EQ(next.asked.front(), 0x200000u);
}

TEST_F(StreamCopyTest, EmptySourceMakesOneReadAndOneReport) {
  TransferTuning tuning;
  TimedSource source(&clock_, "", {0});
  Sink sink;
  Reports reports;
  EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, &reports), 1);
  EXPECT_EQ(source.asked.size(), 1u);
  EXPECT_EQ(reports.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_EQ(sink.writes, 0);
  EXPECT_EQ(tuning.current_block, 0x10000u);
}

TEST_F(StreamCopyTest, StoppingOrFailingKeepsThePreviousBlockSize) {
  const std::string data = Pattern(0x30000);
  {  // the progress says stop after the first block: that block is written, nothing more
    TransferTuning tuning;
    TimedSource source(&clock_, data, {10});
    Sink sink;
    Reports reports;
    reports.stop_after = 1;
    EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, &reports), -7);
    EXPECT_EQ(source.asked.size(), 1u);
    EXPECT_EQ(sink.Bytes(), data.substr(0, 0x10000));
    EXPECT_EQ(tuning.current_block, 0x10000u);
  }
  {  // a read fails: its code, no report of that block
    TransferTuning tuning;
    TimedSource source(&clock_, data, {10});
    source.fail_from = 1;
    Sink sink;
    Reports reports;
    EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, &reports), ORU_E_DEVICE_GONE);
    EXPECT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(tuning.current_block, 0x10000u);
  }
  {  // the sink fails
    TransferTuning tuning;
    TimedSource source(&clock_, data, {10});
    Sink sink;
    sink.fail = true;
    Reports reports;
    EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, &reports), ORU_E_NO_SPACE);
    EXPECT_TRUE(reports.seen.empty());
    EXPECT_EQ(tuning.current_block, 0x10000u);
  }
  {  // a sink that takes nothing without failing ends the copy rather than spinning
    TransferTuning tuning;
    TimedSource source(&clock_, data, {10});
    Sink sink;
    sink.take = 0;
    EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, nullptr), ORU_E_SHORT);
  }
}

TEST_F(StreamCopyTest, WithoutProgressEveryBlockIsTheLargest) {
  TransferTuning tuning;
  tuning.current_block = 4096;
  tuning.largest_block = 0x1000;
  const std::string data = Pattern(0x2800);
  TimedSource source(&clock_, data, {5000});  // slow blocks change nothing without progress
  Sink sink;
  sink.take = 1000;  // partial writes are completed
  EXPECT_EQ(CopyStreamWithProgress(&tuning, &source, &sink, nullptr), 1);
  EXPECT_EQ(source.asked, (std::vector<uint32_t>{0x1000, 0x1000, 0x1000, 0x1000}));
  EXPECT_EQ(sink.Bytes(), data);
  EXPECT_EQ(tuning.current_block, 4096u);
}

TEST_F(StreamCopyTest, CopyStreamMovesEverythingInBlocks) {
  const std::string data = Pattern(10000);
  TimedSource source(&clock_, data, {});
  Sink sink;
  sink.take = 777;
  EXPECT_EQ(CopyStream(&source, &sink, 4096), 0);
  EXPECT_EQ(source.asked, (std::vector<uint32_t>{4096, 4096, 4096, 4096}));
  EXPECT_EQ(sink.Bytes(), data);

  TimedSource empty(&clock_, "", {});
  EXPECT_EQ(CopyStream(&empty, &sink, 512), 0);

  TimedSource failing(&clock_, data, {});
  failing.fail_from = 1;
  Sink partial;
  EXPECT_EQ(CopyStream(&failing, &partial, 4096), ORU_E_DEVICE_GONE);
  EXPECT_EQ(partial.Bytes(), data.substr(0, 4096));  // what the sink took stays

  TimedSource source2(&clock_, data, {});
  Sink full;
  full.fail = true;
  EXPECT_EQ(CopyStream(&source2, &full, 4096), ORU_E_NO_SPACE);
  EXPECT_EQ(CopyStream(&source2, &sink, 0), ORU_E_BAD_INDEX);
}

}  // namespace
}  // namespace oru
