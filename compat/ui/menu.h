// Popup menus and toolbars as data, from which a command is picked.
//
// TrackPopupMenu hands the menu to the process-wide picker (the user); tests install a
// ScriptedMenuPicker that records the menus and picks from a queue. A picked command that the menu
// does not hold, or holds grayed or as a separator, gives 0 (dismissed), as a real menu cannot return it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/base/process_wide.h"
#include "compat/win/window_system.h"

namespace compat {

inline constexpr std::uint32_t kMenuSeparator = 0x800;
inline constexpr std::uint32_t kMenuGrayed = 0x1;
inline constexpr std::uint32_t kMenuChecked = 0x8;
inline constexpr std::uint32_t kMenuDefault = 0x1000;
inline constexpr std::uint32_t kMenuRadio = 0x200;

struct MenuItem {
  int command = 0;
  std::string text;
  std::uint32_t flags = 0;
  std::vector<MenuItem> submenu;  // a popup item when not empty
};

// An item's text as the menu shows it: an '&' marks the next letter as the item's key and is not shown,
// "&&" shows one '&' ("&Delete" shows as "Delete").
std::string MenuItemLabel(const std::string& text);

class Menu {
 public:
  void Append(int command, std::string text, std::uint32_t flags = 0);
  void AppendSeparator();
  // A popup item; `command` names it for FindPopup and RemovePopup (0: unnamed).
  void AppendPopup(std::string text, Menu popup, int command = 0);
  // Inserts before position `index` (clamped).
  void Insert(int index, MenuItem item);
  // Removes the item with this command anywhere in the menu; false when there is none.
  bool Remove(int command);
  const std::vector<MenuItem>& Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // The popup item named `command` anywhere in the menu, or null.
  MenuItem* FindPopup(int command);
  // Removes the popup item named `command` from the top level; false when there is none.
  bool RemovePopup(int command);
  // The item with this command anywhere in the menu, or null.
  MenuItem* Find(int command);
  const MenuItem* Find(int command) const;
  bool Check(int command, bool checked);
  bool Enable(int command, bool enabled);
  // Whether the command can be picked: present, not grayed, no separator, no popup.
  bool Pickable(int command) const;
  // The item texts in order (submenus indented by two blanks, separators as "-"), for tests and hosts.
  std::vector<std::string> Lines() const;

 private:
  std::vector<MenuItem> items_;
};

// The user's choice from a popup menu at an owner window: a command, or 0 when dismissed.
using MenuPicker = std::function<int(const Menu& menu, Hwnd owner)>;
// Installs the picker; null restores the default, which dismisses every menu. Thread-safe.
void SetMenuPicker(MenuPicker picker);
// The installed picker (null: the default).
MenuPicker CurrentMenuPicker();
// Where the picker is kept: this module's own, or the host program's after ShareMenuPickers.
using MenuPickers = ProcessWide<MenuPicker>;
MenuPickers& ModuleMenuPickers();
// Keeps the picker in `pickers` (a host program's, living as long as the module) from now on; null
// goes back to the module's own. Not for use while other threads pick.
void ShareMenuPickers(MenuPickers* pickers);
// Shows the menu to the picker and returns the command picked, or 0.
int TrackPopupMenu(const Menu& menu, Hwnd owner = kNoWindow);

// Picks commands from a queue (0 when empty) and keeps every menu it was shown. Thread-safe.
class ScriptedMenuPicker {
 public:
  void Queue(int command);
  int Pick(const Menu& menu, Hwnd owner);
  std::vector<Menu> Shown() const;
  // Installs this picker as the process-wide one (it must outlive that use).
  void Install();

 private:
  mutable std::mutex mutex_;
  std::deque<int> commands_;
  std::vector<Menu> shown_;
};

inline constexpr std::uint32_t kButtonEnabled = 0x4;
inline constexpr std::uint32_t kButtonChecked = 0x1;
inline constexpr std::uint32_t kButtonHidden = 0x8;

inline constexpr int kButtonStyleButton = 0;
inline constexpr int kButtonStyleSeparator = 1;
inline constexpr int kButtonStyleCheck = 2;
inline constexpr int kButtonStyleDropDown = 8;

struct ToolbarButton {
  int command = 0;
  int image = -1;
  std::string tooltip;
  int style = kButtonStyleButton;
  std::uint32_t state = kButtonEnabled;
};

class Toolbar {
 public:
  void AddButton(ToolbarButton button);
  void AddSeparator();
  int Count() const { return static_cast<int>(buttons_.size()); }
  const std::vector<ToolbarButton>& Buttons() const { return buttons_; }
  ToolbarButton* Find(int command);
  bool Enable(int command, bool enabled);
  bool Check(int command, bool checked);
  bool Hide(int command, bool hidden);
  // The user presses a button: its command when it is enabled and visible (a check button toggles
  // first), else 0.
  int Press(int command);

 private:
  std::vector<ToolbarButton> buttons_;
};

}  // namespace compat
