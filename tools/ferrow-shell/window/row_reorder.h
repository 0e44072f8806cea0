// A drag of the list's rows inside the list, in a view that moves its rows so (FolderView::reorder: a
// playlist, the Active Queue, a memory segment): while it lasts a dotted blue line along the top of the
// row under the pointer shows where the rows go; let go, the view moves them before that row (below the
// last row it tells that they cannot go there). Escape ends the drag as GTK's own drags end, and nothing
// moves. In a view that does not move its rows the list refuses its own rows.
//
// A press on a row of a selection of several keeps the selection until the button is let go without a
// drag (then the row alone is selected, as a click makes it): the drag takes all the selected rows.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "tools/ferrow-shell/window/folder_controller.h"

namespace shell_window {

class ListPane;

class RowReorder {
 public:
  // `list` the pane's tree view.
  RowReorder(GtkWidget* list, ListPane& pane, FolderController& controller);
  ~RowReorder();
  RowReorder(const RowReorder&) = delete;
  RowReorder& operator=(const RowReorder&) = delete;

  // The list's own rows over it (widget co-ordinates) / let go on it; the drag's answer.
  gboolean Motion(GdkDragContext* context, gint x, gint y, guint time);
  gboolean Drop(GdkDragContext* context, gint x, gint y, guint time);
  // The drag left the list (also right before its drop): the line goes.
  void Leave();
  // A drag of the list's rows began.
  void Began() { pressed_.reset(); }

 private:
  // The row under the widget's point; null for none (freed by the caller).
  GtkTreePath* RowAt(gint x, gint y) const;
  void ShowLine(GtkTreePath* row);
  static gboolean DrawLine(GtkWidget* widget, cairo_t* cr, gpointer self);
  gboolean Pressed(GdkEventButton* event);
  void Released();

  GtkWidget* list_;
  ListPane& pane_;
  FolderController& controller_;
  GtkTreePath* line_ = nullptr;  // the row whose top shows the line, null for none
  // The selected row pressed while several are selected, until the button is let go or a drag begins:
  // the selection stays meanwhile.
  std::optional<std::string> pressed_;
};

}  // namespace shell_window
