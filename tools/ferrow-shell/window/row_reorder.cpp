/*
 * Tells a click on a selected row from the start of a drag, and turns the drop of dragged rows
 * into a call of the controller. A press is noted in pressed_, which blocks every change of the
 * selection until the release or the drag's begin clears it. While rows are over the list, each
 * motion hands the row under the pointer to ShowLine, which owns it as line_, and the draw handler
 * paints from that. The drop reads the target and the selected rows from the pane and moves
 * nothing in the list itself.
 */
#include "tools/ferrow-shell/window/row_reorder.h"

#include <vector>

#include "tools/ferrow-shell/window/list_pane.h"

namespace shell_window {

RowReorder::RowReorder(GtkWidget* list, ListPane& pane, FolderController& controller)
    : list_(list), pane_(pane), controller_(controller) {
  // Connected after the tree view's own drawing, so that the line lands on top of the rows and is
  // not painted over by them.
  g_signal_connect_after(list_, "draw", G_CALLBACK(DrawLine), this);
  g_signal_connect(list_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
    return static_cast<RowReorder*>(self)->Pressed(event);
  }), this);
  g_signal_connect(list_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<RowReorder*>(self)->Released();
    return FALSE;
  }), this);
  // GTK asks this before it changes a row's selected state. The press handler above runs before
  // the tree view's own, so pressed_ is already set when GTK would cut the selection down to the
  // clicked row.
  gtk_tree_selection_set_select_function(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)),
      +[](GtkTreeSelection*, GtkTreeModel*, GtkTreePath*, gboolean, gpointer self) -> gboolean {
        return static_cast<RowReorder*>(self)->pressed_ ? FALSE : TRUE;
      },
      this, nullptr);
}

// A plain press on a selected row while several are selected.
gboolean RowReorder::Pressed(GdkEventButton* event) {
  pressed_.reset();
  const auto held = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // The position lookup below takes bin window co-ordinates, which the event has only when it came
  // from that window; a press on the headings comes from another. With Ctrl or Shift held the
  // click changes the selection as usual.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || (event->state & held) != 0 ||
      event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list_)))
    return FALSE;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
  GtkTreePath* row = nullptr;
  if (gtk_tree_selection_count_selected_rows(selection) < 2 ||
      !gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list_), static_cast<gint>(event->x), static_cast<gint>(event->y), &row,
                                     nullptr, nullptr, nullptr))
    return FALSE;
  // The item is kept, not the path: a path is only a position and would name another row if the
  // rows changed before the release.
  if (gtk_tree_selection_path_is_selected(selection, row)) pressed_ = pane_.RowItem(row);
  gtk_tree_path_free(row);
  return FALSE;
}

// Let go without a drag: the pressed row alone is selected.
void RowReorder::Released() {
  if (!pressed_) return;
  const std::string item = *pressed_;
  // Cleared before the selection is touched, else the select function would refuse the changes
  // below.
  pressed_.reset();
  GtkTreeView* tree = GTK_TREE_VIEW(list_);
  GtkTreeModel* model = gtk_tree_view_get_model(tree);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  GtkTreeIter iter;
  for (bool more = model != nullptr && gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    GtkTreePath* row = gtk_tree_model_get_path(model, &iter);
    if (pane_.RowItem(row) == item) {
      gtk_tree_selection_unselect_all(selection);
      gtk_tree_selection_select_path(selection, row);
    }
    gtk_tree_path_free(row);
  }
}

RowReorder::~RowReorder() {
  if (line_ != nullptr) gtk_tree_path_free(line_);
}

// Widget co-ordinates count the headings, bin window ones start under them: with headings 24
// pixels high, y = 10 becomes -14, which is no row.
GtkTreePath* RowReorder::RowAt(gint x, gint y) const {
  GtkTreeView* tree = GTK_TREE_VIEW(list_);
  gint bin_x = 0;
  gint bin_y = 0;
  gtk_tree_view_convert_widget_to_bin_window_coords(tree, x, y, &bin_x, &bin_y);
  GtkTreePath* row = nullptr;
  if (bin_y < 0 || !gtk_tree_view_get_path_at_pos(tree, bin_x, bin_y, &row, nullptr, nullptr, nullptr)) return nullptr;
  return row;
}

// Below the last row the drop is taken too: the view tells why nothing moves.
gboolean RowReorder::Motion(GdkDragContext* context, gint x, gint y, guint time) {
  ShowLine(RowAt(x, y));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean RowReorder::Drop(GdkDragContext* context, gint x, gint y, guint time) {
  ShowLine(nullptr);
  GtkTreePath* row = RowAt(x, y);
  // An empty item stands for a drop below the last row, or on no row at all.
  const std::string before = row != nullptr ? pane_.RowItem(row) : "";
  if (row != nullptr) gtk_tree_path_free(row);
  const std::vector<std::string> rows = pane_.SelectedRows();
  // The drag is ended before the controller is called. It counts as a success only with rows to
  // move, and FALSE keeps GTK from asking the source to delete its data.
  gtk_drag_finish(context, !rows.empty(), FALSE, time);
  if (!rows.empty()) controller_.ReorderRows(rows, before);
  return TRUE;
}

void RowReorder::Leave() { ShowLine(nullptr); }

// Takes `row`.
void RowReorder::ShowLine(GtkTreePath* row) {
  // Compared before the old path is freed. Motion comes many times within one row, and the list is
  // redrawn only when the row differs.
  const bool same = (row == nullptr && line_ == nullptr) ||
                    (row != nullptr && line_ != nullptr && gtk_tree_path_compare(row, line_) == 0);
  if (line_ != nullptr) gtk_tree_path_free(line_);
  line_ = row;
  if (!same) gtk_widget_queue_draw(list_);
}

// A dotted one-pixel blue line along the top of the row, from its left end to its right end.
gboolean RowReorder::DrawLine(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* reorder = static_cast<RowReorder*>(self);
  GtkTreeView* tree = GTK_TREE_VIEW(widget);
  if (reorder->line_ == nullptr || !gtk_cairo_should_draw_window(cr, gtk_tree_view_get_bin_window(tree))) return FALSE;
  GdkRectangle area;
  // Without a column only the row's y and height are filled in, which is enough as the line spans
  // the whole widget.
  gtk_tree_view_get_background_area(tree, reorder->line_, nullptr, &area);
  gint left = 0;
  gint top = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(tree, area.x, area.y, &left, &top);
  const double dots[] = {1.0};
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.0, 0.0, 1.0);
  cairo_set_line_width(cr, 1.0);
  cairo_set_dash(cr, dots, 1, 0.0);
  // The half pixel centres the stroke on one pixel row: for top = 40 the line runs at 40.5 and
  // covers 40 to 41, where a line at 40 would blur over two rows.
  cairo_move_to(cr, 0.0, top + 0.5);
  cairo_line_to(cr, gtk_widget_get_allocated_width(widget), top + 0.5);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace shell_window
