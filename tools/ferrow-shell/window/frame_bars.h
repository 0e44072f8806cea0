// The bars of the window around its panes: the menu bar (the frame's menus with the view's merged in),
// the view's toolbar buttons, the buttons of the view's own toolbar above its list (with a line under
// it) and the status bar's parts.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/ui/menu.h"
#include "tools/ferrow-shell/window/folder_controller.h"

namespace shell_window {

class FrameBars {
 public:
  // The buttons and the menu bar's items are the controller's to carry out.
  explicit FrameBars(FolderController& controller);
  FrameBars(const FrameBars&) = delete;
  FrameBars& operator=(const FrameBars&) = delete;

  // The bars, for the window to pack: the menu bar and the toolbar above the panes, the status bar below.
  GtkWidget* MenuBar() const { return menu_bar_; }
  GtkWidget* Toolbar() const { return toolbar_; }
  GtkWidget* StatusBar() const { return status_; }
  // The view's own toolbar with its line, for the window to pack above the list; hidden while the view
  // has none.
  GtkWidget* ListBar() const { return list_bar_; }

  // Each is made anew only when it changed.
  void ShowButtons(const std::vector<compat::ToolbarButton>& buttons);
  void ShowListButtons(const std::vector<compat::ToolbarButton>& buttons);
  // The menu bar as the controller offers it (FolderController::MenuBar); items whose state alone
  // changed change in place.
  void ShowMenus(const std::vector<compat::MenuItem>& menus);
  void ShowStatus(const std::vector<std::string>& parts);
  void ShowStatusBar(bool shown);

 private:
  static std::string Mnemonic(const std::string& text);
  // The buttons made anew in `toolbar`: the frame's, or (`list`) those of the view's toolbar above the
  // list, with their pictures.
  void FillToolbar(GtkWidget* toolbar, const std::vector<compat::ToolbarButton>& buttons, bool list);
  void KeepItems(GtkWidget* item);
  void ShowItemState(GtkWidget* item, std::uint32_t state);

  FolderController& controller_;
  bool status_shown_ = true;
  GtkWidget* status_ = nullptr;
  GtkWidget* toolbar_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::vector<compat::ToolbarButton> buttons_;
  GtkWidget* list_bar_ = nullptr;
  GtkWidget* list_toolbar_ = nullptr;
  std::vector<compat::ToolbarButton> list_buttons_;
  // The menu bar's items as shown: their shapes and states (see ShowMenus) and their widgets.
  std::vector<std::string> menu_shape_;
  std::vector<std::uint32_t> menu_states_;
  std::vector<GtkWidget*> menu_items_;
  bool showing_state_ = false;  // an item is given its state
  std::vector<std::string> status_texts_;
};

}  // namespace shell_window
