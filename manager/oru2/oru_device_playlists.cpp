// KernelDeviceOruSDK2: the playlists, "All Music" among them.
#include <algorithm>

#include "core/device/checked_move.h"
#include "core/device/id_ordering.h"
#include "core/device/sortable_arrays.h"
#include "manager/oru2/oru_device.h"
#include "manager/oru2/oru_device_ids.h"

namespace {

using oru::OruResult;
using oru2_ids::RefOf;
using oru2_ids::RemoveFirst;
using oru2_ids::Text;

// The position goes into the fourth word, which tells apart two entries of the same track: fid 7,
// generation 2 at position 3 becomes (7, 2, 0, 3).
KernelId IdOf(const oru::OruFileRef& ref, int32_t position = 0) {
  return KernelId(static_cast<int32_t>(ref.fid), static_cast<int32_t>(ref.fid_generation), 0, position);
}

}  // namespace

// ---- One-record cache of a playlist ----

bool KernelDeviceOruSDK2::LoadPlaylistCache(const KernelId& id) {
  const oru::OruFileRef ref = RefOf(id);
  // An all-zero reference marks the cache as empty, so it must not count as a hit even when the
  // requested id is zero too.
  if (!(playlist_cache_.ref == oru::OruFileRef{}) && playlist_cache_.ref == ref) return true;
  std::vector<oru::OruFileRef> entries;
  // The record is loaded first, then the entries into a local vector. If either step fails, both
  // members are cleared, so the cached record never stands beside another playlist's entries.
  if (!LoadCache(playlist_cache_, id) ||
      oru::OruFailed(Api([&](oru::OruSimpleDevice& d) { return d.GetPlaylist(ref.fid, ref.fid_generation, &entries); }))) {
    playlist_cache_ = CachedFile{};
    playlist_entries_.clear();
    return false;
  }
  playlist_entries_ = std::move(entries);
  return true;
}

// ---- Playlists ----

int32_t KernelDeviceOruSDK2::FirstDevicePlaylist(KernelId& out) {
  auto hold = Hold();
  // The cursor is the index of the next playlist to hand out. This call returns the total count,
  // whereas NextDevicePlaylist returns 1 for each item and 0 at the end, leaving its output
  // untouched.
  playlist_cursor_ = 0;
  if (playlists_.empty()) return 0;
  out = playlists_[0];
  playlist_cursor_ = 1;
  return static_cast<int32_t>(playlists_.size());
}

int32_t KernelDeviceOruSDK2::NextDevicePlaylist(KernelId& out) {
  auto hold = Hold();
  if (static_cast<size_t>(playlist_cursor_) >= playlists_.size()) return 0;
  out = playlists_[playlist_cursor_++];
  return 1;
}

int32_t KernelDeviceOruSDK2::FirstDevicePlaylistTrack(const KernelId& playlist, KernelId& out) {
  auto hold = Hold();
  // Reset before loading, so a failed load or an empty playlist leaves no old position behind.
  entry_cursor_ = 0;
  if (!LoadPlaylistCache(playlist) || playlist_entries_.empty()) return 0;
  out = IdOf(playlist_entries_[0], 0);
  entry_cursor_ = 1;
  return static_cast<int32_t>(playlist_entries_.size());
}

int32_t KernelDeviceOruSDK2::NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) {
  auto hold = Hold();
  // The one entry cursor serves whichever playlist is passed, so a walk must begin with
  // FirstDevicePlaylistTrack. Reloading here keeps the walk working when another playlist took the
  // cache in between.
  if (!LoadPlaylistCache(playlist) || static_cast<size_t>(entry_cursor_) >= playlist_entries_.size()) return 0;
  out = IdOf(playlist_entries_[entry_cursor_], entry_cursor_);
  ++entry_cursor_;
  return 1;
}

std::string KernelDeviceOruSDK2::GetPlaylistName(const KernelId& id) {
  auto hold = Hold();
  return LoadPlaylistCache(id) ? playlist_cache_.info.title : std::string();
}

