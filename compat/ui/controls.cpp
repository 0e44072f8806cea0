/*
 * Holds a list view's columns and rows in two vectors and edits them in step, so that one column
 * index names the same slot in both. A column's display position is kept apart from its index: the
 * positions stay a permutation of 0 to count - 1 through insertion, deletion and reordering.
 * Insertions clamp their index, while the other edits refuse a bad one and change nothing. A row
 * may hold fewer texts than there are columns, and readers supply what is missing, from the view's
 * callback for a callback row.
 */
#include "compat/ui/controls.h"

#include <algorithm>
#include <numeric>

namespace compat {

std::optional<std::string> DialogTemplate::CaptionOf(int controlId) const {
  for (const ControlTemplate& control : controls) {
    if (control.id == controlId) return control.caption;
  }
  return std::nullopt;
}

int ListViewModel::InsertColumn(int index, ListColumn column) {
  // With three columns, 99 becomes 3 and -1 becomes 0, so begin() + index stays valid.
  index = std::clamp(index, 0, ColumnCount());
  // Room is made in the display order before the new column joins, or it would be shifted too.
  // Inserting at 1 into orders 2, 0, 1 turns them into 3, 0, 2 and leaves 1 free.
  for (ListColumn& c : columns_) {
    if (c.order >= index) ++c.order;
  }
  column.order = index;
  columns_.insert(columns_.begin() + index, std::move(column));
  // The rows' texts of the columns after it move along with them; the new column has none yet.
  for (ListItem& item : items_) {
    // A row that ends before the new column stays short, since a missing text needs no slot.
    if (index < static_cast<int>(item.texts.size())) item.texts.insert(item.texts.begin() + index, std::string());
    if (index < static_cast<int>(item.kept.size())) item.kept.insert(item.kept.begin() + index, false);
  }
  return index;
}

bool ListViewModel::DeleteColumn(int index) {
  if (index < 0 || index >= ColumnCount()) return false;
  // Read before the erase, which destroys the column that holds it.
  const int order = columns_[index].order;
  columns_.erase(columns_.begin() + index);
  // Closes the gap in the display order: orders 2, 0, 1 without the middle column become 1, 0.
  for (ListColumn& c : columns_) {
    if (c.order > order) --c.order;
  }
  for (ListItem& item : items_) {
    // The texts and the kept flags grow separately, so each length is tested by itself.
    if (index < static_cast<int>(item.texts.size())) item.texts.erase(item.texts.begin() + index);
    if (index < static_cast<int>(item.kept.size())) item.kept.erase(item.kept.begin() + index);
  }
  return true;
}

// The pointer leads into the vector and holds only until a column is inserted or deleted.
const ListColumn* ListViewModel::Column(int index) const {
  return index >= 0 && index < ColumnCount() ? &columns_[index] : nullptr;
}

bool ListViewModel::SetColumnWidth(int index, int width, bool fitted) {
  if (index < 0 || index >= ColumnCount()) return false;
  columns_[index].width = std::max(0, width);
  columns_[index].fitted = fitted;
  // Setting a width clears the mark, so MarkColumnSized has to come after this call.
  columns_[index].sized = false;
  return true;
}

std::vector<int> ListViewModel::ColumnOrder() const {
  std::vector<int> order(columns_.size());
  std::iota(order.begin(), order.end(), 0);
  // Turns positions by column into columns by position: orders 2, 0, 1 give 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return columns_[a].order < columns_[b].order; });
  return order;
}

bool ListViewModel::SetColumnOrder(const std::vector<int>& order) {
  if (order.size() != columns_.size()) return false;
  // A sorted copy must read 0, 1, 2 and so on, which refuses duplicates and gaps before any column
  // changes: 0, 2, 2 fails at its second entry.
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i] != static_cast<int>(i)) return false;
  }
  for (std::size_t position = 0; position < order.size(); ++position) {
    columns_[order[position]].order = static_cast<int>(position);
  }
  return true;
}

int ListViewModel::InsertItem(int index, ListItem item) {
  index = std::clamp(index, 0, ItemCount());
  // Gives a row inserted without texts an empty item text.
  if (item.texts.empty()) item.texts.emplace_back();
  items_.insert(items_.begin() + index, std::move(item));
  return index;
}

