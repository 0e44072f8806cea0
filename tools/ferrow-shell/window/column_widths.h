// The widths of the list's columns: as the view gives them, or as wide as their rows where those are
// wider, where they fit the list; else narrowed, first to what their rows show, then the widest first,
// down to what their headings need (never below what its rows show for a column sized to them); a
// column whose rows show nothing goes below its heading where the list has no room for it.
#pragma once

#include <vector>

namespace shell_window {

struct ColumnRoom {
  int heading = 0;   // what the heading's text needs (with its room): never cut
  int content = 0;   // what the widest row's text needs
  int preferred = 0; // the view's width for the column, in the list's font
  bool whole = false; // the view sized it to its rows' text: never narrower than that
};

// The columns' widths, together at most `available` where the headings allow it; `available` <= 0 sets
// no bound (each column gets its preferred width, at least its heading's).
std::vector<int> ColumnWidths(const std::vector<ColumnRoom>& columns, int available);

}  // namespace shell_window
