// The menu of the list's column headings, and how the window's popup menus are shown. A right click on
// a heading opens the menu the view offers there (the columns it can show, checked where shown; Restore
// Column Defaults; Compact Column Widths), never the rows' menu: the rows' selection stays as it is.
// Its items act through the view, which the list then shows anew.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tools/ferrow-shell/window/folder_controller.h"

namespace shell_window {

// Whether a button press on the list's tree view `list` came on its headings rather than on its rows.
bool OnHeadings(GtkWidget* list, const GdkEventButton* event);
// The menu the shown view offers on a right click on its list `where` (a heading; its rows with Ctrl
// held), at the pointer of `event` on `widget`; nothing when the view offers none.
void ShowClickMenu(FolderController& controller, ListClick where, GtkWidget* widget, GdkEventButton* event);
// The context menu of the rows of `folder` (of the folder itself for none), as ShowClickMenu shows its
// menu; its command chosen runs on them. Nothing when the folder offers none.
void ShowContextMenu(FolderController& controller, const std::string& folder, const std::vector<std::string>& rows,
                     GtkWidget* widget, GdkEventButton* event);
// Shows a menu of the window at the pointer of `event` (at the middle of `widget` for none, the menu
// key), attached to `widget` and named `name` for the accessibility bus; it goes once it closes.
void PopUp(GtkWidget* menu, const char* name, GtkWidget* widget, GdkEventButton* event);

}  // namespace shell_window
