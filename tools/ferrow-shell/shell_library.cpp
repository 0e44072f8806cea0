/*
 * Loads a shell extension library and works it the way a desktop shell would, but from text paths,
 * row keys and command names. ShellLibrary gets a root folder from the library's class factory,
 * and paths are then walked from that root by matching shown names, one component at a time. Views
 * live in the browser's frame, and the free functions read and operate a shown view's list and
 * toolbars through window messages, pumping the queue after an action so that its follow-up work
 * is done on return. Load or Bind must have succeeded before the members that take a path are
 * used, because they rely on the root and the browser made there.
 */
#include "tools/ferrow-shell/shell_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "compat/shell/drag_drop.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/memory_data_object.h"
#include "compat/shell/shell_malloc.h"
#include "compat/shell/strret.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/notify.h"
#include "compat/ui/toolbar_control.h"
#include "compat/win/input.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/utf8.h"
#include "explorer/shell/view/view_messages.h"
#include "tools/ferrow-shell/window/folder_paths.h"

namespace shell_host {

namespace {

// Files are asked for along with folders so that Child finds either kind; Folder can then say that
// a name is a file instead of calling it missing.
constexpr uint32_t kBoth = compat::kShcontfFolders | compat::kShcontfNonFolders;

}  // namespace

// Empty components are dropped, so "/", "" and "//" all give no names, which stands for the root,
// and "/a//b/" gives "a" and "b". The path "/a\/b/c" gives "a/b" and "c".
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // The bound on i + 1 lets a backslash at the very end fall through and be kept as itself.
    // Advancing i consumes the escaped character here, so an escaped "/" is not seen as a
    // separator on the next round.
    if (c == '\\' && i + 1 < path.size() && (path[i + 1] == '/' || path[i + 1] == '\\')) {
      part += path[++i];
    } else if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string EscapeName(const std::string& name) { return shell_window::Component(name); }

// Two lowercase digits a byte, the high half first, so the byte 0x4f becomes "4f". A null or empty
// list gives the empty key, which ItemOfKey rejects and ListRowOfItem matches to no row.
std::string ItemKey(const compat::ItemIdList* item) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  if (item == nullptr || compat::FirstItemSize(item) == 0) return key;
  for (const std::uint8_t byte : compat::ItemIdListBytes(item)) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 15];
  }
  return key;
}

// The inverse of ItemKey for a list of a single item. Uppercase digits are refused, as ItemKey
// writes none, and the length test comes first so that the last two bytes can be indexed below.
// The item's size is its first two bytes, low byte first, and counts itself: "0600444556000000" is
// 8 bytes whose size field says 6, which is 8 less the two terminator bytes. A key holding two
// items fails that test.
compat::OwnedItemIdList ItemOfKey(const std::string& key) {
  const auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
  if (key.size() < 6 || key.size() % 2 != 0 || key.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < key.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digit(key[i]) * 16 + digit(key[i + 1])));
  if (bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0) return {};
  // The first item must reach exactly to the terminator.
  if (static_cast<std::size_t>(bytes[0] | bytes[1] << 8) != bytes.size() - 2) return {};
  return compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), bytes));
}

// Walks the folder's enumerator one item at a time. A null folder or a failed enumeration ends
// with no call to `each`, which the caller cannot tell from an empty folder. The item is passed by
// non-const reference so that the callback may move it out and keep it, as Child does.
void EachChild(compat::IShellFolder* folder, std::uint32_t flags,
               const std::function<bool(const std::string& name, compat::OwnedItemIdList& item)>& each) {
  compat::IEnumIDList* children = nullptr;
  if (folder == nullptr || folder->EnumObjects(compat::kNoWindow, flags, &children) != compat::kSOk || children == nullptr)
    return;
  Held<compat::IEnumIDList> held(children);
  compat::ItemIdList* item = nullptr;
  while (children->Next(1, &item, nullptr) == compat::kSOk) {
    // Ownership is taken before the name is asked for, so the item is freed on the `continue`, on
    // the early return and at the end of a round, unless the callback moved it away.
    compat::OwnedItemIdList owned(item);
    compat::StrRet shown;
    if (folder->GetDisplayNameOf(item, compat::kShgdnInFolder, &shown) != compat::kSOk) continue;
    if (!each(utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown)), owned)) return;
  }
}

