// A device's list read anew (a reconnect): a walk's place from the reading before is found in it when the
// new reading keeps the order of the ids both have and lists its new ids after them, and is refused when
// the order is another, never put before or after the wrong item.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/device/list_place.h"

namespace {

OrderedIds ReadIds(const std::vector<int>& fids) {
  OrderedIds ids;
  for (const int fid : fids) ids.push_back(KernelId(fid, 1, 0, 0));
  return ids;
}

bool SameWords(const KernelId& a, const KernelId& b) { return a.Id[0] == b.Id[0] && a.Id[1] == b.Id[1]; }

TEST(OrderedIdsReadAnew, APlaceOfTheReadingBeforeIsFoundOnlyWhereTheOrderHeld) {
  struct Case {
    const char* what;
    std::vector<int> now;
    std::optional<int> next;  // the fid the walk goes on with (0: at the end); none: refused
  };
  // The walk was given 1, 2, 3 of 1 .. 6.
  const Case cases[] = {
      {"the same list", {1, 2, 3, 4, 5, 6}, 4},
      {"new ids after the others", {1, 2, 3, 4, 5, 6, 7, 8}, 4},
      {"the walk's item gone", {1, 2, 4, 5, 6}, 4},
      {"ids before and after it gone", {1, 3, 6}, 6},
      {"everything after it gone", {1, 2, 3}, 0},
      {"the walk's item listed last", {1, 2, 4, 5, 6, 3}, std::nullopt},
      {"an id after it listed first", {5, 1, 2, 3, 4, 6}, std::nullopt},
      {"a new id among the others", {1, 2, 9, 3, 4, 5, 6}, std::nullopt},
      {"every id another: the new ones after the place", {11, 12, 13}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OrderedIds before = ReadIds({1, 2, 3, 4, 5, 6});
    const ListPlace place = before.PlaceAfter(3);
    OrderedIds now = ReadIds(c.now);
    now.GoOnFrom(before);
    const std::optional<std::size_t> at = now.PositionAfter(place, SameWords);
    ASSERT_EQ(at.has_value(), c.next.has_value());
    if (!at) continue;
    EXPECT_EQ(*at < now.size() ? now[*at].Id[0] : 0, *c.next);
    // A place told in the new reading is found there as well.
    EXPECT_EQ(now.PositionAfter(now.PlaceAfter(1), SameWords), std::optional<std::size_t>(1));
  }
  // A reading that does not go on from the one before refuses its places, even with the same ids.
  const OrderedIds before = ReadIds({1, 2, 3});
  const OrderedIds again = ReadIds({1, 2, 3});
  EXPECT_EQ(again.PositionAfter(before.PlaceAfter(2), SameWords), std::nullopt);
}

}  // namespace
