// The bars of the window around its panes: the menu bar (the frame's menus with the view's merged in),
// the view's toolbar buttons and the status bar's parts.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "compat/ui/menu.h"
#include "tools/ferrow-shell/window/pane_owner.h"

namespace shell_window {

class FrameBars {
 public:
  // `chosen` carries out a command of the menu bar (run as a user's command of the window).
  FrameBars(PaneOwner& owner, std::function<void(int command)> chosen);
  FrameBars(const FrameBars&) = delete;
  FrameBars& operator=(const FrameBars&) = delete;

  // The bars, for the window to pack: the menu bar and the toolbar above the panes, the status bar below.
  GtkWidget* MenuBar() const { return menu_bar_; }
  GtkWidget* Toolbar() const { return toolbar_; }
  GtkWidget* StatusBar() const { return status_; }

  void ShowButtons(const std::vector<compat::ToolbarButton>& buttons);
  void ShowMenus(const std::vector<compat::MenuItem>& menus, bool details);
  void ShowStatus(const std::vector<std::string>& parts);
  // The View menu's Status Bar: the status bar shown or hidden.
  void ToggleStatus();

 private:
  static std::string Mnemonic(const std::string& text);

  PaneOwner& owner_;
  std::function<void(int)> chosen_;
  bool status_shown_ = true;
  GtkWidget* status_ = nullptr;
  GtkWidget* toolbar_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::vector<compat::ToolbarButton> buttons_;
  std::vector<std::string> menu_lines_;
  std::vector<std::string> status_texts_;
};

}  // namespace shell_window
