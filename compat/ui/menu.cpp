/*
 * Keeps menus and toolbars as plain data and leaves the choice of a command to a replaceable
 * picker. TrackPopupMenu fetches the current picker, hands it the menu and passes on only a
 * command the menu can offer. The picker sits in a registry, either this module's own or a shared
 * one, and an atomic pointer selects which at each use. An item with children counts as a popup
 * and not as a command in the searches. ScriptedMenuPicker answers from a queue, with its state
 * under a mutex.
 */
#include "compat/ui/menu.h"

#include <algorithm>
#include <atomic>

namespace compat {

std::string MenuItemLabel(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the marker and keeps what follows: "&File" gives "File" and "A && B" gives "A & B". A
    // single & at the very end stays.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

namespace {

// This module's pickers, or the host program's once a library adopted them.
std::atomic<MenuPickers*> thePickers{nullptr};

MenuPickers& OwnMenuPickers() {
  // Made on first use, so it does not depend on the order in which static objects are set up.
  static MenuPickers own([] { return std::shared_ptr<MenuPicker>(); });
  return own;
}

MenuPickers& UsedMenuPickers() {
  MenuPickers* used = thePickers.load();
  return used != nullptr ? *used : OwnMenuPickers();
}

// Searches depth first in display order, so the first of several equal commands wins. A popup's
// own command is not matched here; FindPopup does that.
MenuItem* FindIn(std::vector<MenuItem>& items, int command) {
  for (MenuItem& item : items) {
    if (!item.submenu.empty()) {
      if (MenuItem* found = FindIn(item.submenu, command)) return found;
    } else if ((item.flags & kMenuSeparator) == 0 && item.command == command) {
      return &item;
    }
  }
  return nullptr;
}

bool RemoveIn(std::vector<MenuItem>& items, int command) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->submenu.empty() && (it->flags & kMenuSeparator) == 0 && it->command == command) {
      // The erase invalidates the iterator, so the function returns at once and removes one item a
      // call.
      items.erase(it);
      return true;
    }
    if (!it->submenu.empty() && RemoveIn(it->submenu, command)) return true;
  }
  return false;
}

void LinesOf(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
  for (const MenuItem& item : items) {
    if ((item.flags & kMenuSeparator) != 0) {
      out.push_back(indent + "-");
      continue;
    }
    out.push_back(indent + item.text);
    // Children follow their popup's line, two spaces deeper; a plain item has none and adds
    // nothing.
    LinesOf(item.submenu, indent + "  ", out);
  }
}

void SetFlag(std::uint32_t& flags, std::uint32_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

}  // namespace

void Menu::Append(int command, std::string text, std::uint32_t flags) {
  items_.push_back(MenuItem{command, std::move(text), flags, {}});
}

void Menu::AppendSeparator() { items_.push_back(MenuItem{0, {}, kMenuSeparator, {}}); }

void Menu::AppendPopup(std::string text, Menu popup, int command) {
  items_.push_back(MenuItem{command, std::move(text), 0, std::move(popup.items_)});
}

MenuItem* Menu::FindPopup(int command) {
  // A stack of levels replaces recursion. A whole level is checked before its submenus, and among
  // those the one pushed last is searched first. The returned pointer is valid only until the
  // menu's items are changed.
  std::vector<std::vector<MenuItem>*> levels{&items_};
  while (!levels.empty()) {
    std::vector<MenuItem>* level = levels.back();
    levels.pop_back();
    for (MenuItem& item : *level) {
      if (item.submenu.empty()) continue;
      if (item.command == command) return &item;
      levels.push_back(&item.submenu);
    }
  }
  return nullptr;
}

bool Menu::RemovePopup(int command) {
  // Looks at the top level only, unlike FindPopup, which also searches nested popups.
  const auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const MenuItem& item) { return !item.submenu.empty() && item.command == command; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

void Menu::Insert(int index, MenuItem item) {
  // With 3 items, an index of 10 becomes 3 and appends, and -1 becomes 0.
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, std::move(item));
}

bool Menu::Remove(int command) { return RemoveIn(items_, command); }

MenuItem* Menu::Find(int command) { return FindIn(items_, command); }

// The cast only lets both versions share FindIn, which changes nothing itself; the result is const
// again.
const MenuItem* Menu::Find(int command) const { return FindIn(const_cast<Menu*>(this)->items_, command); }

