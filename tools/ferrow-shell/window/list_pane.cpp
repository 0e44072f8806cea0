#include "tools/ferrow-shell/window/list_pane.h"

#include <algorithm>
#include <functional>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/icon_text_cell.h"
#include "tools/ferrow-shell/window/item_icons.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

// The average character width of the 8-point font the views give their column widths for, the room a
// heading needs beside its text (padding and the sort arrow), and a cell's beside its text.
constexpr double kViewCharWidth = 6.0;
constexpr int kHeadingRoom = 30;
constexpr int kCellRoom = 12;
// The rows measured for a column's width: the first ones, which the window opens on (a large folder's
// thousands would take long).
constexpr std::size_t kMeasuredRows = 500;

// The width of a text in the widget's font.
int TextWidth(PangoLayout* layout, const std::string& text) {
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

}  // namespace

GtkTargetEntry* RowTargets() {
  // The tree takes the window's own rows before files (a drag out of the view offers both).
  static GtkTargetEntry targets[] = {{const_cast<gchar*>(kRowsTarget), GTK_TARGET_SAME_APP, kRowsInfo},
                                     {const_cast<gchar*>("text/uri-list"), 0, kUrisInfo}};
  return targets;
}

ListPane::ListPane(FolderController& controller) : controller_(controller) {
  list_ = gtk_tree_view_new();
  atk_object_set_name(gtk_widget_get_accessible(list_), "Items");
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), GTK_SELECTION_MULTIPLE);
  // The user's selection is the view's too (its status texts follow it).
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), "changed",
                   G_CALLBACK(+[](GtkTreeSelection*, gpointer self) { static_cast<ListPane*>(self)->SelectionChanged(); }),
                   this);
  scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll_), list_);
  // The columns fit the pane's width as it changes: once the allocation is over (widths set during it
  // would wait for the next one).
  g_signal_connect(scroll_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
    auto* pane = static_cast<ListPane*>(self);
    if (pane->fit_pending_) return;
    pane->fit_pending_ = true;
    desktop::Later(pane->alive_, [pane] {
      pane->fit_pending_ = false;
      pane->FitColumns(false);
    });
  }), this);

  // Rows of the view dragged onto a folder of the tree go through the view's drag; dragged onto a
  // folder of the desktop they are the copies the view's data object makes, as text/uri-list.
  gtk_tree_view_enable_model_drag_source(GTK_TREE_VIEW(list_), GDK_BUTTON1_MASK, RowTargets(), 2, GDK_ACTION_COPY);
  g_signal_connect(list_, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
    static_cast<ListPane*>(self)->copies_.reset();
  }), this);
  g_signal_connect(list_, "drag-data-get", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, GtkSelectionData* data,
                                                           guint info, guint, gpointer self) {
    g_signal_stop_emission_by_name(widget, "drag-data-get");
    auto* pane = static_cast<ListPane*>(self);
    if (info == kUrisInfo) {
      pane->DragDataUris(data);
      return;
    }
    if (info != kRowsInfo) return;
    std::string text = pane->controller_.Path();
    for (const std::string& row : pane->SelectedRows()) text += "\n" + row;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
  }), this);
  // The view's rows are no files to drop onto the view itself.
  g_signal_connect(list_, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                                        gpointer) -> gboolean {
    if (gtk_drag_get_source_widget(context) != widget) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }), nullptr);
  g_signal_connect(list_, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                                      gpointer) -> gboolean {
    if (gtk_drag_get_source_widget(context) != widget) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }), nullptr);
}

// The selected rows as files of the computer: copied off the player once per drag, at the first
// request of the drop's target.
void ListPane::DragDataUris(GtkSelectionData* data) {
  if (!copies_) {
    copies_ = std::vector<std::string>();
    *copies_ = controller_.CopyOut(SelectedRows());
  }
  std::vector<gchar*> uris;
  for (const std::string& file : *copies_) {
    if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) uris.push_back(uri);
  }
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
  for (gchar* uri : uris) g_free(uri);
}

int ListPane::StoreColumn(const FolderView& view, int what) {
  return static_cast<int>(std::max<std::size_t>(view.columns.size(), 1)) + what;
}

std::string ListPane::RowItem(GtkTreePath* row, int what) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list_));
  GtkTreeIter iter;
  if (model == nullptr || !gtk_tree_model_get_iter(model, &iter, row)) return "";
  gchar* text = nullptr;
  gtk_tree_model_get(model, &iter, StoreColumn(shown_, what), &text, -1);
  std::string item = text != nullptr ? text : "";
  g_free(text);
  return item;
}

