// The paste of files: what the clipboard holds as a file drop (a file manager's copy, on a desktop its
// clipboard) goes to the launcher of the folder, as dropped files do.
#pragma once

#include "compat/shell/item_id_list.h"

// Hands the files of the clipboard to the launcher for `folder` (the view's folder, the namespace root
// when null or empty). On a player with memory segments the folder must be a segment; every refusal is
// a box. Throws CPidlException when the folder's last item cannot be read on a player without segments.
void PasteFromClipboard(const compat::ItemIdList* folder);
