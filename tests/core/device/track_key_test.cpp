// Track keys and the queue helpers that need no device.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/device/active_queue.h"
#include "core/device/kernel_device.h"
#include "core/device/playlist_index.h"
#include "core/device/track_index.h"

namespace {

// The key is the SHA-1, in upper-case hex, of artist, album and title, each trimmed, then joined
// without a separator and lower-cased.
TEST(TrackKey, KnownDigests) {
  struct Case {
    const char* artist;
    const char* album;
    const char* title;
    const char* key;
  };
  // The third row trims to "A", "b", "C" and hashes "abc"; the fourth reaches the same text from
  // "ab" and "c", so different splits share one key.
  const Case cases[] = {
      {"", "", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"a", "b", "c", "A9993E364706816ABA3E25717850C26C9CD0D89D"},  // SHA-1 of "abc"
      {" A", "b\t\r\n\v\f", "C", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"ab", "c", "", "A9993E364706816ABA3E25717850C26C9CD0D89D"},  // no separator
      {"A Blur", "bC", "", "97D331DD10E7E35FE2863AAFF1C2B539DCBFA897"},  // inner blanks stay
      // U+3000 trimmed, Unicode lower-casing: "ärzteétéωmega".
      {"\xE3\x80\x80 \xC3\x84rzte\t", "\xC3\x89T\xC3\x89\xE3\x80\x80", " \xCE\xA9MEGA",
       "C932F6E52B36A7F53982CF7C660C6637BC78B1F4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KernelDevice::MakeTrackKey(c.artist, c.album, c.title), c.key) << c.artist << "|" << c.album;
  }
  // A null text counts as empty, leaving "ab" and "c" to form "abc" again.
  EXPECT_EQ(KernelDevice::MakeTrackKey(nullptr, "ab", "c"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// U+3000 is three bytes in UTF-8 and is removed only as a whole, and only at the ends.
TEST(TrackKey, TrimsOnlyWhiteSpaceAtTheEnds) {
  EXPECT_EQ(TrimTrackKeyText(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimTrackKeyText("\xE3\x80\x80x\xE3\x80\x80y\xE3\x80\x80"), "x\xE3\x80\x80y");
  EXPECT_EQ(TrimTrackKeyText("   "), "");
  EXPECT_EQ(TrimTrackKeyText("\xE3\x80"), "\xE3\x80");  // a cut ideographic space is not white space
  EXPECT_EQ(TrimTrackKeyText("\xC2\xA0x"), "\xC2\xA0x");  // nor is the no-break space
}

// The fourth word, 3, becomes 0 and the name is dropped, while the first three words stay.
TEST(PlaylistKey, IgnoresPositionWordAndName) {
  const KernelId key = TrackPlaylistKey(KernelId(5, 6, 7, 3, "entry"));
  EXPECT_EQ(key, KernelId(5, 6, 7, 0));
}

// Results range from -1 to count. Position 10 of 3 stepped back gives 2, so the position is
// brought down to 3 before the step; adding first would give 9 and end at 3. INT32_MAX plus 1 must
// not overflow.
TEST(QueueHelpers, StepsStayWithinOneBeforeAndOneAfter) {
  struct Case {
    int32_t position, delta;
    std::size_t count;
    int32_t expected;
  };
  const Case cases[] = {{0, 1, 3, 1}, {2, 1, 3, 3},  {3, 1, 3, 3},   {10, -1, 3, 2},
                        {0, -1, 3, -1}, {-1, -1, 3, -1}, {INT32_MAX, 1, 3, 3}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(StepQueuePosition(c.position, c.delta, c.count), c.expected) << c.position << "+" << c.delta;
  }
}

TEST(QueueHelpers, ShuffleIsSeededAndKeepsEveryEntry) {
  std::vector<KernelId> a, b;
  for (int32_t w = 1; w <= 20; ++w) a.push_back(KernelId(w, 0, 0, 0, std::to_string(w)));
  b = a;
  ShuffleQueueEntries(a, 99);
  ShuffleQueueEntries(b, 99);
  EXPECT_EQ(a, b);
  std::vector<int32_t> words;
  for (const KernelId& id : a) words.push_back(id.Id[0]);
  std::vector<int32_t> original;
  for (int32_t w = 1; w <= 20; ++w) original.push_back(w);
  // The seed is fixed, so this outcome is the same on every run.
  EXPECT_NE(words, original);
  std::sort(words.begin(), words.end());
  // Once sorted, the words must be 1 to 20 again, which rules out lost or doubled entries.
  for (int32_t w = 1; w <= 20; ++w) EXPECT_EQ(words[static_cast<std::size_t>(w - 1)], w);
  std::vector<KernelId> empty;
  ShuffleQueueEntries(empty, 1);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
