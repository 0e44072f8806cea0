// The host the folder window talks to: the window's folders and rows as the library's views show and
// work them, as a hand would in the host's frame (clicks on the view's list, its menus, its drops).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/ferrow-shell/shell_library.h"
#include "tools/ferrow-shell/window/folder_host.h"

namespace shell_host {

class WindowHost : public shell_window::FolderHost {
 public:
  // The library must be loaded, and outlive the host.
  explicit WindowHost(ShellLibrary& shell) : shell_(shell), browser_(shell.Browser()) {}
  ~WindowHost() override;

  std::vector<shell_window::Subfolder> Subfolders(const std::string& path) override;
  bool Show(const std::string& path, shell_window::FolderView& view) override;
  bool PressButton(int command) override;
  bool PressInnerButton(int command) override;
  bool ChooseMenu(int command) override;
  void About() override;
  std::vector<compat::MenuItem> MenuOf(const std::string& path, const std::vector<std::string>& rows) override;
  bool Invoke(const std::string& path, const std::vector<std::string>& rows, int command) override;
  bool OpenRow(const std::string& path, const std::string& row) override;
  void Select(const std::string& path, const std::vector<std::string>& rows) override;
  void DeleteRows(const std::string& path, const std::vector<std::string>& rows) override;
  void ListKey(const std::string& path, const std::vector<std::string>& rows, int key, int modifiers) override;
  bool MediaKey(int command) override;
  void Reload() override;
  void FollowBrowsing(std::function<void(const std::string&)> browse) override;
  bool RenameRow(const std::string& path, const std::string& row, const std::string& name) override;
  void Watch(std::function<void(bool folders)> changed) override;
  bool SortBy(const std::string& path, int column) override;
  bool MoveColumn(const std::string& path, int column, int position) override;
  bool SizeColumn(const std::string& path, int column, int width) override;
  std::vector<compat::MenuItem> ClickMenu(const std::string& path, shell_window::ListClick where) override;
  bool ChooseClickMenuItem(const std::string& path, shell_window::ListClick where, int command) override;
  bool DragRows(const std::string& path, const std::vector<std::string>& rows, const std::string& target) override;
  bool ReorderRows(const std::string& path, const std::vector<std::string>& rows, const std::string& before) override;
  bool EnterRows(const std::string& path, const std::vector<std::string>& rows) override;
  bool DropFiles(const std::string& path, const std::string& row, const std::vector<std::string>& files) override;
  std::vector<std::string> CopyOut(const std::string& path, const std::vector<std::string>& rows) override;

 private:
  // Why the library's Manager cannot serve the window now: it does not run, or it is stopped; "" when
  // it can. Looked at before each read, and every half second while the window is watched.
  std::string ManagerProblem();
  // The window's listing of that problem in place of the folder's rows: the problem, then that the
  // folder shows again once the Manager serves; no status texts.
  void ProblemListing(const std::string& problem, shell_window::FolderView& view);
  // Show's read of the folder's view.
  bool ShowView(const std::string& path, shell_window::FolderView& view);
  static bool RowSelected(compat::Hwnd list, int row);
  // Whether the folder's list is shown (shown now when another was).
  bool ListShown(const std::string& path);
  // Runs a gesture on the shown list; true when the view browsed meanwhile.
  bool Browses(const std::function<void()>& gesture);
  std::optional<std::vector<int>> RowsOfItems(const std::string& path, const std::vector<std::string>& keys);
  std::optional<std::string> PathOfList(const compat::ItemIdList* list, bool relative);
  static void FolderAsRow(const std::string& path, std::string& parent, std::vector<std::string>& name);

  ShellLibrary& shell_;
  WatchedBrowser* browser_;
  compat::Hwnd tree_pane_ = compat::kNoWindow;
  // The Manager's window and process as last found.
  compat::Hwnd manager_ = compat::kNoWindow;
  std::int32_t manager_pid_ = 0;
  std::string told_problem_;  // the problem the window was last told of
  // The window's shown folder and its list.
  std::string shown_path_;
  std::string pictures_path_;
  // The names and pictures of the items of pictures_path_ by their keys, and that folder.
  std::map<std::string, std::pair<std::string, std::string>> shown_pictures_;
  Held<compat::IShellFolder> shown_folder_;
  compat::Hwnd shown_list_ = compat::kNoWindow;
  bool reorder_ = false;  // the shown view moves its rows by a drag inside its list
  // The view's sort of a folder of the window (its path), made again on each new view of it: the
  // list's column and the order as the view keeps it (1, then turned by each click).
  std::string sort_path_;
  int sort_column_ = -1;
  int sort_direction_ = 1;
  bool sort_seen_ = false;  // a click on a header changed the order
};

}  // namespace shell_host