// The comparison is exact, and when several rows show the same name the first one enumerated wins.
// Callers that must reach a particular duplicate use the row's key through ItemOfKey instead.
compat::OwnedItemIdList Child(compat::IShellFolder* folder, const std::string& name) {
  compat::OwnedItemIdList found;
  EachChild(folder, kBoth, [&](const std::string& shown, compat::OwnedItemIdList& item) {
    if (shown != name) return true;
    // The item has to be moved out here, since EachChild frees whatever is left in it when the
    // round ends.
    found = std::move(item);
    return false;
  });
  return found;
}

std::string PictureOf(compat::IShellFolder* folder, const compat::ItemIdList* item) {
  void* object = nullptr;
  if (folder->GetUIObjectOf(compat::kNoWindow, 1, &item, compat::kIidIExtractIconA, nullptr, &object) != compat::kSOk ||
      object == nullptr)
    return "";
  Held<compat::IExtractIconA> icon(static_cast<compat::IExtractIconA*>(object));
  char location[260] = {};
  std::int32_t index = -1;
  std::uint32_t flags = 0;
  // Tests for a negative result instead of comparing with S_OK, so other success codes pass too.
  // The location and index are handed on to Extract unchanged, as the same extractor interprets
  // them.
  if (icon->GetIconLocation(compat::kGilForShell, location, sizeof location, &index, &flags) < 0) return "";
  compat::Icon small;
  if (icon->Extract(location, static_cast<std::uint32_t>(index), nullptr, &small, 16) < 0) return "";
  return small.Picture;
}

// Searches depth first in menu order and returns the first match. A submenu's title cannot match,
// only the entries within it. The pointer leads into `items`, so it is valid only while that menu
// lives unchanged.
const compat::MenuItem* FindEntry(const std::vector<compat::MenuItem>& items, const std::string& wanted) {
  for (const compat::MenuItem& entry : items) {
    // A separator is no item to choose, whatever its number.
    if ((entry.flags & compat::kMenuSeparator) != 0) continue;
    if (entry.submenu.empty() && (entry.text == wanted || compat::MenuItemLabel(entry.text) == wanted ||
                                  std::to_string(entry.command) == wanted))
      return &entry;
    if (const compat::MenuItem* inner = FindEntry(entry.submenu, wanted)) return inner;
  }
  return nullptr;
}

// Waits without a time limit. An unanswered message gives 0, the same as a real answer of 0; where
// the two must be told apart, call SendMessage directly, as PressInnerButton does.
std::int32_t Send(compat::Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
  const compat::SendResult result =
      compat::TheWindowSystem().SendMessage(window, message, wparam, lparam, compat::WindowSystem::kInfinite);
  return result.Answered() ? result.value : 0;
}

// Columns are read by index in the order the list displays them: with the order {2, 0, 1} each
// line begins with column 2. When the list names no order, the heading line is empty but the rows
// still have one cell. The callback must copy what it wants to keep, since the next row overwrites
// the line.
void EachTableLine(compat::Hwnd list, const std::function<void(const std::vector<std::string>& line)>& each) {
  compat::ListColumnOrder order;
  compat::SendWithRecord(list, compat::kLvmGetColumnOrderArray, 0, order);
  std::vector<std::string> line;
  for (const int column : order.order) {
    compat::ListItemText heading;
    compat::SendWithRecord(list, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), heading);
    line.push_back(heading.text);
  }
  each(line);
  const int rows = Send(list, compat::kLvmGetItemCount, 0, 0);
  // The first column alone when the list names no order.
  const std::vector<int> columns = order.order.empty() ? std::vector<int>{0} : order.order;
  compat::ListItemText text;
  for (int row = 0; row < rows; ++row) {
    // Needed for the list without an order, where the heading line has no cells while the rows
    // have one.
    line.resize(columns.size());
    for (std::size_t at = 0; at < columns.size(); ++at) {
      text.subItem = columns[at];
      text.text.clear();
      compat::SendWithRecord(list, compat::kLvmGetItemTextA, static_cast<std::uint32_t>(row), text);
      // The swap gives the cell its text and leaves the cell's old string in `text`, which is why
      // the text is cleared before each request.
      line[at].swap(text.text);
    }
    each(line);
  }
}

