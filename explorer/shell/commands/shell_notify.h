// What shell code does after it has changed the device: telling the shell which folders to read again,
// clearing and shuffling the Active Queue, and deleting a folder of the data, notes or contacts tree
// with everything below it.
//
// All run on the thread of the command; device calls go to the namespace's device (NamespaceDevice).
#pragma once

#include "compat/shell/item_id_list.h"
#include "core/device/kernel_id.h"
#include "explorer/common/command_dialogs.h"

// SHCNE_UPDATEDIR, flushed, on an absolute folder list (nothing for null).
void NotifyFolderUpdated(const compat::ItemIdList* absolute);
// SHCNE_RMDIR, flushed, on the folder's absolute list joined with the child's list. Throws
// CPidlException when both are null.
void NotifyItemRemoved(const compat::ItemIdList* folder, const compat::ItemIdList* child);
// SHCNE_RMDIR and then SHCNE_MKDIR on the remembered Playlists, Data Files, Albums, Artists and Genres
// folders, so that the shell rebuilds those branches of its tree; folders never listed are skipped.
void RefreshRootFolders();

// "Clear Queue" and "Shuffle Queue": the device operation, then every view refreshes; a failure is
// reported ("Could not clear the active queue." / "Could not shuffle the active queue.").
void ClearActiveQueue();
void ShuffleActiveQueue();

// Deletes a folder with everything below it, children first: every child steps the dialog's bar once,
// a subfolder is deleted the same way, a leaf shows its name in the dialog and is deleted; then the
// folder itself. Device failures reach the caller; what was deleted stays deleted. Returns the number of
// deletions the player refused.
[[nodiscard]] int DeleteDataFolderTree(const KernelId& folder, CDeleteDialog& dialog);
[[nodiscard]] int DeleteNotesFolderTree(const KernelId& folder, CDeleteDialog& dialog);
[[nodiscard]] int DeleteContactsFolderTree(const KernelId& folder, CDeleteDialog& dialog);