std::vector<std::string> ListPane::SelectedRows() {
  std::vector<std::string> items;
  GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), nullptr);
  for (GList* row = rows; row != nullptr; row = row->next) {
    std::string item = RowItem(static_cast<GtkTreePath*>(row->data));
    if (!item.empty()) items.push_back(std::move(item));
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return items;
}

// The user changed the list's selection: the view's follows (not when the window set it).
void ListPane::SelectionChanged() {
  if (!selecting_) controller_.SelectionChanged(SelectedRows());
}

// Selects the rows the view has selected.
void ListPane::ShowSelection(const std::vector<bool>& selected) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list_));
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
  if (model == nullptr) return;
  selecting_ = true;
  GtkTreeIter iter;
  std::size_t row = 0;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter), ++row) {
    const bool wanted = row < selected.size() && selected[row];
    if (wanted == static_cast<bool>(gtk_tree_selection_iter_is_selected(selection, &iter))) continue;
    if (wanted) {
      gtk_tree_selection_select_iter(selection, &iter);
    } else {
      gtk_tree_selection_unselect_iter(selection, &iter);
    }
  }
  selecting_ = false;
}

void ListPane::ContextMenuAt(GdkEventButton* event) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
  if (event != nullptr) {
    GtkTreePath* row = nullptr;
    if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list_), static_cast<int>(event->x), static_cast<int>(event->y), &row,
                                      nullptr, nullptr, nullptr)) {
      if (!gtk_tree_selection_path_is_selected(selection, row)) {
        gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_path(selection, row);
      }
      gtk_tree_path_free(row);
    } else {
      gtk_tree_selection_unselect_all(selection);
    }
  }
  const std::vector<std::string> rows = SelectedRows();
  const std::string folder = controller_.Path();
  const std::vector<compat::MenuItem> items = controller_.ContextMenu(rows);
  if (items.empty()) return;
  GtkWidget* menu = desktop::BuildMenu(items, [this, folder, rows](int command) {
    controller_.ContextCommand(folder, rows, command);
  });
  atk_object_set_name(gtk_widget_get_accessible(menu), "Context menu");
  gtk_menu_attach_to_widget(GTK_MENU(menu), list_, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
    g_idle_add(+[](gpointer widget) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(widget));
      return G_SOURCE_REMOVE;
    }, shell);
  }), nullptr);
  gtk_widget_show_all(menu);
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  } else {
    gtk_menu_popup_at_widget(GTK_MENU(menu), list_, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
  }
}

bool ListPane::StartRename() {
  const std::vector<std::string> rows = SelectedRows();
  GtkTreeViewColumn* column = name_column_;
  if (rows.size() != 1 || column == nullptr || name_cell_ == nullptr) return false;
  GList* selected = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), nullptr);
  if (selected == nullptr) return false;
  g_object_set(name_cell_, "editable", TRUE, nullptr);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(list_), static_cast<GtkTreePath*>(selected->data), column, TRUE);
  g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return true;
}

// The name typed in place: the folder renames the row (a blank name or the same changes nothing).
void ListPane::EndRename(const gchar* row, const gchar* text) {
  GtkTreePath* at = gtk_tree_path_new_from_string(row);
  const std::string item = at != nullptr ? RowItem(at) : "";
  const std::string old_name = at != nullptr ? RowItem(at, kNameColumn) : "";
  if (at != nullptr) gtk_tree_path_free(at);
  EditEnded();
  controller_.Rename(item, old_name, text != nullptr ? text : "");
}

// The view held meanwhile is shown from the loop, once the field is gone: a new model inside the
// field's own signal would end it a second time.
void ListPane::EditEnded() {
  editing_ = false;
  if (name_cell_ != nullptr) g_object_set(name_cell_, "editable", FALSE, nullptr);
  desktop::Later(alive_, [this] {
    if (!held_ || editing_) return;
    FolderView view = std::move(*held_);
    held_.reset();
    Show(std::move(view));
  });
}

void ListPane::Clear() {
  // The previous folder's rows and columns go: a first read that finds the new view still empty
  // shows it empty, not the folder before under the new title.
  held_.reset();
  shown_ = FolderView();
  selecting_ = true;
  gtk_tree_view_set_model(GTK_TREE_VIEW(list_), nullptr);
  selecting_ = false;
  ShowColumns(shown_);
}