std::vector<std::vector<std::string>> Table(compat::Hwnd list) {
  std::vector<std::vector<std::string>> table;
  EachTableLine(list, [&table](const std::vector<std::string>& line) { table.push_back(line); });
  return table;
}

// Repeats until a pass handles nothing, because handling one message can post others.
void Pump() {
  while (compat::TheWindowSystem().PumpMessages() > 0) {
  }
}

// Collects from the toolbars under the view one after another. A button that cannot be fetched is
// skipped, so an index in the result need not be the button's index in its bar.
std::vector<compat::ToolbarButton> InnerButtons(compat::Hwnd view) {
  std::vector<compat::ToolbarButton> buttons;
  for (const compat::Hwnd bar : compat::TheWindowSystem().EnumChildWindows(view, compat::kToolbarClass)) {
    const int count = Send(bar, compat::kTbButtonCount, 0, 0);
    for (int i = 0; i < count; ++i) {
      compat::ToolbarButtonRecord record;
      if (compat::SendWithRecord(bar, compat::kTbGetButton, static_cast<std::uint32_t>(i), record) != 0)
        buttons.push_back(record.button);
    }
  }
  return buttons;
}

// Tries the bars in turn and stops at the first that answers with a value of 0 or more. The queue
// is pumped before the answer is looked at, so work started by the press is done by the time this
// returns.
bool PressInnerButton(compat::Hwnd view, int command) {
  for (const compat::Hwnd bar : compat::TheWindowSystem().EnumChildWindows(view, compat::kToolbarClass)) {
    const compat::SendResult pressed = compat::TheWindowSystem().SendMessage(
        bar, compat::kTbClickCommand, static_cast<std::uint32_t>(command), 0, compat::WindowSystem::kInfinite);
    Pump();
    if (pressed.Answered() && pressed.value >= 0) return true;
  }
  return false;
}

// The row's data field carries the item pointer itself. It is borrowed, so it must not be freed or
// kept past a change of the list's rows.
const compat::ItemIdList* ListRowItem(compat::Hwnd list, int row) {
  compat::ListItemData data;
  if (compat::SendWithRecord(list, compat::kLvmGetItemA, static_cast<std::uint32_t>(row), data) == 0) return nullptr;
  return reinterpret_cast<const compat::ItemIdList*>(data.data);
}

int ListRowOfItem(compat::Hwnd list, const std::string& key) {
  const int count = Send(list, compat::kLvmGetItemCount, 0, 0);
  // An empty key has to be excluded: ItemKey also gives "" for a row without an item, and such a
  // row would otherwise match.
  for (int row = 0; row < count && !key.empty(); ++row) {
    if (ItemKey(ListRowItem(list, row)) == key) return row;
  }
  return -1;
}

// The point of a row (its top left corner, inside it) in list co-ordinates; the list shows the row
// first.
static std::int32_t ListRowPoint(compat::Hwnd list, int row) {
  compat::ListItemRect rect;
  compat::SendWithRecord(list, compat::kLvmGetItemRect, static_cast<std::uint32_t>(row), rect);
  return compat::PointParam(rect.left + 1, rect.top + 1);
}

// For the rows {2, 5} this sends a press on 2, a release on 2 and a Control-press on 5, then
// returns the point on 5. The caller must send the final release at that point, or the list is
// left with the button down. Without rows nothing is sent and the result is 0.
std::int32_t PressRows(compat::Hwnd list, const std::vector<int>& rows) {
  std::int32_t point = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Released at the previous row's point, so this must come before `point` is replaced by the
    // next row's.
    if (i > 0) Send(list, compat::kWmLButtonUp, 0, point);
    point = ListRowPoint(list, rows[i]);
    Send(list, compat::kWmLButtonDown, compat::kMkLeftButton | (i > 0 ? compat::kMkControlKey : 0), point);
  }
  return point;
}