// An empty result means either an empty playlist or a failed load. Callers tell them apart by
// checking whether the cached reference is empty afterwards. The method takes no hold itself; its
// callers here already have one.
std::vector<KernelId> KernelDeviceOruSDK2::PlaylistEntryIds(const KernelId& playlist) {
  std::vector<KernelId> ids;
  if (!LoadPlaylistCache(playlist)) return ids;
  for (size_t i = 0; i < playlist_entries_.size(); ++i) ids.push_back(IdOf(playlist_entries_[i], static_cast<int32_t>(i)));
  return ids;
}

// Replaces the whole entry list, in the order given, and returns 0 on success or 1 on failure.
// Adding, removing, moving, shuffling and sorting all build a full list first and end here.
int32_t KernelDeviceOruSDK2::WritePlaylist(const KernelId& playlist, const std::vector<KernelId>& entries) {
  InvalidatePlaylistIndex();
  if (!LoadPlaylistCache(playlist)) return 1;
  std::vector<oru::OruFileRef> refs;
  for (const KernelId& id : entries) {
    const oru::OruFileRef ref = RefOf(id);
    // Dropping this reference keeps "All Music" from being written as an entry of itself or of
    // another playlist.
    if (!(ref == all_music_)) refs.push_back(ref);
  }
  const oru::OruFileRef target = playlist_cache_.ref;
  OruSDK2DeleteProgress progress;
  const OruResult r = Api(
      [&](oru::OruSimpleDevice& d) { return d.UpdatePlaylist(target.fid, target.fid_generation, refs, &progress); });
  // The player rewrote the playlist's record too (its length): a cached record left as it was would
  // write the old length back with the next change of the record (a rename) and cut the playlist.
  oru::OruSimpleFileInfo written;
  const auto reread = [&](oru::OruSimpleDevice& d) {
    return d.GetFileInfoById(target.fid, target.fid_generation, &written);
  };
  // If the write succeeded but the reread failed, the result is still 0, since the player has the
  // new entries. The emptied cache makes the next access read them afresh.
  if (r != oru::ORU_S_OK || oru::OruFailed(Api(reread))) {
    playlist_cache_ = CachedFile{};
    playlist_entries_.clear();
    return r != oru::ORU_S_OK ? 1 : 0;
  }
  playlist_cache_.info = written;
  // The cache takes the filtered references, which are what was actually sent, not the caller's
  // list.
  playlist_entries_ = std::move(refs);
  return 0;
}

// Writes the current playlists as the entries of "All Music", so callers change that list first.
// The write goes through the one-record cache, which no longer holds the caller's playlist
// afterwards. The result is dropped, so a failure here does not fail the caller.
void KernelDeviceOruSDK2::RebuildAllMusic() {
  // A player without "All Music" refuses the write and nothing changes.
  WritePlaylist(IdOf(all_music_), playlists_);
}

int32_t KernelDeviceOruSDK2::CreatePlaylist(const char* name, KernelId& out) {
  auto hold = Hold();
  InvalidatePlaylistIndex();
  oru::OruSimpleFileInfo info;
  info.name = info.title = Text(name);
  info.type = "playlist";
  OruSDK2DeleteProgress progress;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.CreatePlaylist(0, &info, {}, &progress); });
  if (r != oru::ORU_S_OK) return 1;
  // The new playlist's fid and generation are read from the record that was passed to the call by
  // pointer.
  out = IdOf({info.fid, info.fid_generation});
  playlists_.push_back(out);
  RebuildAllMusic();
  return 0;
}

int32_t KernelDeviceOruSDK2::DeletePlaylist(const KernelId& id) {
  auto hold = Hold();
  InvalidatePlaylistIndex();
  // Only a playlist the Manager lists: another id (a track, a data file) deletes nothing.
  const auto listed = std::find_if(playlists_.begin(), playlists_.end(),
                                   [&](const KernelId& k) { return k.Id[0] == id.Id[0] && k.Id[1] == id.Id[1]; });
  if (listed == playlists_.end()) return 1;
  const oru::OruFileRef ref = RefOf(id);
  OruSDK2DeleteProgress progress;
  const OruResult r =
      Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, &progress); });
  // Done before the result is checked, so a failed deletion also leaves no cached copy of the file
  // in use.
  ForgetCaches(ref);
  if (r != oru::ORU_S_OK) return 1;
  RemoveFirst(playlists_, id);
  RebuildAllMusic();
  return 0;
}

