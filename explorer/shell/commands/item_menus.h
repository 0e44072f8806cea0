// The item menus of the namespace: their command numbers, the menu resources (one per kind of item) and
// the choice of the menu for the first right-clicked item.
#pragma once

#include "compat/shell/item_id_list.h"
#include "compat/ui/menu.h"
#include "core/device/kernel_device.h"

// Commands of the item menus.
enum ItemMenuCommand : int {
  kItemRefresh = 3005,
  kItemFormatSegment = 3010,
  kItemOpenUtility = 3015,
  kItemShuffleQueue = 3019,
  kItemSortPlaylist = 3021,
  kItemSkipToTrack = 3022,
  kItemPlaybackOptions = 3023,
  kItemRebuildTree = 3024,
  kItemAdvancedSearch = 3026,
  kItemSimpleSearch = 3027,
  kItemSetClock = 3028,
  kItemDelete = 3035,
  kItemBackupPlaylist = 3037,
  kItemSyncOutlookDefault = 3042,
  kItemNewNoteOrContact = 3043,
  kItemEdit = 3044,
  kItemNewPlaylist = 3045,
  kItemOwnerName = 3046,
  kItemNewVornList = 3047,
  kItemPlayOnDevice = 3050,
  kItemEditVornList = 3052,
  kItemQueueOnDevice = 3055,
  kItemSyncGoogle = 3056,
  kItemSyncOutlook = 3057,
  kItemSyncOutlookChosen = 3059,
  kItemClearQueue = 3060,
  kItemViewSyncLog = 3061,
  kItemPasteTracks = 3065,
  kItemArtistAlbums = 3068,
  kItemRemoveDuplicates = 3071,
  kItemPlayOnComputer = 3075,
  kItemShufflePlaylist = 3080,
  kItemRemoveEntries = 3085,
  kItemRefreshAfterTransfer = 3090,
  kItemMergePlaylists = 3095,
  kItemRename = 4000,
  kItemCopyToComputer = 4010,
  kItemAutoFillTrackNumbers = 4020,
  kItemBackupAllPlaylists = 4030,
  kItemRestorePlaylist = 4040,
  kItemNewFolder = 4045,
  kItemCreatePlaylistFromSelection = 6000,
  kItemFirstPlaylist = 6001,  // + the playlist's place in the "Add to Playlist" submenu
};

// The first popup of an item menu resource (515 to 710); an empty menu for any other number. The
// "Add to Playlist" and "Move to Playlist" submenus hold one placeholder entry.
compat::Menu ItemMenuResource(int resource);

// The menu resource for the first item of a selection (null: none, which gives 540 as an unreadable one
// does), by its kind and sub-kind and the device's capabilities, family code and the edition kind.
// Capabilities that cannot be read count as 0.
int ChooseItemMenu(const compat::ItemIdList* first, KernelDevice& device);
