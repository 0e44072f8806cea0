// The extension library as the host loads it: its root folder bound, the folders reached by path, the
// shown folder's view in the host's frame, and the rows' menus and drops. The window's host and the
// console commands both work the library through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compat/com/com.h"
#include "compat/shell/item_id_list.h"
#include "compat/shell/shell_interfaces.h"
#include "compat/ui/menu.h"
#include "compat/win/window_system.h"
#include "tools/ferrow-shell/held.h"
#include "tools/ferrow-shell/watched_browser.h"
#include "tools/ferrow-shell/window/folder_host.h"

namespace shell_host {

// The menus' first command, as the host numbers them.
constexpr uint32_t kFirstMenuCommand = 1;

// The names of a path: split at "/", where "\/" stands for a "/" inside a name and "\\" for a
// backslash; any other backslash is itself.
std::vector<std::string> SplitPath(const std::string& path);
// A name written as a path component.
std::string EscapeName(const std::string& name);
// The window's key of a row: its item id's bytes (terminator included) in hexadecimal.
std::string ItemKey(const compat::ItemIdList* item);
// The item of a key (owned); null for a key that is none.
compat::OwnedItemIdList ItemOfKey(const std::string& key);

// Calls `each` with the shown name and the list of every child of `folder` of the kinds in `flags`
// until it answers false.
void EachChild(compat::IShellFolder* folder, std::uint32_t flags,
               const std::function<bool(const std::string& name, compat::OwnedItemIdList& item)>& each);
// The row of `folder` whose shown name is `name`, as a child list (owned), or null.
compat::OwnedItemIdList Child(compat::IShellFolder* folder, const std::string& name);
// The small picture of a child of `folder` as its icon extractor gives it ("" for none).
std::string PictureOf(compat::IShellFolder* folder, const compat::ItemIdList* item);
// The entry of a menu with that text (as the menu shows it, or as written: "&Delete") or command
// number (in a submenu too), or null.
const compat::MenuItem* FindEntry(const std::vector<compat::MenuItem>& items, const std::string& wanted);

std::int32_t Send(compat::Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam);
// The rows' texts in display order of the columns; the headings first.
std::vector<std::vector<std::string>> Table(compat::Hwnd list);
// The same lines handed to `each` one by one as they are read (the line is reused for the next).
void EachTableLine(compat::Hwnd list, const std::function<void(const std::vector<std::string>& line)>& each);
// Serves the thread's windows until no message is left.
void Pump();
// The buttons of the toolbar above the list of the view window `view` (none without one).
std::vector<compat::ToolbarButton> InnerButtons(compat::Hwnd view);
// Presses the button of `command` of that toolbar as a click does; false when it has none to press.
bool PressInnerButton(compat::Hwnd view, int command);
// The menu the view `browser` shows on a right click on its list `list` `where`: on the column headings
// (none when the list shows no headings: the icon and list modes), or on the rows with Ctrl held.
std::optional<compat::Menu> ClickMenu(compat::HostBrowser& browser, compat::Hwnd list, shell_window::ListClick where);
// The same right click with the item `command` of that menu chosen; false when there is no such menu
// or it offers no such item to choose (absent, greyed).
bool ChooseClickMenuItem(compat::HostBrowser& browser, compat::Hwnd list, shell_window::ListClick where, int command);

// The item the view keeps for a row of its list (the view owns it), null for none.
const compat::ItemIdList* ListRowItem(compat::Hwnd list, int row);
// The row of the list that holds the item of `key`, -1 for none.
int ListRowOfItem(compat::Hwnd list, const std::string& key);
// The rows of a view's list at those indices (in the list's order) selected as a hand does it: a click on
// the first, Control-clicks on the others; the press on the last one stays down. The point of that
// press (list co-ordinates).
std::int32_t PressRows(compat::Hwnd list, const std::vector<int>& rows);
// A click on the list's column heading of that index (the view sorts by it: each click turns the order).
void ClickHeader(compat::Hwnd list, int column);
// Whether the view of the list moves its rows by a drag inside the list.
bool TakesReorder(compat::Hwnd list);
// The rows at those indices dragged inside the list onto the row `before` (-1: below the last row) and
// let go there, as a hand does. True when the view took the drag (the view holds the mouse until the
// drop); what it moved, or why not, the view tells itself.
bool ReorderRows(compat::Hwnd list, const std::vector<int>& rows, int before);

class ShellLibrary {
 public:
  ShellLibrary() = default;
  ShellLibrary(const ShellLibrary&) = delete;
  ShellLibrary& operator=(const ShellLibrary&) = delete;
  ~ShellLibrary();

