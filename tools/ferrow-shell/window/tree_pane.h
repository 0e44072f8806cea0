// The folder tree pane of the window: the player and its folders; a folder's subfolders are read when
// it is first expanded, and a folder selected is shown.
#pragma once

#include <gtk/gtk.h>

#include <set>
#include <string>

#include "tools/ferrow-shell/window/folder_controller.h"

namespace shell_window {

class TreePane {
 public:
  // The root row is the player's, named `title`; the folders are the controller's to read and show.
  TreePane(FolderController& controller, const std::string& title);
  ~TreePane();
  TreePane(const TreePane&) = delete;
  TreePane& operator=(const TreePane&) = delete;

  // What the window packs, and the tree view in it.
  GtkWidget* Widget() const { return scroll_; }
  GtkWidget* View() const { return tree_; }

  // Opens the player's row, its folders shown.
  void ExpandRoot();
  // A right click on a folder of the tree: that folder's own context menu, the shown folder staying.
  void ContextMenuAt(GdkEventButton* event);
  // The folder of the row at a drop's point, "" for none.
  std::string TreeFolderAt(int x, int y);
  // Reads the loaded folders of the tree again: a folder whose subfolders changed gets them anew (and
  // stays open when it was).
  void ReloadTree();
  // The tree shows the folder: the folders above it expanded, its row selected.
  void FollowInTree(const std::string& path);

 private:
  // The folder of the tree's row (freed), "" for none.
  std::string TakeFolderOf(GtkTreePath* row);
  void AddPlaceholder(GtkTreeIter* parent);
  void Expand(GtkTreeIter* iter);
  void ReloadTree(GtkTreeIter* iter);
  // Notes the open folders below the row in reopen_.
  void NoteOpen(GtkTreeIter* iter);
  // Opens the row's subfolders noted in reopen_.
  void Reopen(GtkTreeIter* iter);

  FolderController& controller_;
  GtkTreeStore* tree_store_ = nullptr;
  GtkWidget* tree_ = nullptr;
  GtkWidget* scroll_ = nullptr;
  // The tree reads its folders again: the selection moving off a row taken away browses nowhere (the
  // window follows its own folder in the tree afterwards).
  bool reloading_ = false;
  // The folders that were open when the tree took them away (a Disconnect): open again once they are
  // back and their parent opens.
  std::set<std::string> reopen_;
};

}  // namespace shell_window
