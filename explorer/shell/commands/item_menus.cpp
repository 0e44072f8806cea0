/*
 * Works out the context menu of an item in two steps that meet only in a resource number.
 * ChooseItemMenu reads the kind of the first selected item, asks the device what it can do and
 * returns a number; ItemMenuResource turns that number into a menu. Every number the first can
 * return needs a case in the second, or the user gets an empty menu. The menus are written as
 * nested Line values, which Make and Append copy into a compat::Menu in the order given. No
 * command runs here: a menu carries just numbers from ItemMenuCommand.
 */
#include "explorer/shell/commands/item_menus.h"

#include <exception>
#include <initializer_list>

#include "core/util/edition.h"
#include "explorer/common/item_record.h"
#include "explorer/session/namespace_device.h"

namespace {

// One line of a resource: a command with its text, a separator ({}), or a popup (its text and entries).
struct Line {
  // Used only for a line with a text and no popup; Append ignores it elsewhere, so popup titles
  // carry 0.
  int command = 0;
  // Null is what makes a line a separator, whatever the other fields hold.
  const char* text = nullptr;
  // Handed on for plain commands only: a flag set on a popup's own line is dropped, so gray its
  // entries instead.
  uint32_t flags = 0;
  // Empty means a plain command. Entries are lines themselves, so a popup can hold separators and
  // further popups.
  std::vector<Line> popup = {};
};

// All fields keep their defaults, and the null text is the mark that Append tests.
const Line kSeparator{};
// This line and the four below are shared by many menus, so a new text or flag here changes all of
// them. A menu that needs another wording writes its own line with the same command, as "&Delete"
// does in menu 539.
const Line kRefresh{kItemRefresh, "Refresh"};
const Line kRebuild{kItemRebuildTree, "Rebuild Left Pane Tree"};
const Line kCopy{kItemCopyToComputer, "Copy to Computer..."};
const Line kRename{kItemRename, "Rename..."};
const Line kDelete{kItemDelete, "Delete"};

// The single entry keeps the popup from being empty. Without it Append would take the line for a
// plain command and add "Add to Playlist" as an item with command 0.
Line AddToPlaylist() { return {0, "Add to Playlist", 0, {{0, "Playlist"}}}; }
Line MoveToPlaylist() { return {0, "Move to Playlist", 0, {{0, "Playlist"}}}; }

// The "Play Track" popups: with the device entries, or only the computer's.
Line PlayOnDevice(const char* title, const char* chooser) {
  // The chooser text is a parameter because menus word it differently ("Choose software player..."
  // or "Choose playback software..."), while the command stays kItemPlaybackOptions.
  return {0,
          title,
          0,
          {{kItemPlayOnDevice, "Play on Vazevev"},
           {kItemQueueOnDevice, "Queue on Vazevev"},
           kSeparator,
           {kItemPlayOnComputer, "Play on Computer"},
           kSeparator,
           {kItemPlaybackOptions, chooser}}};
}
// Leaves out both device commands and the separator after them, so a player that cannot play is
// not offered them.
Line PlayOnComputer(const char* title, const char* chooser) {
  return {0, title, 0, {{kItemPlayOnComputer, "Play on Computer"}, kSeparator, {kItemPlaybackOptions, chooser}}};
}

// The order of the tests matters: a null text decides first, then a popup that has entries, and
// what remains is a command. A popup is filled by recursion before it is moved into its parent,
// since the local menu must not be used after the move.
void Append(compat::Menu& menu, const Line& line) {
  if (line.text == nullptr) {
    menu.AppendSeparator();
  } else if (!line.popup.empty()) {
    compat::Menu popup;
    for (const Line& entry : line.popup) Append(popup, entry);
    menu.AppendPopup(line.text, std::move(popup));
  } else {
    menu.Append(line.command, line.text, line.flags);
  }
}

// The order of the list is the order on screen. Separators are added as they stand, with no
// merging of neighbours, so each menu has to place its own correctly.
compat::Menu Make(std::initializer_list<Line> lines) {
  compat::Menu menu;
  for (const Line& line : lines) Append(menu, line);
  return menu;
}

// Menus 661 and 708: a track with a track database on a device that cannot play.
compat::Menu TrackWithoutPlayer(const char* deleteText) {
  // Only the text of the delete line differs between the two menus. Both send kItemDelete, so
  // "Remove from Database" reaches the same command as "Delete".
  return Make({PlayOnComputer("Play Track", "Choose playback software..."), kSeparator, AddToPlaylist(), kSeparator,
               kCopy, {kItemDelete, deleteText}, kSeparator, {kItemArtistAlbums, "Albums by this Artist..."}, kSeparator,
               {kItemEdit, "Properties (Edit Tag)"}});
}

// Menus 660 and 709: an artist, album or genre on a device that cannot play.
compat::Menu TrackListWithoutPlayer(const char* deleteText) {
  // Unlike the menu of a single track, this one has Refresh, Rebuild and Rename, but neither
  // "Albums by this Artist..." nor the tag properties.
  return Make({PlayOnComputer("Play these Tracks", "Choose playback software..."), kSeparator, AddToPlaylist(),
               kSeparator, kRefresh, kRebuild, kSeparator, kCopy, {kItemDelete, deleteText}, kRename});
}

}  // namespace

