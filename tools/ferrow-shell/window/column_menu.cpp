/*
 * Turns clicks on the list into popup menus and carries the chosen command back to the controller.
 * ShowClickMenu and ShowContextMenu each ask the controller for items, build a menu around a
 * callback and hand it to PopUp. The callback runs after these functions have returned, so the
 * controller must outlive the menu.
 */
#include "tools/ferrow-shell/window/column_menu.h"

#include <string>
#include <vector>

#include "compat/ui/gtk/gtk_internal.h"

namespace shell_window {

bool OnHeadings(GtkWidget* list, const GdkEventButton* event) {
  // The rows are drawn in the tree view's bin window; its headings are buttons in windows of their own.
  return event != nullptr && GTK_IS_TREE_VIEW(list) && event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list));
}

void ShowClickMenu(FolderController& controller, ListClick where, GtkWidget* widget, GdkEventButton* event) {
  const std::vector<compat::MenuItem> items = controller.ClickMenu(where);
  if (items.empty()) return;
  // Taken when the menu opens, so the command still names this folder if the controller has moved
  // on.
  const std::string folder = controller.Path();
  GtkWidget* menu = compat::desktop::BuildMenu(items, [&controller, folder, where](int command) {
    controller.ChooseClickMenuItem(folder, where, command);
  });
  PopUp(menu, where == ListClick::kHeadings ? "Column headings menu" : "Toolbar menu", widget, event);
}

void ShowContextMenu(FolderController& controller, const std::string& folder, const std::vector<std::string>& rows,
                     GtkWidget* widget, GdkEventButton* event) {
  const std::vector<compat::MenuItem> items = controller.ContextMenu(folder, rows);
  if (items.empty()) return;
  // The folder and rows are captured by copy, as the caller's references may be gone by the time
  // an item is chosen.
  GtkWidget* menu = compat::desktop::BuildMenu(items, [&controller, folder, rows](int command) {
    controller.ContextCommand(folder, rows, command);
  });
  PopUp(menu, "Context menu", widget, event);
}

void PopUp(GtkWidget* menu, const char* name, GtkWidget* widget, GdkEventButton* event) {
  atk_object_set_name(gtk_widget_get_accessible(menu), name);
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
    // GTK sends "deactivate" before the chosen item's "activate"; destroying the menu here at once
    // would lose the command, so it waits for idle.
    g_idle_add(+[](gpointer shown) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(shown));
      return G_SOURCE_REMOVE;
    }, shell);
  }), nullptr);
  gtk_widget_show_all(menu);
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  } else {
    // The menu's top left corner goes to the widget's centre: (200, 150) in a 400 by 300 widget,
    // if the screen has room.
    gtk_menu_popup_at_widget(GTK_MENU(menu), widget, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
  }
}

}  // namespace shell_window
