/*
 * Creates, renames, removes and deletes the selected items. Most commands check the selection, ask
 * the user, call the device, then commit the changes and refresh the views, in that order, so that
 * the views read the committed state. A device reports a refusal by a nonzero status, which is
 * shown or counted, while exceptions end the command with ShowKernelError. Deleting branches on
 * the first item: groups of tracks go to DeleteTracks, other items one at a time through
 * DeleteOne.
 */
#include "explorer/shell/commands/item_commands.h"

#include <exception>
#include <optional>

#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/selection_ids.h"
#include "explorer/session/namespace_device.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/player_answer.h"
#include "explorer/shell/commands/shell_notify.h"

namespace {


// The sub kind is only meaningful together with the kind: 6 qualifies in a TrackListFolder but not
// in a CategoryFolder, where 5 alone does.
bool IsTrackListOfArtistAlbumOrGenre(const CPidlLast& item) {
  return (item.Kind() == ItemKind::TrackListFolder && item.SubKind() >= 5 && item.SubKind() <= 7) ||
         (item.Kind() == ItemKind::CategoryFolder && item.SubKind() == 5);
}

// DeleteSelectedItems asks this about the first item only, so a mixed selection is judged by its
// first member.
bool Deletable(const CPidlLast& item) {
  switch (item.Kind()) {
    case ItemKind::PlaylistFolder:
    case ItemKind::DataFolder:
    case ItemKind::NotesFolder:
    case ItemKind::ContactsFolder:
    case ItemKind::Track:
    case ItemKind::DataFile:
    case ItemKind::PlaylistEntry:
    case ItemKind::QueueEntry:
    case ItemKind::IndexEntry:
    case ItemKind::Note:
    case ItemKind::Contact:
      return true;
    default:
      return IsTrackListOfArtistAlbumOrGenre(item);
  }
}

// Deletes one selected item by its own kind; whether the player deleted all of it.
bool DeleteOne(KernelDevice& device, const compat::ItemIdList* folder, const CPidlLast& item, CDeleteDialog& dialog) {
  // Shared by the folder kinds, whose contents go too. The dialog is reset for each folder, and
  // the folder leaves the views only when nothing in it was refused, because what remains still
  // needs its parent.
  const auto tree = [&](int (*remove)(const KernelId&, CDeleteDialog&)) {
    dialog.SetRangeTo(20);
    dialog.SetPosition(0);
    const int refused = remove(item.Id(), dialog);
    if (refused == 0) NotifyItemRemoved(folder, item.Item());
    return refused == 0;
  };
  switch (item.Kind()) {
    case ItemKind::PlaylistFolder:
      if (device.DeletePlaylist(item.Id()) != 0) return false;
      NotifyItemRemoved(folder, item.Item());
      return true;
    case ItemKind::DataFolder: return tree(&DeleteDataFolderTree);
    case ItemKind::NotesFolder: return tree(&DeleteNotesFolderTree);
    case ItemKind::ContactsFolder: return tree(&DeleteContactsFolderTree);
    case ItemKind::Track:
    case ItemKind::PlaylistEntry:
    case ItemKind::IndexEntry:
      // An entry of a playlist or index is deleted as the track whose id it carries.
      return device.DeleteTrack(item.Id()) == 0;
    case ItemKind::DataFile: return device.DeleteDataFile(item.Id()) == 0;
    case ItemKind::Note: return device.DeleteNote(item.Id()) == 0;
    case ItemKind::Contact: return device.DeleteContact(item.Id()) == 0;
    default: return true;
  }
}

// Tells the person how many of the items the player refused to delete, if any.
void ReportRefusedDeletes(std::size_t refused, std::string_view noun) {
  if (refused == 0) return;
  // Passes a nonzero status so that the summary is shown like any refused call. One refusal reads
  // "1 item", three read "3 items".
  PlayerTook(1, "Could not delete " + std::to_string(refused) + " " + std::string(noun) + (refused == 1 ? "" : "s") + ".");
}

// The name of a new item in the one selected folder, which must be of kind `a` or `b`; std::nullopt when
// the selection does not fit (the user is told) or the user cancels.
std::optional<std::string> AskNewItemName(const CPidlList& selection, ItemKind a, ItemKind b) {
  // The new item is created inside the selected folder, so there must be exactly one.
  if (selection.size() != 1) {
    Inform("Please select one item at a time.");
    return std::nullopt;
  }
  const ItemKind kind = selection.front().Kind();
  if (kind != a && kind != b) {
    Inform("Cannot create new items in this folder.");
    return std::nullopt;
  }
  return AskName("");
}

}  // namespace

