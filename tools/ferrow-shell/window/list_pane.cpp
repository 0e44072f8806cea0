#include "tools/ferrow-shell/window/list_pane.h"

#include <algorithm>
#include <functional>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/column_menu.h"
#include "tools/ferrow-shell/window/icon_text_cell.h"
#include "tools/ferrow-shell/window/item_icons.h"
#include "tools/ferrow-shell/window/view_picture.h"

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
// An item's width in the icon view: large icons with their names below, small ones with their names
// beside them.
constexpr int kLargeItemWidth = 96;
constexpr int kSmallItemWidth = 200;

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

  // The icon modes' view: the same rows as items, the icon before or above the name.
  icons_ = gtk_icon_view_new();
  atk_object_set_name(gtk_widget_get_accessible(icons_), "Items");
  gtk_icon_view_set_selection_mode(GTK_ICON_VIEW(icons_), GTK_SELECTION_MULTIPLE);
  icon_picture_ = gtk_cell_renderer_pixbuf_new();
  icon_name_ = gtk_cell_renderer_text_new();
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(icons_), icon_picture_, FALSE);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(icons_), icon_name_, TRUE);
  ConnectRename(icon_name_);
  g_signal_connect(icons_, "selection-changed", G_CALLBACK(+[](GtkIconView*, gpointer self) {
    static_cast<ListPane*>(self)->SelectionChanged();
  }), this);
  icon_scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(icon_scroll_), icons_);
  // One of the two shows, as the view's mode has it.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box_), scroll_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box_), icon_scroll_, TRUE, TRUE, 0);
  gtk_widget_show_all(scroll_);
  gtk_widget_show_all(icon_scroll_);
  gtk_widget_set_no_show_all(scroll_, TRUE);
  gtk_widget_set_no_show_all(icon_scroll_, TRUE);
  gtk_widget_hide(icon_scroll_);
  reorder_ = std::make_unique<RowReorder>(list_, *this, controller_);
  ConnectArrangement();
  for (GtkWidget* shown : {list_, icons_}) {
    g_signal_connect_after(shown, "draw", G_CALLBACK(DrawPicture), this);
    ConnectDragSource(shown);
  }
  // The window closing: the icon view, destroyed after the list, tells of its selection going.
  desktop::LetGoWhenDestroyed(box_, this, [this] {
    std::vector<gpointer> held = {gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), list_, scroll_, icons_,
                                  icon_name_, name_cell_};
    for (GtkTreeViewColumn* column : columns_) held.push_back(column);
    return held;
  });
}

// Rows of the view dragged onto a folder of the tree go through the view's drag; dragged onto a folder
// of the desktop they are the copies the view's data object makes, as text/uri-list.
void ListPane::ConnectDragSource(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) {
    gtk_tree_view_enable_model_drag_source(GTK_TREE_VIEW(widget), GDK_BUTTON1_MASK, RowTargets(), 2, GDK_ACTION_COPY);
  } else {
    gtk_icon_view_enable_model_drag_source(GTK_ICON_VIEW(widget), GDK_BUTTON1_MASK, RowTargets(), 2, GDK_ACTION_COPY);
  }
  g_signal_connect(widget, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
    static_cast<ListPane*>(self)->copies_.reset();
    static_cast<ListPane*>(self)->reorder_->Began();
  }), this);
  g_signal_connect(widget, "drag-data-get", G_CALLBACK(+[](GtkWidget* source, GdkDragContext*, GtkSelectionData* data,
                                                            guint info, guint, gpointer self) {
    g_signal_stop_emission_by_name(source, "drag-data-get");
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
  // The view's rows are no files to drop onto the view itself: dropped on the list of a view that moves
  // its rows, they are moved (row_reorder.h); else refused.
  g_signal_connect(widget, "drag-motion", G_CALLBACK(+[](GtkWidget* target, GdkDragContext* context, gint x, gint y,
                                                         guint time, gpointer self) -> gboolean {
    if (gtk_drag_get_source_widget(context) != target) return FALSE;
    auto* pane = static_cast<ListPane*>(self);
    if (pane->Reorders(target)) return pane->reorder_->Motion(context, x, y, time);
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(+[](GtkWidget* target, GdkDragContext* context, gint x, gint y,
                                                       guint time, gpointer self) -> gboolean {
    if (gtk_drag_get_source_widget(context) != target) return FALSE;
    auto* pane = static_cast<ListPane*>(self);
    if (pane->Reorders(target)) return pane->reorder_->Drop(context, x, y, time);
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
    static_cast<ListPane*>(self)->reorder_->Leave();
  }), this);
  // Escape ends the drag and its picture at once (the picture does not slide back to the rows first,
  // which would hold the next drag until it is there).
  g_signal_connect(widget, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result,
                                                         gpointer) -> gboolean {
    return result == GTK_DRAG_RESULT_USER_CANCELLED ? TRUE : FALSE;
  }), nullptr);
}

// Drawn after the rows, multiplied into them: under the rows as the list's background. Only into the
// window that holds the rows (not the tree view's headings), where the widget's own co-ordinates hold.
gboolean ListPane::DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* pane = static_cast<ListPane*>(self);
  if (pane->picture_ == 0 || widget != pane->ShownWidget()) return FALSE;
  GdkWindow* rows = nullptr;
  if (GTK_IS_TREE_VIEW(widget)) {
    rows = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget));
  } else {
    GList* children = gdk_window_peek_children(gtk_widget_get_window(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(child->data), &owner);
      if (owner == widget) rows = GDK_WINDOW(child->data);
    }
  }
  if (rows == nullptr || !gtk_cairo_should_draw_window(cr, rows)) return FALSE;
  DrawViewPicture(cr, pane->picture_, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  return FALSE;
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

std::string ListPane::ItemAt(GtkWidget* widget, int x, int y) {
  GtkTreePath* row = nullptr;
  if (widget == icons_) {
    gtk_icon_view_get_dest_item_at_pos(GTK_ICON_VIEW(icons_), x, y, &row, nullptr);
  } else if (widget == list_) {
    gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(list_), x, y, &row, nullptr);
  }
  if (row == nullptr) return "";
  const std::string item = RowItem(row);
  gtk_tree_path_free(row);
  return item;
}

