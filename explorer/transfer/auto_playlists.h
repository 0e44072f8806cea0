// The automatic playlists of a transfer: one playlist on the player per group of the expansion's
// playlist map (a folder or a playlist file), made of the group's tracks as they were sent.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "explorer/transfer/playlist_source_map.h"
#include "explorer/common/report_files.h"
#include "explorer/transfer/transfer_dialog.h"

// Source path -> the track key of the record as it was sent (KernelDevice::MakeTrackKey).
using TrackKeyMap = std::map<std::string, std::string>;

// Creates one playlist per group of `groups` from the tracks the device finds by their keys in
// `keys`; asks first when `ask` is set (unless "JB_Tx_DisableAskAutoPlaylistCreation" says no
// playlists at all). Returns the number of playlists created.
int BuildAutoPlaylists(CTransferDialog& dialog, TempFile& log, const PlaylistSourceMap& groups, const TrackKeyMap& keys,
                       bool ask);
// The playlist name of a group: trimmed, one trailing "\" or "/" dropped, every "\" or "/" as " - ".
std::string AutoPlaylistName(std::string_view group);