// No mouse message is involved: the list's parent gets the notification of a heading click, with
// the list named as its sender.
void ClickHeader(compat::Hwnd list, int column) {
  compat::ListNotify click;
  click.window = list;
  click.code = compat::kHdnItemClickA;
  click.item = column;
  compat::SendNotify(compat::TheWindowSystem().GetParent(list), click);
  Pump();
}

bool TakesReorder(compat::Hwnd list) {
  return Send(compat::TheWindowSystem().GetParent(list), kViewTakesReorderMessage, 0, 0) != 0;
}

bool ReorderRows(compat::Hwnd list, const std::vector<int>& rows, int before) {
  if (rows.empty()) return false;
  const std::int32_t pressed = PressRows(list, rows);
  // A move with the button held, at the very point of the press, gives the view its chance to
  // start the drag before any target is involved.
  Send(list, compat::kWmMouseMove, compat::kMkLeftButton, pressed);
  // The view marks the rows it drags (the mouse capture is the library's own).
  const auto marked = static_cast<std::int32_t>(compat::kItemDropHilited);
  // Only the first row is checked for the drop mark. Without it no drag is under way, so the
  // button is released where it was pressed and no row is dropped.
  if ((Send(list, compat::kLvmGetItemState, static_cast<std::uint32_t>(rows.front()), marked) & marked) == 0) {
    // The view refused the drag (and said why).
    Send(list, compat::kWmLButtonUp, 0, pressed);
    Pump();
    return false;
  }
  // Below the last row: a row's height under its top.
  const int count = Send(list, compat::kLvmGetItemCount, 0, 0);
  std::int32_t target = 0;
  // The value -1, and any index at or past the row count, means below the last row.
  if (before >= 0 && before < count) {
    target = ListRowPoint(list, before);
  } else {
    compat::ListItemRect rect;
    compat::SendWithRecord(list, compat::kLvmGetItemRect, static_cast<std::uint32_t>(count - 1), rect);
    // For a last row from 40 to 60 the y co-ordinate is 60 + 20 + 1 = 81, clear of the row itself.
    target = compat::PointParam(rect.left + 1, rect.bottom + (rect.bottom - rect.top) + 1);
  }
  // The move to the target must precede the release, as it is what takes the drag there.
  Send(list, compat::kWmMouseMove, compat::kMkLeftButton, target);
  Send(list, compat::kWmLButtonUp, 0, target);
  Pump();
  return true;
}

namespace {

// A right click on the list `where`: the pointer on the headings' row, or below it with Ctrl held; the
// view asked for its menu, which `pick` answers (0: none chosen). False when the list shows no headings
// to click on.
bool RightClickList(compat::HostBrowser& browser, compat::Hwnd list, shell_window::ListClick where,
                    const std::function<int(const compat::Menu&)>& pick) {
  const bool headings = where == shell_window::ListClick::kHeadings;
  compat::ListItemRect place;
  // The place of the headings decides both points. Without headings a heading click is impossible,
  // while a click on the rows goes on with an all-zero place.
  if (compat::SendWithRecord(list, compat::kLvmGetHeaderPlace, 0, place) == 0) {
    if (headings) return false;
    place = {};  // no headings: any point of the view is on the rows
  }
  // The menu picker is shared by the process, so the former one is kept and put back. The
  // temporary picker refers to the caller's `pick` and must not outlast this call.
  const compat::MenuPicker previous = compat::CurrentMenuPicker();
  compat::SetMenuPicker([&pick](const compat::Menu& menu, compat::Hwnd) { return pick(menu); });
  if (!headings) compat::SetKeyDown(compat::kVkControl, true);
  try {
    // With headings from 0 to 20, a click on them lands at y 10 and a click on the rows at y 22.
    browser.RightClickView(place.left + 1, headings ? (place.top + place.bottom) / 2 : place.bottom + 2);
  } catch (...) {
    // An exception must not leave Control held or the temporary picker installed, since later
    // clicks and menus would be answered wrongly. The key is cleared for a heading click too,
    // though it was not pressed for one.
    compat::SetKeyDown(compat::kVkControl, false);
    compat::SetMenuPicker(previous);
    throw;
  }
  compat::SetKeyDown(compat::kVkControl, false);
  compat::SetMenuPicker(previous);
  Pump();
  return true;
}

}  // namespace

