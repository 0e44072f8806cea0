/*
 * Keeps two caches over the device's own playlist enumeration: the playlists sorted by name, and
 * for each track the playlists that hold it. Each is rebuilt in full on the first read after its
 * stale flag is set, so readers call the matching Refresh step before they touch the data. A walk
 * over the playlists runs on the sorted cache with one shared cursor, while a walk over one
 * playlist's tracks goes straight to the device.
 */
#include "core/device/playlist_index.h"

#include <string>
#include <vector>

#include "core/device/kernel_device.h"

KernelId TrackPlaylistKey(const KernelId& id) { return KernelId(id.Id[0], id.Id[1], id.Id[2], 0); }

void KernelDevice::RebuildPlaylistList() {
  Playlists.clear();
  KernelId id;
  for (int32_t more = FirstDevicePlaylist(id); more != 0; more = NextDevicePlaylist(id)) Playlists.push_back(id);
  Playlists.SortByName();
}

void KernelDevice::RebuildTrackPlaylistMap() {
  TrackPlaylists.clear();
  // The playlists first, then each one's entries, so that no implementation has to keep two
  // enumerations apart.
  std::vector<KernelId> playlists;
  KernelId playlist;
  for (int32_t more = FirstDevicePlaylist(playlist); more != 0; more = NextDevicePlaylist(playlist)) {
    playlists.push_back(playlist);
  }
  for (const KernelId& list : playlists) {
    KernelId entry;
    for (int32_t more = FirstDevicePlaylistTrack(list, entry); more != 0;
         more = NextDevicePlaylistTrack(list, entry)) {
      const KernelId key = TrackPlaylistKey(entry);
      SortableKernelIdArray* holders = TrackPlaylists.Find(key);
      if (holders == nullptr) {
        // The key is looked up again after Set, since holders has to point at the array inside the
        // map, not at the temporary.
        TrackPlaylists.Set(key, SortableKernelIdArray(this));
        holders = TrackPlaylists.Find(key);
      }
      holders->push_back(list);  // an entry held twice counts twice
    }
  }
}

void KernelDevice::RefreshPlaylistList() {
  if (PlaylistListStale == 0) return;
  RebuildPlaylistList();
  // Cleared only once the rebuild has returned: if the enumeration throws, the flag stays set and
  // the next read starts again from an empty list.
  PlaylistListStale = 0;
}

void KernelDevice::RefreshTrackPlaylistMap() {
  if (TrackPlaylistMapStale == 0) return;
  RebuildTrackPlaylistMap();
  TrackPlaylistMapStale = 0;
}

int32_t KernelDevice::FirstPlaylist(KernelId& out) {
  RefreshPlaylistList();
  PlaylistCursor = 0;
  if (Playlists.empty()) return 0;
  out = Playlists[0];
  // Item 0 has just been given, so the next step reads item 1. The result is the list's size: with
  // three playlists, 3 here, then 1 from NextPlaylist twice, then 0.
  PlaylistCursor = 1;
  return static_cast<int32_t>(Playlists.size());
}

int32_t KernelDevice::NextPlaylist(KernelId& out) {
  RefreshPlaylistList();
  if (PlaylistCursor < 0 || static_cast<std::size_t>(PlaylistCursor) >= Playlists.size()) return 0;
  out = Playlists[static_cast<std::size_t>(PlaylistCursor++)];
  return 1;
}

int32_t KernelDevice::FirstPlaylistTrack(const KernelId& playlist, KernelId& out) {
  return FirstDevicePlaylistTrack(playlist, out);
}

int32_t KernelDevice::NextPlaylistTrack(const KernelId& playlist, KernelId& out) {
  return NextDevicePlaylistTrack(playlist, out);
}

int32_t KernelDevice::GetTrackPlaylistCount(const KernelId& track) {
  RefreshTrackPlaylistMap();
  const SortableKernelIdArray* holders = TrackPlaylists.Find(TrackPlaylistKey(track));
  // Counts entries, not distinct playlists: a track listed twice in one playlist and once in
  // another gives 3.
  return holders != nullptr ? static_cast<int32_t>(holders->size()) : 0;
}

std::string KernelDevice::GetTrackPlaylistNames(const KernelId& track) {
  RefreshTrackPlaylistMap();
  const SortableKernelIdArray* holders = TrackPlaylists.Find(TrackPlaylistKey(track));
  if (holders == nullptr || holders->empty()) return std::string();
  // A copy: fetching a name may run code that rebuilds the map.
  const std::vector<KernelId> lists(holders->begin(), holders->end());
  std::string names = GetPlaylistName(lists[0]);
  for (std::size_t k = 1; k < lists.size(); ++k) names += ", " + GetPlaylistName(lists[k]);
  return names;
}
