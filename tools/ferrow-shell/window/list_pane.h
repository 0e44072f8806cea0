// The list pane of the window: the shown folder's view as the host reads it (its columns, rows, icons,
// selection and sort), its rows' context menu, their names renamed in place, and the rows dragged out
// (onto the tree, or as files onto the desktop) or inside the list (row_reorder.h). A column whose width
// a person set (the view keeps it) is as wide as set; the others are as wide as the view has them where
// they fit the room left in the pane, else narrowed (column_widths.h), and the name column takes the
// room left over unless a person sized it. The columns a person moves or sizes are told to the view.
// In the view's icon modes the rows are an icon view's items (large icons, or small ones in rows). The
// view's background picture is drawn at the bottom right under the rows (view_picture.h).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/ferrow-shell/window/column_widths.h"
#include "tools/ferrow-shell/window/folder_controller.h"
#include "tools/ferrow-shell/window/folder_host.h"
#include "tools/ferrow-shell/window/row_reorder.h"

namespace shell_window {

// The rows of a drag inside the window: the folder's path, then a row's item per line.
constexpr const char* kRowsTarget = "application/x-ferrow-shell-rows";
constexpr guint kRowsInfo = 1;
constexpr guint kUrisInfo = 2;
// What a drag of the list's rows offers: the window's own rows (kRowsTarget), then their copies as
// files of the computer (text/uri-list).
GtkTargetEntry* RowTargets();

class ListPane {
 public:
  explicit ListPane(FolderController& controller);
  ListPane(const ListPane&) = delete;
  ListPane& operator=(const ListPane&) = delete;

  // What the window packs, the list's tree view in it and the icon view of the icon modes (one of the
  // two shows).
  GtkWidget* Widget() const { return box_; }
  GtkWidget* View() const { return list_; }
  GtkWidget* Icons() const { return icons_; }
  // The view as shown.
  const FolderView& Shown() const { return shown_; }

  // The store's columns after the view's texts: the icon's name, the item (its key), the item's name,
  // the row's background.
  static constexpr int kIconColumn = 0;
  static constexpr int kItemColumn = 1;
  static constexpr int kNameColumn = 2;
  static constexpr int kBackgroundColumn = 3;
  // The row's item (its key), or what else of it the store holds (of the tree view's or the icon view's
  // row: they share it).
  std::string RowItem(GtkTreePath* row, int what = kItemColumn);
  // The item of the row of the list (or its icons) `widget` at a drop's point there, "" for none.
  std::string ItemAt(GtkWidget* widget, int x, int y);
  // The items of the selected rows.
  std::vector<std::string> SelectedRows();
  // The rows' menu (the clicked row joins the selection; a click on empty space clears it), or the
  // folder's own; `event` null for the menu key. A click on the column headings opens their menu
  // (column_menu.h) and leaves the selection as it is.
  void ContextMenuAt(GdkEventButton* event);
  // The selected row's name becomes editable in place (the controller knows it can be renamed).
  bool StartRename();
  // The list of another folder: empty until its view is read.
  void Clear();
  // Shows the view read; the list is made again only when something changed. While a name is typed in
  // place, a view of other rows or columns waits until the name is in (a new list would close its field).
  void Show(FolderView view);

 private:
  static int StoreColumn(const FolderView& view, int what);
  bool IconsShown() const { return IconMode(shown_.mode); }
  static bool IconMode(ViewMode mode) { return mode == ViewMode::kLargeIcons || mode == ViewMode::kSmallIcons; }
  // The shown view's widget (the tree view or the icon view).
  GtkWidget* ShownWidget() const { return IconsShown() ? icons_ : list_; }
  // The paths of the selected rows, in the rows' order (freed by the caller).
  GList* SelectedPaths();
  // The icon view in the view's mode, its cells on the store's columns.
  void ShowIcons(const FolderView& view);
  // The view's picture under the rows, at the bottom right of the widget.
  static gboolean DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer self);
  void ConnectRename(GtkCellRenderer* cell);
  void ConnectDragSource(GtkWidget* widget);
  // Whether the list's own rows dragged over `widget` are moved there (the rows' list of a view that
  // moves them).
  bool Reorders(GtkWidget* widget) const { return widget == list_ && !IconsShown() && shown_.reorder; }
  void DragDataUris(GtkSelectionData* data);
  void SelectionChanged();
  void ShowSelection(const std::vector<bool>& selected);
  void EndRename(const gchar* row, const gchar* text);
  // The name's field closed: the view read meanwhile is shown.
  void EditEnded();
  void ShowSort();
  static std::size_t NameColumn(const FolderView& view);
  void ShowColumns(const FolderView& view);
  // What each shown column needs: its heading, its widest row, the view's width for it.
  void MeasureColumns(const FolderView& view);
  // The shown columns' widths for the pane's width (again only when it changed, unless `measured`
  // anew); not while a width the window set differs from the column's (an edge being dragged).
  void FitColumns(bool measured);
  // The columns a person arranges (column_arrangement.cpp): a heading dragged to another place where
  // the view lets its columns move, a heading's edge dragged; each told to the view, which keeps them.
  void ConnectArrangement();
  void ColumnsReordered();
  void HeadingsReleased();
  // A width of the list's in the view's pixels (Column::width) for the view's column `i`.
  int ViewWidth(std::size_t i, int width) const;

  FolderController& controller_;
  GtkWidget* box_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* scroll_ = nullptr;
  GtkWidget* icons_ = nullptr;
  GtkWidget* icon_scroll_ = nullptr;
  GtkCellRenderer* icon_picture_ = nullptr;  // the icon view's icon
  GtkCellRenderer* icon_name_ = nullptr;     // the icon view's name, editable while it is typed in place
  int picture_ = 0;                          // the view's background picture (0: none)
  GtkCellRenderer* name_cell_ = nullptr;  // the name column's, editable while a name is typed in place
  GtkTreeViewColumn* name_column_ = nullptr;
  std::vector<GtkTreeViewColumn*> columns_;  // by the view's columns; null for one not shown
  std::vector<std::size_t> sized_;           // the columns of a fixed width (the view gives one)
  std::vector<ColumnRoom> rooms_;            // by the view's columns
  std::vector<int> fitted_;                  // the widths set last, by the view's columns
  int fitted_for_ = -1;                      // the pane's width they were set for
  bool fit_pending_ = false;                 // a fit for the pane's new width waits for the loop
  double scale_ = 1.0;                       // the list's pixels for one of the view's
  std::vector<int> known_widths_;            // the widths set last or told to the view, by its columns
  bool arranging_ = false;                   // the columns are being made anew
  bool columns_moved_ = false;               // a person moved a column: the next view makes them anew
  bool selecting_ = false;                   // the window sets the list's selection
  bool editing_ = false;                     // a name is typed in place
  FolderView shown_;
  std::optional<FolderView> held_;           // the view read while a name was typed
  // The copies of the rows of the drag in progress, once made.
  std::optional<std::vector<std::string>> copies_;
  std::unique_ptr<RowReorder> reorder_;  // the list's rows dragged inside it
  // Tasks on the loop run while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace shell_window
