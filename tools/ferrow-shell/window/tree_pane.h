// The folder tree pane of the window: the player and its folders; a folder's subfolders are read when
// it is first expanded, and a folder selected is shown.
#pragma once

#include <gtk/gtk.h>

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
  // The folder of the row at a drop's point, "" for none.
  std::string TreeFolderAt(int x, int y);
  // Reads the loaded folders of the tree again: a folder whose subfolders changed gets them anew (and
  // stays open when it was).
  void ReloadTree();
  // The tree shows the folder: the folders above it expanded, its row selected.
  void FollowInTree(const std::string& path);

 private:
  void AddPlaceholder(GtkTreeIter* parent);
  void Expand(GtkTreeIter* iter);
  void ReloadTree(GtkTreeIter* iter);

  FolderController& controller_;
  GtkTreeStore* tree_store_ = nullptr;
  GtkWidget* tree_ = nullptr;
  GtkWidget* scroll_ = nullptr;
};

}  // namespace shell_window
