// The folder builder's remembered lists: the absolute item-id lists of the namespace root and of its
// folders, kept from the first time the root is listed to the end of the process. The view's commands,
// playlist creation, the refresh of the root folders and the transfer dialog browse or notify with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"

enum class RootFolder {
  Root,
  AudioTracks,
  DataFiles,
  Search,
  ActiveQueue,
  Playlists,
  Artists,
  Albums,
  Genres,
  Contacts,
  Notes,
};
inline constexpr int kRootFolderCount = 11;

// The remembered list of a root folder, or null while the root was never listed. Any thread may call;
// the list stays valid until the process ends.
const compat::ItemIdList* RootFolderList(RootFolder folder);

// Why the folder built last with its rows wanted could not be listed: the title and lines of the
// listing that explained it (the Manager not answering, another player, other versions), one per line;
// empty when the folder's children were listed. For hosts that give a listing's outcome as an exit
// status. Any thread.
std::string LastListingFailure();
// Makes `why` (one line per reason) the failure of the folder built last: its rows were shown, then taken
// away (the tray's Disconnect empties the views). Any thread.
void FailLastListing(std::string why);
