#include "tools/ferrow-shell/window/folder_controller.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "compat/shell/host_browser.h"
#include "compat/ui/message_codes.h"
#include "tools/ferrow-shell/window/folder_paths.h"

namespace shell_window {

namespace {

std::string Plain(std::string text) {
  std::erase(text, '&');
  return text;
}

// The menu's entry with that text (without mnemonic marks and a closing "..."), that can be chosen.
const compat::MenuItem* ChoosableEntry(const std::vector<compat::MenuItem>& items, const std::string& text) {
  for (const compat::MenuItem& item : items) {
    std::string shown = Plain(item.text);
    if (shown.ends_with("...")) shown.resize(shown.size() - 3);
    if (item.submenu.empty() && shown == text && (item.flags & compat::kMenuGrayed) == 0) return &item;
    if (const compat::MenuItem* inner = ChoosableEntry(item.submenu, text)) return inner;
  }
  return nullptr;
}

// The list's key and modifiers of one of the view's own keys.
struct ViewKey {
  int key;
  int modifiers;
};

ViewKey ListKeyOf(WindowKey key) {
  switch (key) {
    case WindowKey::kProperties: return {compat::kVkReturn, kKeyAlt};
    case WindowKey::kCopyToComputer: return {'C', kKeyControl};
    default: return {'V', kKeyControl};
  }
}

// The application command of a media key.
int MediaCommandOf(WindowKey key) {
  switch (key) {
    case WindowKey::kNextTrack: return 11;
    case WindowKey::kPreviousTrack: return 12;
    case WindowKey::kStopPlayback: return 13;
    default: return 14;
  }
}

// The view mode a View menu item chooses.
std::optional<ViewMode> ModeOfItem(const std::string& text) {
  if (text == "Large Icons") return ViewMode::kLargeIcons;
  if (text == "Small Icons") return ViewMode::kSmallIcons;
  if (text == "List") return ViewMode::kList;
  if (text == "Details") return ViewMode::kDetails;
  return std::nullopt;
}

}  // namespace

FolderController::FolderController(FolderHost& host, WindowLoop& loop, WindowFace& face, std::string title)
    : host_(host), loop_(loop), face_(face), title_(std::move(title)) {}

FolderController::~FolderController() {
  host_.Watch(nullptr);
  host_.FollowBrowsing(nullptr);
}

void FolderController::Start(const std::string& path) {
  host_.Watch([this](bool folders) { Changed(folders); });
  // The view asks to browse to a folder (a toolbar button's), or back ("").
  host_.FollowBrowsing([this, alive = std::weak_ptr<int>(alive_)](const std::string& to) {
    loop_.Later([this, alive, to] {
      if (alive.expired()) return;
      if (!to.empty()) {
        GoTo(to);
      } else if (history_.size() > 1) {
        history_.pop_back();
        const std::string back = history_.back();
        history_.pop_back();
        GoTo(back);
      }
    });
  });
  GoTo(path);
}

std::string FolderController::Title() const {
  const std::vector<std::string> names = Names(path_);
  return names.empty() ? title_ : names.back();
}

std::vector<compat::MenuItem> FolderController::MenuBar() const {
  const std::function<std::vector<compat::MenuItem>(const std::vector<compat::MenuItem>&)> offered =
      [&](const std::vector<compat::MenuItem>& items) {
        std::vector<compat::MenuItem> kept;
        for (compat::MenuItem item : items) {
          const std::string text = Plain(item.text);
          if (item.command == compat::kFrameUndo) continue;
          if (const std::optional<ViewMode> mode = ModeOfItem(text)) {
            item.flags |= compat::kMenuRadio | (*mode == shown_.mode ? compat::kMenuChecked : 0);
          }
          if (item.command == compat::kFrameStatusBar && status_shown_) item.flags |= compat::kMenuChecked;
          item.submenu = offered(item.submenu);
          // A separator neither first nor after another.
          if ((item.flags & compat::kMenuSeparator) != 0 &&
              (kept.empty() || (kept.back().flags & compat::kMenuSeparator) != 0))
            continue;
          kept.push_back(std::move(item));
        }
        while (!kept.empty() && (kept.back().flags & compat::kMenuSeparator) != 0) kept.pop_back();
        return kept;
      };
  return offered(shown_.menus);
}

void FolderController::Browse(const std::string& path) {
  loop_.Later([this, alive = std::weak_ptr<int>(alive_), path] {
    if (!alive.expired()) GoTo(path);
  });
}

void FolderController::Activate(const std::string& item) {
  Command([this, item] { Open({item}, false); });
}

bool FolderController::Key(WindowKey key, const std::vector<std::string>& rows) {
  switch (key) {
    case WindowKey::kOpen:
      if (rows.empty()) return false;
      Command([this, rows] { Open(rows, true); });
      return true;
    case WindowKey::kDelete:
      if (rows.empty()) return false;
      Command([this, folder = path_, rows] {
        Act([&] { host_.DeleteRows(folder, rows); });
        Refresh();
      });
      return true;
    case WindowKey::kRename: {
      // The keys typed after F2 are the new name and its Return, also those that came while the menu
      // was read: they are dispatched once the name's field is open, never to the list.
      if (rows.size() != 1) return false;
      holding_ = true;
      const bool started = CanRename(rows) && face_.StartRename();
      holding_ = false;
      RunDeferred();
      return started;
    }
    case WindowKey::kReload:
      Command([this] { ReadAnew(); });
      return true;
    case WindowKey::kParent:
      GoUp();
      return true;
    case WindowKey::kProperties:
    case WindowKey::kCopyToComputer:
      if (rows.empty()) return false;
      [[fallthrough]];
    case WindowKey::kPaste:
      Command([this, folder = path_, rows, pressed = ListKeyOf(key)] {
        Act([&] { host_.ListKey(folder, rows, pressed.key, pressed.modifiers); });
        Refresh();
      });
      return true;
    case WindowKey::kNextTrack:
    case WindowKey::kPreviousTrack:
    case WindowKey::kStopPlayback:
    case WindowKey::kPlayPause:
      Command([this, command = MediaCommandOf(key)] {
        Act([&] { host_.MediaKey(command); });
        Refresh();
      });
      return true;
  }
  return false;
}

// Until the view has the user's selection, the views read show it in its place: a read the view
// made before (a refresh it told of) takes no click away.
void FolderController::SelectionChanged(const std::vector<std::string>& rows) {
  asked_selection_ = rows;
  ++selections_asked_;
  Command([this, path = path_, rows] {
    if (path == path_) Act([&] { host_.Select(path, rows); });
    if (--selections_asked_ == 0) asked_selection_.reset();
    if (path == path_) Refresh();
  });
}

void FolderController::SortBy(int index) {
  Command([this, index] {
    Act([&, folder = path_] { host_.SortBy(folder, index); });
    Refresh();
  });
}

void FolderController::MoveColumn(int index, int position) {
  Command([this, index, position] {
    Act([&, folder = path_] { host_.MoveColumn(folder, index, position); });
    Refresh();
  });
}

void FolderController::SizeColumns(const std::vector<std::pair<int, int>>& widths) {
  Command([this, widths] {
    Act([&, folder = path_] {
      for (const auto& [index, width] : widths) host_.SizeColumn(folder, index, width);
    });
    Refresh();
  });
}

void FolderController::PressButton(int command) {
  Command([this, command] {
    Act([&] { host_.PressButton(command); });
    Refresh();
  });
}

void FolderController::PressInnerButton(int command) {
  Command([this, command] {
    Act([&] { host_.PressInnerButton(command); });
    Refresh();
  });
}

void FolderController::ChooseMenu(int command) {
  Command([this, command] { MenuChosen(command); });
}

std::vector<compat::MenuItem> FolderController::ContextMenu(const std::vector<std::string>& rows) {
  return ContextMenu(path_, rows);
}

std::vector<compat::MenuItem> FolderController::ContextMenu(const std::string& folder, const std::vector<std::string>& rows) {
  std::vector<compat::MenuItem> items;
  Act([&] { items = host_.MenuOf(folder, rows); });
  return items;
}

void FolderController::ContextCommand(const std::string& folder, const std::vector<std::string>& rows, int command) {
  Command([this, folder, rows, command] {
    Act([&] { host_.Invoke(folder, rows, command); });
    Refresh();
  });
}

std::vector<compat::MenuItem> FolderController::ClickMenu(ListClick where) {
  std::vector<compat::MenuItem> items;
  Act([&, folder = path_] { items = host_.ClickMenu(folder, where); });
  return items;
}

void FolderController::ChooseClickMenuItem(const std::string& folder, ListClick where, int command) {
  Command([this, folder, where, command] {
    Act([&] { host_.ChooseClickMenuItem(folder, where, command); });
    Refresh();
  });
}

bool FolderController::CanRename(const std::vector<std::string>& rows) {
  return rows.size() == 1 && ChoosableEntry(ContextMenu(rows), "Rename") != nullptr;
}

void FolderController::Rename(const std::string& item, const std::string& old_name, const std::string& name) {
  if (item.empty() || name == old_name || name.find_first_not_of(" \t") == std::string::npos) return;
  Command([this, folder = path_, item, name] {
    Act([&] { host_.RenameRow(folder, item, name); });
    Refresh();
  });
}

void FolderController::DropRows(const std::string& from, const std::vector<std::string>& rows, const std::string& target) {
  Command([this, from, rows, target] {
    Act([&] { host_.DragRows(from, rows, target); });
    Refresh();
  });
}

void FolderController::ReorderRows(const std::vector<std::string>& rows, const std::string& before) {
  Command([this, folder = path_, rows, before] {
    if (folder != path_) return;
    Act([&] { host_.ReorderRows(folder, rows, before); });
    Refresh();
  });
}

void FolderController::DropFiles(const std::string& folder, const std::string& row, const std::vector<std::string>& files) {
  Command([this, folder, row, files] {
    Act([&] { host_.DropFiles(folder, row, files); });
    Refresh();
  });
}

std::vector<std::string> FolderController::CopyOut(const std::vector<std::string>& rows) {
  std::vector<std::string> copies;
  Act([&, folder = path_] { copies = host_.CopyOut(folder, rows); });
  return copies;
}

std::vector<Subfolder> FolderController::Subfolders(const std::string& path) {
  std::vector<Subfolder> subfolders;
  Act([&] { subfolders = host_.Subfolders(path); });
  return subfolders;
}

void FolderController::Defer(std::function<void()> event) { deferred_.push_back(std::move(event)); }

// Runs a user's command from the loop once no host action is under way.
void FolderController::Command(std::function<void()> command) {
  loop_.Later([this, alive = std::weak_ptr<int>(alive_), command = std::move(command)] {
    if (alive.expired()) return;
    if (busy_) {
      deferred_.push_back(command);
    } else {
      command();
    }
  });
}

// Runs a host's action; the window is not read meanwhile (the action may wait in a dialog). The
// commands asked meanwhile run when it ends.
void FolderController::Act(const std::function<void()>& action) {
  const bool outer = !busy_;
  busy_ = true;
  loop_.Guarded(action);
  busy_ = !outer;
  if (!outer) return;
  RunDeferred();
  if (folders_changed_ || refresh_pending_) ShowChanges();
}

// The commands and events asked while an action ran, in their order (not while they are held).
void FolderController::RunDeferred() {
  while (!holding_ && !deferred_.empty()) {
    const std::function<void()> command = std::move(deferred_.front());
    deferred_.erase(deferred_.begin());
    command();
  }
}

// Told of a change (any thread): the window reads it from the loop, once for any number of changes
// told meanwhile. The frame's changes while the window reads are in what it reads.
void FolderController::Changed(bool folders) {
  if (folders) {
    folders_changed_ = true;
  } else if (reading_) {
    return;
  }
  ShowChanges();
}

void FolderController::ShowChanges() {
  if (change_scheduled_.exchange(true)) return;
  loop_.Later([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    change_scheduled_ = false;
    if (busy_) {  // the action under way shows the changes when it ends
      refresh_pending_ = true;
      return;
    }
    refresh_pending_ = false;
    if (folders_changed_.exchange(false)) {
      face_.ReloadTree();
      // A folder that went away (the player was disconnected) leaves the window at the root, which
      // says why; once it is back (connected again), the window returns to it.
      if (return_to_ && Exists(*return_to_)) {
        const std::string back = *return_to_;  // GoTo forgets it
        GoTo(back);
        return;
      }
      if (path_ != "/" && !Exists(path_)) {
        const std::string gone = path_;
        GoTo("/");
        return_to_ = gone;
        return;
      }
      face_.FollowInTree(path_);
      ReadAnew();
    } else {
      Refresh();
    }
  });
}

void FolderController::Open(const std::vector<std::string>& rows, bool by_key) {
  const std::string item = rows.empty() ? "" : rows.front();
  const auto at = std::find(shown_.items.begin(), shown_.items.end(), item);
  if (item.empty() || at == shown_.items.end()) return;
  const std::string name = shown_.names[static_cast<std::size_t>(at - shown_.items.begin())];
  bool browsed = false;
  const std::string folder = path_;
  Act([&] { browsed = by_key ? host_.EnterRows(folder, rows) : host_.OpenRow(folder, item); });
  if (browsed) {
    GoTo(Child(folder, name));
  } else {
    Refresh();
  }
}

void FolderController::GoTo(const std::string& path) {
  if (path == path_) return;
  return_to_.reset();
  path_ = path;
  history_.push_back(path);
  face_.FollowInTree(path);
  face_.ShowTitle(Title());
  shown_ = FolderView();
  asked_selection_.reset();
  face_.ClearList();
  Refresh();
}

void FolderController::GoUp() {
  std::vector<std::string> names = Names(path_);
  if (names.empty()) return;
  names.pop_back();
  std::string parent = "/";
  for (std::size_t i = 0; i < names.size(); ++i) parent += (i > 0 ? "/" : "") + Component(names[i]);
  Browse(parent);
}

// The host makes the folder's view anew: the rows the user had selected that it still shows stay
// selected (a new view has none).
void FolderController::ReadAnew() {
  std::vector<std::string> kept;
  for (std::size_t row = 0; row < shown_.selected.size() && row < shown_.items.size(); ++row) {
    if (shown_.selected[row] && !shown_.items[row].empty()) kept.push_back(shown_.items[row]);
  }
  host_.Reload();
  Refresh();
  std::vector<std::string> still;
  bool same = true;
  for (const std::string& item : kept) {
    const auto at = std::find(shown_.items.begin(), shown_.items.end(), item);
    if (at == shown_.items.end()) continue;
    still.push_back(item);
    const std::size_t row = static_cast<std::size_t>(at - shown_.items.begin());
    same = same && row < shown_.selected.size() && shown_.selected[row];
  }
  if (still.empty() || same) return;
  Act([&, folder = path_] { host_.Select(folder, still); });
  Refresh();
}

bool FolderController::Exists(const std::string& path) {
  std::string at = "/";
  for (const std::string& name : Names(path)) {
    const std::vector<Subfolder> subfolders = Subfolders(at);
    if (std::none_of(subfolders.begin(), subfolders.end(), [&](const Subfolder& s) { return s.name == name; }))
      return false;
    at = Child(at, name);
  }
  return true;
}

// Reads the shown folder's view again.
void FolderController::Refresh() {
  if (path_.empty()) return;
  if (busy_) {  // asked from a loop an action runs: read when the action ends
    refresh_pending_ = true;
    return;
  }
  // The loop runs while the host reads (its windows pump it), so a click may browse elsewhere
  // meanwhile: the host is given the folder by value, and a read of a folder no longer shown is
  // dropped (the browse reads its own folder). The commands asked meanwhile run when the read ends,
  // before it is shown: one that showed a read of its own (a click's selection given to the view)
  // leaves this older one unshown, which would take the click away.
  FolderView view;
  bool shown = false;
  const std::string folder = path_;
  const unsigned views_before = views_shown_;
  reading_ = true;
  Act([&] { shown = host_.Show(folder, view); });
  reading_ = false;
  if (!shown || folder != path_ || views_shown_ != views_before) return;
  if (asked_selection_) {
    view.selected.assign(view.items.size(), false);
    for (std::size_t row = 0; row < view.items.size(); ++row) {
      view.selected[row] = std::find(asked_selection_->begin(), asked_selection_->end(), view.items[row]) !=
                           asked_selection_->end();
    }
  }
  ++views_shown_;
  shown_ = std::move(view);
  face_.ShowView(shown_, MenuBar());
}

void FolderController::MenuChosen(int command) {
  switch (command) {
    case compat::kFrameClose:
      closed_ = true;
      return;
    case compat::kFrameStatusBar:
      status_shown_ = !status_shown_;
      face_.ShowStatusBar(status_shown_);
      break;
    case compat::kFrameRefresh:
      ReadAnew();
      return;
    case compat::kFrameAbout:
      Act([&] { host_.About(); });
      break;
    default:
      Act([&] { host_.ChooseMenu(command); });
      break;
  }
  Refresh();
}

}  // namespace shell_window
