// Property sheets of the model as GTK windows: a notebook of the pages (each a dialog window's
// content, made once the page is), chosen by its tabs or by a tree of the pages' titles beside it
// (headings with their pages under them), and the sheet's buttons. The sheet is sized for its largest page
// when it opens and keeps its size and place whichever page shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ui/gtk/desktop_libraries.h"
#include "compat/ui/gtk/gtk_dialog_window.h"
#include "compat/ui/gtk/gtk_internal.h"

namespace compat::desktop {

class SheetWindow {
 public:
  SheetWindow(WindowFront& front, PropertySheet& sheet);
  ~SheetWindow();
  SheetWindow(const SheetWindow&) = delete;
  SheetWindow& operator=(const SheetWindow&) = delete;
  GtkWidget* Window() const { return window_; }
  void Refresh();

 private:
  void Act(const std::function<void()>& action);
  // Moves a shown window up so that its bottom is on the screen's work area.
  void KeepOnScreen();
  // Gives every page the size of the largest.
  void SizeForLargestPage();
  // The tree of the pages' titles (in its scrolled frame), and its row of a page selected.
  GtkWidget* MakeTree();
  void SelectTreeRow(int page);
  static void OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer p);

  WindowFront& front_;
  PropertySheet& sheet_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  GtkWidget* apply_ = nullptr;
  GtkWidget* tree_ = nullptr;  // the pages' titles, where the sheet shows them as a tree
  std::vector<std::string> tree_rows_;  // the path of each page's row in it, by page
  std::vector<GtkWidget*> holders_;  // one box per page, filled once the page is made
  std::vector<std::unique_ptr<DialogWindow>> pages_;
  int page_max_height_ = 0;  // a page scrolls beyond it
  bool syncing_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for actions that run later
};

}  // namespace compat::desktop
