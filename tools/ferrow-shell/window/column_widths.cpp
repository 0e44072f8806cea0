#include "tools/ferrow-shell/window/column_widths.h"

#include <algorithm>
#include <cstddef>

namespace shell_window {

namespace {

constexpr int kEmptyColumnLeast = 24;

int Sum(const std::vector<int>& widths) {
  int sum = 0;
  for (const int width : widths) sum += width;
  return sum;
}

// Each width between its lower and upper bound: the upper ones cut at one level, the highest at which
// they fit `available` (the lower bounds when even they do not).
std::vector<int> Fit(const std::vector<int>& lower, const std::vector<int>& upper, int available) {
  const auto at = [&](int level) {
    std::vector<int> widths(upper.size());
    for (std::size_t i = 0; i < upper.size(); ++i) widths[i] = std::clamp(level, lower[i], upper[i]);
    return widths;
  };
  if (Sum(upper) <= available) return upper;
  int low = 0;
  int high = *std::max_element(upper.begin(), upper.end());
  while (low < high) {  // the highest level that fits
    const int middle = low + (high - low + 1) / 2;
    if (Sum(at(middle)) <= available) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return at(low);
}

}  // namespace

std::vector<int> ColumnWidths(const std::vector<ColumnRoom>& columns, int available) {
  std::vector<int> heading;
  std::vector<int> preferred;
  std::vector<int> shown;
  std::vector<int> wanted;
  for (const ColumnRoom& column : columns) {
    heading.push_back(std::max(column.whole ? std::max(column.heading, column.content) : column.heading, 0));
    preferred.push_back(std::max(column.preferred, heading.back()));
    shown.push_back(std::max(column.content, heading.back()));
    wanted.push_back(std::max(preferred.back(), shown.back()));
  }
  if (columns.empty() || available <= 0) return preferred;
  // Rows wider than the view's width get theirs where the list has room; the room beyond what the
  // rows show goes first, then the rows' own.
  const std::vector<int> kept = Fit(shown, wanted, available);
  if (Sum(kept) <= available) return kept;
  const std::vector<int> cut = Fit(heading, shown, available);
  if (Sum(cut) <= available) return cut;
  // Columns whose rows show nothing (a message listing's) give up their headings' room rather than run
  // past the list's edge, down to a sliver the pointer can still take.
  std::vector<int> least = heading;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].content <= 0 && !columns[i].whole) least[i] = std::min(heading[i], kEmptyColumnLeast);
  }
  return Fit(least, heading, available);
}

}  // namespace shell_window