// Builds a new menu on each call and returns it by value, so a change the caller makes to one does
// not show in the next. One command can stand under several texts: kItemEdit is "Change
// Frequency..." in 523, "Edit Note..." in 704 and the tag properties in 539. Code that handles it
// therefore needs the item's kind as well as the number.
compat::Menu ItemMenuResource(int resource) {
  constexpr uint32_t kGrayed = compat::kMenuGrayed;
  switch (resource) {
    case 515:  // IDR_MEMSEG_POPUP
      // Sort and Shuffle are listed but grayed, through the third value of the line; lines that
      // leave it out get flags 0. Menu 538 has the same two commands enabled.
      return Make({kRefresh, kRebuild, kSeparator, {kItemSortPlaylist, "Sort", kGrayed},
                   {kItemShufflePlaylist, "Shuffle", kGrayed}, kSeparator, {kItemFormatSegment, "Format Memory Segment"},
                   kSeparator, {kItemPasteTracks, "Paste Tracks"}});
    case 523:  // IDR_FREQ_POPUP
      return Make({kRefresh, kSeparator, {kItemEdit, "Change Frequency..."}});
    case 525:  // IDR_PLAYLISTS_POPUP
      return Make({{kItemNewPlaylist, "New Playlist..."}, {kItemNewVornList, "New VornList..."}, kSeparator,
                   {kItemBackupAllPlaylists, "Backup Playlists..."}, {kItemRestorePlaylist, "Restore Playlist..."},
                   kSeparator, kRefresh, kRebuild});
    case 527:  // IDR_PLITEM_POPUP
      // The delete title is a popup with command 0, and its entries separate two effects:
      // kItemRemoveEntries takes the entry out of the playlist, kItemDelete deletes the track too.
      return Make({PlayOnDevice("Play Track", "Choose software player..."), kSeparator, AddToPlaylist(), kSeparator,
                   kCopy,
                   {0, "Delete", 0, {{kItemRemoveEntries, "Remove from Playlist Only"}, {kItemDelete, "Remove and Delete Track"}}},
                   kSeparator, {kItemEdit, "Properties (Edit Tag)..."}});
    case 530:  // IDR_ACTIVEQUEUE_POPUP
      return Make({AddToPlaylist(), kSeparator, kRefresh, kRebuild, kSeparator, {kItemShuffleQueue, "Shuffle Queue"},
                   {kItemClearQueue, "Clear Queue"}});
    case 531:  // IDR_DATA_POPUP
      return Make({kRefresh, kRebuild, kSeparator, kCopy, kSeparator, kDelete, kRename});
    case 538:  // IDR_PLAYLIST_POPUP
      // The fuller of the two playlist menus. Menu 635, chosen for family code 8, has no device
      // playback, sorting, shuffling, merging, duplicate removal or backup.
      return Make({{kItemEditVornList, "Edit VornList..."}, kSeparator,
                   PlayOnDevice("Play these Tracks", "Choose software player..."), kSeparator, kRefresh, kRebuild,
                   kSeparator, {kItemSortPlaylist, "Sort"}, {kItemShufflePlaylist, "Shuffle"},
                   {kItemMergePlaylists, "Merge"}, {kItemRemoveDuplicates, "Remove Duplicates"}, kSeparator, kCopy,
                   {kItemBackupPlaylist, "Backup Playlist..."}, kSeparator, kDelete, kRename});
    case 539:  // IDR_ID3FILE_POPUP
      return Make({PlayOnDevice("Play Track", "Choose playback software..."), kSeparator, AddToPlaylist(), kSeparator,
                   kCopy, {kItemDelete, "&Delete"}, kSeparator, {kItemArtistAlbums, "Albums by this Artist..."},
                   kSeparator, {kItemEdit, "Properties (Edit Tag)"}});
    case 540:  // IDR_DEVICE_POPUP
      return Make({kRefresh, kRebuild, kSeparator, {kItemPasteTracks, "Paste Tracks"}});
    case 541:  // IDR_CONTAINER_POPUP
      return Make({kRefresh, kRebuild});
    case 543:  // IDR_ID3JBVIEW_POPUP
      return Make({PlayOnDevice("Play these Tracks", "Choose software player..."), kSeparator, AddToPlaylist(),
                   kSeparator, kRefresh, kRebuild, kSeparator, kCopy, kDelete, kRename});
    case 544:  // IDR_SEARCHCONTAINER_POPUP
      return Make({kRefresh, kRebuild, kSeparator, {kItemSimpleSearch, "New Simple Search..."},
                   {kItemAdvancedSearch, "New Advanced Search..."}});
    case 565:  // IDR_QITEM_POPUP
      return Make({AddToPlaylist(), kCopy, kSeparator, {kItemSkipToTrack, "Skip to this Track"}, kSeparator,
                   {kItemRemoveEntries, "Remove from Queue"}});
    case 600:  // IDR_INFO_POPUP
      return Make({kRefresh, kRebuild, kSeparator, {kItemOwnerName, "Change Owner Name..."},
                   {kItemSetClock, "Synchronize Time to PC"}});
    case 631:  // IDR_DATAFOLDER_POPUP
      return Make({{kItemNewFolder, "New Folder..."}, kSeparator, kRefresh, kRebuild, kSeparator, kCopy, kSeparator,
                   kDelete, kRename});
    case 633:  // IDR_FILE_POPUP
      return Make({PlayOnComputer("Play Track", "Choose software player..."), kSeparator, MoveToPlaylist(), kSeparator,
                   kCopy, kDelete, kSeparator, {kItemEdit, "Properties (Edit Tag)..."}});
    case 634:  // IDR_PLITEMNX_POPUP
      // Here the two removals are separate lines rather than the popup of menu 527, with the same
      // two commands behind them.
      return Make({PlayOnComputer("Play Track", "Choose software player..."), kSeparator, MoveToPlaylist(), kSeparator,
                   kCopy, kSeparator, {kItemRemoveEntries, "Remove from Playlist"}, kDelete});
    case 635:  // IDR_PLAYLISTNX_POPUP
      return Make({PlayOnComputer("Play these Tracks", "Choose software player..."), kSeparator, kRefresh, kRebuild,
                   kSeparator, kCopy, kSeparator, kDelete, kRename});
    case 659:  // IDR_FILE_POPUP
      return Make({PlayOnComputer("Play Track", "Choose software player..."), kSeparator, AddToPlaylist(), kSeparator,
                   kRefresh, kRebuild, kSeparator, kCopy, kDelete});
    case 660:  // IDR_ID3JBVIEW_WOPONPC_POPUP
      return TrackListWithoutPlayer("Delete");
    case 661:  // IDR_ID3FILE_WOPONPC_POPUP
      return TrackWithoutPlayer("&Delete");
    case 704:  // IDR_NOTE_POPUP
      return Make({{kItemEdit, "Edit Note..."}, kSeparator, kRefresh, kRebuild, kSeparator, kDelete, kRename});
    case 705:  // IDR_NOTEFOLDER_POPUP
      // The gray flag sits on the two entries, not on "Synchronize with", because Append passes no
      // flags for a popup title.
      return Make({{kItemNewNoteOrContact, "New Note..."}, {kItemNewFolder, "New Folder..."}, kSeparator,
                   {0,
                    "Synchronize with",
                    0,
                    {{kItemSyncGoogle, "Google News", kGrayed}, {kItemSyncOutlook, "Microsoft Outlook", kGrayed}}},
                   kSeparator, kRefresh, kRebuild, kSeparator, kDelete, kRename});
    case 706:  // IDR_CONTACT_POPUP
      return Make({{kItemEdit, "Edit Contact..."}, kSeparator, kRefresh, kRebuild, kSeparator, kDelete, kRename});
    case 707:  // IDR_CONTACTFOLDER_POPUP
      // Shares kItemNewNoteOrContact with the notes folder menu, so the kind of the selected
      // folder has to decide what is created.
      return Make({{kItemNewNoteOrContact, "New Contact..."}, kSeparator,
                   {0,
                    "Synchronize with",
                    0,
                    {{kItemSyncOutlookDefault, "Microsoft Outlook (Default Contact Folder)"},
                     {kItemSyncOutlookChosen, "Microsoft Outlook (Choose Folder)"}}},
                   {kItemViewSyncLog, "View Synchronization Log"}, kSeparator, kRefresh, kRebuild, kSeparator, kDelete,
                   kRename});
    case 708:  // IDR_ID3FILE_WOPONPC_POPUP of the database editions
      return TrackWithoutPlayer("&Remove from Database");
    case 709:  // IDR_ID3JBVIEW_WOPONPC_POPUP of the database editions
      return TrackListWithoutPlayer("Remove from Database");
    case 710:  // IDR_UTILITY_POPUP
      return Make({{kItemOpenUtility, "Open Utility..."}, kSeparator, kRefresh, kRebuild});
    default:
      return {};
  }
}

