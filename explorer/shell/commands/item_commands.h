// The item commands that create, rename, remove and delete device objects: new notes, contacts and
// folders, renaming, taking entries out of a playlist or the Active Queue, and deleting tracks, playlists,
// data files, notes, contacts and whole folders.
//
// Every item command takes the owner folder's item-id list (its last item is the folder's own item; the
// absolute list, so that the shell can be told what was removed) and the selection in view order. Each
// reports to the user itself and ends, when it changed the device, with KernelDevice::CommitChanges and
// RefreshExplorerViews. Device calls go to the namespace's device (NamespaceDevice).
#pragma once

#include "compat/shell/item_id_list.h"
#include "explorer/common/item_record.h"

// "New Note..." / "New Contact...": one selected notes or contacts folder, a name through the name prompt.
void CreateNoteOrContact(const compat::ItemIdList* folder, const CPidlList& selection);
// "New Folder...": a data or notes folder in the selected data or notes folder.
void CreateFolderItem(const compat::ItemIdList* folder, const CPidlList& selection);
// "Rename...": a playlist, note or contact (folders included) through the name prompt.
void RenameItem(const compat::ItemIdList* folder, const CPidlList& selection);
// "Remove from Playlist" / "Remove from Queue".
void RemoveSelectedEntries(const compat::ItemIdList* folder, const CPidlList& selection);
// "Delete" and its other names: asks once, then deletes every selected object (folders with their content)
// with a progress window.
void DeleteSelectedItems(const compat::ItemIdList* folder, const CPidlList& selection);
// Deletes every track the selection stands for (artist, album and genre folders).
void DeleteTracks(const compat::ItemIdList* folder, const CPidlList& selection);

// The message of a creation whose name is taken ("An item named <name> already exists."), shown for the
// statuses 7 and 12; true when it was shown.
bool ReportNameTaken(int32_t status, const std::string& name);