// Statuses 7 and 12 are both taken as "name in use". On true the callers return at once, since
// nothing was changed that needs a commit or a refresh.
bool ReportNameTaken(int32_t status, const std::string& name) {
  if (status != 7 && status != 12) return false;
  Inform("An item named " + name + " already exists.");
  return true;
}

void CreateNoteOrContact(const compat::ItemIdList*, const CPidlList& selection) {
  const std::optional<std::string> name = AskNewItemName(selection, ItemKind::NotesFolder, ItemKind::ContactsFolder);
  if (!name) return;
  const CPidlLast& target = selection.front();
  try {
    KernelDevice& device = NamespaceDevice();
    KernelId created;
    int32_t status = 0;
    if (target.Kind() == ItemKind::NotesFolder) {
      status = device.CreateNote(name->c_str(), target.Id(), created);
    } else {
      ContactRecord contact;
      // A contact's name is stored in the record's first field as well as passed to the call.
      contact.Fields[0].Assign(*name);
      status = device.CreateContact(name->c_str(), contact, target.Id(), created);
    }
    if (ReportNameTaken(status, *name)) return;
    // A refusal is reported here, but the commit and the refresh still follow.
    PlayerTook(status, "Could not create " + *name + ".");
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not create new item.", error);
  }
}

void CreateFolderItem(const compat::ItemIdList*, const CPidlList& selection) {
  const std::optional<std::string> name = AskNewItemName(selection, ItemKind::DataFolder, ItemKind::NotesFolder);
  if (!name) return;
  const CPidlLast& target = selection.front();
  try {
    KernelDevice& device = NamespaceDevice();
    KernelId created;
    // AskNewItemName has let only two kinds through, so whatever is not a data folder is a notes
    // folder.
    const int32_t status = target.Kind() == ItemKind::DataFolder
                               ? device.CreateDataFolder(name->c_str(), target.Id(), created)
                               : device.CreateNoteFolder(name->c_str(), target.Id(), created);
    if (ReportNameTaken(status, *name)) return;
    PlayerTook(status, "Could not create folder " + *name + ".");
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not create new folder.", error);
  }
}

void RenameItem(const compat::ItemIdList*, const CPidlList& selection) {
  if (selection.empty()) return;
  if (selection.size() != 1) {
    Inform("Please select one item at a time.");
    return;
  }
  const CPidlLast& item = selection.front();
  // The kind picks the device method, so that the name prompt and the status handling below are
  // written once. Kinds without a method return before the user is asked for a name.
  int32_t (KernelDevice::*rename)(const KernelId&, const char*) = nullptr;
  switch (item.Kind()) {
    case ItemKind::PlaylistFolder: rename = &KernelDevice::RenamePlaylist; break;
    case ItemKind::Note:
    case ItemKind::NotesFolder: rename = &KernelDevice::RenameNote; break;
    case ItemKind::Contact:
    case ItemKind::ContactsFolder: rename = &KernelDevice::RenameContact; break;
    case ItemKind::DataFile:
    case ItemKind::DataFolder:
      Inform("Data files cannot be renamed on this device.");
      return;
    default:
      Inform("This item cannot be renamed.");
      return;
  }
  const std::optional<std::string> name = AskName(item.GetName());
  if (!name) return;
  try {
    KernelDevice& device = NamespaceDevice();
    const int32_t status = (device.*rename)(item.Id(), name->c_str());
    if (ReportNameTaken(status, *name)) return;
    PlayerTook(status, "Could not rename " + item.GetName() + " to " + *name + ".");
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not rename item.", error);
  }
}

// The first item's kind decides whether the command applies and whether the playlist call is made;
// inside the loop each item is handled by its own kind.
void RemoveSelectedEntries(const compat::ItemIdList* folder, const CPidlList& selection) {
  if (selection.empty()) {
    Inform("Please select at least one item to remove.");
    return;
  }
  const ItemKind first = selection.front().Kind();
  if (first != ItemKind::PlaylistEntry && first != ItemKind::QueueEntry) {
    Inform("This item cannot be removed.");
    return;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    // The sort needs a copy, as the selection is const.
    CPidlList sorted = selection;
    SortSelectedIds(sorted, -1);
    // The device keeps this list between calls. Entries left in it would be removed from the
    // playlist along with the selected ones.
    device.ClearTrackList();
    for (const CPidlLast& item : sorted) {
      // Playlist entries are only gathered here and leave in the single call after the loop,
      // whereas queue entries are removed at once.
      if (item.Kind() == ItemKind::PlaylistEntry) device.AddToTrackList(item.Id());
      if (item.Kind() == ItemKind::QueueEntry) device.RemoveFromQueue(item.Id());
    }
    if (first == ItemKind::PlaylistEntry) {
      // The last item of `folder` must be the playlist that holds the entries, as its id names the
      // playlist to change.
      PlayerTook(device.RemoveListedTracksFromPlaylist(CPidlLast(folder).Id()),
                 "Could not remove the selected items from the playlist.");
    }
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not remove items.", error);
  }
}

