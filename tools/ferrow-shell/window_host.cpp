#include "tools/ferrow-shell/window_host.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "compat/shell/change_notify.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/shell_malloc.h"
#include "compat/shell/strret.h"
#include "compat/ui/dialog.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/message_codes.h"
#include "compat/ui/notify.h"
#include "compat/ui/ui_services.h"
#include "compat/win/input.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/manager_answer.h"
#include "core/util/utf8.h"
#include "core/util/version.h"
#include "tools/ferrow-shell/computer_folder.h"

namespace shell_host {

namespace {

// The view's command of its Options button: the extension's option sheet.
constexpr uint32_t kOptionsCommand = 2605;
// The window class of the computer's folder a drag out of a view is released over.
constexpr const char* kComputerFolderClass = "FerrowShellComputerFolder";
// The name prompt of a rename and its edit field; the menu's rename command.
constexpr int kNameDialog = 526;
constexpr int kNameEdit = 1008;
constexpr const char* kRenameCommand = "Rename...";
// The timer that looks at the Manager while the window is watched, and its period.
constexpr std::uint32_t kManagerTimer = 1;
constexpr std::uint32_t kManagerCheckMs = 500;
// A media key's message to the view (WM_APPCOMMAND: the command in the high word).
constexpr std::uint32_t kWmAppCommand = 0x0319;

// The extension's change notices (folders made, removed, updated) as the window's.
class FolderNotices : public compat::ChangeNotifySink {
 public:
  explicit FolderNotices(std::function<void(bool)> changed) : changed_(std::move(changed)) {}
  void Notify(const compat::ChangeNotice&) override { changed_(true); }

