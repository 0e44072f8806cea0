/*
 * Builds and runs the right-click menu for items of the namespace, or, once Initialize has been
 * given dropped files, runs staging and launcher commands on those paths instead. QueryContextMenu
 * turns the resource chosen by the first item into menu entries, leaves out what the device cannot
 * serve, and notes in playlist_map_ which submenu place stands for which playlist. InvokeCommand
 * relies on that map, so the query and the command must go to the same object. It tries the
 * commands that need no selection first, and only then reads the copied lists as items for
 * RunSelectionCommand.
 */
#include "explorer/shell/commands/context_menu.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "compat/process/process.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "explorer/common/list_files.h"
#include "explorer/common/selection_ids.h"
#include "explorer/options/option_sheet.h"
#include "explorer/options/playback_software.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/session/tool_commands.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/commands/device_commands.h"
#include "explorer/shell/commands/item_commands.h"
#include "explorer/shell/commands/item_menus.h"
#include "explorer/shell/commands/paste_command.h"
#include "explorer/shell/commands/playlist_backup.h"
#include "explorer/shell/commands/playlist_commands.h"
#include "explorer/shell/commands/queue_commands.h"
#include "explorer/shell/commands/search.h"
#include "explorer/shell/commands/shell_notify.h"
#include "explorer/shell/commands/tag_commands.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/view_resources.h"