GList* ListPane::SelectedPaths() {
  if (!IconsShown())
    return gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), nullptr);
  GList* paths = gtk_icon_view_get_selected_items(GTK_ICON_VIEW(icons_));
  return g_list_sort(paths, [](gconstpointer a, gconstpointer b) {
    return gtk_tree_path_compare(static_cast<const GtkTreePath*>(a), static_cast<const GtkTreePath*>(b));
  });
}

std::vector<std::string> ListPane::SelectedRows() {
  std::vector<std::string> items;
  GList* rows = SelectedPaths();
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

// Selects the rows the view has selected, in the list and among the icons.
void ListPane::ShowSelection(const std::vector<bool>& selected) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list_));
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
  if (model == nullptr) return;
  selecting_ = true;
  GtkTreeIter iter;
  std::size_t row = 0;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter), ++row) {
    const bool wanted = row < selected.size() && selected[row];
    if (wanted != static_cast<bool>(gtk_tree_selection_iter_is_selected(selection, &iter))) {
      if (wanted) {
        gtk_tree_selection_select_iter(selection, &iter);
      } else {
        gtk_tree_selection_unselect_iter(selection, &iter);
      }
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
    if (wanted != static_cast<bool>(gtk_icon_view_path_is_selected(GTK_ICON_VIEW(icons_), path))) {
      if (wanted) {
        gtk_icon_view_select_path(GTK_ICON_VIEW(icons_), path);
      } else {
        gtk_icon_view_unselect_path(GTK_ICON_VIEW(icons_), path);
      }
    }
    gtk_tree_path_free(path);
  }
  selecting_ = false;
}

void ListPane::ContextMenuAt(GdkEventButton* event) {
  if (!IconsShown() && OnHeadings(list_, event)) {
    ShowClickMenu(controller_, ListClick::kHeadings, list_, event);
    return;
  }
  // Ctrl with the right button: the view's toolbar menu in place of the rows' (the selection stays).
  if (event != nullptr && (event->state & GDK_CONTROL_MASK) != 0) {
    ShowClickMenu(controller_, ListClick::kControlOnRows, ShownWidget(), event);
    return;
  }
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
  GtkIconView* icons = GTK_ICON_VIEW(icons_);
  if (event != nullptr && IconsShown()) {
    GtkTreePath* row = gtk_icon_view_get_path_at_pos(icons, static_cast<int>(event->x), static_cast<int>(event->y));
    if (row == nullptr) {
      gtk_icon_view_unselect_all(icons);
    } else {
      if (!gtk_icon_view_path_is_selected(icons, row)) {
        gtk_icon_view_unselect_all(icons);
        gtk_icon_view_select_path(icons, row);
      }
      gtk_tree_path_free(row);
    }
  } else if (event != nullptr) {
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
  ShowContextMenu(controller_, controller_.Path(), SelectedRows(), ShownWidget(), event);
}

bool ListPane::StartRename() {
  const std::vector<std::string> rows = SelectedRows();
  GtkTreeViewColumn* column = name_column_;
  if (rows.size() != 1 || (!IconsShown() && (column == nullptr || name_cell_ == nullptr))) return false;
  GList* selected = SelectedPaths();
  if (selected == nullptr) return false;
  auto* path = static_cast<GtkTreePath*>(selected->data);
  if (IconsShown()) {
    g_object_set(icon_name_, "editable", TRUE, nullptr);
    gtk_icon_view_set_cursor(GTK_ICON_VIEW(icons_), path, icon_name_, TRUE);
  } else {
    g_object_set(name_cell_, "editable", TRUE, nullptr);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(list_), path, column, TRUE);
  }
  g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return true;
}

