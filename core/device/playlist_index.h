// The playlist index of the device object: the list of the device's playlists sorted by name and the
// map from a track to the playlists that hold it. The KernelDevice operations that keep and read them
// are defined in playlist_index.cpp.
//
// The map is keyed by the track's first three id words only: playlist entries carry their position
// in Id[3], and an entry's name need not be the track's, so every entry of one track finds the same
// key whatever its position.
#pragma once

#include "core/device/kernel_id.h"

// The key of TrackPlaylists for a track or playlist-entry id: Id[0..2] kept, Id[3] 0, no name.
KernelId TrackPlaylistKey(const KernelId& id);