namespace {


// Entries are recognised by their exact label, not by command number, so a label reworded in the
// menu resource has to be changed here too or its device check silently stops applying.
bool IsPlayEntry(const std::string& text) { return text == "Play Track" || text == "Play these Tracks"; }
bool IsPlaylistEntry(const std::string& text) { return text == "Add to Playlist" || text == "Move to Playlist"; }

// The capabilities that decide which entries a menu shows.
struct MenuDevice {
  // QueryContextMenu fills these by position. They are all bool, so a changed order still compiles
  // and would swap the meaning of two answers.
  bool copyToComputer, playOnComputer, segments, playlists, database, playOnDevice;
};

// A launcher suffix names a program file: lower-case letters and digits only.
bool ValidSuffix(const std::string& suffix) {
  // The suffix becomes the end of a program path in StartLauncher, so '/' and '.' are refused to
  // keep it one plain file name: "abc1" passes, while "a/b" and an empty suffix fail.
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

CContextMenu::CContextMenu(CShellFolder* owner, uint32_t count, const compat::ItemIdList* const* lists) : owner_(owner) {
  if (lists != nullptr) {
    for (uint32_t k = 0; k < count; ++k) {
      compat::ItemIdList* copy = allocator_.Copy(lists[k]);
      // A null result counts as out of memory only when there was something to copy; a null entry
      // in the input stays in the list as null.
      if (copy == nullptr && lists[k] != nullptr) {
        // The destructor does not run for an object whose constructor throws, so the copies made
        // so far are freed here. The owner's reference and the live count are taken after this
        // loop and need no undoing.
        for (compat::ItemIdList* made : lists_) allocator_.Free(made);
        throw std::bad_alloc();
      }
      lists_.push_back(copy);
    }
  }
  if (owner_ != nullptr) owner_->AddRef();
  theLiveObjectCount.fetch_add(1);
}

// Gives back what the constructor took: the list copies, the reference on the owner and the place
// in the live object count.
CContextMenu::~CContextMenu() {
  for (compat::ItemIdList* list : lists_) allocator_.Free(list);
  if (owner_ != nullptr) owner_->Release();
  theLiveObjectCount.fetch_sub(1);
}

void* CContextMenu::Find(const compat::Guid& iid) {
  // IUnknown is answered through the IContextMenu base, so that asking twice gives the same
  // pointer, as COM identity demands. The two interface bases lie at different addresses, hence a
  // cast for each.
  if (iid == compat::kIidIUnknown || iid == compat::kIidIContextMenu) return static_cast<compat::IContextMenu*>(this);
  if (iid == compat::kIidIShellExtInit) return static_cast<compat::IShellExtInit*>(this);
  return nullptr;
}

compat::HRESULT CContextMenu::GetCommandString(std::uintptr_t, uint32_t, uint32_t*, char*, uint32_t) {
  return compat::kENotImpl;
}

compat::HRESULT CContextMenu::Initialize(const compat::ItemIdList*, compat::IDataObject* data, uint32_t) {
  const std::optional<std::vector<std::string>> files = DroppedFiles(data);
  // Without files the call still succeeds, and the object keeps whatever mode it had.
  if (!files || files->empty()) return compat::kSOk;
  paths_ = *files;
  // Emptied first because StartLauncher finds a suffix by its position; suffixes left from an
  // earlier call would shift the numbers.
  suffixes_.clear();
  try {
    KernelDevice& device = NamespaceDevice();
    if (device.HasMemorySegments() != 0) {
      KernelId segment;
      for (int32_t more = device.FirstMemorySegment(segment); more != 0; more = device.NextMemorySegment(segment)) {
        suffixes_.push_back(device.GetLauncherSuffix(segment));
      }
    } else {
      // A device without segments gets one suffix, asked for with a default id, so that launcher 0
      // exists there too.
      suffixes_.push_back(device.GetLauncherSuffix(KernelId()));
    }
  } catch (const std::exception&) {
    // No device: the paths can still be staged.
  }
  // Set after the catch, so the mode is switched on even when the device failed. Suffixes
  // collected before the failure stay usable.
  file_list_mode_ = true;
  return compat::kSOk;
}

compat::HRESULT CContextMenu::QueryContextMenu(compat::Menu* menu, uint32_t index, uint32_t first, uint32_t,
                                               uint32_t) {
  if (menu == nullptr) return compat::kEInvalidArg;
  // Success with zero entries: the host that set up file-list mode shows its own, and without an
  // owner there is no folder to serve.
  if (file_list_mode_ || owner_ == nullptr) return 0;
  try {
    KernelDevice& device = NamespaceDevice();
    const compat::ItemIdList* firstList = lists_.empty() ? nullptr : lists_.front();
    const compat::Menu resource = ItemMenuResource(ChooseItemMenu(firstList, device));
    if (resource.Count() == 0) return 0;
    std::string firstName;
    // When the name cannot be read, firstName stays empty, which below drops "Edit VornList..."
    // but leaves the other entries to their own checks.
    try {
      firstName = CPidlLast(firstList).GetName();
    } catch (const CPidlException&) {
      // A malformed first item has no name: no entry is chosen by it.
    }
    // The answers are fetched once, before the loop, in the order of MenuDevice's fields.
    const MenuDevice has{AskDevice(device, &KernelDevice::CanCopyToComputer) != 0, AskDevice(device, &KernelDevice::CanPlayOnComputer) != 0,
                         AskDevice(device, &KernelDevice::HasMemorySegments) != 0, AskDevice(device, &KernelDevice::HasPlaylists) != 0,
                         AskDevice(device, &KernelDevice::HasTrackDatabase) != 0, AskDevice(device, &KernelDevice::CanPlayOnDevice) != 0};
    // Moves a command into the range the host reserved: with `first` at 100, command 5 becomes
    // 105. Zero marks an entry without a command and stays zero. InvokeCommand gets the number
    // without `first` again, as the IContextMenu convention has it.
    const auto offset = [&](compat::MenuItem item) {
      if (item.command != 0) item.command += static_cast<int>(first);
      return item;
    };
    const std::vector<compat::MenuItem>& entries = resource.Items();
    int position = static_cast<int>(index);
    // Counts the top-level entries inserted, separators included; entries inside a submenu are not
    // counted.
    int inserted = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const compat::MenuItem& entry = entries[k];
      if ((entry.flags & compat::kMenuSeparator) != 0) {
        menu->Insert(position++, entry);
        ++inserted;
        continue;
      }
      const std::string& text = entry.text;
      // There are two ways to drop an entry. leaveOut removes the entry alone, while
      // skipWithSeparator also takes the separator that follows, so that a group which vanishes
      // does not leave two separators side by side.
      bool leaveOut = !has.copyToComputer && text == "Copy to Computer...";
      bool skipWithSeparator = false;
      // A play entry needs a device that can copy to or play on the computer. If the device also
      // has memory segments, the entry survives only in edition kind 4.
      if (IsPlayEntry(text) && ((!has.copyToComputer && !has.playOnComputer) || (has.segments && theEdition.Kind != 4))) {
        skipWithSeparator = true;
      }
      if (IsPlaylistEntry(text) && !has.playlists) skipWithSeparator = true;
      // This is a prefix test, wider than IsPlayEntry: any label that starts with "Play" is
      // dropped for these models.
      if (!skipWithSeparator && text.rfind("Play", 0) == 0) {
        const std::string model = device.GetModelName();
        if (model.find("Dazazi") != std::string::npos || model.find("Zezuv") != std::string::npos) {
          skipWithSeparator = true;
        }
      }
      // Dropped alone: a separator after it is still inserted on the next round.
      if (text == "New VornList..." && !has.database) continue;
      if (text == "Edit VornList..." && firstName.find("VL: ") == std::string::npos) skipWithSeparator = true;
      if (skipWithSeparator) {
        // Steps over the separator together with the loop's own increment: for an entry at 4 with
        // a separator at 5, k becomes 5 here and the loop goes on at 6.
        if (k + 1 < entries.size() && (entries[k + 1].flags & compat::kMenuSeparator) != 0) ++k;
        continue;
      }
      compat::MenuItem made = entry;
      if (!entry.submenu.empty()) {
        // The submenu is rebuilt entry by entry, because the offset applied to the parent at the
        // insert does not reach into its children, and some children may be left out.
        made.submenu.clear();
        if (IsPlaylistEntry(text)) {
          made.submenu.push_back(offset({kItemCreatePlaylistFromSelection, "Create New Playlist...", 0, {}}));
          made.submenu.push_back({0, {}, compat::kMenuSeparator, {}});
          // Refilled from the device at each query, so that a place never leads to a playlist of
          // an earlier menu.
          playlist_map_.clear();
          KernelId playlist;
          int place = 0;
          for (int32_t more = device.FirstPlaylist(playlist); more != 0; more = device.NextPlaylist(playlist), ++place) {
            // The place is tied to the playlist's first id word, not to its name. The third
            // playlist has place 2 and command kItemFirstPlaylist + 2, and RunSelectionCommand
            // reverses that sum to find it.
            playlist_map_[place] = playlist.Id[0];
            made.submenu.push_back(offset({kItemFirstPlaylist + place, device.GetPlaylistName(playlist), 0, {}}));
          }
        } else {
          for (const compat::MenuItem& sub : entry.submenu) {
            // The checks look at sub.command, the number from the resource; the copy already
            // carries the host's offset and would not match the constants.
            if ((sub.command == kItemPlayOnDevice || sub.command == kItemQueueOnDevice) && !has.playOnDevice) continue;
            compat::MenuItem copy = offset(sub);
            if (sub.command == kItemPlayOnComputer) copy.text = "Play in " + FindPlaybackSoftware();
            made.submenu.push_back(copy);
          }
        }
      }
      if (leaveOut) continue;
      menu->Insert(position++, offset(made));
      ++inserted;
    }
    return inserted;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
}

CPidlList CContextMenu::Selection() const {
  CPidlList selection;
  for (const compat::ItemIdList* list : lists_) selection.emplace_back(list);
  return selection;
}

// Returns success for everything but a null `info`; failures reach the user as messages, not as a
// result code.
compat::HRESULT CContextMenu::InvokeCommand(const compat::CmInvokeCommandInfo* info) {
  if (info == nullptr) return compat::kEInvalidArg;
  if (info->Verb > 0xFFFF) return compat::kSOk;  // a verb given as text: none is served
  const int command = static_cast<int>(info->Verb & 0xFFFF);
  try {
    // This test comes first because command numbers have their own meaning in file-list mode and
    // must not reach the item commands.
    if (file_list_mode_) {
      RunFileListCommand(command);
      return compat::kSOk;
    }
    // Runs before the lists are read, so a malformed item cannot keep the user from a refresh, a
    // search or a paste.
    if (RunPlainCommand(command, info->Window)) return compat::kSOk;
    CPidlList selection;
    try {
      selection = Selection();
      if (selection.empty()) {
        Inform("No items were selected.");
        return compat::kSOk;
      }
      RunSelectionCommand(command, selection);
    } catch (const std::exception&) {
      // Reached when an item list cannot be read, and also when a selection command lets an
      // exception through.
      Inform("Please do this operation in the right pane instead.");
    }
  } catch (const std::exception&) {
    // Every command reports its own failures; nothing else leaves the menu.
  }
  return compat::kSOk;
}

// True means the command was recognised, not that it succeeded; false sends InvokeCommand on to
// the selection commands.
bool CContextMenu::RunPlainCommand(int command, compat::Hwnd window) {
  // After a search that found tracks, the view that asked shows the search results folder.
  const auto showResults = [window](bool found) {
    compat::WindowSystem& windows = compat::TheWindowSystem();
    // The message goes only to a window of the namespace view's class, as another window could
    // take the command number for something else. The send waits without a time limit until the
    // view has handled it.
    if (found && windows.GetClassName(window) == kNamespaceViewClass) {
      windows.SendMessage(window, compat::kWmCommand, kCmdSearch, 0, compat::WindowSystem::kInfinite);
    }
  };
  switch (command) {
    case kItemRefresh: RefreshExplorerViews(); return true;
    case kItemOpenUtility: PostViewCommandToExplorers(kItemOpenUtility); return true;
    case kItemShuffleQueue: ShuffleActiveQueue(); return true;
    case kItemPlaybackOptions: RunPlaybackOptionsSheet(); return true;
    case kItemRebuildTree: RefreshRootFolders(); return true;
    case kItemAdvancedSearch: showResults(DoAdvancedSearch()); return true;
    case kItemSimpleSearch: showResults(DoSimpleSearch()); return true;
    case kItemSetClock: SetDeviceClockFromComputer(); return true;
    case kItemOwnerName: ChangeOwnerName(); return true;
    case kItemClearQueue: ClearActiveQueue(); return true;
    case kItemPasteTracks:
      // Caught here because InvokeCommand calls this method outside its inner try, where the
      // exception would be swallowed without a message.
      try {
        PasteFromClipboard(owner_ != nullptr ? owner_->OwnList() : nullptr);
      } catch (const CPidlException&) {
        Inform("Please do this operation in the right pane instead.");
      }
      return true;
    case kItemRefreshAfterTransfer: RefreshExplorerViewsAfterTransfer(); return true;
    case kItemBackupAllPlaylists: BackupAllPlaylists(); return true;
    case kItemRestorePlaylist: RestorePlaylist(); return true;
    default: return false;
  }
}

void CContextMenu::RunSelectionCommand(int command, const CPidlList& selection) {
  const compat::ItemIdList* folder = owner_ != nullptr ? owner_->AbsoluteList() : nullptr;
  // Numbers from kItemFirstPlaylist upwards belong to the playlist submenu, with no upper bound,
  // so they are tested before the switch and a new fixed command must stay below that value.
  if (command >= kItemFirstPlaylist) {
    const auto mapped = playlist_map_.find(command - kItemFirstPlaylist);
    if (mapped == playlist_map_.end()) {
      char text[96];
      std::snprintf(text, sizeof text, "Unknown command: 0x%X.\nPlease use the right-click context menu.", command);
      Inform(text);
      return;
    }
    std::optional<KernelId> playlist;
    SortableKernelIdArray tracks;
    try {
      // The playlist is looked up again by its id word, since it may have been deleted while the
      // menu was open. The tracks are collected only if it is still there.
      playlist = FindPlaylistByWord(mapped->second);
      if (playlist) CollectSelectedIds(selection, tracks);
    } catch (const std::exception& error) {
      ShowKernelError("Could not add track(s) to playlist.", error);
      return;
    }
    if (!playlist) {
      Inform("The playlist no longer exists.");
      // Lets the views drop the playlist that has just proved to be gone.
      RefreshExplorerViews();
      return;
    }
    AddTracksToPlaylist(*playlist, tracks);
    return;
  }
  switch (command) {
    case kItemCreatePlaylistFromSelection: {
      SortableKernelIdArray tracks;
      // Caught on the spot so that the user reads what failed, rather than InvokeCommand's general
      // advice about the right pane.
      try {
        CollectSelectedIds(selection, tracks);
      } catch (const std::exception& error) {
        ShowKernelError("Could not create playlist using selected items.", error);
        return;
      }
      std::string name = "type name here";
      ReportPlaylistCreated(CreatePlaylist(true, name, tracks, true), name);
      return;
    }
    case kItemFormatSegment: FormatMemorySegment(selection); return;
    case kItemNewPlaylist: {
      std::string name = "type name here";
      CreatePlaylist(true, name, {}, true);
      return;
    }
    case kItemAutoFillTrackNumbers: AutoFillTrackNumbers(selection); return;
    case kItemSortPlaylist: SortSelectedPlaylists(selection); return;
    case kItemRemoveDuplicates: RemoveDuplicateEntries(selection); return;
    case kItemShufflePlaylist: ShuffleSelectedPlaylists(selection); return;
    case kItemMergePlaylists: MergeSelectedPlaylists(selection); return;
    case kItemSkipToTrack: SkipToTrack(folder, selection); return;
    case kItemDelete: DeleteSelectedItems(folder, selection); return;
    case kItemBackupPlaylist: BackupSelectedPlaylists(selection); return;
    case kItemSyncOutlookDefault:
      // The tool commands are optional function pointers: where one is null, the entry does
      // nothing and says nothing.
      if (theToolCommands.SyncContactsFromDefaultFolder != nullptr) theToolCommands.SyncContactsFromDefaultFolder();
      return;
    case kItemSyncOutlookChosen:
      if (theToolCommands.SyncContactsFromChosenFolder != nullptr) theToolCommands.SyncContactsFromChosenFolder();
      return;
    case kItemNewNoteOrContact: CreateNoteOrContact(folder, selection); return;
    case kItemEdit: EditSelectedItem(folder, selection); return;
    case kItemNewVornList: CreateVornList(); return;
    case kItemPlayOnDevice: PlaySelectionOnDevice(folder, selection); return;
    case kItemEditVornList: EditVornList(folder, selection); return;
    case kItemQueueOnDevice: QueueSelection(folder, selection); return;
    case kItemViewSyncLog: ViewSyncLog(); return;
    case kItemArtistAlbums: ShowArtistAlbums(folder, selection); return;
    case kItemPlayOnComputer: PlaySelection(folder, selection); return;
    case kItemRemoveEntries: RemoveSelectedEntries(folder, selection); return;
    case kItemRename: RenameItem(folder, selection); return;
    case kItemNewFolder: CreateFolderItem(folder, selection); return;
    case kItemCopyToComputer: ChooseFolderAndCopyToPc(folder, selection); return;
    default: Inform("Unknown option: " + std::to_string(command)); return;
  }
}

// Command 1 adds the paths to the staging queue and 3 deletes the queue file. From 5 to 19 a
// launcher gets a fresh list of the paths, and from 20 up it gets the staging queue: 7 starts
// launcher 2 on the paths, 22 starts launcher 2 on the queue. Other numbers do nothing.
void CContextMenu::RunFileListCommand(int command) {
  if (command == 1) {
    if (!AppendStagingQueue(paths_).Ok()) {
      Inform("Could not add files to staging queue.  Check that your temp directory is set propery.");
    }
  } else if (command == 3) {
    ::unlink(StagingQueuePath().c_str());
  } else if (command >= 5 && command <= 19) {
    const ListWriteResult list = WriteAudioList(paths_);
    if (!list.Ok()) {
      Inform(ListSetUpFailure(list));
      return;
    }
    StartLauncher(static_cast<std::size_t>(command - 5), list.path);
  } else if (command >= 20) {
    StartLauncher(static_cast<std::size_t>(command - 20), StagingQueuePath());
  }
}

void CContextMenu::StartLauncher(std::size_t index, const std::string& listPath) {
  // The index comes straight from the command number, so one without a suffix behind it ends here,
  // without a message.
  if (index >= suffixes_.size() || !ValidSuffix(suffixes_[index])) return;
  std::string folder;
  ReadRegistryString("", folder);
  if (folder.empty()) {
    Inform("Could not read path to ferrowxx from registry.  " + theEdition.ProductName2 +
           " was not installed properly.");
    return;
  }
  // Avoids a doubled slash: "/opt/x/" with suffix "ab" gives "/opt/x/ferrowab".
  if (folder.back() == '/') folder.pop_back();
  const std::string program = folder + "/ferrow" + suffixes_[index];
  const compat::SpawnResult started = compat::SpawnProgram(program, {listPath}, true);
  if (!started.Ok()) {
    Inform("Could not start the transfer program (" + program + ").");
    return;
  }
  // The menu does not wait for the program, but a finished child stays a zombie until its exit
  // status is collected, so that is left to the background.
  compat::ReapInBackground(started.pid);
}
