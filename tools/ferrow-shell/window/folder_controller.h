// What the folder window does, apart from how it is drawn: the folder shown and the way there, what a
// click, a key, a drop or a menu item does to the folder and its selection, the menu bar the window
// offers (which items are grey and checked) and the status bar's texts. The panes (GTK) call it with the
// user's events and draw what it tells them; tests call it the same way, without a display.
//
// The host's actions run one at a time: the loop also runs inside an action (its boxes and dialogs pump
// it), where a second action must not begin, so a user's command waits until the action under way has
// ended. Everything runs on the loop's thread but Changed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compat/ui/menu.h"
#include "tools/ferrow-shell/window/folder_host.h"

namespace shell_window {

// The loop the window runs on.
class WindowLoop {
 public:
  // Runs `task` from the loop once the event being handled has returned; any thread may call it.
  virtual void Later(std::function<void()> task) = 0;
  // Runs `work`; what it throws is told, not passed on.
  virtual void Guarded(const std::function<void()>& work) = 0;

 protected:
  ~WindowLoop() = default;
};

// What the window shows, as the controller tells it.
class WindowFace {
 public:
  // The shown folder's view as read: its list, status texts and buttons, and `menus`, the menu bar
  // as the window offers it (MenuBar).
  virtual void ShowView(const FolderView& view, const std::vector<compat::MenuItem>& menus) = 0;
  virtual void ShowTitle(const std::string& title) = 0;
  // Another folder is shown: the list is empty until its view is read.
  virtual void ClearList() = 0;
  // The tree shows the folder: the folders above it open, its row selected.
  virtual void FollowInTree(const std::string& path) = 0;
  // The tree reads its loaded folders anew.
  virtual void ReloadTree() = 0;
  virtual void ShowStatusBar(bool shown) = 0;
  // The selected row's name becomes editable in place; false when it cannot.
  virtual bool StartRename() = 0;

 protected:
  ~WindowFace() = default;
};

// The keys of a file manager that the window gives a meaning (the others are the list's own).
enum class WindowKey {
  kOpen,    // Enter: opens the selection (the first selected row's kind says how)
  kDelete,  // Delete: the view deletes the selected rows after its question
  kRename,  // F2: the selected row's name typed in place
  kReload,  // F5: the folder read anew, its rows selected as they were
  kParent,  // Backspace, Alt+Up: the parent folder
  // The view's own keys of its list, on the selected rows:
  kProperties,      // Alt+Enter: the selected row's properties
  kCopyToComputer,  // Ctrl+C, Ctrl+Insert: the selected rows copied to a folder of the computer
  kPaste,           // Ctrl+V, Shift+Insert: the view's paste
  // The keyboard's media keys, which the view sends to the player:
  kNextTrack,
  kPreviousTrack,
  kStopPlayback,
  kPlayPause,
};

class FolderController {
 public:
  // `host`, `loop` and `face` outlive the controller; `title` names the root (the player).
  FolderController(FolderHost& host, WindowLoop& loop, WindowFace& face, std::string title);
  ~FolderController();
  FolderController(const FolderController&) = delete;
  FolderController& operator=(const FolderController&) = delete;

  // Shows the folder at `path` and starts following the host's changes and browsing.
  void Start(const std::string& path);

  // What the window shows.
  const std::string& Path() const { return path_; }
  const FolderView& Shown() const { return shown_; }
  std::string Title() const;
  bool StatusBarShown() const { return status_shown_; }
  // The menu bar: the frame's menus with the view's merged in, as the window offers them: the view's
  // modes (Large Icons, Small Icons, List, Details) as radio items, Status Bar checked while the bar
  // shows, and no Undo, which the window cannot do.
  std::vector<compat::MenuItem> MenuBar() const;
  // File > Close was chosen.
  bool Closed() const { return closed_; }

