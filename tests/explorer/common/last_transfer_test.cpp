#include "explorer/common/last_transfer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/explorer/explorer_world.h"

namespace {

using explorer_test::World;

std::vector<KernelId> Ids(int count) {
  std::vector<KernelId> ids;
  for (int i = 1; i <= count; ++i) ids.emplace_back(i, 100 + i, 0, 0);
  return ids;
}

TEST(LastTransferSaverTest, TheNewestValuesAreWrittenByFlushAndByTheEnd) {
  World world;
  const std::string name = LastTransferValueName("DEV-9");
  {
    LastTransferSaver saver;
    // A transfer saves after every file, quicker than a write may end: the newest counts.
    for (int files = 1; files <= 200; ++files) saver.Save(name, Ids(files), files % 2 == 0);
    saver.Flush();
    const StoredLastTransfer stored = ReadLastTransfer("DEV-9");
    EXPECT_TRUE(stored.whole);
    EXPECT_EQ(stored.ids, Ids(200));

    // Ids still to be completed: first words alone, and the second value emptied.
    saver.Save(name, Ids(201), false);
  }
  const StoredLastTransfer ended = ReadLastTransfer("DEV-9");
  EXPECT_FALSE(ended.whole);
  ASSERT_EQ(ended.ids.size(), 201u);
  EXPECT_EQ(ended.ids.back(), KernelId(201));
}

}  // namespace