 private:
  std::function<void(bool)> changed_;
};

}  // namespace

WindowHost::~WindowHost() {
  if (browser_) Watch(nullptr);
}

std::string WindowHost::ManagerProblem() {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  if (manager_ == compat::kNoWindow || !windows.IsWindow(manager_)) {
    manager_ = windows.FindWindow(theEdition.WindowClassName);
    manager_pid_ = manager_ != compat::kNoWindow ? windows.WindowProcess(manager_) : 0;
  }
  if (manager_ == compat::kNoWindow)
    return theEdition.ManagerTitle + " is not running (start it: " + theEdition.ManagerExe + ").";
  if (ProcessStopped(manager_pid_)) return ManagerSilence{manager_pid_, true}.Text() + ".";
  return {};
}

void WindowHost::ProblemListing(const std::string& problem, shell_window::FolderView& view) {
  view = shell_window::FolderView();
  // One column, as wide as its lines.
  view.columns = {{"Name", 1, 0, false, true}};
  view.rows = {{problem}, {"The folder shows again once " + theEdition.ManagerTitle + " answers."}};
  view.names = {problem, view.rows[1][0]};
  view.items.assign(view.rows.size(), "");
  view.pictures.assign(view.rows.size(), "");
  view.backgrounds.assign(view.rows.size(), "");
  view.selected.assign(view.rows.size(), false);
  view.status = {"", "", ""};
  // The frame's menus stay (the last view's merged in); its buttons would ask the Manager.
  if (const compat::Menu* menu = browser_->SharedMenu()) view.menus = menu->Items();
}

// The folder's children that have the folder attribute; a parent is one that says it has subfolders.
// None while the Manager cannot serve (each would wait for it).
std::vector<shell_window::Subfolder> WindowHost::Subfolders(const std::string& path) {
  std::vector<shell_window::Subfolder> found;
  if (!ManagerProblem().empty()) return found;
  Held<compat::IShellFolder> folder = shell_.Folder(path);
  EachChild(folder.Get(), compat::kShcontfFolders, [&](const std::string& name, compat::OwnedItemIdList& item) {
    const compat::ItemIdList* items[] = {item.Get()};
    std::uint32_t attributes = compat::kSfgaoFolder | compat::kSfgaoHasSubfolder;
    if (folder->GetAttributesOf(1, items, &attributes) != compat::kSOk || (attributes & compat::kSfgaoFolder) == 0)
      return true;
    found.push_back({name, PictureOf(folder.Get(), item.Get()), (attributes & compat::kSfgaoHasSubfolder) != 0});
    return true;
  });
  return found;
}

// The window's view of the folder: shown again when another folder is asked or after Reload, else
// the shown list read again (the view keeps it up to date). While the Manager cannot serve, the listing
// of why: also when it stopped or ended during the read.
bool WindowHost::Show(const std::string& path, shell_window::FolderView& view) {
  std::string problem = ManagerProblem();
  const bool shown = problem.empty() && ShowView(path, view);
  if (problem.empty()) problem = ManagerProblem();
  if (problem.empty()) return shown;
  shown_path_.clear();
  ProblemListing(problem, view);
  return true;
}

bool WindowHost::ShowView(const std::string& path, shell_window::FolderView& view) {
  const bool reload = path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_);
  if (reload) {
    shown_list_ = shell_.Show(path);
    shown_path_ = shown_list_ == compat::kNoWindow ? "" : path;
    // A new view of the folder sorts as the one before it did.
    if (shown_list_ != compat::kNoWindow && sort_path_ == path && sort_column_ >= 0) {
      for (int click = sort_direction_ < 0 ? 1 : 2; click > 0; --click) ClickHeader(shown_list_, sort_column_);
    }
  } else {
    Pump();
  }
  if (shown_list_ == compat::kNoWindow) return false;
  // Asked once per view: for a memory segment the view asks the player.
  if (reload) reorder_ = TakesReorder(shown_list_);
  view.reorder = reorder_;
  compat::ListColumnOrder order;
  compat::SendWithRecord(shown_list_, compat::kLvmGetColumnOrderArray, 0, order);
  for (const int column : order.order) {
    compat::ListItemText heading;
    compat::SendWithRecord(shown_list_, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), heading);
    view.columns.push_back(
        {heading.text, heading.width, column, heading.format == compat::kColumnRight, heading.fitted, heading.sized});
    if (sort_path_ == path && sort_seen_ && column == sort_column_) {
      view.sorted = static_cast<int>(view.columns.size()) - 1;
      view.descending = sort_direction_ < 0;
    }
  }
  switch (static_cast<std::uint32_t>(Send(shown_list_, compat::kLvmGetView, 0, 0))) {
    case compat::kLvsIcon: view.mode = shell_window::ViewMode::kLargeIcons; break;
    case compat::kLvsSmallIcon: view.mode = shell_window::ViewMode::kSmallIcons; break;
    case compat::kLvsList: view.mode = shell_window::ViewMode::kList; break;
    default: view.mode = shell_window::ViewMode::kDetails; break;
  }
  compat::ListItemText background;
  if (compat::SendWithRecord(shown_list_, compat::kLvmGetBkImageA, 0, background) != 0) view.background = background.text;
  const auto extended = static_cast<std::uint32_t>(Send(shown_list_, compat::kLvmGetExtendedListViewStyle, 0, 0));
  view.gridLines = (extended & compat::kLvsExGridLines) != 0;
  view.moveColumns = (extended & compat::kLvsExHeaderDragDrop) != 0;
  auto table = Table(shown_list_);
  view.rows.assign(table.begin() + 1, table.end());
  // Each row's item as the view keeps it; its name and picture asked of the folder once per showing.
  if (reload || pictures_path_ != path) {
    shown_pictures_.clear();
    shown_folder_ = shell_.Folder(path);
    pictures_path_ = path;
  }
  view.selected.assign(view.rows.size(), false);
  for (std::size_t row = 0; row < view.rows.size(); ++row) {
    const compat::ItemIdList* item = ListRowItem(shown_list_, static_cast<int>(row));
    const std::string key = ItemKey(item);
    auto known = shown_pictures_.find(key);
    if (known == shown_pictures_.end()) {
      std::pair<std::string, std::string> about;
      compat::StrRet shown;
      if (!key.empty() && shown_folder_ &&
          shown_folder_->GetDisplayNameOf(item, compat::kShgdnInFolder, &shown) == compat::kSOk) {
        about = {utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown)), PictureOf(shown_folder_.Get(), item)};
      }
      known = shown_pictures_.emplace(key, about).first;
    }
    view.items.push_back(key);
    const auto background =
        static_cast<std::uint32_t>(Send(shown_list_, compat::kLvmGetRowBackground, static_cast<std::uint32_t>(row), 0));
    view.backgrounds.push_back(background == compat::kClrDefault || background == compat::kClrNone
                                   ? ""
                                   : compat::ColourText(background));
    view.names.push_back(known->second.first);
    view.pictures.push_back(known->second.second);
    view.selected[row] = (Send(shown_list_, compat::kLvmGetItemState, static_cast<std::uint32_t>(row),
                               static_cast<std::int32_t>(compat::kItemSelected)) &
                          static_cast<std::int32_t>(compat::kItemSelected)) != 0;
  }
  const compat::StatusBarModel& status = browser_->Status();
  for (std::size_t part = 0; part < status.Parts().size(); ++part) view.status.push_back(status.Text(static_cast<int>(part)));
  for (compat::ToolbarButton button : browser_->Buttons().Buttons()) {
    if (button.style != compat::kButtonStyleSeparator && button.tooltip.empty()) button.tooltip = browser_->ToolTip(button.command);
    view.buttons.push_back(button);
  }
  view.innerButtons = InnerButtons(browser_->ViewWindow());
  if (const compat::Menu* menu = browser_->SharedMenu()) view.menus = menu->Items();
  return true;
}

