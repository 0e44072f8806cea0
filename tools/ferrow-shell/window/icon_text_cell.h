// The cell of an item's name: the item's icon before the text.
#pragma once

#include <gtk/gtk.h>

namespace shell_window {

constexpr int kIconSize = 16;
constexpr int kIconRoom = kIconSize + 4;  // the icon and the space after it

// A new cell: a text cell (its "text" the name) with the icon named by its "icon-name" in the
// desktop's theme; its accessible text stays the name, its accessible description is the icon's name.
GtkCellRenderer* NewIconTextCell();

}  // namespace shell_window
