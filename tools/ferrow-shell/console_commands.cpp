#include "tools/ferrow-shell/console_commands.h"

#include <iostream>
#include <optional>

#include "compat/ui/list_view_control.h"
#include "compat/ui/message_codes.h"
#include "compat/ui/notify.h"
#include "explorer/shell/view/view_messages.h"
#include "explorer/shell/view/view_resources.h"

namespace shell_host {

namespace {

// The Search row's menu commands, as the host numbers them (the menu's first command is 1).
constexpr const char* kAdvancedSearchCommand = "3027";
constexpr const char* kSimpleSearchCommand = "3028";
constexpr const char* kSearchFolder = "Search";
// The search dialogs (templates) and their edit fields.
constexpr int kAdvancedSearchDialog = 547;
constexpr int kAdvancedSearchEdit = 1036;
constexpr int kSimpleSearchDialog = 590;
constexpr int kSimpleSearchEdit = 1100;

}  // namespace

// What the transfers a drop or paste started came to: the launchers' exit statuses (0 ran, 3 could not
// start, 4 every file failed, 5 it broke off), each other than 0 said on the error stream.
int ConsoleCommands::TransferOutcome(const std::vector<int>& statuses) {
  int result = 0;
  for (int status : statuses) {
    if (status == 0) continue;
    result = 1;
    if (status == 3) {
      std::cerr << "ferrow-shell: not sent: the transfer could not start.\n";
    } else if (status == 4) {
      std::cerr << "ferrow-shell: not sent: every file failed.\n";
    } else if (status == 5) {
      std::cerr << "ferrow-shell: the transfer broke off before its end: its counts say what was sent.\n";
    } else {
      std::cerr << "ferrow-shell: the transfer program ended with " << status << ".\n";
    }
  }
  return result;
}

// The drop command: the files must exist; the drop's transfer is waited for and its launcher's exit
// status gives the result. The last line is the transfer's outcome, which its program prints, or why
// nothing was sent; "dropped" when the folder took the files without starting a transfer.
int ConsoleCommands::DropAndWait(const std::string& path, const std::vector<std::string>& files, bool console) {
  ui_.WaitForStarted(console);
  if (shell_.Drop(path, files, false) != 0) return 1;
  const std::vector<int> statuses = ui_.WaitStarted();
  if (statuses.empty()) std::cout << "dropped\n";
  return TransferOutcome(statuses);
}

// The paste command: the view's Edit > Paste, whose transfer is waited for as a drop's. A paste that
// started none told why in its box.
int ConsoleCommands::PasteAndWait(const std::string& path, bool console) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  ui_.WaitForStarted(console);
  Send(compat::TheWindowSystem().GetParent(list), compat::kWmCommand, kCmdPaste, 0);
  Pump();
  const std::vector<int> statuses = ui_.WaitStarted();
  if (statuses.empty()) {
    std::cerr << "ferrow-shell: nothing was pasted.\n";
    return 1;
  }
  return TransferOutcome(statuses);
}

// A listing that told a failure (on the error stream) prints the rows it had and fails; a folder that
// could not be listed (its view shows why in place of its rows) fails with the why.
int ConsoleCommands::List(const std::string& path) {
  const int failures = ui_.Failures();
  ui_.SetListing(true);
  const compat::Hwnd list = shell_.Show(path);
  ui_.SetListing(false);
  if (list == compat::kNoWindow) return 1;
  if (const std::string failure = shell_.ListingFailure(); !failure.empty()) {
    std::cerr << "ferrow-shell: " << path << " cannot be listed:\n" << failure;
    return 1;
  }
  PrintTable(list);
  return ui_.Failures() > failures ? 1 : 0;
}

void ConsoleCommands::PrintTable(compat::Hwnd list) {
  EachTableLine(list, [](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) std::cout << (i > 0 ? "\t" : "") << line[i];
    std::cout << "\n";
  });
}