bool WindowHost::PressButton(int command) {
  const bool pressed = browser_->PressButton(command) >= 0;
  Pump();
  return pressed;
}

bool WindowHost::PressInnerButton(int command) { return shell_host::PressInnerButton(browser_->ViewWindow(), command); }

// The frame's Folder Options are the extension's options, as its view's Options button shows them.
bool WindowHost::ChooseMenu(int command) {
  const bool chosen =
      command == compat::kFrameFolderOptions
          ? compat::TheWindowSystem()
                    .SendMessage(browser_->ViewWindow(), compat::kWmCommand, kOptionsCommand, 0, compat::WindowSystem::kInfinite)
                    .Answered()
          : browser_->ChooseMenuCommand(command) >= 0;
  Pump();
  return chosen;
}

void WindowHost::About() {
  const std::string text = theEdition.ExplorerTitle + " " + GetOwnVersionString();
  compat::CurrentUiServices()->MessageBox(text, "About " + theEdition.ExplorerTitle, compat::kMbOk | compat::kMbIconInformation,
                                         browser_->Frame());
}

// The rows' menu; for none the folder's own, as its parent shows it (the root's its own). None while
// the Manager cannot serve (the listing of why has no rows of items).
std::vector<compat::MenuItem> WindowHost::MenuOf(const std::string& path, const std::vector<std::string>& rows) {
  if (!ManagerProblem().empty()) return {};
  std::string folder = path;
  std::vector<std::string> items = rows;
  const bool by_item = !rows.empty();
  FolderAsRow(path, folder, items);
  Held<compat::IContextMenu> menu = shell_.MenuObject(folder, items, by_item);
  if (!menu) return {};
  compat::Menu entries;
  menu->QueryContextMenu(&entries, 0, kFirstMenuCommand, 0x7FFF, compat::kCmfNormal);
  return entries.Items();
}

bool WindowHost::Invoke(const std::string& path, const std::vector<std::string>& rows, int command) {
  std::string folder = path;
  std::vector<std::string> items = rows;
  const bool by_item = !rows.empty();
  FolderAsRow(path, folder, items);
  const std::string wanted = std::to_string(command);
  shown_path_.clear();
  return shell_.Menu(folder, items, &wanted, by_item) == 0;
}