// The name typed in place in a cell: its end renames the row.
void ListPane::ConnectRename(GtkCellRenderer* cell) {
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
  g_object_set(icon_name_, "editable", FALSE, nullptr);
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
  gtk_icon_view_set_model(GTK_ICON_VIEW(icons_), nullptr);
  selecting_ = false;
  picture_ = 0;
  ShowColumns(shown_);
}

void ListPane::Show(FolderView view) {
  // Columns of other widths (the view's compacted or restored) are set up anew, to those widths.
  const bool same_columns = !columns_moved_ && view.mode == shown_.mode && view.columns.size() == shown_.columns.size() &&
                            std::equal(view.columns.begin(), view.columns.end(), shown_.columns.begin(),
                                       [](const Column& a, const Column& b) {
                                         return a.heading == b.heading && a.width == b.width;
                                       });
  const bool same_rows = same_columns && view.rows == shown_.rows && view.items == shown_.items &&
                         view.pictures == shown_.pictures && view.backgrounds == shown_.backgrounds &&
                         gtk_tree_view_get_model(GTK_TREE_VIEW(list_)) != nullptr;
  if (editing_ && !same_rows) {
    held_ = std::move(view);
    return;
  }
  held_.reset();
  if (!same_columns) {
    // The store of the columns before goes first: the new columns would read it by their own numbers.
    selecting_ = true;
    gtk_tree_view_set_model(GTK_TREE_VIEW(list_), nullptr);
    gtk_icon_view_set_model(GTK_ICON_VIEW(icons_), nullptr);
    selecting_ = false;
    ShowColumns(view);
    ShowIcons(view);
  }
  if (const int picture = ViewPictureNumber(view.background); picture != picture_) {
    picture_ = picture;
    gtk_widget_queue_draw(ShownWidget());
  }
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
  gtk_icon_view_set_model(GTK_ICON_VIEW(icons_), GTK_TREE_MODEL(store));
  selecting_ = false;
  g_object_unref(store);
  shown_ = std::move(view);
  ShowSelection(shown_.selected);
  ShowSort();  // after the model: a new model takes the columns' marks away
  // Other rows may need other widths.
  MeasureColumns(shown_);
  FitColumns(true);
}

