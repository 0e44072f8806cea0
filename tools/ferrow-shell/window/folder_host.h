// What the folder window asks of its host: everything it shows and does, by folder path (as the
// commands name folders; see folder_paths.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compat/ui/menu.h"

namespace shell_window {

struct Column {
  std::string heading;
  int width = 0;   // in the view's pixels (an 8-point font's)
  int index = 0;   // the view's own number of the column
  bool right = false;  // the view aligns it right
  bool fitted = false; // the view sized it to its widest text (never cut)
  bool sized = false;  // a person set its width: shown as it is, not fitted to the pane
};

// How the view shows its rows: as large icons, small icons, a list of names, or with their columns.
enum class ViewMode { kLargeIcons, kSmallIcons, kList, kDetails };

struct FolderView {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;  // the texts in the columns' order, as the view sorts them
  // Each row's item: the key the row actions take (see FolderHost), "" for a row of no item.
  std::vector<std::string> items;
  // Each row's item's name in the folder (a path component when it is a folder).
  std::vector<std::string> names;
  // The rows' small pictures as the items' icon extractor names them ("type .mp3", "bitmap 508 cell 17",
  // "folder"; "" for none).
  std::vector<std::string> pictures;
  int sorted = -1;                              // the column the view's order follows (-1: none)
  bool descending = false;
  ViewMode mode = ViewMode::kDetails;
  bool gridLines = false;                       // the view draws lines between its rows and columns
  // Each row's background as the view paints it ("#RRGGBB"; "" for the list's own).
  std::vector<std::string> backgrounds;
  // The view's background picture ("res://LIBRARY/#381/#NUMBER", drawn at the bottom right of the
  // list); "" for none.
  std::string background;
  std::vector<bool> selected;                   // the rows the view has selected
  bool reorder = false;                         // a drag of rows inside the list moves them
  bool moveColumns = false;                     // a heading dragged to another place moves its column
  std::vector<std::string> status;              // the status bar's parts
  std::vector<compat::ToolbarButton> buttons;   // the view's toolbar buttons, their tooltips filled in
  // The buttons of the view's own toolbar above its list (their tooltips: their texts); none for a
  // view without one.
  std::vector<compat::ToolbarButton> innerButtons;
  std::vector<compat::MenuItem> menus;          // the frame's menu bar with the view's merged menus
};

struct Subfolder {
  std::string name;     // its shown name
  std::string picture;  // as a view's rows'
  bool parent = false;  // it has subfolders of its own
};

// Where a right click on the shown view's list lands: on its column headings (the menu of the columns),
// or on its rows with Ctrl held (the view's toolbar menu: Configuration, Help, Reports, Back, Play,
// Pause, Stop, Next, Mute ...).
enum class ListClick { kHeadings, kControlOnRows };

// The modifiers held with a key of the list.
enum ListKeyModifier { kKeyShift = 1, kKeyControl = 2, kKeyAlt = 4 };

// The rows of the window's actions are the items of the view (FolderView::items), never a column's
// text.
class FolderHost {
 public:
  virtual ~FolderHost() = default;
  // The subfolders of the folder at `path`: its children that are folders.
  virtual std::vector<Subfolder> Subfolders(const std::string& path) = 0;
  // Shows the folder's view; false when it has none.
  virtual bool Show(const std::string& path, FolderView& view) = 0;
  // The context menu of the rows, or of the folder's empty space when `rows` is empty.
  virtual std::vector<compat::MenuItem> MenuOf(const std::string& path, const std::vector<std::string>& rows) = 0;
  // Runs a command of that menu; true when done.
  virtual bool Invoke(const std::string& path, const std::vector<std::string>& rows, int command) = 0;
  // Double-clicks a row of the shown view; true when the view browsed into it.
  virtual bool OpenRow(const std::string& path, const std::string& row) = 0;
  // Enter on those rows of the shown view, selected: the view opens its selection; true when it
  // browsed into the first.
  virtual bool EnterRows(const std::string& path, const std::vector<std::string>& rows) = 0;
  // Makes the shown view's selection those rows, as clicks on them do.
  virtual void Select(const std::string& path, const std::vector<std::string>& rows) = 0;
  // The Delete key on those rows of the shown view: the view deletes them (or removes a playlist's
  // entries) after its question.
  virtual void DeleteRows(const std::string& path, const std::vector<std::string>& rows) = 0;
  // A key of the shown view's list (a Windows virtual key, ListKeyModifier bits held) with those rows
  // selected: the view acts on them as its keys say.
  virtual void ListKey(const std::string& path, const std::vector<std::string>& rows, int key, int modifiers) = 0;
  // A media key (an application command: 11 next track, 12 previous, 13 stop, 14 play or pause) on the
  // shown view; true when the view took it.
  virtual bool MediaKey(int command) = 0;
  // Presses a toolbar button / a button of the view's toolbar above its list / chooses a command of
  // the menu bar; true when the view took it.
  virtual bool PressButton(int command) = 0;
  virtual bool PressInnerButton(int command) = 0;
  virtual bool ChooseMenu(int command) = 0;
  // The extension's About: its title and version.
  virtual void About() = 0;
  // Rows of the folder at `path` dragged onto the folder `target`; true when it took them.
  virtual bool DragRows(const std::string& path, const std::vector<std::string>& rows, const std::string& target) = 0;
  // Rows of the shown view dragged inside its list onto the row `before` ("": below the last row); true
  // when the view took the drag (FolderView::reorder). The view tells what it did.
  virtual bool ReorderRows(const std::string& path, const std::vector<std::string>& rows, const std::string& before) = 0;
  // Has `browse` called with the path of a folder the view asks to browse to ("" for back); an empty
  // `browse` ends the calls.
  virtual void FollowBrowsing(std::function<void(const std::string& path)> browse) = 0;
  // Renames a row of the folder as the folder's own rename does; true when done.
  virtual bool RenameRow(const std::string& path, const std::string& row, const std::string& name) = 0;
  // Sorts the shown view by its column `index` as a click on the column's header does.
  virtual bool SortBy(const std::string& path, int index) = 0;
  // The heading of the shown view's column `index` dragged to display position `position` (from 0);
  // false when the view keeps its columns' order (FolderView::moveColumns).
  virtual bool MoveColumn(const std::string& path, int index, int position) = 0;
  // The edge of the heading of the shown view's column `index` dragged: the column is `width` wide (in
  // the view's pixels, Column::width).
  virtual bool SizeColumn(const std::string& path, int index, int width) = 0;
  // The menu of the shown view's column headings as a right click on them shows it (the columns it can
  // show, checked where shown; Restore Column Defaults, Compact Column Widths); none when the view shows
  // The menu the view shows on a right click on its list `where` (none when it shows none there, as a
  // view without headings).
  virtual std::vector<compat::MenuItem> ClickMenu(const std::string& path, ListClick where) = 0;
  // The same right click with the item `command` of that menu chosen; true when it was chosen.
  virtual bool ChooseClickMenuItem(const std::string& path, ListClick where, int command) = 0;
  // The next Show reads the folder's view anew (F5).
  virtual void Reload() = 0;
  // Has `changed` called, from any thread, when what the window shows changed: with true when folders
  // changed (their rows and subfolders are to be read anew), with false when only the frame's texts,
  // buttons or menus did. An empty `changed` ends the calls.
  virtual void Watch(std::function<void(bool folders)> changed) = 0;
  // Rows of the folder at `path` dragged out onto a folder of the computer: the paths of the copies
  // the view's data object made, empty when it made none.
  virtual std::vector<std::string> CopyOut(const std::string& path, const std::vector<std::string>& rows) = 0;
  // Files of the computer dropped onto the folder; with `row` (an item, see FolderHost) onto that row of
  // the folder's shown list, whose view takes them for the row or for itself. True when taken.
  virtual bool DropFiles(const std::string& path, const std::string& row, const std::vector<std::string>& files) = 0;
};

}  // namespace shell_window
