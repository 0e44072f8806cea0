// Menus of the model as GTK menus: a window's popup menus, and the menus the desktop front builds for
// the bars and trays of its programs.
#include <algorithm>
#include <memory>
#include <utility>

#include "compat/ui/gtk/gtk_internal.h"

namespace compat::desktop {

namespace {

// A right click on a dialog's list, kept while the dialog handles it later: the popup menu that its
// handler asks for opens at it. UI thread only.
GdkEvent* theContextClick = nullptr;

// Opens the menu where the click or key of the action running now was made (Leading), once GTK no
// longer holds that event: under the focused widget for a key, at the pointer for a click.
void PopUpAtLeading(GtkWidget* menu) {
  const LeadingInput leading = Leading();
  if (leading.event == nullptr) return;
  GdkEvent* event = gdk_event_copy(leading.event);
  // The menu's grab is taken now, after the event's own time.
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  if (key) {
    event->key.time = GDK_CURRENT_TIME;
  } else {
    event->button.time = GDK_CURRENT_TIME;
  }
  GtkWidget* widget = leading.widget != nullptr && gtk_widget_get_mapped(leading.widget) ? leading.widget : nullptr;
  GdkWindow* window = gdk_event_get_window(event);
  if (key && widget != nullptr) {
    gtk_menu_popup_at_widget(GTK_MENU(menu), widget, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  } else if (window != nullptr && gdk_window_is_viewable(window)) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
  } else if (GtkWidget* over = widget != nullptr ? gtk_widget_get_toplevel(widget) : GTK_WIDGET(ProgramWindow());
             over != nullptr && gtk_widget_get_mapped(over)) {
    // The click was on a menu that has closed since: at the pointer, over the program's window.
    GdkWindow* under = gtk_widget_get_window(over);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(under)));
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(under, pointer, &at.x, &at.y, nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), under, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  }
  gdk_event_free(event);
}

}  // namespace

std::string Mnemonic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else {
      out += text[i];
    }
  }
  return out;
}

void KeepContextClick(const GdkEvent* event) {
  if (theContextClick != nullptr) gdk_event_free(theContextClick);
  theContextClick = event != nullptr ? gdk_event_copy(event) : nullptr;
}

GtkWidget* BuildMenu(const std::vector<MenuItem>& items, const std::function<void(int)>& picked) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if ((item.flags & kMenuSeparator) != 0) {
      widget = gtk_separator_menu_item_new();
    } else {
      if ((item.flags & (kMenuChecked | kMenuRadio)) != 0) {
        widget = gtk_check_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), (item.flags & kMenuRadio) != 0);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), (item.flags & kMenuChecked) != 0);
      } else {
        widget = gtk_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
      }
      if ((item.flags & kMenuDefault) != 0) {
        // The default item is shown in bold.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        gchar* escaped = g_markup_escape_text(Mnemonic(item.text).c_str(), -1);
        gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), (std::string("<b>") + escaped + "</b>").c_str());
        g_free(escaped);
      }
      gtk_widget_set_sensitive(widget, (item.flags & kMenuGrayed) == 0);
      if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(item.submenu, picked));
      } else {
        auto* data = new std::pair<int, std::function<void(int)>>(item.command, picked);
        g_signal_connect_data(
            widget, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer p) {
              auto* d = static_cast<std::pair<int, std::function<void(int)>>*>(p);
              Guarded([d] { d->second(d->first); });
            })),
            data, [](gpointer p, GClosure*) { delete static_cast<std::pair<int, std::function<void(int)>>*>(p); },
            GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    // An item chosen through the accessibility bus while its menu is not shown looks for that menu
    // among its accessible parents, to close it after: the menu is its parent there (GTK would give a
    // submenu's items the item the menu hangs from, and look up to the application's root).
    atk_object_set_parent(gtk_widget_get_accessible(widget), gtk_widget_get_accessible(menu));
  }
  gtk_widget_show_all(menu);
  // Such an item also takes the menu's grab: the menu's window must be there for it.
  gtk_widget_realize(gtk_widget_get_toplevel(menu));
  return menu;
}

int PopupMenu(const Menu& menu) {
  struct State {
    int command = 0;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  GtkWidget* widget = BuildMenu(menu.Items(), [state](int command) { state->command = command; });
  g_object_ref_sink(widget);
  // The menu closes before its item is activated: the end is taken once that has run.
  g_signal_connect_data(
      widget, "deactivate", G_CALLBACK((+[](GtkMenuShell*, gpointer p) {
        g_idle_add([](gpointer q) {
          (*static_cast<std::shared_ptr<State>*>(q))->done = true;
          delete static_cast<std::shared_ptr<State>*>(q);
          return G_SOURCE_REMOVE;
        }, new std::shared_ptr<State>(*static_cast<std::shared_ptr<State>*>(p)));
      })),
      new std::shared_ptr<State>(state), [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<State>*>(p); },
      GConnectFlags(0));
  // A menu asked for by no click or key of this program (another program's message, as the tray tool
  // sends) has nothing to open at: it is not shown and picks nothing.
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) std::swap(event, theContextClick);
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(widget), event);
    gdk_event_free(event);
  } else {
    PopUpAtLeading(widget);
  }
  if (!gtk_widget_get_visible(widget)) state->done = true;
  RunUntil([state] { return state->done; });
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  return state->command;
}

}  // namespace compat::desktop
