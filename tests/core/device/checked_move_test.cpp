/*
 * Checks moving one entry, or a run of entries, within a list. Destinations are given as positions
 * in the list before the move, and the size itself means the end. An invalid index raises a device
 * exception that carries the caller's operation name, and the list must then be as it was.
 */
#include "core/device/checked_move.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/device_exception.h"

namespace {

// The entry goes before the one that stood at `to`, so moving forward lands one place lower: A
// from 0 to 2 goes before C and gives "BAC". A move to its own index or the next changes nothing.
TEST(CheckedMove, MovesOneEntryAsTheQueueDoes) {
  struct Case {
    int64_t from, to;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{0, 2, "BAC"}, {2, 0, "CAB"}, {0, 3, "BCA"}, {1, 1, "ABC"}, {1, 2, "ABC"},
                                         {2, 3, "ABC"}, {1, 0, "BAC"}}) {
    std::vector<char> items = {'A', 'B', 'C'};
    CheckedMoveItem(items, c.from, c.to, "MoveQueueItem");
    EXPECT_EQ(std::string(items.begin(), items.end()), c.expected) << c.from << " to " << c.to;
  }
}

TEST(CheckedMove, RefusesIndexesOutOfRangeAndChangesNothing) {
  struct Case {
    int64_t from, to;
  };
  // With three entries, `from` ends at 2 but `to` may be 3, so 3 is refused only as a source and 4
  // as a destination.
  for (const Case& c : std::vector<Case>{{3, 0}, {-1, 0}, {0, 4}, {0, -1}, {2147483647, 0}, {0, -2147483648LL}}) {
    std::vector<char> items = {'A', 'B', 'C'};
    try {
      CheckedMoveItem(items, c.from, c.to, "MoveQueueItem");
      // Without this, a call that threw nothing would pass unnoticed whenever it left the list
      // alone.
      ADD_FAILURE() << c.from << " to " << c.to << " was not refused";
    } catch (const KernelDeviceException& e) {
      EXPECT_EQ(e.Code(), kDeviceErrorInvalidArgument);
      EXPECT_EQ(e.Source(), "MoveQueueItem");
    }
    EXPECT_EQ(std::string(items.begin(), items.end()), "ABC");
  }
  std::vector<int> empty;
  // In an empty list 0 is a valid destination but no valid source.
  EXPECT_THROW(CheckedMoveItem(empty, 0, 0, "MoveQueueItem"), KernelDeviceException);
}

// A destination inside the run or right after it, such as 2, 3 or 4 for the run at 2 of length 2,
// leaves the order alone, and so does an empty run.
TEST(CheckedMove, RunsMoveBeforeTheDestinationsEntry) {
  struct Case {
    int64_t first, count, destination;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{2, 2, 0, "CDABEF"},
                                         {2, 2, 6, "ABEFCD"},
                                         {2, 2, 3, "ABCDEF"},
                                         {2, 2, 4, "ABCDEF"},
                                         {2, 2, 2, "ABCDEF"},
                                         {0, 0, 6, "ABCDEF"},
                                         {0, 6, 6, "ABCDEF"},
                                         {5, 1, 0, "FABCDE"}}) {
    std::vector<char> items = {'A', 'B', 'C', 'D', 'E', 'F'};
    CheckedMoveRun(items, c.first, c.count, c.destination, "MovePlaylistTracks");
    EXPECT_EQ(std::string(items.begin(), items.end()), c.expected);
  }
  // An empty run must still start within the list, so 7 is refused for six entries. In the last
  // case first + count does not fit in 64 bits, so a range check built on that sum would overflow.
  for (const Case& c : std::vector<Case>{{-1, 1, 0, ""}, {0, -1, 0, ""}, {5, 2, 0, ""}, {7, 0, 0, ""},
                                         {0, 1, 7, ""}, {0, 1, -1, ""}, {1, 9223372036854775807LL, 0, ""}}) {
    std::vector<char> items = {'A', 'B', 'C', 'D', 'E', 'F'};
    EXPECT_THROW(CheckedMoveRun(items, c.first, c.count, c.destination, "MovePlaylistTracks"), KernelDeviceException);
    EXPECT_EQ(std::string(items.begin(), items.end()), "ABCDEF");
  }
}

}  // namespace
