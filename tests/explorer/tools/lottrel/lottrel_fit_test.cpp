// The random fill's list work: next-fit into segments, seeded random picks with their bounds, the
// reorder cases and the .m3u bytes.
#include "explorer/tools/lottrel/lottrel_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

struct FitCase {
  const char* name;
  std::vector<std::pair<int64_t, bool>> segments;  // free KB, checked
  std::vector<int64_t> sizes;
  std::vector<int> assignment;
  int dropped;
  std::vector<int64_t> left;
};

TEST(LottrelFitTest, NextFitInListOrder) {
  const FitCase cases[] = {
      // The cursor moves on at the 4 MB file and never comes back for the 1 MB one.
      {"next fit", {{10240, true}, {51200, true}}, {8192, 4096, 1024}, {0, 1, 1}, 0, {2048, 46080}},
      {"rest dropped", {{100, true}}, {60, 50, 10}, {0}, 2, {40}},
      {"unchecked never used", {{100, false}, {100, true}}, {0, 100}, {1, 1}, 0, {0, 0}},
      {"all unchecked", {{100, false}, {100, false}}, {1, 1, 1}, {}, 3, {0, 0}},
      {"exact fit", {{5, true}, {5, true}}, {5, 5}, {0, 1}, 0, {0, 0}},
  };
  for (const FitCase& c : cases) {
    std::vector<LottrelSegment> segments;
    for (const auto& [free, checked] : c.segments) segments.push_back({KernelId(), free, 0, checked});
    std::vector<std::string> tracks(c.sizes.size(), "f");
    std::vector<int64_t> sizes = c.sizes;
    std::vector<int> assignment;
    EXPECT_EQ(FitTracks(tracks, sizes, segments, assignment), c.dropped) << c.name;
    EXPECT_EQ(assignment, c.assignment) << c.name;
    EXPECT_EQ(tracks.size(), c.assignment.size()) << c.name;
    for (std::size_t s = 0; s < segments.size(); ++s) EXPECT_EQ(segments[s].availableKb, c.left[s]) << c.name;
  }
}

TEST(LottrelFitTest, SizesRoundUpToWholeKilobytes) {
  EXPECT_EQ(KilobytesOf(0), 0);
  EXPECT_EQ(KilobytesOf(1), 1);
  EXPECT_EQ(KilobytesOf(1023), 1);
  EXPECT_EQ(KilobytesOf(1024), 1);
  EXPECT_EQ(KilobytesOf(1025), 2);
}

TEST(LottrelFitTest, RandomPicksAreSeededAndBounded) {
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("t" + std::to_string(i));
  std::vector<std::string> candidates = thirty;
  Random15 random(7);
  const std::vector<std::string> picked = PickRandomTracks(candidates, random);
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(std::set<std::string>(picked.begin(), picked.end()).size(), 30u);
  EXPECT_NE(picked, thirty);
  // The same seed picks the same order.
  candidates = thirty;
  Random15 again(7);
  EXPECT_EQ(PickRandomTracks(candidates, again), picked);
  // The first draw of seed 7 is 61 of 32768: index 0 of 30.
  Random15 first(7);
  EXPECT_EQ(first.Next(), 61);
  EXPECT_EQ(picked.front(), "t0");
  std::vector<std::string> many(500, "x");
  Random15 more(1);
  EXPECT_EQ(PickRandomTracks(many, more).size(), 100u);
  EXPECT_EQ(many.size(), 400u);
}

TEST(LottrelFitTest, DrawIndexReachesEveryCandidateAbove32768) {
  Random15 random(12345);
  const int64_t count = 100000;
  int64_t highest = 0;
  std::set<int64_t> seen;
  for (int i = 0; i < 200000; ++i) {
    const int64_t index = DrawIndex(random, count);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, count);
    highest = std::max(highest, index);
    seen.insert(index);
  }
  // One draw alone gives at most 32768 distinct indexes.
  EXPECT_GT(seen.size(), 32768u);
  EXPECT_GT(highest, count - 100);
  Random15 small(3);
  for (int64_t n : {int64_t{0}, int64_t{-5}}) EXPECT_EQ(DrawIndex(small, n), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(DrawIndex(small, 1), 0);
}

TEST(LottrelFitTest, ReorderCases) {
  const std::vector<std::string> list{"a", "b", "c", "d"};
  struct Case {
    int source, target;
    bool moved;
    std::vector<std::string> result;
  };
  const Case cases[] = {
      {1, 2, false, list},                 // onto the row below: not moved
      {1, 1, false, list},                 // onto itself
      {3, 0, true, {"d", "a", "b", "c"}},  // last onto first: first
      {0, 3, true, {"b", "c", "a", "d"}},  // before the row it was dropped on
      {0, 4, false, list},                 // no row
      {-1, 2, false, list},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tracks = list;
    EXPECT_EQ(MoveTrack(tracks, c.source, c.target), c.moved) << c.source << "->" << c.target;
    EXPECT_EQ(tracks, c.result) << c.source << "->" << c.target;
  }
}

TEST(LottrelFitTest, M3uBytes) {
  EXPECT_EQ(FormatM3u({}), "#EXTM3U\r\n");
  EXPECT_EQ(FormatM3u({"/music/a b.mp3", "/x/y.ogg"}), "#EXTM3U\r\n/music/a b.mp3\r\n/x/y.ogg\r\n");
  // One line per file: a name that cannot be a line is left out, the others keep their order.
  EXPECT_EQ(FormatM3u({"/m/a\nhttp:evil.example x.mp3", "/m/one.mp3", "/m/b\r.mp3", "/m/c\r\nd.mp3", "/m/tab\t.mp3",
                       "/m/del\x7f.mp3", "/m/\xc3\xa9t\xc3\xa9.mp3"}),
            "#EXTM3U\r\n/m/one.mp3\r\n/m/\xc3\xa9t\xc3\xa9.mp3\r\n");
}

}  // namespace