// The device is asked on every call, as nothing is kept between calls. Only the first item counts:
// in a mixed selection the others have no influence on the menu.
int ChooseItemMenu(const compat::ItemIdList* first, KernelDevice& device) {
  CPidlLast item;
  try {
    // Reading the item can throw, and 540 is then the smallest useful answer: refresh, rebuild and
    // paste, none of which needs the item itself.
    item = CPidlLast(first);
  } catch (const CPidlException&) {
    return 540;
  }
  const int32_t sub = item.SubKind();
  // A capability that cannot be read counts as 0, so a device that does not answer gets the menus
  // without device playback.
  const bool playCapable = AskDevice(device, &KernelDevice::CanPlayOnDevice) != 0;
  // Shared by the two folder kinds that can stand for a list of tracks. A device that plays gives
  // 543 whatever the edition; otherwise edition kind 9 gives 709 and the rest 660.
  const auto trackList = [&] { return playCapable ? 543 : theEdition.Kind == 9 ? 709 : 660; };
  switch (item.Kind()) {
    case ItemKind::Root: return 540;
    case ItemKind::SegmentFolder: return 515;
    // The sub-kind picks the menu: 3 gives the search menu, 4 the Active Queue, and 5 to 7 a track
    // list. Sub-kind 6 on a device that cannot play, in edition kind 9, thus ends at 709. Any
    // other value falls back to the plain refresh menu 541.
    case ItemKind::TrackListFolder:
      if (sub == 3) return 544;
      if (sub == 4) return 530;
      if (sub >= 5 && sub <= 7) return trackList();
      return 541;
    // Sub-kinds are numbered separately for each kind: 5 is a track list here as well, but 1 is
    // the playlists folder and 3 or 4 mean nothing special.
    case ItemKind::CategoryFolder:
      if (sub == 1) return 525;
      if (sub == 5) return trackList();
      return 541;
    case ItemKind::PlaylistFolder: return device.FamilyCode == 8 ? 635 : 538;
    case ItemKind::DeviceInfoFolder:
    case ItemKind::InfoRow: return 600;
    case ItemKind::DataFolder: return 631;
    case ItemKind::NotesFolder: return 705;
    case ItemKind::ContactsFolder: return 707;
    case ItemKind::FmPreset: return 523;
    case ItemKind::Track:
    case ItemKind::IndexEntry:
      // The track database is asked about only for tracks and index entries. With one, playback
      // and edition choose among 539, 708 and 661; without one, only the family code counts,
      // giving 633 for 8 and 659 otherwise.
      if (AskDevice(device, &KernelDevice::HasTrackDatabase) != 0) return playCapable ? 539 : theEdition.Kind == 9 ? 708 : 661;
      return device.FamilyCode == 8 ? 633 : 659;
    case ItemKind::DataFile: return 531;
    case ItemKind::PlaylistEntry: return device.FamilyCode == 8 ? 634 : 527;
    case ItemKind::QueueEntry: return 565;
    case ItemKind::Note: return 704;
    case ItemKind::Contact: return 706;
    case ItemKind::UtilityItem: return 710;
    // A kind without a case of its own still gets Refresh and Rebuild.
    default: return 541;
  }
}