// Answers the menu with 0, so it is looked at without running anything. The menu is copied out
// because it is needed after the click has ended. Empty also when the click went through but the
// view asked for no menu.
std::optional<compat::Menu> ClickMenu(compat::HostBrowser& browser, compat::Hwnd list, shell_window::ListClick where) {
  std::optional<compat::Menu> shown;
  const bool clicked = RightClickList(browser, list, where, [&shown](const compat::Menu& menu) {
    shown = menu;
    return 0;
  });
  return clicked ? shown : std::nullopt;
}

// The click's own result can be ignored: `chosen` stays false if the picker is not called. True
// means that the item was handed to the view as the choice, not that its command succeeded.
bool ChooseClickMenuItem(compat::HostBrowser& browser, compat::Hwnd list, shell_window::ListClick where, int command) {
  bool chosen = false;
  RightClickList(browser, list, where, [&chosen, command](const compat::Menu& menu) {
    chosen = menu.Pickable(command);
    return chosen ? command : 0;
  });
  return chosen;
}

bool ShellLibrary::Load(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here, with a message, instead of at a later call.
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // afterwards.
  library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    std::cerr << "ferrow-shell: cannot load " << path << ": " << ::dlerror() << "\n";
    return false;
  }
  // A missing export gives null here, which Bind reports.
  return Bind(reinterpret_cast<ClassObjectFunction>(::dlsym(library_, "DllGetClassObject")), path);
}

// The class is chosen by the file name without directory and extension, so "/x/foo.so" is looked
// up as "foo" and renaming the library changes or loses its class. When called without Load,
// library_ stays null and the texts from LibraryText are empty.
bool ShellLibrary::Bind(ClassObjectFunction get, const std::string& path) {
  const std::string title = std::filesystem::path(path).stem().string();
  const std::optional<compat::Guid> clsid = ClassIdForLibrary(title);
  void* object = nullptr;
  if (get == nullptr || !clsid || get(&*clsid, &compat::kIidIClassFactory, &object) != compat::kSOk) {
    std::cerr << "ferrow-shell: " << path << " serves no namespace class\n";
    return false;
  }
  Held<compat::IClassFactory> factory(static_cast<compat::IClassFactory*>(object));
  // The class factory is needed only for this one call; its holder releases it at the end of Bind,
  // while the folder lives on in root_.
  if (factory->CreateInstance(nullptr, compat::kIidIShellFolder, &object) != compat::kSOk) {
    std::cerr << "ferrow-shell: the library made no folder\n";
    return false;
  }
  root_ = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(object));
  theEdition.InitFromPath(path);
  // A root without IPersistFolder is accepted; absolute_ then stays empty and Absolute() gives
  // null.
  if (root_->QueryInterface(compat::kIidIPersistFolder, &object) == compat::kSOk) {
    Held<compat::IPersistFolder> persist(static_cast<compat::IPersistFolder*>(object));
    // One item of 6 bytes, counting the two size bytes, three letters and a zero, followed by the
    // two zero bytes that end the list.
    const std::vector<uint8_t> absolute = {6, 0, 'D', 'E', 'V', 0, 0, 0};
    absolute_ = compat::OwnedItemIdList(compat::ItemIdListFromBytes(compat::ShellMalloc(), absolute));
    persist->Initialize(absolute_.Get());
  }
  browser_ = Held<WatchedBrowser>(new WatchedBrowser);
  return true;
}

ShellLibrary::~ShellLibrary() {
  // The view is closed while the root folder and its absolute item still exist, since members are
  // destroyed after this body. browser_ is empty when Bind did not succeed.
  if (browser_) browser_->CloseView();
  // The library stays loaded: its objects may still be referenced by what the process tears down.
}

