// The commands of ferrow-shell on the command line (ls, sort, status, menu, invoke, drop, paste, drag, open,
// button, columns, search): each works the library as a hand would in the host's frame and prints what it shows.
#pragma once

#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "tools/ferrow-shell/host_ui.h"
#include "tools/ferrow-shell/shell_library.h"

namespace shell_host {

class ConsoleCommands {
 public:
  // The library must be loaded; both outlive the commands.
  ConsoleCommands(ShellLibrary& shell, HostUi& ui) : shell_(shell), browser_(shell.Browser()), ui_(ui) {}

  // The folder's view: its headings, then a line of tab-separated texts per row.
  int List(const std::string& path);
  // A click on the column heading of that text in the folder's view, then the rows as List prints them,
  // in the order it sorted them. A folder that keeps its own order fails, and so does an unknown heading.
  int Sort(const std::string& path, const std::string& heading);
  // The status bar's texts of the folder's view, one per part.
  int Status(const std::string& path);
  // The menu of a row, printed (`command` null), or its command run on the rows.
  int Menu(const std::string& path, const std::vector<std::string>& items, const std::string* command) {
    return shell_.Menu(path, items, command);
  }
  // Files dropped onto the folder, the transfer they start waited for; `console`: its program keeps
  // everything on the terminal (no windows on a desktop).
  int DropAndWait(const std::string& path, const std::vector<std::string>& files, bool console);
  // The view's Paste in the folder (what the clipboard holds), the transfer it starts waited for as a
  // drop's; fails when it started none.
  int PasteAndWait(const std::string& path, bool console);
  // A row dragged onto the folder `to`; or, where `to` is a row of PATH itself (PATH/ROW) that is no
  // folder, inside the list onto that row: the view moves it there.
  int Drag(const std::string& path, const std::string& item, const std::string& to);
  // A double-click on the row of that shown name.
  int Open(const std::string& path, const std::string& item);
  int Search(const std::string& text, bool advanced);
  // Runs the last search again when `path` is in the Search folder.
  void RestoreSearch(const std::string& path);
  int Button(const std::string& path, const std::string& name);
  // The menu of the column headings of the folder's view, as `menu` prints a menu, the shown columns
  // checked, then an empty line and the view's columns as they show (`item` null); or its item named by
  // its text or number chosen, then the view's columns: "<heading>\t<width>" each.
  int Columns(const std::string& path, const std::string* item);
  // The column of that heading in the folder's view dragged by its heading to display position `value`
  // (from 0; `move`), or by its heading's edge to `value` pixels wide; then the view's columns as
  // Columns prints them. The view keeps them for the folders of its kind.
  int ArrangeColumn(const std::string& path, const std::string& heading, bool move, int value);

 private:
  // The launchers' exit statuses as the command's result, each failure said.
  static int TransferOutcome(const std::vector<int>& statuses);
  // The row ITEM dragged inside the folder's list onto the row ROW; what moved is said.
  int Reorder(const std::string& path, const std::string& item, const std::string& row);
  // The list's headings, then its rows, a line of tab-separated texts each.
  static void PrintTable(compat::Hwnd list);
  // The list's columns in their order: "<heading>\t<width>" each.
  static void PrintColumns(compat::Hwnd list);
  int RunSearchCommand(const char* command, int dialog, compat::Dialog::Script script);

  ShellLibrary& shell_;
  WatchedBrowser* browser_;
  HostUi& ui_;
};

}  // namespace shell_host
