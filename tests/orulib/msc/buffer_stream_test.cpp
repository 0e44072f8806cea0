/*
 * Exercises a growable buffer stream and the EnsureRead and EnsureWrite loops, which turn partial
 * transfers into one overall result. The buffer tests move position and length directly and
 * compare the whole content through a helper that puts the position back. The loop tests swap in a
 * stream that plays back scripted answers, so the final code can be checked and, for reads, the
 * number of underlying calls too. The last test runs the read loop over the real buffer stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "orulib/device/stream.h"
#include "orulib/msc/buffer_stream.h"

namespace oru {
namespace {

// Saves the position, reads from 0 and seeks back, so a test can still check the position after
// looking at the content.
std::string Contents(BufferStream& s) {
  uint32_t length = 0;
  s.Length(&length);
  uint32_t keep = 0;
  s.GetPosition(&keep);
  s.Seek(0);
  std::string out(length, '\0');
  uint32_t n = 0;
  if (length) s.Read(out.data(), length, &n);
  s.Seek(keep);
  return out;
}

TEST(BufferStream, ReadsReportPartialReadsAsSuccessAndTheEndAsOne) {
  BufferStream s;
  uint32_t n = 99;
  char buf[16];
  EXPECT_EQ(s.Read(buf, 10, &n), 1);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(s.Write("abcdef", 6, &n), 0);
  EXPECT_EQ(n, 6u);
  s.Seek(2);
  EXPECT_EQ(s.Read(buf, 10, &n), 0);  // 4 left
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, 10, &n), 1);
  EXPECT_EQ(n, 0u);
  // Seeking past the end is accepted; the read that follows is what reports the end.
  s.Seek(100);
  EXPECT_EQ(s.Read(buf, 1, &n), 1);
}

TEST(BufferStream, WritingPastTheEndZeroFillsTheGap) {
  BufferStream s;
  uint32_t n = 0;
  s.Seek(5);
  ASSERT_EQ(s.Write("xyz", 3, &n), 0);
  uint32_t length = 0;
  s.Length(&length);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Contents(s), std::string("\0\0\0\0\0xyz", 8));
  uint32_t pos = 0;
  s.GetPosition(&pos);
  EXPECT_EQ(pos, 8u);
}

TEST(BufferStream, SetLengthTruncatesOrZeroExtendsAndKeepsThePosition) {
  BufferStream s;
  uint32_t n = 0;
  s.Write("hello", 5, &n);
  ASSERT_EQ(s.SetLength(2), 0);
  EXPECT_EQ(Contents(s), "he");
  uint32_t pos = 0;
  s.GetPosition(&pos);
  // The position now lies beyond the two bytes left; truncation does not pull it back.
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(s.SetLength(4), 0);
  // The regained bytes are zeros, not the "ll" that stood there before the truncation.
  EXPECT_EQ(Contents(s), std::string("he\0\0", 4));
}

TEST(BufferStream, RelativeSeeksClampAtZeroAndRefuseToWrap) {
  BufferStream s;
  s.Seek(3);
  EXPECT_EQ(s.SeekRelative(-10), 0);
  uint32_t pos = 99;
  s.GetPosition(&pos);
  EXPECT_EQ(pos, 0u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which does not fit in 32 bits, so the seek fails and the
  // position stays.
  s.Seek(0xFFFFFFF0u);
  EXPECT_EQ(s.SeekRelative(0x20), ORU_E_BAD_INDEX);
  s.GetPosition(&pos);
  EXPECT_EQ(pos, 0xFFFFFFF0u);
  uint32_t n = 7;
  // Twenty bytes from here would end at 0x100000004. The write is refused whole: no bytes are
  // counted and the length stays 0.
  EXPECT_EQ(s.Write("0123456789abcdefghij", 20, &n), ORU_E_BAD_INDEX);
  EXPECT_EQ(n, 0u);
  uint32_t length = 1;
  s.Length(&length);
  EXPECT_EQ(length, 0u);
}

// A stream that answers from a script: each step is (result, bytes delivered or taken).
class ScriptedStream : public Stream {
 public:
  struct Step {
    OruResult result;
    uint32_t count;
  };
  explicit ScriptedStream(std::deque<Step> steps) : steps_(std::move(steps)) {}
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override { return Next(buffer, length, count); }
  OruResult Write(const void*, uint32_t length, uint32_t* count) override {
    return Next(nullptr, length, count);
  }
  int calls = 0;

 private:
  // Takes one step per call; an exhausted script answers success with no bytes, an idle round. The
  // count is clipped to the requested length, so a step cannot overrun the caller's buffer. Write
  // passes null, which skips the fill.
  OruResult Next(void* buffer, uint32_t length, uint32_t* count) {
    ++calls;
    Step step = steps_.empty() ? Step{0, 0} : steps_.front();
    if (!steps_.empty()) steps_.pop_front();
    const uint32_t n = std::min(step.count, length);
    if (buffer) std::fill_n(static_cast<uint8_t*>(buffer), n, uint8_t{0x5A});
    *count = n;
    return step.result;
  }
  std::deque<Step> steps_;
};

TEST(EnsureRead, AcceptsBothReadConventions) {
  struct Case {
    const char* name;
    std::deque<ScriptedStream::Step> steps;
    uint32_t length;
    OruResult expected;
    int calls;
  };
  // A total reached wins over a result of 1: 40 bytes and then {1, 60} succeed. Three idle rounds
  // in a row end the loop, so 10 bytes and three empty answers make four calls, while progress
  // restarts that count.
  const std::vector<Case> cases = {
      {"whole at once", {{0, 100}}, 100, 0, 1},
      {"memory-style partial reads", {{0, 40}, {0, 60}}, 100, 0, 2},
      {"file-style short read completing the total", {{0, 40}, {1, 60}}, 100, 0, 2},
      {"file-style short read at the end", {{1, 60}}, 100, ORU_E_SHORT, 1},
      {"memory-style end after partial", {{0, 60}, {1, 0}}, 100, ORU_E_SHORT, 2},
      {"three idle rounds", {{0, 10}, {0, 0}, {0, 0}, {0, 0}}, 100, ORU_E_SHORT, 4},
      {"idle rounds reset by progress", {{0, 0}, {0, 0}, {0, 50}, {0, 0}, {0, 0}, {0, 50}}, 100, 0, 6},
      {"failure passed unchanged", {{0, 10}, {ORU_E_TIMEOUT, 0}}, 100, ORU_E_TIMEOUT, 2},
      {"nothing to read", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedStream s(c.steps);
    // The spare byte keeps the vector non-empty in the zero-length case.
    std::vector<uint8_t> buf(c.length + 1);
    EXPECT_EQ(s.EnsureRead(buf.data(), c.length), c.expected) << c.name;
    EXPECT_EQ(s.calls, c.calls) << c.name;
  }
}

TEST(EnsureWrite, LoopsUntilTakenAndGivesUpWhenNothingMoves) {
  // Takes 3 bytes, idles once, then takes the remaining 7.
  ScriptedStream partial({{0, 3}, {0, 0}, {0, 7}});
  EXPECT_EQ(partial.EnsureWrite("0123456789", 10), 0);
  ScriptedStream stuck({{0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(stuck.EnsureWrite("0123456789", 10), ORU_E_SHORT);
  ScriptedStream failing({{ORU_E_DEVICE_GONE, 0}});
  EXPECT_EQ(failing.EnsureWrite("0123456789", 10), ORU_E_DEVICE_GONE);
}

TEST(EnsureRead, ReadsAllOfABufferStreamAndStopsShortAtItsEnd) {
  BufferStream s;
  uint32_t n = 0;
  std::vector<uint8_t> data(60, 7);
  s.Write(data.data(), 60, &n);
  s.Seek(0);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(s.EnsureRead(out.data(), 100), ORU_E_SHORT);
  uint32_t pos = 0;
  s.GetPosition(&pos);
  // The 60 bytes delivered before the short end stay consumed; the loop does not seek back.
  EXPECT_EQ(pos, 60u);
  s.Seek(10);
  EXPECT_EQ(s.EnsureRead(out.data(), 50), 0);
}

}  // namespace
}  // namespace oru