void DeleteSelectedItems(const compat::ItemIdList* folder, const CPidlList& selection) {
  if (selection.empty()) {
    Inform("Please select at least one item to delete.");
    return;
  }
  const CPidlLast& first = selection.front();
  if (!Deletable(first)) {
    Inform("This item cannot be deleted.");
    return;
  }
  // Only the wording of the question depends on the edition.
  const std::string verb = theEdition.Kind == 9 ? "remove" : "delete";
  if (ShowMessage("Are you sure you want to " + verb + " the selected items?", compat::kMbIconQuestion | compat::kMbYesNo) !=
      compat::kIdYes) {
    return;
  }
  // Such an item stands for a group of tracks, so the tracks behind it are collected and deleted
  // instead. This returns before the dialog below is made, because DeleteTracks opens its own.
  if (IsTrackListOfArtistAlbumOrGenre(first)) {
    DeleteTracks(folder, selection);
    return;
  }
  // The entries are first taken out of the playlist; the loop below then deletes the tracks
  // themselves.
  if (first.Kind() == ItemKind::PlaylistEntry) RemoveSelectedEntries(folder, selection);
  CDeleteDialog dialog(GetMessageOwnerWnd());
  try {
    KernelDevice& device = NamespaceDevice();
    dialog.Start("Deleting files...", static_cast<int>(selection.size()));
    device.SelectMemorySegment(CPidlLast(folder).Id());
    CPidlList sorted = selection;
    SortSelectedIds(sorted, -1);
    std::size_t refused = 0;
    for (const CPidlLast& item : sorted) {
      dialog.SetText(item.GetName());
      // A refusal is counted and the loop goes on, so one item that cannot be deleted does not
      // hold back the rest.
      if (!DeleteOne(device, folder, item, dialog)) ++refused;
      dialog.Step();
      // The loop occupies the window's own thread, so messages are let through after each item to
      // keep the dialog painted.
      PumpMessages();
    }
    dialog.Finish();
    device.CommitChanges();
    RefreshExplorerViews();
    RefreshExplorerViews();
    ReportRefusedDeletes(refused, "item");
  } catch (const std::exception& error) {
    // Closed before the error is shown, so that the progress dialog does not stay up beside the
    // message.
    dialog.Finish();
    ShowKernelError("Could not delete items.", error);
  }
}

// Asks for no confirmation; DeleteSelectedItems has done so before it calls this.
void DeleteTracks(const compat::ItemIdList* folder, const CPidlList& selection) {
  CDeleteDialog dialog(GetMessageOwnerWnd());
  try {
    KernelDevice& device = NamespaceDevice();
    dialog.Start("Deleting tracks...", static_cast<int>(selection.size()));
    SortableKernelIdArray tracks(&device);
    CollectSelectedIds(selection, tracks);
    tracks.SortById(-1);
    // The dialog starts with the number of selected items, but the loop steps once per track: two
    // albums with 24 tracks between them need a range of 24.
    dialog.SetRangeTo(static_cast<int>(tracks.size()));
    std::size_t refused = 0;
    for (const KernelId& track : tracks) {
      if (device.DeleteTrack(track) != 0) ++refused;
      dialog.Step();
      PumpMessages();
    }
    // The collected ids no longer tell which selected item a track came from, so one refusal keeps
    // all the items from being announced as removed; the refresh then shows what is left.
    if (refused == 0) {
      for (const CPidlLast& item : selection) NotifyItemRemoved(folder, item.Item());
    }
    dialog.Finish();
    device.CommitChanges();
    RefreshExplorerViews();
    ReportRefusedDeletes(refused, "track");
  } catch (const std::exception& error) {
    dialog.Finish();
    ShowKernelError("Could not delete file(s).", error);
  }
}