// A folder that could not be listed has no such row for a reason of its own (the Manager does not
// answer ...): that reason is told, else that there is no such row.
void ShellLibrary::TellMissing(const std::string& what, const std::string& name, const std::string& path) const {
  // The reason must be read before another folder is listed, because it speaks of the last
  // listing.
  if (const std::string failure = ListingFailure(); !failure.empty()) {
    std::cerr << "ferrow-shell: " << path << " cannot be listed:\n" << failure;
  } else {
    std::cerr << "ferrow-shell: no " << what << " " << name << " in " << path << "\n";
  }
}

Held<compat::IShellFolder> ShellLibrary::Folder(const std::string& path) {
  // The holder releases a reference when it goes, so one is added for it first; otherwise each
  // walk would take one away from root_.
  root_->AddRef();
  Held<compat::IShellFolder> folder(root_.Get());
  std::string walked = "/";  // the folder looked in, as PATH writes it
  for (const std::string& name : SplitPath(path)) {
    const compat::OwnedItemIdList child = Child(folder.Get(), name);
    const compat::ItemIdList* items[] = {child.Get()};
    // The mask works both ways: it asks about the folder attribute, and the bit comes back clear
    // for a file. If the attributes cannot be read, the walk goes on and BindToObject decides.
    std::uint32_t attributes = compat::kSfgaoFolder;
    if (child.Get() && folder->GetAttributesOf(1, items, &attributes) == compat::kSOk &&
        (attributes & compat::kSfgaoFolder) == 0) {
      std::cerr << "ferrow-shell: " << EscapeName(name) << " in " << walked << " is a file, not a folder\n";
      return {};
    }
    void* bound = nullptr;
    if (!child.Get() || folder->BindToObject(child.Get(), nullptr, compat::kIidIShellFolder, &bound) != compat::kSOk) {
      TellMissing("folder", name, walked);
      return {};
    }
    // Replaces the parent only after the bind through it is done. The holder then keeps just the
    // deepest folder reached.
    folder = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(bound));
    // Grows from "/" to "/a" to "/a/b"; the size test avoids a double slash after the root.
    walked += (walked.size() > 1 ? "/" : "") + EscapeName(name);
  }
  return folder;
}

// The new view object is made before the old view is closed, so a wrong path or a folder without a
// view leaves the present view standing.
compat::Hwnd ShellLibrary::Show(const std::string& path) {
  Held<compat::IShellFolder> folder = Folder(path);
  if (!folder) return compat::kNoWindow;
  void* object = nullptr;
  if (folder->CreateViewObject(browser_->Frame(), compat::kIidIShellView, &object) != compat::kSOk) {
    std::cerr << "ferrow-shell: " << path << " has no view\n";
    return compat::kNoWindow;
  }
  Held<compat::IShellView> view(static_cast<compat::IShellView*>(object));
  browser_->CloseView();
  compat::FolderSettings settings;
  if (browser_->ShowView(view.Get(), settings) != compat::kSOk) return compat::kNoWindow;
  view->UIActivate(compat::kSvuiaActivateNoFocus);
  // The queue is emptied before the list is looked for, so that windows and rows set up by posted
  // messages are there.
  Pump();
  const std::vector<compat::Hwnd> lists =
      compat::TheWindowSystem().EnumChildWindows(browser_->ViewWindow(), compat::kListViewClass);
  if (lists.empty()) std::cerr << "ferrow-shell: the view of " << path << " shows no list\n";
  return lists.empty() ? compat::kNoWindow : lists.front();
}