// A double-click on the row of the item in the shown list.
bool WindowHost::OpenRow(const std::string& path, const std::string& row) {
  if (!ListShown(path)) return false;
  const int index = ListRowOfItem(shown_list_, row);
  if (index < 0) {
    std::cerr << "ferrow-shell: no such row in " << path << "\n";
    return false;
  }
  compat::ListItemRect rect;
  compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(index), rect);
  return Browses([&] {
    Send(shown_list_, compat::kWmLButtonDblClk, compat::kMkLeftButton, compat::PointParam(rect.left + 1, rect.top + 1));
  });
}

// Enter on the rows selected in the shown list: the view opens its selection.
bool WindowHost::EnterRows(const std::string& path, const std::vector<std::string>& rows) {
  if (!ListShown(path)) return false;
  Select(path, rows);
  return Browses([&] { Send(shown_list_, compat::kWmKeyDown, static_cast<std::uint32_t>(compat::kVkReturn), 0); });
}

bool WindowHost::ListShown(const std::string& path) {
  shell_window::FolderView shown;
  return (path == shown_path_ && compat::TheWindowSystem().IsWindow(shown_list_)) || ShowView(path, shown);
}

// The window goes into the folder itself: the view's browse is not followed meanwhile.
bool WindowHost::Browses(const std::function<void()>& gesture) {
  const std::size_t before = browser_->Browsed().size();
  shown_path_.clear();
  gesture();
  Pump();
  return browser_->Browsed().size() > before;
}

// The view's selection made the rows of those items, as a hand makes it: a click on the first (on
// empty space for none), Control-clicks on the others.
void WindowHost::Select(const std::string& path, const std::vector<std::string>& rows) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return;
  const int count = Send(shown_list_, compat::kLvmGetItemCount, 0, 0);
  std::vector<bool> wanted(static_cast<std::size_t>(std::max(count, 0)), false);
  for (const std::string& row : rows) {
    const int index = ListRowOfItem(shown_list_, row);
    if (index >= 0) wanted[static_cast<std::size_t>(index)] = true;
  }
  bool same = true;
  for (int index = 0; index < count && same; ++index)
    same = wanted[static_cast<std::size_t>(index)] == RowSelected(shown_list_, index);
  if (same) return;
  bool first = true;
  for (int index = 0; index < count; ++index) {
    if (!wanted[static_cast<std::size_t>(index)]) continue;
    compat::ListItemRect rect;
    compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(index), rect);
    const std::int32_t point = compat::PointParam(rect.left + 1, rect.top + 1);
    Send(shown_list_, compat::kWmLButtonDown, compat::kMkLeftButton | (first ? 0 : compat::kMkControlKey), point);
    Send(shown_list_, compat::kWmLButtonUp, 0, point);
    first = false;
  }
  if (first) {  // none: a click below the rows
    Send(shown_list_, compat::kWmLButtonDown, compat::kMkLeftButton, compat::PointParam(1, 0x7FFF));
    Send(shown_list_, compat::kWmLButtonUp, 0, compat::PointParam(1, 0x7FFF));
  }
  Pump();
}

void WindowHost::DeleteRows(const std::string& path, const std::vector<std::string>& rows) {
  ListKey(path, rows, compat::kVkDelete, 0);
}

// The modifiers are held on this thread, the view's, while the list reports the key.
void WindowHost::ListKey(const std::string& path, const std::vector<std::string>& rows, int key, int modifiers) {
  Select(path, rows);
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return;
  const std::pair<int, int> held[] = {{shell_window::kKeyShift, compat::kVkShift},
                                      {shell_window::kKeyControl, compat::kVkControl},
                                      {shell_window::kKeyAlt, compat::kVkMenu}};
  for (const auto& [bit, virtual_key] : held) compat::SetKeyDown(virtual_key, (modifiers & bit) != 0);
  Send(shown_list_, compat::kWmKeyDown, static_cast<std::uint32_t>(key), 0);
  for (const auto& [bit, virtual_key] : held) compat::SetKeyDown(virtual_key, false);
  Pump();
}

