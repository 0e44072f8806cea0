// Orderings of id and string arrays: the track comparison, the id and string sorts and the shuffles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/device/audio_data.h"
#include "core/device/audio_type.h"
#include "core/device/id_ordering.h"
#include "core/device/sortable_arrays.h"
#include "core/util/random15.h"

namespace {

// Sets only the four fields that most cases compare; the rest keep their constructed values, so
// they tie.
_AUDIODATA Track(const char* artist, const char* album, int32_t number, const char* title) {
  _AUDIODATA r;
  r.Artist.Assign(artist);
  r.Album.Assign(album);
  r.TrackNumber = number;
  r.Title.Assign(title);
  return r;
}

// Reduces a comparison result to -1, 0 or 1, so that the tests rely on its sign and not on its
// size.
int Sign(int v) { return (v > 0) - (v < 0); }

std::vector<int32_t> Words(const std::vector<KernelId>& ids) {
  std::vector<int32_t> words;
  for (const KernelId& id : ids) words.push_back(id.Id[0]);
  return words;
}

SortableKernelIdArray Ids(std::vector<int32_t> words) {
  SortableKernelIdArray ids;
  for (int32_t w : words) ids.push_back(KernelId(w));
  return ids;
}

TEST(CompareTracksByColumns, CasesOfTheColumnOrder) {
  struct Case {
    const char* what;
    _AUDIODATA a, b;
    std::vector<uint16_t> columns;
    int expected;
  };
  _AUDIODATA mp3 = Track("A", "B", 1, "T"), wav = mp3;
  mp3.FileType = AudioTypeMp3;
  wav.FileType = AudioTypeWav;
  _AUDIODATA big = mp3, small = mp3;
  big.Size = 20;
  // Read as unsigned, -5 would be a huge size and sort after 20.
  small.Size = -5;
  _AUDIODATA locked = mp3, unlocked = mp3;
  // As a signed byte 200 would be -56 and sort before 1, so this value tells the two readings
  // apart.
  locked.Locked = 200;  // compared as an unsigned byte
  unlocked.Locked = 1;
  // With an empty column list, tracks whose album texts match exactly are ordered by number first.
  // With a list, the named columns decide, and a tie falls back to the artist. Column 99 is such a
  // tie: it compares equal, so A before B gives -1.
  const Case cases[] = {
      {"same album: track number before artist", Track("Z", "X", 1, "t"), Track("A", "X", 2, "t"), {}, -1},
      {"same album, same number: artist decides", Track("b", "X", 1, "t"), Track("A", "X", 1, "t"), {}, 1},
      {"albums differ only in case: no shortcut, artist first", Track("Z", "x", 1, "t"), Track("A", "X", 2, "t"),
       {}, 1},
      {"different albums: artist first", Track("A", "X", 9, "t"), Track("B", "W", 1, "t"), {}, -1},
      {"artist case-blind, then album", Track("a", "W", 9, "t"), Track("A", "X", 1, "t"), {}, -1},
      {"title column first", Track("B", "X", 1, "a"), Track("A", "X", 2, "B"), {TrackColumnTitle}, -1},
      {"title equal: artist next", Track("B", "X", 1, "a"), Track("A", "X", 2, "A"), {TrackColumnTitle}, 1},
      {"column list: no track-number shortcut", Track("A", "X", 2, "t"), Track("B", "X", 1, "t"),
       {TrackColumnArtist}, -1},
      {"file type by extension text (mp3 < wav)", mp3, wav, {TrackColumnFileType}, -1},
      {"size as a signed number", small, big, {TrackColumnSize}, -1},
      {"lock flag as an unsigned byte", locked, unlocked, {TrackColumnLocked}, 1},
      {"unknown column ids compare equal", Track("A", "X", 1, "t"), Track("B", "X", 1, "t"), {99}, -1},
      {"all equal", Track("A", "X", 1, "t"), Track("a", "x", 1, "T"), {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareTracksByColumns(c.a, c.b, c.columns)), c.expected) << c.what;
    // Swapping the arguments must flip the sign. A comparison that breaks this rule makes a sort's
    // result undefined.
    EXPECT_EQ(Sign(CompareTracksByColumns(c.b, c.a, c.columns)), -c.expected) << c.what << " (swapped)";
  }
}

TEST(SortById, UnsignedOrderBothDirections) {
  SortableKernelIdArray ids = Ids({5, 1, INT32_MIN, 3, 1});
  ids.SortById(1);
  // INT32_MIN has the bit pattern 0x80000000, which is 2147483648 when read as unsigned, so it
  // comes after 5. The duplicate 1 is kept.
  EXPECT_EQ(Words(ids), (std::vector<int32_t>{1, 1, 3, 5, INT32_MIN}));
  ids.SortById(-1);
  EXPECT_EQ(Words(ids), (std::vector<int32_t>{INT32_MIN, 5, 3, 1, 1}));
  SortableKernelIdArray empty;
  empty.SortById(1);
  EXPECT_TRUE(empty.empty());
}

TEST(StringArray, SortsCaseBlindByCodePoint) {
  CSortableStringArray names{"b", "A", "c", "Äpfel", "apfel", ""};
  names.Sort(CompareStringsNoCase);
  // Ignoring case puts A before apfel and both before b. The umlaut lies beyond the ASCII letters
  // in code point order, so it follows c instead of standing next to A.
  EXPECT_EQ(names, (CSortableStringArray{"", "A", "apfel", "b", "c", "Äpfel"}));
}

// The shuffles against a reference: `swaps` pairs drawn from the 15-bit generator.
template <class T>
std::vector<T> Reference(std::vector<T> items, int64_t swaps, uint32_t seed) {
  Random15 random(seed);
  const int64_t n = static_cast<int64_t>(items.size());
  for (int64_t k = 0; k < swaps; ++k) {
    // Scales a draw from 0 to 32767 down to an index below n. With n = 40, 819 gives 32760 / 32768
    // = 0, 820 gives 1 and 32767 gives 39. The index i must be drawn before j, or the sequence no
    // longer matches.
    const int64_t i = random.Next() * n / 32768;
    const int64_t j = random.Next() * n / 32768;
    std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
  }
  return items;
}

TEST(Shuffles, SameSeedSameOrderAndTheDocumentedSwapCounts) {
  std::vector<int32_t> words;
  for (int32_t w = 1; w <= 40; ++w) words.push_back(w);
  for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    SortableKernelIdArray a = Ids(words), b = Ids(words);
    a.Shuffle(seed);
    b.Shuffle(seed);
    EXPECT_EQ(Words(a), Words(b)) << "same tick, same order";
    // Id arrays make five swaps per element, 200 for 40 ids, while the string arrays below make
    // one per element. Changing either count changes the order every seed produces.
    EXPECT_EQ(Words(a), Reference(words, 5 * 40, seed)) << seed;
    EXPECT_NE(Words(a), words) << seed;

    CSortableStringArray s, t;
    for (int32_t w : words) s.push_back(std::to_string(w));
    t = s;
    const std::vector<std::string> expected = Reference(std::vector<std::string>(s.begin(), s.end()), 40, seed);
    s.Shuffle(seed);
    t.Shuffle(seed);
    EXPECT_EQ(s, t);
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()), expected);
  }
  SortableKernelIdArray empty;
  empty.Shuffle(7);
  CSortableStringArray none;
  // Without a seed the order cannot be predicted, so this form is tried only on arrays of no or
  // one element, where just one result is possible.
  none.Shuffle();
  EXPECT_TRUE(empty.empty() && none.empty());
  SortableKernelIdArray one = Ids({9});
  one.Shuffle();
  EXPECT_EQ(Words(one), std::vector<int32_t>{9});
}