bool Menu::Check(int command, bool checked) {
  MenuItem* item = Find(command);
  if (item != nullptr) SetFlag(item->flags, kMenuChecked, checked);
  return item != nullptr;
}

bool Menu::Enable(int command, bool enabled) {
  MenuItem* item = Find(command);
  if (item != nullptr) SetFlag(item->flags, kMenuGrayed, !enabled);
  return item != nullptr;
}

bool Menu::Pickable(int command) const {
  const MenuItem* item = Find(command);
  // Command 0 is refused even if an item has it, because TrackPopupMenu returns 0 for no choice.
  return command != 0 && item != nullptr && (item->flags & kMenuGrayed) == 0;
}

std::vector<std::string> Menu::Lines() const {
  std::vector<std::string> out;
  LinesOf(items_, "", out);
  return out;
}

void SetMenuPicker(MenuPicker picker) {
  // An empty picker is stored as null, which CurrentMenuPicker turns back into an empty one.
  UsedMenuPickers().Set(picker ? std::make_shared<MenuPicker>(std::move(picker)) : nullptr);
}

MenuPicker CurrentMenuPicker() {
  const std::shared_ptr<MenuPicker> picker = UsedMenuPickers().Get();
  // Returns a copy, so a picker that is running is not destroyed when another is set meanwhile.
  return picker ? *picker : MenuPicker();
}

MenuPickers& ModuleMenuPickers() { return UsedMenuPickers(); }

// Null goes back to this module's own registry. The pointer is not owned, so the registry must
// outlive its use here.
void ShareMenuPickers(MenuPickers* pickers) { thePickers.store(pickers); }

int TrackPopupMenu(const Menu& menu, Hwnd owner) {
  const MenuPicker picker = CurrentMenuPicker();
  if (!picker) return 0;
  const int command = picker(menu, owner);
  // A picker may return any number; a grayed or unknown command becomes 0, the same as no choice.
  return menu.Pickable(command) ? command : 0;
}

void ScriptedMenuPicker::Queue(int command) {
  std::lock_guard<std::mutex> guard(mutex_);
  commands_.push_back(command);
}

int ScriptedMenuPicker::Pick(const Menu& menu, Hwnd) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The menu is recorded even when no command is queued, so Shown lists every menu offered.
  shown_.push_back(menu);
  if (commands_.empty()) return 0;
  const int command = commands_.front();
  commands_.pop_front();
  return command;
}

std::vector<Menu> ScriptedMenuPicker::Shown() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return shown_;
}

void ScriptedMenuPicker::Install() {
  // The stored lambda holds `this`, so this object must live until another picker is set.
  SetMenuPicker([this](const Menu& menu, Hwnd owner) { return Pick(menu, owner); });
}

void Toolbar::AddButton(ToolbarButton button) { buttons_.push_back(std::move(button)); }

void Toolbar::AddSeparator() { buttons_.push_back(ToolbarButton{0, -1, {}, kButtonStyleSeparator, 0}); }

ToolbarButton* Toolbar::Find(int command) {
  for (ToolbarButton& b : buttons_) {
    // Separators are made with command 0, so they are left out and cannot be found as buttons.
    if (b.style != kButtonStyleSeparator && b.command == command) return &b;
  }
  return nullptr;
}

bool Toolbar::Enable(int command, bool enabled) {
  ToolbarButton* b = Find(command);
  if (b != nullptr) SetFlag(b->state, kButtonEnabled, enabled);
  return b != nullptr;
}

bool Toolbar::Check(int command, bool checked) {
  ToolbarButton* b = Find(command);
  if (b != nullptr) SetFlag(b->state, kButtonChecked, checked);
  return b != nullptr;
}

bool Toolbar::Hide(int command, bool hidden) {
  ToolbarButton* b = Find(command);
  if (b != nullptr) SetFlag(b->state, kButtonHidden, hidden);
  return b != nullptr;
}

int Toolbar::Press(int command) {
  ToolbarButton* b = Find(command);
  if (b == nullptr || (b->state & kButtonEnabled) == 0 || (b->state & kButtonHidden) != 0) return 0;
  // Only check buttons change state when pressed; a disabled or hidden button has already returned
  // 0 with its state untouched.
  if (b->style == kButtonStyleCheck) b->state ^= kButtonChecked;
  return command;
}

}  // namespace compat