bool ListViewModel::DeleteItem(int index) {
  if (index < 0 || index >= ItemCount()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

const ListItem* ListViewModel::Item(int index) const {
  return index >= 0 && index < ItemCount() ? &items_[index] : nullptr;
}

std::string ListViewModel::ItemText(int index, int column) const {
  const ListItem* item = Item(index);
  if (item == nullptr || column < 0) return {};
  // A stored text counts for a callback row only once its column is flagged as kept; SetItemText
  // alone does not set that flag.
  if (item->callbackText) {
    if (column < static_cast<int>(item->kept.size()) && item->kept[column] &&
        column < static_cast<int>(item->texts.size()))
      return item->texts[column];
    // The answer is not stored here, so the next read asks again unless KeepText is called.
    return textCallback_ ? textCallback_(index, column, item->data) : std::string();
  }
  return column < static_cast<int>(item->texts.size()) ? item->texts[column] : std::string();
}

bool ListViewModel::SetItemText(int index, int column, const std::string& text) {
  if (index < 0 || index >= ItemCount() || column < 0) return false;
  auto& texts = items_[index].texts;
  if (column >= static_cast<int>(texts.size())) {
    // Room for every column at once: a row's texts mostly come one column after another.
    texts.reserve(std::max(static_cast<std::size_t>(column) + 1, columns_.size()));
    // Columns skipped over become empty texts: setting column 3 of a row with one text makes four,
    // with 1 and 2 empty.
    texts.resize(column + 1);
  }
  texts[column] = text;
  return true;
}

bool ListViewModel::KeepText(int index, int column, const std::string& text) {
  // Storing the text first checks the indexes and makes the slot that the flag will refer to.
  if (!SetItemText(index, column, text)) return false;
  auto& kept = items_[index].kept;
  if (column >= static_cast<int>(kept.size())) kept.resize(std::max(static_cast<std::size_t>(column) + 1, columns_.size()));
  kept[column] = true;
  return true;
}

bool ListViewModel::SetItemData(int index, std::intptr_t data) {
  if (index < 0 || index >= ItemCount()) return false;
  items_[index].data = data;
  return true;
}

std::intptr_t ListViewModel::ItemData(int index) const {
  const ListItem* item = Item(index);
  // A bad index gives the same 0 as an item whose data is 0.
  return item != nullptr ? item->data : 0;
}

bool ListViewModel::SetItemImage(int index, int image) {
  if (index < 0 || index >= ItemCount()) return false;
  items_[index].image = image;
  items_[index].callbackImage = false;
  return true;
}

std::optional<std::uint32_t> ListViewModel::SetItemState(int index, std::uint32_t state, std::uint32_t mask) {
  if (index < 0 || index >= ItemCount()) return std::nullopt;
  const std::uint32_t old = items_[index].state;
  // Bits outside the mask survive: 0x1002 with state 0x2000 and mask 0xF000 becomes 0x2002, so the
  // check changes and the selection stays.
  items_[index].state = (old & ~mask) | (state & mask);
  return old;
}

std::uint32_t ListViewModel::ItemState(int index, std::uint32_t mask) const {
  const ListItem* item = Item(index);
  return item != nullptr ? item->state & mask : 0;
}

int ListViewModel::NextItem(int start, std::uint32_t mask) const {
  for (int i = std::max(start + 1, 0); i < ItemCount(); ++i) {
    // A mask of 0 matches every item.
    if ((items_[i].state & mask) == mask) return i;
  }
  return -1;
}

std::vector<int> ListViewModel::SelectedItems() const {
  std::vector<int> out;
  // Each search starts after the last hit, so the rows are walked once and the result is
  // ascending.
  for (int i = NextItem(-1, kItemSelected); i >= 0; i = NextItem(i, kItemSelected)) out.push_back(i);
  return out;
}

int ListViewModel::FindData(std::intptr_t data) const {
  // With duplicate data the lowest index wins.
  for (int i = 0; i < ItemCount(); ++i) {
    if (items_[i].data == data) return i;
  }
  return -1;
}

void ListViewModel::SortItems(const Comparator& compare) {
  // A stable merge sort of the indexes, runs of 1, 2, 4 ... merged in turn. Each merge reads only its two
  // runs: an inconsistent comparator may give any order but never reads outside the range; one that
  // throws leaves the items as they were.
  const std::size_t count = items_.size();
  std::vector<std::size_t> sorted(count);
  std::iota(sorted.begin(), sorted.end(), 0);
  std::vector<std::size_t> merged(count);
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t low = 0; low < count; low += 2 * width) {
      // Both ends are capped for the last, shorter runs: with 5 items, width 2 and low 4, middle
      // and high are both 5, so the right run is empty and item 4 is just copied.
      const std::size_t middle = std::min(low + width, count);
      const std::size_t high = std::min(low + 2 * width, count);
      std::size_t left = low;
      std::size_t right = middle;
      std::size_t out = low;
      while (left < middle && right < high) {
        // The right run's item goes first only when it orders strictly before: equal items keep their order.
        const bool before = compare(items_[sorted[right]].data, items_[sorted[left]].data) < 0;
        merged[out++] = before ? sorted[right++] : sorted[left++];
      }
      while (left < middle) merged[out++] = sorted[left++];
      while (right < high) merged[out++] = sorted[right++];
    }
    // The merged runs become the input of the next pass, and the old input is overwritten as its
    // output.
    sorted.swap(merged);
  }
  std::vector<ListItem> items;
  items.reserve(items_.size());
  // Items move only after the last comparison. The indexes are a permutation, so no item is moved
  // from twice.
  for (std::size_t index : sorted) items.push_back(std::move(items_[index]));
  items_ = std::move(items);
}

int ListViewModel::HitTest(int x, int y) const {
  // The header belongs to no row, and a row height of 0 must not reach the division below.
  if (x < 0 || y < headerHeight || rowHeight <= 0) return -1;
  int width = 0;
  for (const ListColumn& c : columns_) width += c.width;
  // Points right of the last column miss; without columns there is no such limit.
  if (!columns_.empty() && x >= width) return -1;
  // With the default heights, y = 54 gives (54 - 20) / 17 = row 2.
  const int row = (y - headerHeight) / rowHeight;
  return row < ItemCount() ? row : -1;
}

}  // namespace compat
