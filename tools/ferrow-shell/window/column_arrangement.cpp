// The columns of the list pane as a person arranges them: a heading dragged to another place, where the
// view lets its columns move (the tree view's reorderable columns), and a heading's edge dragged. Each is
// told to the view, which keeps the order and the widths for the folders of its kind.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/icon_text_cell.h"
#include "tools/ferrow-shell/window/list_pane.h"

namespace shell_window {

void ListPane::ConnectArrangement() {
  g_signal_connect(list_, "columns-changed", G_CALLBACK(+[](GtkTreeView*, gpointer self) {
    static_cast<ListPane*>(self)->ColumnsReordered();
  }), this);
  // A heading's edge is let go with the button: the widths are read once the tree view has taken it.
  g_signal_connect(list_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
    auto* pane = static_cast<ListPane*>(self);
    compat::desktop::Later(pane->alive_, [pane] { pane->HeadingsReleased(); });
    return FALSE;
  }), this);
}

// A heading dropped at another place: the one column whose place changed goes there in the view.
void ListPane::ColumnsReordered() {
  if (arranging_ || !shown_.moveColumns) return;
  std::vector<int> before;
  for (std::size_t i = 0; i < columns_.size() && i < shown_.columns.size(); ++i) {
    if (columns_[i] != nullptr) before.push_back(shown_.columns[i].index);
  }
  std::vector<int> now;
  GList* shown = gtk_tree_view_get_columns(GTK_TREE_VIEW(list_));
  for (GList* at = shown; at != nullptr; at = at->next)
    now.push_back(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(at->data), "index")));
  g_list_free(shown);
  if (now.size() != before.size() || now == before) return;
  const auto without = [](std::vector<int> order, int index) {
    std::erase(order, index);
    return order;
  };
  for (std::size_t position = 0; position < now.size(); ++position) {
    if (without(now, now[position]) != without(before, now[position])) continue;
    columns_moved_ = true;
    controller_.MoveColumn(now[position], static_cast<int>(position));
    return;
  }
}

// The width of the column whose edge a person dragged: that one alone is the person's, the others
// keep fitting the pane.
void ListPane::HeadingsReleased() {
  if (arranging_ || IconsShown() || known_widths_.size() != columns_.size()) return;
  std::vector<std::pair<int, int>> widths;
  for (const std::size_t i : sized_) {
    const int width = gtk_tree_view_column_get_fixed_width(columns_[i]);
    if (width == known_widths_[i]) continue;
    known_widths_[i] = width;
    // The view's next reading gives this width: the column stays as it is.
    shown_.columns[i].width = ViewWidth(i, width);
    shown_.columns[i].sized = true;
    if (i < rooms_.size()) rooms_[i].preferred = width;
    if (i < fitted_.size()) fitted_[i] = width;
    widths.emplace_back(shown_.columns[i].index, shown_.columns[i].width);
  }
  if (widths.empty()) return;
  controller_.SizeColumns(widths);
  FitColumns(true);  // the others take the room it leaves
}

int ListPane::ViewWidth(std::size_t i, int width) const {
  const int icon = columns_[i] == name_column_ ? kIconRoom : 0;
  return std::max(0, static_cast<int>(std::lround((width - icon) / scale_)));
}

}  // namespace shell_window