  // The library's export that serves its class objects.
  using ClassObjectFunction = compat::HRESULT (*)(const compat::Guid* clsid, const compat::Guid* iid, void** out);

  // Loads the library and binds its root folder; false (told) when that fails.
  bool Load(const std::string& path);
  // Binds the root folder of the class that the library file at `path` serves, made by `get` (the
  // library's export, or the extension's own code linked into the host); false (told) when that fails.
  bool Bind(ClassObjectFunction get, const std::string& path);

  compat::IShellFolder* Root() const { return root_.Get(); }
  // The player's own item, which the root folder was given as its place.
  const compat::ItemIdList* Absolute() const { return absolute_.Get(); }
  WatchedBrowser* Browser() const { return browser_.Get(); }

  // The folder at PATH (with a reference), or empty (told).
  Held<compat::IShellFolder> Folder(const std::string& path);
  // Shows the folder's view; its list window, or kNoWindow (told).
  compat::Hwnd Show(const std::string& path);
  // The context menu of rows of the folder at PATH; of no rows, the folder's own (the root's).
  Held<compat::IContextMenu> MenuObject(const std::string& path, const std::vector<std::string>& items, bool by_item = false);
  // Prints the menu of the rows (`command` null), or runs its command named by text or number.
  int Menu(const std::string& path, const std::vector<std::string>& items, const std::string* command,
           bool by_item = false);
  // Files of the computer dropped onto the folder at PATH; "dropped" is printed when the folder takes
  // them only with `tell_taken` (a caller that waits for what the drop starts tells its outcome).
  int Drop(const std::string& path, const std::vector<std::string>& files, bool tell_taken = true);
  // The same files dropped onto a drop target at that point (a view's list's, at one of its rows).
  int DropOnto(compat::IDropTarget* target, compat::Point at, const std::vector<std::string>& files,
               bool tell_taken = true);
  // A row of PATH dragged onto the folder `to`.
  int Drag(const std::string& path, const std::string& item, const std::string& to, bool by_item = false);
  // Prints a menu: "<command>\t<text>" per item, "(checked)" and "(grayed)" after it where it is so, a
  // submenu's title and then its items indented, "-" for a separator.
  static void PrintMenu(const std::vector<compat::MenuItem>& items, const std::string& indent = "");
  // Why the library's last menu command copied nothing before its work began; empty when it began.
  std::string CommandRefusal() const;
  // Why the folder listed last could not be listed, a line each (what its view shows instead of its
  // rows); empty when its rows were listed.
  std::string ListingFailure() const;

 private:
  template <typename T>
  Held<T> RowObject(const std::string& path, const std::vector<std::string>& names, const compat::Guid& iid,
                    bool by_item = false);
  Held<compat::IDropTarget> DropTargetOf(const std::string& path);
  // Tells on standard error why PATH has no `what` (folder, row) `name`.
  void TellMissing(const std::string& what, const std::string& name, const std::string& path) const;
  static int Deliver(compat::IDropTarget* target, compat::IDataObject* data, bool tell_taken = true,
                     compat::Point at = {});
  // The text a function of the library's exports gives; empty without the function.
  std::string LibraryText(const char* function) const;

  void* library_ = nullptr;
  Held<compat::IShellFolder> root_;
  compat::OwnedItemIdList absolute_;
  Held<WatchedBrowser> browser_;
};

}  // namespace shell_host