// Each run is one click on a new view: the view keeps no sort between runs.
int ConsoleCommands::Sort(const std::string& path, const std::string& heading) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  compat::ListColumnOrder order;
  compat::SendWithRecord(list, compat::kLvmGetColumnOrderArray, 0, order);
  int column = -1;
  std::string headings;
  for (const int at : order.order) {
    compat::ListItemText text;
    compat::SendWithRecord(list, compat::kLvmGetColumnA, static_cast<std::uint32_t>(at), text);
    if (text.text == heading) column = at;
    headings += (headings.empty() ? "" : ", ") + text.text;
  }
  if (column < 0) {
    std::cerr << "ferrow-shell: no heading " << heading << " in the view of " << path
              << (headings.empty() ? "" : " (its headings: " + headings + ")") << "\n";
    return 1;
  }
  ClickHeader(list, column);
  if (Send(compat::TheWindowSystem().GetParent(list), kViewKeepsOrderMessage, 0, 0) != 0) {
    std::cerr << "ferrow-shell: " << path << " keeps its own order: a click on " << heading
              << " does not sort it.\n";
    return 1;
  }
  PrintTable(list);
  return 0;
}

int ConsoleCommands::Status(const std::string& path) {
  if (shell_.Show(path) == compat::kNoWindow) return 1;
  const compat::StatusBarModel& status = browser_->Status();
  for (std::size_t part = 0; part < status.Parts().size(); ++part) std::cout << status.Text(static_cast<int>(part)) << "\n";
  return 0;
}

int ConsoleCommands::Open(const std::string& path, const std::string& item) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  const auto table = Table(list);
  for (std::size_t row = 1; row < table.size(); ++row) {
    if (table[row].empty() || table[row][0] != item) continue;
    compat::ListItemRect rect;
    compat::SendWithRecord(list, compat::kLvmGetItemRect, static_cast<std::uint32_t>(row - 1), rect);
    const std::size_t before = browser_->Browsed().size();
    Send(list, compat::kWmLButtonDblClk, compat::kMkLeftButton, compat::PointParam(rect.left + 1, rect.top + 1));
    Pump();
    if (browser_->Browsed().size() > before)
      std::cout << "browsed: " << path << (path == "/" ? "" : "/") << EscapeName(item) << "\n";
    return 0;
  }
  std::cerr << "ferrow-shell: no row " << item << " in " << path << "\n";
  return 1;
}

int ConsoleCommands::Drag(const std::string& path, const std::string& item, const std::string& to) {
  std::vector<std::string> names = SplitPath(to);
  if (names.empty() || names.back().empty()) return shell_.Drag(path, item, to);
  const std::string row = names.back();
  names.pop_back();
  if (names != SplitPath(path)) return shell_.Drag(path, item, to);
  // A subfolder of PATH is a folder to drop onto.
  Held<compat::IShellFolder> parent = shell_.Folder(path);
  bool folder = false;
  EachChild(parent.Get(), compat::kShcontfFolders, [&](const std::string& name, compat::OwnedItemIdList& child) {
    if (name != row) return true;
    const compat::ItemIdList* items[] = {child.Get()};
    std::uint32_t attributes = compat::kSfgaoFolder;
    folder = parent->GetAttributesOf(1, items, &attributes) == compat::kSOk && (attributes & compat::kSfgaoFolder) != 0;
    return false;
  });
  return folder ? shell_.Drag(path, item, to) : Reorder(path, item, row);
}

