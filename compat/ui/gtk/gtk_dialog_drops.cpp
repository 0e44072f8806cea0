// Drags and drops on a dialog window: files (text/uri-list) dropped on the dialog or on its lists go to
// the dialog's drop handler while it takes drops, and are refused (the no-drop cursor) otherwise; a row
// dragged inside a list that reorders its rows goes through the dialog's drag handlers, with the
// insertion line before the row under the pointer. Each is made the dialog's own event once the signal
// has returned (see gtk_dialog_window.h).
#include <string>
#include <vector>

#include "compat/ui/gtk/desktop_libraries.h"
#include "compat/ui/gtk/gtk_dialog_window.h"

namespace compat::desktop {

namespace {

// A row of the list itself; files from other programs.
GtkTargetEntry theRowTarget{const_cast<gchar*>("application/x-ferrow-dialog-row"), GTK_TARGET_SAME_WIDGET, 0};
GtkTargetEntry theFilesTarget{const_cast<gchar*>("text/uri-list"), 0, 1};

bool IsRowDrag(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == widget;
}

}  // namespace

void DialogWindow::AcceptDrops(GtkWidget* widget) {
  gtk_drag_dest_set(widget, GtkDestDefaults(0), &theFilesTarget, 1, GDK_ACTION_COPY);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(OnFilesMotion), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(OnFilesDrop), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(OnFilesReceived), this);
}

void DialogWindow::AcceptRowDrags(View& view) {
  GtkTreeView* tree = GTK_TREE_VIEW(view.widget);
  gtk_tree_view_enable_model_drag_source(tree, GDK_BUTTON1_MASK, &theRowTarget, 1, GDK_ACTION_MOVE);
  GtkTargetEntry targets[] = {theRowTarget, theFilesTarget};
  gtk_tree_view_enable_model_drag_dest(tree, targets, 2, GdkDragAction(GDK_ACTION_MOVE | GDK_ACTION_COPY));
  g_signal_connect(view.widget, "drag-begin", G_CALLBACK(OnRowDragBegin), &view);
  g_signal_connect(view.widget, "drag-end", G_CALLBACK(OnRowDragEnd), &view);
  g_signal_connect(view.widget, "drag-motion", G_CALLBACK(OnListDragMotion), &view);
  g_signal_connect(view.widget, "drag-leave", G_CALLBACK(OnListDragLeave), &view);
  g_signal_connect(view.widget, "drag-drop", G_CALLBACK(OnListDragDrop), &view);
  g_signal_connect(view.widget, "drag-data-received", G_CALLBACK(OnFilesReceived), this);
}

gboolean DialogWindow::OnFilesMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  const bool files = gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
  const bool takes = !self->dead_ && self->dialog_.TakesDrops() && files;
  gdk_drag_status(context, takes ? GDK_ACTION_COPY : GdkDragAction(0), time);
  // Files that the dialog refuses now: besides the cursor, the dialog may say why.
  if (files && !takes && !self->dead_) self->Act([self] { self->dialog_.RefuseDrop(); });
  return TRUE;
}

gboolean DialogWindow::OnFilesDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (self->dead_ || !self->dialog_.TakesDrops() || target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    if (!self->dead_ && target != GDK_NONE) self->Act([self] { self->dialog_.RefuseDrop(); });
  } else {
    gtk_drag_get_data(widget, context, target, time);
  }
  return TRUE;
}

void DialogWindow::OnFilesReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                   guint, guint time, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  // A list's own handler would put the data into its rows.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
  if (paths.empty()) return;
  self->Act([self, paths] { self->dialog_.DropFiles(paths); });
}

void DialogWindow::OnRowDragBegin(GtkWidget*, GdkDragContext*, gpointer p) {
  View& v = *static_cast<View*>(p);
  v.over = -2;
  v.dropped = false;
  const int row = v.pressed;
  v.owner->Act([&v, row] {
    if (row >= 0) v.owner->dialog_.ListBeginDrag(v.id, row);
  });
}

void DialogWindow::OnRowDragEnd(GtkWidget*, GdkDragContext*, gpointer p) {
  View& v = *static_cast<View*>(p);
  // Escape, or a drop elsewhere: the button is let go off the rows, and nothing moves.
  if (!v.dropped) v.owner->Act([&v] { v.owner->dialog_.ListDrop(v.id, -1); });
  v.dropped = false;
  v.over = -2;
}

int DialogWindow::RowUnder(GtkWidget* widget, gint x, gint y) {
  GtkTreeView* tree = GTK_TREE_VIEW(widget);
  GtkTreePath* path = nullptr;
  GtkTreeViewDropPosition position = GTK_TREE_VIEW_DROP_BEFORE;
  int row = -1;
  if (gtk_tree_view_get_dest_row_at_pos(tree, x, y, &path, &position) && path != nullptr) {
    row = gtk_tree_path_get_indices(path)[0];
  }
  gtk_tree_view_set_drag_dest_row(tree, path, GTK_TREE_VIEW_DROP_BEFORE);
  if (path != nullptr) gtk_tree_path_free(path);
  return row;
}

gboolean DialogWindow::OnListDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                        gpointer p) {
  View& v = *static_cast<View*>(p);
  if (!IsRowDrag(widget, context)) return OnFilesMotion(widget, context, x, y, time, v.owner);
  const int row = RowUnder(widget, x, y);
  if (row != v.over) {
    v.over = row;
    v.owner->Act([&v, row] { v.owner->dialog_.ListDragOver(v.id, row); });
  }
  // Off the rows the row has nowhere to go.
  gdk_drag_status(context, row >= 0 ? GDK_ACTION_MOVE : GdkDragAction(0), time);
  return TRUE;
}

void DialogWindow::OnListDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer p) {
  View& v = *static_cast<View*>(p);
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(widget), nullptr, GTK_TREE_VIEW_DROP_BEFORE);
  if (!IsRowDrag(widget, context) || v.over == -1) return;
  v.over = -1;
  v.owner->Act([&v] { v.owner->dialog_.ListDragOver(v.id, -1); });
}

gboolean DialogWindow::OnListDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                      gpointer p) {
  View& v = *static_cast<View*>(p);
  if (!IsRowDrag(widget, context)) return OnFilesDrop(widget, context, x, y, time, v.owner);
  const int row = RowUnder(widget, x, y);
  gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(widget), nullptr, GTK_TREE_VIEW_DROP_BEFORE);
  v.dropped = true;
  v.owner->Act([&v, row] { v.owner->dialog_.ListDrop(v.id, row); });
  gtk_drag_finish(context, row >= 0 ? TRUE : FALSE, FALSE, time);
  return TRUE;
}

}  // namespace compat::desktop
