#include "core/device/id_maps.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 20, 3, 16}));

  EXPECT_FALSE(set.Add(KernelId(20)));  // already present: the order does not change
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 20, 3, 16}));

  EXPECT_TRUE(set.Remove(KernelId(20)));
  EXPECT_FALSE(set.Remove(KernelId(20)));
  EXPECT_EQ(FirstWords(set), (std::vector<int32_t>{-1, 1, 37, 3, 16}));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
}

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
  KernelIdSet& first = byArtist["Artist"];
  for (int i = 0; i < 100; ++i) byArtist["other " + std::to_string(i)].Add(KernelId(i));  // many more keys
  first.Add(KernelId(2));  // the reference survives insertions
  EXPECT_EQ(byArtist.Find("Artist")->size(), 2u);
  EXPECT_EQ(byArtist.Find("artist"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(byArtist.size(), 101u);
  std::size_t seen = 0;
  for (const auto& entry : byArtist) seen += entry.second.size();
  EXPECT_EQ(seen, 102u);

  TextToIdMap keys;
  EXPECT_TRUE(keys.Set("KEY", KernelId(1)));
  EXPECT_FALSE(keys.Set("KEY", KernelId(2)));  // a later track replaces the earlier one
  EXPECT_EQ(*keys.Find("KEY"), KernelId(2));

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

}  // namespace