template <typename T>
Held<T> ShellLibrary::RowObject(const std::string& path, const std::vector<std::string>& names, const compat::Guid& iid,
                                bool by_item) {
  // All or nothing: one name that is not found gives an empty result. `names` must not be empty,
  // as the error message uses its first element, and T must be the interface that `iid` names,
  // because the object comes back as an untyped pointer.
  Held<compat::IShellFolder> folder = Folder(path);
  if (!folder) return {};
  std::vector<compat::OwnedItemIdList> children;
  std::vector<const compat::ItemIdList*> items;
  for (const std::string& name : names) {
    // With `by_item` the names are row keys, decoded without enumerating the folder. This tells
    // rows of the same name apart, but does not check that the row still exists.
    children.push_back(by_item ? ItemOfKey(name) : Child(folder.Get(), name));
    if (!children.back().Get()) {
      TellMissing("row", name, path);
      return {};
    }
    // `items` only borrows what `children` owns, so `children` must live until GetUIObjectOf has
    // returned.
    items.push_back(children.back().Get());
  }
  void* object = nullptr;
  if (folder->GetUIObjectOf(browser_->Frame(), static_cast<std::uint32_t>(items.size()), items.data(), iid, nullptr,
                            &object) != compat::kSOk) {
    std::cerr << "ferrow-shell: the row " << names.front() << " gives no such object\n";
    return {};
  }
  return Held<T>(static_cast<T*>(object));
}

// The drop target of the folder at PATH: its parent's for the row, the root's own for "/".
Held<compat::IDropTarget> ShellLibrary::DropTargetOf(const std::string& path) {
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty()) {
    void* object = nullptr;
    if (root_->CreateViewObject(browser_->Frame(), compat::kIidIDropTarget, &object) != compat::kSOk) return {};
    return Held<compat::IDropTarget>(static_cast<compat::IDropTarget*>(object));
  }
  const std::string item = parts.back();
  parts.pop_back();
  std::string parent = "/";
  // SplitPath took the escapes out, and RowObject splits the path again, so each name is escaped
  // anew. For "/a/b/c" the parent is "/a/b/" and the item "c".
  for (const std::string& part : parts) parent += EscapeName(part) + "/";
  return RowObject<compat::IDropTarget>(parent, {item}, compat::kIidIDropTarget);
}

// Follows the OLE order: enter, over, then either leave or drop. `effect` goes in as the offered
// copy and move and comes back as what the target accepts; none after the hover means refusal,
// none after the drop means that nothing was taken. Returns 0 when taken, else 1.
int ShellLibrary::Deliver(compat::IDropTarget* target, compat::IDataObject* data, bool tell_taken, compat::Point at) {
  std::uint32_t effect = compat::kDropEffectCopy | compat::kDropEffectMove;
  target->DragEnter(data, compat::kMkLButton, at, &effect);
  target->DragOver(compat::kMkLButton, at, &effect);
  if (effect == compat::kDropEffectNone) {
    target->DragLeave();
    std::cout << "refused\n";
    return 1;
  }
  // The key state is 0 because the button counts as released at the drop.
  target->Drop(data, 0, at, &effect);
  Pump();
  if (effect == compat::kDropEffectNone) {
    std::cout << "not dropped\n";
    return 1;
  }
  if (tell_taken) std::cout << "dropped\n";
  return 0;
}

int ShellLibrary::Drop(const std::string& path, const std::vector<std::string>& files, bool tell_taken) {
  Held<compat::IDropTarget> target = DropTargetOf(path);
  if (!target) return 1;
  return DropOnto(target.Get(), {}, files, tell_taken);
}

int ShellLibrary::DropOnto(compat::IDropTarget* target, compat::Point at, const std::vector<std::string>& files,
                           bool tell_taken) {
  std::vector<std::string> full;
  // Relative names are resolved against the process's current directory, so "docs/../b.txt" in
  // "/work" becomes "/work/b.txt". The ".." is removed by text alone, without following symbolic
  // links.
  for (const std::string& file : files) full.push_back(std::filesystem::absolute(file).lexically_normal().string());
  Held<compat::IDataObject> data(compat::CreateMemoryDataObject({{compat::kCfHDrop, compat::MakeDropFiles(full)}}));
  return Deliver(target, data.Get(), tell_taken, at);
}

// Source and target are both looked up before either is tested, so both errors are told if both
// fail. `by_item` applies to the dragged row only; `to` is a path of names in either case.
int ShellLibrary::Drag(const std::string& path, const std::string& item, const std::string& to, bool by_item) {
  Held<compat::IDataObject> data = RowObject<compat::IDataObject>(path, {item}, compat::kIidIDataObject, by_item);
  Held<compat::IDropTarget> target = DropTargetOf(to);
  if (!data || !target) return 1;
  return Deliver(target.Get(), data.Get());
}