int32_t KernelDeviceOruSDK2::RenamePlaylist(const KernelId& id, const char* name) {
  auto hold = Hold();
  InvalidatePlaylistIndex();
  if (!LoadPlaylistCache(id)) return 1;
  // The title is changed in a copy, so the cached record keeps the old one until the player has
  // accepted the rewrite.
  oru::OruSimpleFileInfo info = playlist_cache_.info;
  info.title = Text(name);
  const oru::OruFileRef ref = playlist_cache_.ref;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.RewriteFileInfo(ref.fid, ref.fid_generation, info); });
  if (r != oru::ORU_S_OK) {
    playlist_cache_ = CachedFile{};
    return 1;
  }
  playlist_cache_.info = info;
  RebuildAllMusic();
  return 0;
}

int32_t KernelDeviceOruSDK2::AddListedTracksToPlaylist(const KernelId& id) {
  auto hold = Hold();
  std::vector<KernelId> entries = PlaylistEntryIds(id);
  // Without this check a failed load would look like an empty playlist, and the write below could
  // replace its entries with the added tracks alone.
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  entries.insert(entries.end(), WorkingIds.begin(), WorkingIds.end());
  return WritePlaylist(id, entries);
}

int32_t KernelDeviceOruSDK2::RemoveListedTracksFromPlaylist(const KernelId& id) {
  auto hold = Hold();
  const std::vector<KernelId> entries = PlaylistEntryIds(id);
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  std::vector<KernelId> kept;
  for (const KernelId& entry : entries) {
    const bool listed = std::any_of(WorkingIds.begin(), WorkingIds.end(), [&](const KernelId& w) {
      // The position is compared as well, so only the chosen occurrence goes. With one track at
      // positions 0 and 3, listing the id with position 3 keeps the first. The listed ids must
      // therefore carry current positions.
      return w.Id[0] == entry.Id[0] && w.Id[1] == entry.Id[1] && w.Id[3] == entry.Id[3];
    });
    if (!listed) kept.push_back(entry);
  }
  return WritePlaylist(id, kept);
}

int32_t KernelDeviceOruSDK2::MovePlaylistTracks(const KernelId& id, int32_t first, int32_t destination, int32_t count) {
  auto hold = Hold();
  std::vector<KernelId> entries = PlaylistEntryIds(id);
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  CheckMoveRange(entries.size(), first, count, destination, "Oru");
  // A destination within the run or at either edge changes nothing: for first 2 and count 3, that
  // is 2 to 5. The 64-bit sum cannot overflow, and the range check above runs even for such a
  // move.
  if (destination >= first && destination <= int64_t{first} + count) return 0;
  CheckedMoveRun(entries, first, count, destination, "Oru");
  return WritePlaylist(id, entries);
}

int32_t KernelDeviceOruSDK2::ShufflePlaylist(const KernelId& id) {
  auto hold = Hold();
  SortableKernelIdArray entries(this);
  const std::vector<KernelId> ids = PlaylistEntryIds(id);
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  entries.assign(ids.begin(), ids.end());
  // The ids keep their old positions in the fourth word after reordering. That does no harm,
  // because WritePlaylist uses only fid and generation, and later reads number the entries anew.
  entries.Shuffle(TickSeed());
  return WritePlaylist(id, entries);
}

int32_t KernelDeviceOruSDK2::SortPlaylist(const KernelId& id, int32_t column) {
  auto hold = Hold();
  SortableKernelIdArray entries(this);
  const std::vector<KernelId> ids = PlaylistEntryIds(id);
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  entries.assign(ids.begin(), ids.end());
  // The order is worked out on this copy; the cached entries change only once WritePlaylist has
  // succeeded.
  entries.SortByColumn(column);
  return WritePlaylist(id, entries);
}