bool WindowHost::MediaKey(int command) {
  if (!compat::TheWindowSystem().IsWindow(shown_list_)) return false;
  const compat::Hwnd view = compat::TheWindowSystem().GetParent(shown_list_);
  const bool taken = Send(view, kWmAppCommand, view, command << 16) == 1;
  Pump();
  return taken;
}

bool WindowHost::RowSelected(compat::Hwnd list, int row) {
  return (Send(list, compat::kLvmGetItemState, static_cast<std::uint32_t>(row), static_cast<std::int32_t>(compat::kItemSelected)) &
          static_cast<std::int32_t>(compat::kItemSelected)) != 0;
}

void WindowHost::Reload() { shown_path_.clear(); }

// The view's requests to browse (a toolbar button's folder, back) go to `browse`: the folder's
// path, or "" for back.
void WindowHost::FollowBrowsing(std::function<void(const std::string&)> browse) {
  if (!browse) {
    browser_->SetBrowseHandler(nullptr);
    return;
  }
  browser_->SetBrowseHandler([this, browse](const compat::ItemIdList* list, std::uint32_t flags) {
    if ((flags & compat::kSbspNavigateBack) != 0) {
      browse("");
    } else if (const std::optional<std::string> path = PathOfList(list, (flags & compat::kSbspRelative) != 0)) {
      browse(*path);
    }
    return compat::kSOk;
  });
}

// The path of a folder's item list, absolute (from the player's own item) or relative to the shown
// folder; none for a list of another namespace or of no folder.
std::optional<std::string> WindowHost::PathOfList(const compat::ItemIdList* list, bool relative) {
  std::string path = relative ? shown_path_ : "/";
  if (relative && path.empty()) return std::nullopt;
  if (!relative) {
    const std::uint16_t own = compat::FirstItemSize(shell_.Absolute());
    if (own == 0 || compat::FirstItemSize(list) != own ||
        std::memcmp(compat::ItemBytes(list), compat::ItemBytes(shell_.Absolute()), own) != 0)
      return std::nullopt;
    list = compat::NextItem(list);
  }
  Held<compat::IShellFolder> folder = shell_.Folder(path);
  for (const compat::ItemIdList* at = list; folder && compat::FirstItemSize(at) != 0; at = compat::NextItem(at)) {
    std::vector<std::uint8_t> bytes(compat::ItemBytes(at), compat::ItemBytes(at) + compat::FirstItemSize(at));
    bytes.insert(bytes.end(), {0, 0});
    const compat::OwnedItemIdList item(compat::ItemIdListFromBytes(compat::ShellMalloc(), bytes));
    compat::StrRet shown;
    void* bound = nullptr;
    if (!item.Get() || folder->GetDisplayNameOf(item.Get(), compat::kShgdnInFolder, &shown) != compat::kSOk)
      return std::nullopt;
    const std::string name = utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), shown));
    path += (path == "/" ? "" : "/") + EscapeName(name);
    if (folder->BindToObject(item.Get(), nullptr, compat::kIidIShellFolder, &bound) != compat::kSOk) return std::nullopt;
    folder = Held<compat::IShellFolder>(static_cast<compat::IShellFolder*>(bound));
  }
  if (!folder) return std::nullopt;
  return path;
}

// The folder's rename of a row: its menu's rename, the name prompt answered with `name`.
bool WindowHost::RenameRow(const std::string& path, const std::string& row, const std::string& name) {
  const std::vector<compat::MenuItem> items = MenuOf(path, {row});
  const compat::MenuItem* entry = FindEntry(items, kRenameCommand);
  if (entry == nullptr || (entry->flags & compat::kMenuGrayed) != 0) return false;
  compat::PushModalScript(kNameDialog, [name](compat::Dialog& dialog) {
    dialog.EditText(kNameEdit, name);
    dialog.Click(compat::kIdOk);
  });
  const bool renamed = Invoke(path, {row}, entry->command);
  compat::ClearModalScripts();  // the prompt's answer, when the rename asked none
  return renamed;
}

