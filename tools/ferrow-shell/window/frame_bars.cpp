#include "tools/ferrow-shell/window/frame_bars.h"

#include <algorithm>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/item_icons.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

void ClearChildren(GtkWidget* container) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child != nullptr; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
}

bool SameButtons(const std::vector<compat::ToolbarButton>& one, const std::vector<compat::ToolbarButton>& other) {
  return std::equal(one.begin(), one.end(), other.begin(), other.end(), [](const auto& a, const auto& b) {
    return a.command == b.command && a.state == b.state && a.style == b.style && a.tooltip == b.tooltip &&
           a.image == b.image;
  });
}

// The line under the list's toolbar: one pixel of light grey (192, 192, 192).
gboolean DrawLine(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 192 / 255.0, 192 / 255.0, 192 / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), 1);
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

FrameBars::FrameBars(FolderController& controller) : controller_(controller) {
  menu_bar_ = gtk_menu_bar_new();
  toolbar_ = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar_), GTK_TOOLBAR_TEXT);
  atk_object_set_name(gtk_widget_get_accessible(toolbar_), "Toolbar");
  gtk_widget_set_no_show_all(toolbar_, TRUE);  // shown with its buttons
  // The view's own toolbar: small pictures beside their texts.
  list_toolbar_ = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(list_toolbar_), GTK_TOOLBAR_BOTH_HORIZ);
  gtk_toolbar_set_icon_size(GTK_TOOLBAR(list_toolbar_), GTK_ICON_SIZE_SMALL_TOOLBAR);
  atk_object_set_name(gtk_widget_get_accessible(list_toolbar_), "List toolbar");
  GtkWidget* line = gtk_drawing_area_new();
  gtk_widget_set_size_request(line, -1, 1);
  g_signal_connect(line, "draw", G_CALLBACK(DrawLine), nullptr);
  list_bar_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(list_bar_), list_toolbar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(list_bar_), line, FALSE, FALSE, 0);
  gtk_widget_show_all(list_bar_);
  gtk_widget_set_no_show_all(list_bar_, TRUE);
  gtk_widget_hide(list_bar_);
  status_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  atk_object_set_name(gtk_widget_get_accessible(status_), "Status");
  gtk_widget_set_margin_start(status_, 6);
  gtk_widget_set_margin_end(status_, 6);
}

std::string FrameBars::Mnemonic(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '&' ? '_' : c;
  return out;
}

// The view's buttons: a check button shows its state, a button the view disables is grey.
void FrameBars::ShowButtons(const std::vector<compat::ToolbarButton>& buttons) {
  if (SameButtons(buttons, buttons_)) return;
  buttons_ = buttons;
  FillToolbar(toolbar_, buttons, false);
  // A toolbar without buttons would ask for the room of its overflow arrow: none shows.
  gtk_widget_set_visible(toolbar_, !buttons.empty());
}

// The view's own toolbar above the list: its buttons with their pictures, shown while it has some.
void FrameBars::ShowListButtons(const std::vector<compat::ToolbarButton>& buttons) {
  if (SameButtons(buttons, list_buttons_)) return;
  list_buttons_ = buttons;
  FillToolbar(list_toolbar_, buttons, true);
  gtk_widget_set_visible(list_bar_, !buttons.empty());
}

void FrameBars::FillToolbar(GtkWidget* toolbar, const std::vector<compat::ToolbarButton>& buttons, bool list) {
  ClearChildren(toolbar);
  for (const compat::ToolbarButton& button : buttons) {
    if ((button.state & compat::kButtonHidden) != 0) continue;
    GtkToolItem* item = nullptr;
    if (button.style == compat::kButtonStyleSeparator) {
      item = gtk_separator_tool_item_new();
    } else {
      const std::string label = button.tooltip.empty() ? std::to_string(button.command) : button.tooltip;
      if ((button.style & compat::kButtonStyleCheck) != 0) {
        item = gtk_toggle_tool_button_new();
        gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(item), (button.state & compat::kButtonChecked) != 0);
      } else {
        item = gtk_tool_button_new(nullptr, nullptr);
      }
      gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), label.c_str());
      gtk_tool_item_set_tooltip_text(item, label.c_str());
      if (list) {
        const std::string icon = IconName("bitmap 508 cell " + std::to_string(button.image));
        gtk_tool_button_set_icon_name(GTK_TOOL_BUTTON(item), icon.c_str());
        gtk_tool_item_set_is_important(item, TRUE);  // its text beside the picture
      }
      gtk_widget_set_sensitive(GTK_WIDGET(item), (button.state & compat::kButtonEnabled) != 0);
      g_object_set_data(G_OBJECT(item), "command", GINT_TO_POINTER(button.command));
      g_object_set_data(G_OBJECT(item), "list", GINT_TO_POINTER(list ? 1 : 0));
      g_signal_connect(item, "clicked", G_CALLBACK(+[](GtkToolButton* tool, gpointer self) {
        if (desktop::HeldByModal(GTK_WIDGET(tool))) return;
        const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(tool), "command"));
        FolderController& controller = static_cast<FrameBars*>(self)->controller_;
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(tool), "list")) != 0) {
          controller.PressInnerButton(command);
        } else {
          controller.PressButton(command);
        }
      }), this);
    }
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
    gtk_widget_show_all(GTK_WIDGET(item));
  }
}