void ListPane::ShowIcons(const FolderView& view) {
  const bool icons = IconMode(view.mode);
  gtk_widget_set_visible(scroll_, !icons);
  gtk_widget_set_visible(icon_scroll_, icons);
  const bool large = view.mode == ViewMode::kLargeIcons;
  GtkIconView* icon_view = GTK_ICON_VIEW(icons_);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(icons_), icon_picture_, "icon-name", StoreColumn(view, kIconColumn),
                                 nullptr);
  gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(icons_), icon_name_, "text", static_cast<int>(NameColumn(view)),
                                 nullptr);
  g_object_set(icon_picture_, "stock-size", large ? GTK_ICON_SIZE_DIALOG : GTK_ICON_SIZE_MENU, nullptr);
  const int item_width = large ? kLargeItemWidth : kSmallItemWidth;
  // A large icon's label stands under it, at the top of the room its row's tallest item leaves.
  g_object_set(icon_name_, "xalign", large ? 0.5 : 0.0, "yalign", large ? 0.0 : 0.5, "alignment",
               large ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT,
               "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", item_width - (large ? 8 : kIconRoom + 8), nullptr);
  gtk_icon_view_set_item_orientation(icon_view, large ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
  gtk_icon_view_set_item_width(icon_view, item_width);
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
  known_widths_.clear();
  columns_moved_ = false;
  arranging_ = true;
  while (GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(list_), 0))
    gtk_tree_view_remove_column(GTK_TREE_VIEW(list_), column);
  const std::size_t named = NameColumn(view);
  const bool details = view.mode == ViewMode::kDetails;
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    if (!details && i != named) continue;
    const Column& shown = view.columns[i];
    GtkCellRenderer* cell = i == named ? NewIconTextCell() : gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes(shown.heading.c_str(), cell, "text", static_cast<int>(i), nullptr);
    if (i == named) {
      gtk_tree_view_column_add_attribute(column, cell, "icon-name", StoreColumn(view, kIconColumn));
      name_cell_ = cell;
      name_column_ = column;
      // The list's room beyond its columns' widths goes to the names, not to the last column (given by
      // FitColumns where the names' width is set).
      gtk_tree_view_column_set_expand(column, !details || shown.width <= 0);
      ConnectRename(cell);
    }
    gtk_tree_view_column_add_attribute(column, cell, "cell-background", StoreColumn(view, kBackgroundColumn));
    if (shown.right) {
      g_object_set(cell, "xalign", 1.0, nullptr);
      gtk_tree_view_column_set_alignment(column, 1.0);
    }
    // A text cut to its column's width ends in "...".
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    if (shown.width > 0 && details) {
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      sized_.push_back(i);
    }
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_column_set_reorderable(column, details && view.moveColumns);
    // A click on the header sorts through the view.
    gtk_tree_view_column_set_clickable(column, TRUE);
    g_object_set_data(G_OBJECT(column), "index", GINT_TO_POINTER(shown.index));
    g_signal_connect(column, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* clicked, gpointer self) {
      static_cast<ListPane*>(self)->controller_.SortBy(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "index")));
    }), this);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list_), column);
    columns_[i] = column;
  }
  arranging_ = false;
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
  scale_ = scale;
  const std::size_t named = NameColumn(view);
  PangoLayout* layout = gtk_widget_create_pango_layout(list_, nullptr);
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    const int icon = i == named ? kIconRoom : 0;
    ColumnRoom& room = rooms_[i];
    room.heading = TextWidth(layout, view.columns[i].heading) + kHeadingRoom;
    room.whole = view.columns[i].fitted;
    room.preferred = static_cast<int>(view.columns[i].width * scale) + icon;
    for (std::size_t r = 0; r < view.rows.size() && r < kMeasuredRows; ++r) {
      const std::vector<std::string>& row = view.rows[r];
      // An empty text shows nothing: a column of such rows needs no room for them.
      if (i < row.size() && !row[i].empty())
        room.content = std::max(room.content, TextWidth(layout, row[i]) + kCellRoom + icon);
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
  // A width a person set stays as set; the others fit the room it leaves.
  const auto personal = [&](std::size_t i) { return i < shown_.columns.size() && shown_.columns[i].sized; };
  std::vector<ColumnRoom> rooms;
  int kept = 0;
  for (const std::size_t i : sized_) {
    if (personal(i)) {
      kept += std::max(rooms_[i].preferred, 1);
    } else {
      rooms.push_back(rooms_[i]);
    }
  }
  const int left = available > 0 ? std::max(available - kept, 1) : 0;
  const std::vector<int> fit = ColumnWidths(rooms, left);
  std::vector<int> widths;
  for (std::size_t k = 0, f = 0; k < sized_.size(); ++k)
    widths.push_back(personal(sized_[k]) ? std::max(rooms_[sized_[k]].preferred, 1) : fit[f++]);
  // The room the columns leave goes to the names (unless a person sized them): set here, since the
  // tree view's own share for an expanding column keeps the room of an earlier width (a wider window
  // would push the last columns past its edge).
  int sum = 0;
  for (const int width : widths) sum += width;
  for (std::size_t k = 0; k < sized_.size() && sum < available; ++k) {
    if (columns_[sized_[k]] == name_column_ && !personal(sized_[k])) widths[k] += available - sum;
  }
  fitted_.assign(columns_.size(), 0);
  for (std::size_t k = 0; k < sized_.size(); ++k) {
    gtk_tree_view_column_set_fixed_width(columns_[sized_[k]], widths[k]);
    fitted_[sized_[k]] = widths[k];
  }
  known_widths_ = fitted_;
  fitted_for_ = available;
}

}  // namespace shell_window