// The view's own order before and after tells whether it moved the row (else its box said why).
int ConsoleCommands::Reorder(const std::string& path, const std::string& item, const std::string& row) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  if (!TakesReorder(list)) {
    std::cerr << "ferrow-shell: " << path << " keeps its own order: its rows cannot be moved by a drag (a "
              << "playlist's, the Active Queue's and a memory segment's can).\n";
    return 1;
  }
  Held<compat::IShellFolder> folder = shell_.Folder(path);
  int rows[2] = {-1, -1};
  const std::string* names[2] = {&item, &row};
  for (int i = 0; i < 2; ++i) {
    const compat::OwnedItemIdList child = Child(folder.Get(), *names[i]);
    rows[i] = child.Get() != nullptr ? ListRowOfItem(list, ItemKey(child.Get())) : -1;
    if (rows[i] < 0) {
      std::cerr << "ferrow-shell: no row " << *names[i] << " in " << path << "\n";
      return 1;
    }
  }
  const auto order = [list] {
    std::vector<std::string> keys;
    for (int at = 0, count = Send(list, compat::kLvmGetItemCount, 0, 0); at < count; ++at)
      keys.push_back(ItemKey(ListRowItem(list, at)));
    return keys;
  };
  const std::vector<std::string> before = order();
  if (!ReorderRows(list, {rows[0]}, rows[1]) || order() == before) return 1;
  std::cout << "moved: " << item << " before " << row << "\n";
  return 0;
}

// Runs a search of the Search row's menu, its dialog worked by `script`.
int ConsoleCommands::RunSearchCommand(const char* command, int dialog, compat::Dialog::Script script) {
  compat::PushModalScript(dialog, std::move(script));
  const std::string wanted = command;
  return Menu("/", {kSearchFolder}, &wanted);
}

// The simple search of `text` or the advanced search of `condition`, then the Search folder's rows.
int ConsoleCommands::Search(const std::string& text, bool advanced) {
  if (text.find('\n') != std::string::npos) {
    std::cerr << "ferrow-shell: a search text is one line\n";
    return 1;
  }
  const int edit = advanced ? kAdvancedSearchEdit : kSimpleSearchEdit;
  const auto typed = [edit, text](compat::Dialog& dialog) {
    dialog.EditText(edit, text);
    dialog.Click(compat::kIdOk);
  };
  // A condition that cannot be read fails the search with why, on the error stream.
  const int failures = ui_.Failures();
  ui_.SetListing(true);
  const int ran = RunSearchCommand(advanced ? kAdvancedSearchCommand : kSimpleSearchCommand,
                                   advanced ? kAdvancedSearchDialog : kSimpleSearchDialog, typed);
  ui_.SetListing(false);
  if (ran != 0 || ui_.Failures() > failures) return 1;
  return List("/" + std::string(kSearchFolder));
}

// The Search folder of this run holds the last search's tracks again: its condition, kept by the
// library, is run once more (the Explorer that kept the tracks has ended). Nothing is said when there
// is none or it finds nothing.
void ConsoleCommands::RestoreSearch(const std::string& path) {
  const std::vector<std::string> parts = SplitPath(path);
  if (parts.empty() || parts.front() != kSearchFolder || !Child(shell_.Root(), kSearchFolder).Get()) return;
  // The dialog shows the last condition; without one it is cancelled.
  const auto again = [](compat::Dialog& dialog) {
    dialog.Click(dialog.GetItemText(kAdvancedSearchEdit).empty() ? compat::kIdCancel : compat::kIdOk);
  };
  ui_.SetQuiet(true);
  RunSearchCommand(kAdvancedSearchCommand, kAdvancedSearchDialog, again);
  ui_.SetQuiet(false);
}

// Presses the button of the view of `path` named by its command number, its tooltip or the tooltip's
// last word: of the toolbar, else of the view's own toolbar above its list (by its text).
int ConsoleCommands::Button(const std::string& path, const std::string& name) {
  if (shell_.Show(path) == compat::kNoWindow) return 1;
  const auto named = [&name](int command, const std::string& tip) {
    return std::to_string(command) == name || tip == name ||
           (tip.size() > name.size() && tip.compare(tip.size() - name.size(), name.size(), name) == 0 &&
            tip[tip.size() - name.size() - 1] == ' ');
  };
  for (const compat::ToolbarButton& button : browser_->Buttons().Buttons()) {
    if (button.style == compat::kButtonStyleSeparator) continue;
    if (!named(button.command, browser_->ToolTip(button.command))) continue;
    const std::int32_t answer = browser_->PressButton(button.command);
    Pump();
    return answer < 0 ? 1 : 0;
  }
  const compat::Hwnd view = browser_->ViewWindow();
  std::string offered;
  for (const compat::ToolbarButton& button : InnerButtons(view)) {
    if (button.style == compat::kButtonStyleSeparator) continue;
    if (named(button.command, button.tooltip)) return PressInnerButton(view, button.command) ? 0 : 1;
    offered += (offered.empty() ? "" : ", ") + button.tooltip;
  }
  std::cerr << "ferrow-shell: no button " << name << " in the view of " << path
            << (offered.empty() ? "" : " (above its list: " + offered + ")") << "\n";
  return 1;
}

