// The clipboard, shared by this user's processes of one name prefix: a file in the runtime folder
// (compat/ipc/runtime_dir.h) that holds one block per format, replaced whole under a lock file.
//
// Standard formats have their Windows numbers (kCfHDrop ...); registered formats carry the numbers
// that the shared registry of format names gives (compat/shell/clipboard_formats.h). A damaged clipboard
// file reads as an empty clipboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/memory_data_object.h"

namespace compat {

// Replaces the whole clipboard; false when it cannot be written (the old content stays).
bool SetClipboardContents(const std::vector<ClipboardEntry>& entries);
// The clipboard's content; empty when it is empty, missing or damaged.
std::vector<ClipboardEntry> ClipboardContents();
bool EmptyClipboard();

// OleSetClipboard: renders every format the object gives as global memory onto the clipboard (null
// empties it). kClipboardECantOpen when the clipboard cannot be written.
HRESULT OleSetClipboard(IDataObject* data);
// OleGetClipboard: a data object over the clipboard's present content (one reference). Where the user
// interface has a desktop's clipboard (UiServices::DesktopClipboard), its files are the content: a file
// drop (kCfHDrop) of them, one that does not read as a drop when they could not be read, and nothing
// when it offers no files.
HRESULT OleGetClipboard(IDataObject** out);

// One line per format: its number, then for a file drop its paths, else its size
// ("format 15 file-drop /a/b.mp3 /c.txt", "format 0xC001 276 bytes"); "empty" for none.
std::vector<std::string> DescribeClipboard();

}  // namespace compat
