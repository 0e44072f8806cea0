#include "core/device/text_id_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

namespace {

bool SameBytes(const KernelId& a, const KernelId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Ids as the table may get them: no name, short and full-length names, and bytes left behind the
// name's terminator or in the padding by a writer that did not clear them.
KernelId MakeId(std::mt19937& random) {
  KernelId id(static_cast<int32_t>(random()), static_cast<int32_t>(random() % 3), 0, static_cast<int32_t>(random() % 2));
  switch (random() % 5) {
    case 0:
      break;
    case 1:
      id.SetName("track " + std::to_string(random() % 1000));
      break;
    case 2:
      id.SetName(std::string(256, static_cast<char>('a' + random() % 26)));
      break;
    case 3:
      id.SetName("x");
      id.Name[2 + random() % 250] = static_cast<char>(1 + random() % 200);
      break;
    default:
      id.Padding[random() % 3] = static_cast<char>(1 + random() % 200);
      break;
  }
  return id;
}

// Keys of many lengths, prefixes of one another and told apart by case only, so their bytes sit
// next to each other in the table's store.
std::string MakeKey(std::mt19937& random) {
  static const char* const stems[] = {"", "a", "A", "ab", "abc", "ABC", "0123456789ABCDEF0123456789ABCDEF01234567"};
  return std::string(stems[random() % 7]) + std::string(random() % 3, 'k') + std::to_string(random() % 400);
}

// Random sets, replacements (with longer and shorter names) and look-ups agree with a plain map,
// byte for byte, while the table grows from empty, after a reserve, and again after clear().
TEST(TextIdTable, AgreesWithAPlainMapByteForByte) {
  std::mt19937 random(11);
  for (int round = 0; round < 3; ++round) {
    TextIdTable table;
    if (round == 1) table.reserve(500);
    std::unordered_map<std::string, KernelId> model;
    for (int step = 0; step < 6000; ++step) {
      const std::string key = MakeKey(random);
      const KernelId id = MakeId(random);
      EXPECT_EQ(table.Set(key, id), model.count(key) == 0) << key;
      model[key] = id;

      const std::string probe = MakeKey(random);
      KernelId found(7, 7, 7, 7, "unchanged");
      const KernelId before = found;
      const auto it = model.find(probe);
      ASSERT_EQ(table.Find(probe, found), it != model.end()) << probe;
      EXPECT_EQ(table.Contains(probe), it != model.end());
      EXPECT_TRUE(SameBytes(found, it != model.end() ? it->second : before)) << probe;
    }
    EXPECT_GT(model.size(), 1000u);
    EXPECT_EQ(table.size(), model.size());
    for (const auto& [key, id] : model) {
      KernelId found;
      ASSERT_TRUE(table.Find(key, found)) << key;
      EXPECT_TRUE(SameBytes(found, id)) << key;
    }
    KernelId found;
    EXPECT_FALSE(table.Find("a-key-never-set", found));
    EXPECT_FALSE(table.Find("abc", found));  // a prefix of keys that are there

    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.Find(model.begin()->first, found));
    EXPECT_TRUE(table.Set("again", KernelId(3)));
    EXPECT_TRUE(table.Find("again", found));
    EXPECT_EQ(found, KernelId(3));
  }
}

}  // namespace