  // The user's commands. Each runs once no host action is under way (rows are items of the shown
  // view, FolderView::items).
  // A folder chosen in the tree.
  void Browse(const std::string& path);
  // A row double-clicked or activated: a folder is browsed into, anything else is the view's to open.
  void Activate(const std::string& item);
  // A key on the list with those rows selected; false when the window gives it no meaning there.
  bool Key(WindowKey key, const std::vector<std::string>& rows);
  // The user made these rows the list's selection: the view's follows.
  void SelectionChanged(const std::vector<std::string>& rows);
  // A click on a column's header (the view's column `index`).
  void SortBy(int index);
  // A column's heading dragged to display position `position` (the view's column `index`).
  void MoveColumn(int index, int position);
  // Headings' edges dragged: the widths of the view's columns (their indexes) as the person left them,
  // in the view's pixels.
  void SizeColumns(const std::vector<std::pair<int, int>>& widths);
  void PressButton(int command);
  // A button of the view's toolbar above its list.
  void PressInnerButton(int command);
  // A command of the menu bar.
  void ChooseMenu(int command);
  // The context menu of the rows (of the folder itself for none), read now; a command of it chosen,
  // for the folder shown when the menu was read.
  std::vector<compat::MenuItem> ContextMenu(const std::vector<std::string>& rows);
  // The context menu of the rows of another folder (of that folder itself for none), read now.
  std::vector<compat::MenuItem> ContextMenu(const std::string& folder, const std::vector<std::string>& rows);
  void ContextCommand(const std::string& folder, const std::vector<std::string>& rows, int command);
  // The menu of a right click on the list `where` (its column headings; its rows with Ctrl held), read
  // now (none when the view shows none there); an item of it chosen, for the folder shown when the menu
  // was read. The selection stays as it is.
  std::vector<compat::MenuItem> ClickMenu(ListClick where);
  void ChooseClickMenuItem(const std::string& folder, ListClick where, int command);
  // Whether the row's name can be typed in place (its menu has Rename).
  bool CanRename(const std::vector<std::string>& rows);
  // The name typed in place for a row whose name was `old_name`: a blank name or the same changes
  // nothing.
  void Rename(const std::string& item, const std::string& old_name, const std::string& name);
  // The view's rows of the folder `from` dropped onto the folder `target` of the tree.
  void DropRows(const std::string& from, const std::vector<std::string>& rows, const std::string& target);
  // The shown view's rows dragged inside its list onto the row `before` ("": below the last row).
  void ReorderRows(const std::vector<std::string>& rows, const std::string& before);
  // Files of the computer dropped onto a folder (of the tree, or the one shown; onto its `row`, "" for
  // none).
  void DropFiles(const std::string& folder, const std::string& row, const std::vector<std::string>& files);
  // The rows dragged out onto a folder of the computer: the copies made of them, read now.
  std::vector<std::string> CopyOut(const std::vector<std::string>& rows);
  // The subfolders of a folder of the tree, read now.
  std::vector<Subfolder> Subfolders(const std::string& path);

  // Whether a host action is under way: an event of the user that needs the host is then handed to
  // Defer, to run when the action has ended.
  bool Busy() const { return busy_; }
  void Defer(std::function<void()> event);

 private:
  void Command(std::function<void()> command);
  void Act(const std::function<void()>& action);
  void RunDeferred();
  void Changed(bool folders);
  void ShowChanges();
  // Opens a row (a double-click), or the selection of those rows (Enter: `by_key`).
  void Open(const std::vector<std::string>& rows, bool by_key);
  void GoTo(const std::string& path);
  void GoUp();
  // Whether the folder is there: each of its names among its parent's subfolders.
  bool Exists(const std::string& path);
  void ReadAnew();
  void Refresh();
  void MenuChosen(int command);

  FolderHost& host_;
  WindowLoop& loop_;
  WindowFace& face_;
  std::string title_;
  std::string path_;
  std::vector<std::string> history_;  // the folders shown, the last one shown last
  // The folder shown when it went away, shown again once it is back; another folder shown forgets it.
  std::optional<std::string> return_to_;
  FolderView shown_;
  bool status_shown_ = true;
  bool closed_ = false;
  bool busy_ = false;
  bool holding_ = false;  // the deferred wait until the name's field of a rename is open
  bool refresh_pending_ = false;  // a read asked while an action ran
  unsigned views_shown_ = 0;      // the reads shown so far
  std::vector<std::function<void()>> deferred_;  // commands and events that came while an action ran
  // The rows the user selected last, while the view has not been given them, and how many selections
  // wait to be given.
  std::optional<std::vector<std::string>> asked_selection_;
  int selections_asked_ = 0;
  // A change told and not yet shown; folders to read anew; the shown view being read.
  std::atomic<bool> change_scheduled_{false};
  std::atomic<bool> folders_changed_{false};
  std::atomic<bool> reading_{false};
  // Tasks on the loop run while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace shell_window