void ListPane::Show(FolderView view) {
  const bool same_columns = view.details == shown_.details && view.columns.size() == shown_.columns.size() &&
                            std::equal(view.columns.begin(), view.columns.end(), shown_.columns.begin(),
                                       [](const Column& a, const Column& b) { return a.heading == b.heading; });
  const bool same_rows = same_columns && view.rows == shown_.rows && view.items == shown_.items &&
                         view.pictures == shown_.pictures && view.backgrounds == shown_.backgrounds &&
                         gtk_tree_view_get_model(GTK_TREE_VIEW(list_)) != nullptr;
  if (editing_ && !same_rows) {
    held_ = std::move(view);
    return;
  }
  held_.reset();
  if (!same_columns) ShowColumns(view);
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(list_), view.gridLines ? GTK_TREE_VIEW_GRID_LINES_BOTH
                                                                    : GTK_TREE_VIEW_GRID_LINES_NONE);
  if (same_rows) {
    ShowSelection(view.selected);
    shown_ = std::move(view);
    ShowSort();
    return;
  }
  const std::size_t count = std::max<std::size_t>(view.columns.size(), 1);
  std::vector<GType> types(count + 4, G_TYPE_STRING);  // the texts, the icon's name, the item, its name, background
  GtkListStore* store = gtk_list_store_newv(static_cast<int>(types.size()), types.data());
  for (std::size_t r = 0; r < view.rows.size(); ++r) {
    const auto& row = view.rows[r];
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    for (std::size_t i = 0; i < row.size() && i < count; ++i)
      gtk_list_store_set(store, &iter, static_cast<int>(i), row[i].c_str(), -1);
    const std::string icon = IconName(r < view.pictures.size() ? view.pictures[r] : "");
    const std::string item = r < view.items.size() ? view.items[r] : "";
    const std::string name = r < view.names.size() ? view.names[r] : "";
    // No colour (null) leaves the row to the list's own.
    const std::string background = r < view.backgrounds.size() ? view.backgrounds[r] : "";
    gtk_list_store_set(store, &iter, StoreColumn(view, kIconColumn), icon.c_str(), StoreColumn(view, kItemColumn),
                       item.c_str(), StoreColumn(view, kNameColumn), name.c_str(), StoreColumn(view, kBackgroundColumn),
                       background.empty() ? nullptr : background.c_str(), -1);
  }
  selecting_ = true;
  gtk_tree_view_set_model(GTK_TREE_VIEW(list_), GTK_TREE_MODEL(store));
  selecting_ = false;
  g_object_unref(store);
  shown_ = std::move(view);
  ShowSelection(shown_.selected);
  ShowSort();  // after the model: a new model takes the columns' marks away
  // Other rows may need other widths.
  MeasureColumns(shown_);
  FitColumns(true);
}

// The arrow on the column the view's order follows, none where the view keeps its own order.
void ListPane::ShowSort() {
  for (std::size_t i = 0; i < shown_.columns.size() && i < columns_.size(); ++i) {
    GtkTreeViewColumn* column = columns_[i];
    if (column == nullptr) continue;
    gtk_tree_view_column_set_sort_indicator(column, static_cast<int>(i) == shown_.sorted);
    gtk_tree_view_column_set_sort_order(column, shown_.descending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
  }
}

// The column that shows the items' names and icons: the one headed "Name", else the first.
std::size_t ListPane::NameColumn(const FolderView& view) {
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    if (view.columns[i].heading == "Name") return i;
  }
  return 0;
}