// The menu as a right click on the view's column headings shows it, or its item chosen there.
int ConsoleCommands::Columns(const std::string& path, const std::string* item) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  const std::optional<compat::Menu> menu = ClickMenu(*browser_, list, shell_window::ListClick::kHeadings);
  if (!menu) {
    std::cerr << "ferrow-shell: the view of " << path << " shows no column headings (View > Details shows them)\n";
    return 1;
  }
  if (item == nullptr) {
    ShellLibrary::PrintMenu(menu->Items());
    std::cout << "\n";
    PrintColumns(list);
    return 0;
  }
  const compat::MenuItem* entry = FindEntry(menu->Items(), *item);
  if (entry == nullptr) {
    std::cerr << "ferrow-shell: no item " << *item << " in the column headings' menu of " << path << "\n";
    return 1;
  }
  if (!ChooseClickMenuItem(*browser_, list, shell_window::ListClick::kHeadings, entry->command)) {
    std::cerr << "ferrow-shell: " << compat::MenuItemLabel(entry->text) << " cannot be chosen (grayed)\n";
    return 1;
  }
  PrintColumns(list);
  return 0;
}

void ConsoleCommands::PrintColumns(compat::Hwnd list) {
  compat::ListColumnOrder order;
  compat::SendWithRecord(list, compat::kLvmGetColumnOrderArray, 0, order);
  for (const int column : order.order) {
    compat::ListItemText heading;
    compat::SendWithRecord(list, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), heading);
    std::cout << heading.text << "\t" << heading.width << "\n";
  }
}

// The heading's column found among the list's; its heading dragged to the position, or its edge to
// the width. The view keeps what the list has when the run leaves it.
int ConsoleCommands::ArrangeColumn(const std::string& path, const std::string& heading, bool move, int value) {
  const compat::Hwnd list = shell_.Show(path);
  if (list == compat::kNoWindow) return 1;
  compat::ListItemRect place;
  if (compat::SendWithRecord(list, compat::kLvmGetHeaderPlace, 0, place) == 0) {
    std::cerr << "ferrow-shell: the view of " << path << " shows no column headings (View > Details shows them)\n";
    return 1;
  }
  compat::ListColumnOrder order;
  compat::SendWithRecord(list, compat::kLvmGetColumnOrderArray, 0, order);
  std::string shown;
  int found = -1;
  for (const int column : order.order) {
    compat::ListItemText text;
    compat::SendWithRecord(list, compat::kLvmGetColumnA, static_cast<std::uint32_t>(column), text);
    if (text.text == heading && found < 0) found = column;
    shown += (shown.empty() ? "" : ", ") + text.text;
  }
  if (found < 0) {
    std::cerr << "ferrow-shell: no column " << heading << " in the view of " << path << " (its columns: " << shown
              << ")\n";
    return 1;
  }
  const int count = static_cast<int>(order.order.size());
  if (move && value >= count) {
    std::cerr << "ferrow-shell: the view of " << path << " has no place " << value << " for a column (0 to "
              << count - 1 << ")\n";
    return 1;
  }
  if (move && Send(list, compat::kLvmDragHeader, static_cast<std::uint32_t>(found), value) == 0) {
    std::cerr << "ferrow-shell: the view of " << path << " keeps its columns in their order (the headings of the track lists move)\n";
    return 1;
  }
  if (!move) Send(list, compat::kLvmSetColumnWidth, static_cast<std::uint32_t>(found), value);
  PrintColumns(list);
  return 0;
}

}  // namespace shell_host