// The menu bar: the frame's popups with the view's commands merged in, as the controller offers them.
// Where only items' grey or checked states changed, the items change in place: a menu open meanwhile
// stays open, and an item being clicked stays the one clicked.
void FrameBars::ShowMenus(const std::vector<compat::MenuItem>& shown) {
  // Each item with a widget (the popups of the bar and what they hold): its shape (place, command,
  // text and the kind of widget it gets) and its state.
  constexpr std::uint32_t kStates = compat::kMenuGrayed | compat::kMenuChecked;
  std::vector<std::string> shape;
  std::vector<std::uint32_t> states;
  const std::function<void(const std::vector<compat::MenuItem>&, int)> flatten = [&](const auto& items, int depth) {
    for (const compat::MenuItem& item : items) {
      if (depth == 0 && item.submenu.empty()) continue;
      const bool check = (item.flags & (compat::kMenuChecked | compat::kMenuRadio)) != 0;
      shape.push_back(std::to_string(depth) + " " + std::to_string(item.command) + " " +
                      std::to_string((item.flags & ~kStates) | (check ? compat::kMenuChecked : 0)) + " " + item.text);
      states.push_back(item.flags & kStates);
      flatten(item.submenu, depth + 1);
    }
  };
  flatten(shown, 0);
  if (shape == menu_shape_) {
    for (std::size_t i = 0; i < states.size() && i < menu_items_.size(); ++i) {
      if (states[i] != menu_states_[i]) ShowItemState(menu_items_[i], states[i]);
    }
    menu_states_ = states;
    return;
  }
  menu_shape_ = shape;
  menu_states_ = states;
  menu_items_.clear();
  ClearChildren(menu_bar_);
  for (const compat::MenuItem& top : shown) {
    if (top.submenu.empty()) continue;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(Mnemonic(top.text).c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), desktop::BuildMenu(top.submenu, [this](int command) {
      if (!showing_state_ && !desktop::HeldByModal(menu_bar_)) controller_.ChooseMenu(command);
    }));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), item);
    KeepItems(item);
  }
  gtk_widget_show_all(menu_bar_);
}

// The item's widget and those of its submenu, in the order of the items.
void FrameBars::KeepItems(GtkWidget* item) {
  menu_items_.push_back(item);
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  if (submenu == nullptr) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
  for (GList* child = children; child != nullptr; child = child->next) KeepItems(GTK_WIDGET(child->data));
  g_list_free(children);
}

void FrameBars::ShowItemState(GtkWidget* item, std::uint32_t state) {
  gtk_widget_set_sensitive(item, (state & compat::kMenuGrayed) == 0);
  if (!GTK_IS_CHECK_MENU_ITEM(item)) return;
  // A check item given its state activates as a click does: that is no choice of the user's.
  showing_state_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), (state & compat::kMenuChecked) != 0);
  showing_state_ = false;
}

void FrameBars::ShowStatus(const std::vector<std::string>& parts) {
  if (parts == status_texts_) return;
  status_texts_ = parts;
  ClearChildren(status_);
  for (const std::string& part : parts) {
    GtkWidget* label = gtk_label_new(part.c_str());
    gtk_box_pack_start(GTK_BOX(status_), label, FALSE, FALSE, 0);
    gtk_widget_show(label);
  }
  gtk_widget_set_visible(status_, status_shown_);
}

void FrameBars::ShowStatusBar(bool shown) {
  status_shown_ = shown;
  gtk_widget_set_visible(status_, status_shown_);
}

}  // namespace shell_window
