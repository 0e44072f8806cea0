/*
 * Checks the hash containers that keep ids and texts in a fixed number of 17 buckets. Their
 * iteration order is part of the contract: buckets are visited from 0 to 16, and within a bucket
 * the newest key comes first. Key equality is exact, including letter case. Small hand-worked
 * cases come first, then a long random run compares the map with a simple model of the same
 * buckets.
 */
#include "core/device/id_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<int32_t> FirstWords(const KernelIdSet& set) {
  std::vector<int32_t> words;
  for (const KernelId& id : set) words.push_back(id.Id[0]);
  return words;
}

TEST(KernelIdSet, HandsOutIdsInBucketOrderNewestFirst) {
  KernelIdSet set;
  // Buckets (Id[0] mod 17): 3 -> 3, 20 -> 3, 1 -> 1, 37 -> 3, 16 -> 16, -1 -> 4294967295 mod 17 = 1.
  for (int32_t word : {3, 20, 1, 37, 16, -1}) EXPECT_TRUE(set.Add(KernelId(word)));
  EXPECT_EQ(set.size(), 6u);
  // The word -1 hashes to 4294967295, which is 17 * 252645135, so it sits in bucket 0 and comes
  // first. Bucket 1 holds 1, bucket 3 holds 3, 20 and 37 in order of arrival and gives them back
  // reversed, and 16 comes last.
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 20, 3, 16}));

  EXPECT_FALSE(set.Add(KernelId(20)));  // already present: the order does not change
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 20, 3, 16}));

  EXPECT_TRUE(set.Remove(KernelId(20)));
  EXPECT_FALSE(set.Remove(KernelId(20)));
  // Removing a key from the middle of bucket 3 must leave its neighbours 37 and 3 in their order.
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 3, 16}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
}

// The hash uses only the first word, so all these ids share a bucket and a hash value; the other
// words and the name have to tell them apart.
TEST(KernelIdSet, SameFirstWordToldApartByFullEquality) {
  KernelIdSet set;
  EXPECT_TRUE(set.Add(KernelId(5, 0, 0, 0, "Name")));
  EXPECT_TRUE(set.Add(KernelId(5, 0, 0, 0, "name")));
  EXPECT_TRUE(set.Add(KernelId(5, 1, 0, 0, "Name")));
  EXPECT_FALSE(set.Add(KernelId(5, 0, 0, 0, "Name")));
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.Contains(KernelId(5, 0, 0, 0, "name")));
  EXPECT_FALSE(set.Contains(KernelId(5, 0, 0, 0, "NAME")));
}