// The view's columns: the names' icons in the name column, right-aligned texts where the view aligns
// them, each of a fixed width (FitColumns, once the rows are in). A view that shows its names only has
// the name column alone.
void ListPane::ShowColumns(const FolderView& view) {
  name_cell_ = nullptr;
  name_column_ = nullptr;
  columns_.assign(view.columns.size(), nullptr);
  sized_.clear();
  fitted_.clear();
  while (GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(list_), 0))
    gtk_tree_view_remove_column(GTK_TREE_VIEW(list_), column);
  const std::size_t named = NameColumn(view);
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    if (!view.details && i != named) continue;
    const Column& shown = view.columns[i];
    GtkCellRenderer* cell = i == named ? NewIconTextCell() : gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(shown.heading.c_str(), cell, "text", static_cast<int>(i), nullptr);
    if (i == named) {
      gtk_tree_view_column_add_attribute(column, cell, "icon-name", StoreColumn(view, kIconColumn));
      name_cell_ = cell;
      name_column_ = column;
      // The list's room beyond its columns' widths goes to the names, not to the last column.
      gtk_tree_view_column_set_expand(column, TRUE);
      g_signal_connect(cell, "edited", G_CALLBACK(+[](GtkCellRendererText*, gchar* row, gchar* text, gpointer self) {
        static_cast<ListPane*>(self)->EndRename(row, text);
      }), this);
      g_signal_connect(cell, "editing-started", G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable*, gchar*, gpointer self) {
        static_cast<ListPane*>(self)->editing_ = true;
      }), this);
      g_signal_connect(cell, "editing-canceled", G_CALLBACK(+[](GtkCellRenderer*, gpointer self) {
        static_cast<ListPane*>(self)->EditEnded();
      }), this);
    }
    gtk_tree_view_column_add_attribute(column, cell, "cell-background", StoreColumn(view, kBackgroundColumn));
    if (shown.right) {
      g_object_set(cell, "xalign", 1.0, nullptr);
      gtk_tree_view_column_set_alignment(column, 1.0);
    }
    // A text cut to its column's width ends in "...".
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    if (shown.width > 0 && view.details) {
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      sized_.push_back(i);
    }
    gtk_tree_view_column_set_resizable(column, TRUE);
    // A click on the header sorts through the view.
    gtk_tree_view_column_set_clickable(column, TRUE);
    g_object_set_data(G_OBJECT(column), "index", GINT_TO_POINTER(shown.index));
    g_signal_connect(column, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* clicked, gpointer self) {
      static_cast<ListPane*>(self)->controller_.SortBy(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "index")));
    }), this);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list_), column);
    columns_[i] = column;
  }
}

// A heading's room: its text in the list's font with the padding and the sort arrow. The rows': the
// widest text of the first kMeasuredRows, and in the name column the icon. The view's width is given for
// an 8-point font: grown to the list's font.
void ListPane::MeasureColumns(const FolderView& view) {
  rooms_.assign(view.columns.size(), ColumnRoom());
  PangoContext* context = gtk_widget_get_pango_context(list_);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
  const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
  pango_font_metrics_unref(metrics);
  const double scale = std::max(1.0, char_width / kViewCharWidth);
  const std::size_t named = NameColumn(view);
  PangoLayout* layout = gtk_widget_create_pango_layout(list_, nullptr);
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    const int icon = i == named ? kIconRoom : 0;
    ColumnRoom& room = rooms_[i];
    room.heading = TextWidth(layout, view.columns[i].heading) + kHeadingRoom;
    room.preferred = static_cast<int>(view.columns[i].width * scale) + icon;
    for (std::size_t r = 0; r < view.rows.size() && r < kMeasuredRows; ++r) {
      const std::vector<std::string>& row = view.rows[r];
      if (i < row.size()) room.content = std::max(room.content, TextWidth(layout, row[i]) + kCellRoom + icon);
    }
  }
  g_object_unref(layout);
}

void ListPane::FitColumns(bool measured) {
  if (rooms_.size() != columns_.size()) return;
  // The pane's width, less its vertical scroll bar's; none before the pane has one.
  int available = gtk_widget_get_allocated_width(scroll_);
  if (GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroll_));
      bar != nullptr && gtk_widget_get_visible(bar)) {
    available -= gtk_widget_get_allocated_width(bar);
  }
  if (available <= 1) available = 0;
  if (!measured && available == fitted_for_) return;
  // The user's own widths stay.
  for (std::size_t i = 0; i < fitted_.size(); ++i) {
    if (fitted_[i] > 0 && gtk_tree_view_column_get_fixed_width(columns_[i]) != fitted_[i]) return;
  }
  std::vector<ColumnRoom> rooms;
  for (const std::size_t i : sized_) rooms.push_back(rooms_[i]);
  const std::vector<int> widths = ColumnWidths(rooms, available);
  fitted_.assign(columns_.size(), 0);
  for (std::size_t k = 0; k < sized_.size(); ++k) {
    gtk_tree_view_column_set_fixed_width(columns_[sized_[k]], widths[k]);
    fitted_[sized_[k]] = widths[k];
  }
  fitted_for_ = available;
}

}  // namespace shell_window