// What tells the window of changes: the frame's texts and buttons set, the extension's change
// notices, and the refresh the views of every Explorer get (from any program: a transfer's end, a
// player connected), which reaches the folder tree pane of the frame as F5.
void WindowHost::Watch(std::function<void(bool folders)> changed) {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  if (tree_pane_ != compat::kNoWindow) windows.DestroyWindow(tree_pane_);
  tree_pane_ = compat::kNoWindow;
  browser_->changed = nullptr;
  compat::ChangeNotifications().Set(nullptr);
  if (!changed) return;
  browser_->changed = [changed] { changed(false); };
  compat::ChangeNotifications().Set(std::make_shared<FolderNotices>(changed));
  windows.RegisterClass(kFolderTreeClass, {});
  told_problem_ = ManagerProblem();
  // A Manager that stops, ends, resumes or starts again changes what every folder shows.
  tree_pane_ = windows.CreateWindow(kFolderTreeClass, browser_->Frame(),
                                    [this, changed](compat::Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t) {
                                      if (message == compat::kWmKeyDown && wparam == compat::kVkF5) changed(true);
                                      if (message == compat::kWmTimer && wparam == kManagerTimer) {
                                        std::string problem = ManagerProblem();
                                        if (problem != told_problem_) {
                                          told_problem_ = std::move(problem);
                                          changed(true);
                                        }
                                      }
                                      return 0;
                                    });
  windows.SetTimer(tree_pane_, kManagerTimer, kManagerCheckMs);
}

// The view sorts by the list's column as a click on its header has it: each click turns the order.
bool WindowHost::SortBy(const std::string& path, int column) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return false;
  if (sort_path_ != path) {
    sort_direction_ = 1;
    sort_seen_ = false;
  }
  sort_path_ = path;
  sort_column_ = column;
  sort_direction_ = -sort_direction_;
  std::vector<std::string> before;
  for (int row = 0, count = Send(shown_list_, compat::kLvmGetItemCount, 0, 0); row < count; ++row)
    before.push_back(ItemKey(ListRowItem(shown_list_, row)));
  ClickHeader(shown_list_, column);
  // The order follows the column once a click changed it (a folder that keeps its order never does).
  for (int row = 0; row < static_cast<int>(before.size()) && !sort_seen_; ++row)
    sort_seen_ = ItemKey(ListRowItem(shown_list_, row)) != before[static_cast<std::size_t>(row)];
  return true;
}

// The view keeps the columns' order and widths the list has when it is left (and after a command of its
// headings' menu).
bool WindowHost::MoveColumn(const std::string& path, int column, int position) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return false;
  return Send(shown_list_, compat::kLvmDragHeader, static_cast<std::uint32_t>(column), position) != 0;
}

bool WindowHost::SizeColumn(const std::string& path, int column, int width) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return false;
  return Send(shown_list_, compat::kLvmSetColumnWidth, static_cast<std::uint32_t>(column), width) != 0;
}

std::vector<compat::MenuItem> WindowHost::ClickMenu(const std::string& path, shell_window::ListClick where) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return {};
  const std::optional<compat::Menu> menu = shell_host::ClickMenu(*browser_, shown_list_, where);
  return menu ? menu->Items() : std::vector<compat::MenuItem>();
}

bool WindowHost::ChooseClickMenuItem(const std::string& path, shell_window::ListClick where, int command) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) return false;
  return shell_host::ChooseClickMenuItem(*browser_, shown_list_, where, command);
}

bool WindowHost::DragRows(const std::string& path, const std::vector<std::string>& rows, const std::string& target) {
  bool all = true;
  for (const std::string& row : rows) all = shell_.Drag(path, row, target, true) == 0 && all;
  std::cout.flush();
  shown_path_.clear();
  return all;
}