void ShellLibrary::PrintMenu(const std::vector<compat::MenuItem>& items, const std::string& indent) {
  for (const compat::MenuItem& entry : items) {
    if ((entry.flags & compat::kMenuSeparator) != 0) {
      std::cout << indent << "-\n";
      continue;
    }
    // A submenu's title is printed without a number, in keeping with FindEntry, which does not let
    // it be chosen.
    if (!entry.submenu.empty()) {
      std::cout << indent << compat::MenuItemLabel(entry.text) << "\n";
      PrintMenu(entry.submenu, indent + "  ");
      continue;
    }
    const bool checked = (entry.flags & compat::kMenuChecked) != 0;
    const bool grayed = (entry.flags & compat::kMenuGrayed) != 0;
    std::cout << indent << entry.command << "\t" << compat::MenuItemLabel(entry.text)
              << (checked && grayed ? " (checked, grayed)" : checked ? " (checked)" : grayed ? " (grayed)" : "") << "\n";
  }
}

Held<compat::IContextMenu> ShellLibrary::MenuObject(const std::string& path, const std::vector<std::string>& items,
                                                    bool by_item) {
  if (!items.empty()) return RowObject<compat::IContextMenu>(path, items, compat::kIidIContextMenu, by_item);
  // Asking for the menu of zero items gives the folder's own menu.
  Held<compat::IShellFolder> folder = Folder(path);
  void* object = nullptr;
  if (!folder || folder->GetUIObjectOf(browser_->Frame(), 0, nullptr, compat::kIidIContextMenu, nullptr, &object) !=
                     compat::kSOk)
    return {};
  return Held<compat::IContextMenu>(static_cast<compat::IContextMenu*>(object));
}

int ShellLibrary::Menu(const std::string& path, const std::vector<std::string>& items, const std::string* command,
                       bool by_item) {
  Held<compat::IContextMenu> menu = MenuObject(path, items, by_item);
  if (!menu) return 1;
  compat::Menu entries;
  // The library numbers its entries from kFirstMenuCommand up to 0x7FFF, and these are the numbers
  // that PrintMenu shows and FindEntry accepts.
  menu->QueryContextMenu(&entries, 0, kFirstMenuCommand, 0x7FFF, compat::kCmfNormal);
  if (command == nullptr) {
    PrintMenu(entries.Items(), "");
    return 0;
  }
  const compat::MenuItem* entry = FindEntry(entries.Items(), *command);
  // A grayed entry is refused with the same message as an absent one.
  if (entry == nullptr || (entry->flags & compat::kMenuGrayed) != 0) {
    std::cerr << "ferrow-shell: no command " << *command << " in the menu\n";
    return 1;
  }
  compat::CmInvokeCommandInfo info;
  info.Window = browser_->Frame();
  // InvokeCommand takes the offset from the first number given to QueryContextMenu: with a first
  // command of 1, the entry shown as 5 is verb 4.
  info.Verb = static_cast<std::uintptr_t>(entry->command - kFirstMenuCommand);
  const compat::HRESULT result = menu->InvokeCommand(&info);
  Pump();
  return result == compat::kSOk ? 0 : 1;
}

// Looks the export up by name on each call and treats it as a function without arguments that
// returns a C string. The text is copied into the result; no library, no such export and a null
// answer all give "".
std::string ShellLibrary::LibraryText(const char* function) const {
  if (library_ == nullptr) return "";
  const auto text_of = reinterpret_cast<const char* (*)()>(::dlsym(library_, function));
  const char* text = text_of != nullptr ? text_of() : nullptr;
  return text != nullptr ? text : "";
}

std::string ShellLibrary::CommandRefusal() const { return LibraryText("FerrowCommandRefusal"); }

std::string ShellLibrary::ListingFailure() const { return LibraryText("FerrowListingFailure"); }

}  // namespace shell_host