TEST(Sorts, ConcurrentSortsOfDifferentArraysKeepTheirOwnSettings) {
  // One thread sorts ascending, the other descending, many times over: each result must be its own.
  std::vector<int32_t> words;
  // 7919 shares no factor with 1000, so the 300 words are all different (0, 919, 838 and so on)
  // and each direction has exactly one right order.
  for (int32_t w = 0; w < 300; ++w) words.push_back((w * 7919) % 1000);
  std::vector<int32_t> up = words, down = words;
  std::sort(up.begin(), up.end());
  // Sorting through reverse iterators leaves the vector in descending order.
  std::sort(down.rbegin(), down.rend());
  // Each flag is written by one thread only and read after the joins, so no lock is needed.
  bool up_ok = true, down_ok = true, text_ok = true;
  std::thread t1([&] {
    for (int round = 0; round < 200; ++round) {
      SortableKernelIdArray ids = Ids(words);
      ids.SortById(1);
      up_ok = up_ok && Words(ids) == up;
    }
  });
  std::thread t2([&] {
    for (int round = 0; round < 200; ++round) {
      SortableKernelIdArray ids = Ids(words);
      ids.SortById(-1);
      down_ok = down_ok && Words(ids) == down;
    }
  });
  // A string sort runs beside the two id sorts, so a setting shared between the kinds of array
  // would show up as well.
  std::thread t3([&] {
    for (int round = 0; round < 200; ++round) {
      CSortableStringArray names{"delta", "Alpha", "charlie", "Bravo"};
      names.Sort(CompareStringsNoCase);
      text_ok = text_ok && names == CSortableStringArray{"Alpha", "Bravo", "charlie", "delta"};
    }
  });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_TRUE(up_ok);
  EXPECT_TRUE(down_ok);
  EXPECT_TRUE(text_ok);
}

}  // namespace