// A drop onto a row goes to the drop target the view registered for its list, at that row: a data
// folder's view gives a data folder row its own drop, any other the folder's.
bool WindowHost::DropFiles(const std::string& path, const std::string& row, const std::vector<std::string>& files) {
  compat::IDropTarget* list_target = nullptr;
  compat::Point at;
  if (!row.empty() && ListShown(path)) {
    const int index = ListRowOfItem(shown_list_, row);
    list_target = index >= 0 ? compat::RegisteredDropTarget(shown_list_) : nullptr;
    compat::ListItemRect rect;
    compat::SendWithRecord(shown_list_, compat::kLvmGetItemRect, static_cast<std::uint32_t>(index), rect);
    at = {rect.left + 1, rect.top + 1};
  }
  shown_path_.clear();
  const bool dropped = (list_target != nullptr ? shell_.DropOnto(list_target, at, files) : shell_.Drop(path, files)) == 0;
  std::cout.flush();
  return dropped;
}

// The view's own drag of the rows, released over a folder of the computer: the data object copies
// the files off the player; their paths, empty when it made none.
std::vector<std::string> WindowHost::CopyOut(const std::string& path, const std::vector<std::string>& rows) {
  if (rows.empty()) return {};
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_)) {
    shown_list_ = shell_.Show(path);
    shown_path_ = shown_list_ == compat::kNoWindow ? "" : path;
  }
  if (shown_list_ == compat::kNoWindow) return {};
  const std::optional<std::vector<int>> indices = RowsOfItems(path, rows);
  if (!indices) return {};
  // The press on the last row stays down for the drag.
  const std::int32_t pressed = PressRows(shown_list_, *indices);
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.RegisterClass(kComputerFolderClass, {});
  const compat::Hwnd desk = windows.CreateWindow(kComputerFolderClass, compat::kNoWindow);
  auto* folder = new ComputerFolder;
  compat::RegisterDragDrop(desk, folder);
  using Step = compat::DragStep;
  compat::QueueDragScript({Step{Step::Action::kMove, desk}, Step{Step::Action::kRelease}});
  Send(shown_list_, compat::kWmMouseMove, compat::kMkLeftButton, pressed);
  Send(shown_list_, compat::kWmLButtonUp, 0, pressed);
  Pump();
  // A view whose rows move in place (a playlist) starts no drag: its script goes unused.
  compat::ResetDragState();
  compat::RevokeDragDrop(desk);
  windows.DestroyWindow(desk);
  std::vector<std::string> copies = folder->offered;
  folder->Release();
  return copies;
}

// The rows of the shown list that hold the items of `keys`, in the list's order; none (told) when one
// is not there.
std::optional<std::vector<int>> WindowHost::RowsOfItems(const std::string& path, const std::vector<std::string>& keys) {
  std::vector<int> indices;
  for (const std::string& key : keys) {
    const int row = ListRowOfItem(shown_list_, key);
    if (row < 0) {
      std::cerr << "ferrow-shell: no such rows in " << path << "\n";
      return std::nullopt;
    }
    indices.push_back(row);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

// The rows dragged inside the shown list and let go on the row of `before` ("": below the last row).
bool WindowHost::ReorderRows(const std::string& path, const std::vector<std::string>& rows, const std::string& before) {
  if (path != shown_path_ || !compat::TheWindowSystem().IsWindow(shown_list_) || rows.empty()) return false;
  const std::optional<std::vector<int>> indices = RowsOfItems(path, rows);
  if (!indices) return false;
  const int target = before.empty() ? -1 : ListRowOfItem(shown_list_, before);
  if (!before.empty() && target < 0) {
    std::cerr << "ferrow-shell: no such row in " << path << "\n";
    return false;
  }
  return shell_host::ReorderRows(shown_list_, *indices, target);
}

// For no rows of a folder other than the root: its parent and its name in it.
void WindowHost::FolderAsRow(const std::string& path, std::string& parent, std::vector<std::string>& name) {
  std::vector<std::string> parts = SplitPath(path);
  if (!name.empty() || parts.empty()) return;
  name = {parts.back()};
  parts.pop_back();
  parent = "/";
  for (const std::string& part : parts) parent += EscapeName(part) + "/";
}

}  // namespace shell_host