TEST(IdMaps, TextAndIdKeyedMaps) {
  TextToIdSetMap byArtist;
  EXPECT_EQ(byArtist.bucket_count(), 17u);
  byArtist["Artist"].Add(KernelId(1));
  // Held across the next 100 insertions on purpose: callers may keep a reference to a value while
  // other keys are added.
  KernelIdSet& first = byArtist["Artist"];
  for (int i = 0; i < 100; ++i) byArtist["other " + std::to_string(i)].Add(KernelId(i));  // many more keys
  first.Add(KernelId(2));  // the reference survives insertions
  EXPECT_EQ(byArtist.Find("Artist")->size(), 2u);
  EXPECT_EQ(byArtist.Find("artist"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(byArtist.size(), 101u);
  std::size_t seen = 0;
  for (const auto& entry : byArtist) seen += entry.second.size();
  // The 100 other keys hold one id each and Artist holds two, which makes 102.
  EXPECT_EQ(seen, 102u);

  TextToIdMap keys;
  EXPECT_TRUE(keys.Set("KEY", KernelId(1)));
  // False means that the key already existed, not that the call failed; the new value is stored
  // all the same.
  EXPECT_FALSE(keys.Set("KEY", KernelId(2)));  // a later track replaces the earlier one
  KernelId found;
  ASSERT_TRUE(keys.Find("KEY", found));
  EXPECT_EQ(found, KernelId(2));

  KernelIdArrayMap playlists;
  playlists[KernelId(9)].push_back(KernelId(100));
  playlists[KernelId(9)].push_back(KernelId(101));
  EXPECT_EQ(playlists.Find(KernelId(9))->size(), 2u);
  EXPECT_TRUE(playlists.Remove(KernelId(9)));
  EXPECT_TRUE(playlists.empty());

  TextToTextSetMap albums;
  EXPECT_TRUE(albums["Artist"].Add("Album"));
  EXPECT_FALSE(albums["Artist"].Add("Album"));
  EXPECT_TRUE(albums["Artist"].Add("album"));
  EXPECT_EQ(albums["Artist"].size(), 2u);
}

// Random adds, replacements and removals over a few thousand ids that share few first words, so
// buckets hold hundreds of keys: lookups, sizes and the bucket-by-bucket, newest-first order agree
// with a plain model of the buckets, also in a copy and after moving.
TEST(IdMaps, LookupsAndOrderAgreeWithBucketModelUnderRandomEdits) {
  using Map = BucketHashMap<KernelId, int, KernelIdHash>;
  // Each model bucket keeps its entries oldest first. Order reads them backwards, which gives the
  // newest-first order the map promises.
  struct Model {
    std::vector<std::vector<std::pair<KernelId, int>>> buckets = std::vector<std::vector<std::pair<KernelId, int>>>(17);
    std::vector<std::pair<KernelId, int>>& Of(const KernelId& id) { return buckets[id.Hash() % 17]; }
    std::vector<std::pair<KernelId, int>> Order() const {
      std::vector<std::pair<KernelId, int>> all;
      for (const auto& b : buckets) all.insert(all.end(), b.rbegin(), b.rend());
      return all;
    }
  };
  auto order = [](const Map& map) {
    std::vector<std::pair<KernelId, int>> all;
    for (const auto& e : map) all.emplace_back(e.first, e.second);
    return all;
  };
  std::mt19937 random(7);
  Map map;
  Model model;
  // Words run from -3 to 36, so with 30 second words and 5 names there are 6000 possible ids. That
  // is few enough for the 20000 steps to hit existing keys often.
  auto random_id = [&] {
    // 40 first words, names told apart by case: many keys per bucket and per first word.
    const int32_t word = static_cast<int32_t>(random() % 40) - 3;
    const char* names[] = {"", "a", "A", "track", "Track"};
    return KernelId(word, static_cast<int32_t>(random() % 30), 0, 0, names[random() % 5]);
  };
  for (int step = 0; step < 20000; ++step) {
    const KernelId id = random_id();
    auto& bucket = model.Of(id);
    auto it = std::find_if(bucket.begin(), bucket.end(), [&](const auto& e) { return e.first == id; });
    // About one step in four removes, so the map keeps growing while removals of present and
    // absent keys both occur.
    if (random() % 4 == 0) {
      EXPECT_EQ(map.Remove(id), it != bucket.end());
      if (it != bucket.end()) bucket.erase(it);
    } else {
      EXPECT_EQ(map.Set(id, step), it == bucket.end());
      if (it == bucket.end()) {
        bucket.emplace_back(id, step);
      } else {
        // Replacing a value keeps the entry's place; only a new key goes to the newest end. The
        // map must do the same or the final order differs.
        it->second = step;
      }
    }
    const KernelId probe = random_id();
    const auto& probe_bucket = model.Of(probe);
    auto found = std::find_if(probe_bucket.begin(), probe_bucket.end(), [&](const auto& e) { return e.first == probe; });
    const int* value = map.Find(probe);
    ASSERT_EQ(value != nullptr, found != probe_bucket.end());
    if (value != nullptr) {
      EXPECT_EQ(*value, found->second);
    }
  }
  const auto expected = model.Order();
  // Guards the test itself: with only a few entries left, the order comparison would say little.
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_EQ(map.size(), expected.size());
  EXPECT_EQ(order(map), expected);

  Map copy(map);
  // Clearing the source after copying shows that the copy owns its entries.
  map.clear();
  EXPECT_EQ(map.Find(expected.front().first), nullptr);
  EXPECT_EQ(order(copy), expected);
  for (const auto& [id, value] : expected) {
    ASSERT_NE(copy.Find(id), nullptr) << value;
  }
  Map moved(std::move(copy));
  for (const auto& [id, value] : expected) {
    EXPECT_EQ(*moved.Find(id), value);
  }
  EXPECT_TRUE(moved.Remove(expected.back().first));
  EXPECT_EQ(moved.Find(expected.back().first), nullptr);
  map = moved;
  EXPECT_EQ(map.size(), expected.size() - 1);
  EXPECT_EQ(*map.Find(expected.front().first), expected.front().second);
}

}  // namespace
