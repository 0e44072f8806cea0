// The widths of the folder window's columns for the list's width.

#include "tools/ferrow-shell/window/column_widths.h"

#include <gtest/gtest.h>

namespace {

using shell_window::ColumnRoom;
using shell_window::ColumnWidths;

// Runs a table of column lists and list widths through ColumnWidths and compares the exact result,
// naming the failing row by its text; a failure does not stop the later rows. Narrowing lowers the
// widest columns to a common width, but none below its rows or heading while those fit: at 500,
// preferred widths 603, 82 and 233 become 209, 82 and 209, which add up to 500. Division rounds
// down, so 779 less a whole column's 520 leaves 259, or 64 for each of four empty columns, with 3
// unused. The sum may exceed the width given: headings of 100 and 80 stay at 180 in a list of 100.
TEST(ColumnWidths, TheViewsOrTheRowsWhereTheyFitElseNarrowedFirstToTheRowsThenTheWidestThenTheEmptyOnes) {
  struct Case {
    const char* what;
    std::vector<ColumnRoom> columns;  // {heading, content, preferred, whole}
    int available;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"room enough: the view's widths", {{40, 100, 300}, {50, 60, 80}}, 1000, {300, 80}},
      {"no width known: the view's widths", {{40, 100, 300}, {50, 60, 80}}, 0, {300, 80}},
      {"a heading wider than the view's width", {{90, 20, 60}, {40, 30, 50}}, 0, {90, 50}},
      {"too wide: the room beyond the rows goes, the widest first", {{50, 200, 603}, {50, 70, 82}, {80, 20, 233}},
       500, {209, 82, 209}},
      {"the rows' room alone fits", {{50, 200, 603}, {50, 70, 82}, {80, 20, 233}}, 352, {200, 72, 80}},
      {"still too wide: the widest rows are cut", {{50, 400, 603}, {60, 70, 82}}, 200, {130, 70}},
      {"narrower than the headings: each at its heading", {{100, 300, 400}, {80, 90, 90}}, 100, {100, 80}},
      {"rows wider than the view's width: theirs where there is room", {{40, 300, 100}, {60, 0, 300}}, 700,
       {300, 300}},
      {"rows wider than the view's width: an empty column gives up its room first", {{40, 300, 100}, {60, 0, 300}},
       500, {300, 200}},
      {"no columns", {}, 500, {}},
      {"a column sized to its rows keeps them whole; the others narrowed", {{40, 500, 100, true}, {60, 0, 200}},
       560, {500, 60}},
      {"a message listing: its empty columns go below their headings to fit beside its lines",
       {{40, 520, 100, true}, {80, 0, 90}, {100, 0, 90}, {100, 0, 90}, {100, 0, 90}}, 779, {520, 64, 64, 64, 64}},
      {"... but not below a sliver, nor a column that shows rows", {{40, 520, 100, true}, {100, 0, 90}, {60, 50, 90}},
       560, {520, 24, 60}},
      {"a column sized to its rows: the room left goes to the others", {{40, 300, 100, true}, {60, 0, 300}}, 500,
       {300, 200}},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnWidths(c.columns, c.available), c.widths) << c.what;
}

}  // namespace
