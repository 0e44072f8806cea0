// KernelDeviceOruSDK2: tracks and their tags, data files and playlists.
#include <algorithm>
#include <cstdio>

#include "core/device/audio_type.h"
#include "core/device/checked_move.h"
#include "core/device/id_ordering.h"
#include "core/device/sortable_arrays.h"
#include "manager/oru2/oru_device.h"
#include "orulib/base/text.h"

namespace {

using oru::OruResult;

// A null text counts as empty, so a setter called with null blanks its field.
std::string Text(const char* text) { return text ? text : ""; }

// The fid travels in Id[0] and the generation in Id[1]. The casts keep all 32 bits, so an id made
// by IdOf gives back the same reference; the position in Id[3] is dropped.
oru::OruFileRef RefOf(const KernelId& id) {
  return {static_cast<uint32_t>(id.Id[0]), static_cast<uint32_t>(id.Id[1])};
}

// The position matters for playlist entries only: a track that stands twice in a playlist has the
// same fid and generation both times, and the position tells the two entries apart.
KernelId IdOf(const oru::OruFileRef& ref, int32_t position = 0) {
  return KernelId(static_cast<int32_t>(ref.fid), static_cast<int32_t>(ref.fid_generation), 0, position);
}

// Folds the API's result into the setters' answer: 0 for ORU_S_OK and 1 for every other code, so
// the reason is lost here. SetTrackInfo passes the code on instead.
int32_t Accepted(OruResult r) { return r == oru::ORU_S_OK ? 0 : 1; }

// Removes the first id with the same fid and generation.
bool RemoveFirst(std::vector<KernelId>& ids, const KernelId& id) {
  // The position is left out of the comparison, so an id that came from a playlist entry still
  // finds its track in a segment's list.
  const auto found = std::find_if(ids.begin(), ids.end(),
                                  [&](const KernelId& k) { return k.Id[0] == id.Id[0] && k.Id[1] == id.Id[1]; });
  if (found == ids.end()) return false;
  ids.erase(found);
  return true;
}

}  // namespace

// ---- One-record caches ----

bool KernelDeviceOruSDK2::LoadCache(CachedFile& cache, const KernelId& id) {
  // Serves the record from the cache when it is already the id's, else reads it from the player.
  // The caller holds the device lock, since the record stays in the shared cache after the return.
  const oru::OruFileRef ref = RefOf(id);
  // The reference {0, 0} marks an empty cache, so an id of zeros is never taken for a hit and goes
  // to the player.
  if (!(cache.ref == oru::OruFileRef{}) && cache.ref == ref) return true;
  oru::OruSimpleFileInfo info;
  if (oru::OruFailed(Api([&](oru::OruSimpleDevice& d) { return d.GetFileInfoById(ref.fid, ref.fid_generation, &info); }))) {
    // Callers may test the cache's reference after a failed lookup, so it must be left empty and
    // not hold the previous file.
    cache = CachedFile{};
    return false;
  }
  cache = CachedFile{ref, info};
  return true;
}

bool KernelDeviceOruSDK2::LoadPlaylistCache(const KernelId& id) {
  const oru::OruFileRef ref = RefOf(id);
  // The entries belong to the record in playlist_cache_, so a matching reference means that both
  // are present.
  if (!(playlist_cache_.ref == oru::OruFileRef{}) && playlist_cache_.ref == ref) return true;
  std::vector<oru::OruFileRef> entries;
  // Two reads fill this cache, the file record and then the entry list. The entries go to a local
  // list first and replace the old ones only when both reads succeeded.
  if (!LoadCache(playlist_cache_, id) ||
      oru::OruFailed(Api([&](oru::OruSimpleDevice& d) { return d.GetPlaylist(ref.fid, ref.fid_generation, &entries); }))) {
    // The record may have been loaded before the entries failed. Left in place, it would count as
    // a hit next time and be paired with entries of another playlist.
    playlist_cache_ = CachedFile{};
    playlist_entries_.clear();
    return false;
  }
  playlist_entries_ = std::move(entries);
  return true;
}

void KernelDeviceOruSDK2::ForgetCaches(const oru::OruFileRef& ref) {
  // Each cache is checked, because nothing ties a file to one of them: the same id may have been
  // looked up as a track and as a data file. The playlist's entries may stay, as they are read
  // only after LoadPlaylistCache has matched the record.
  for (CachedFile* cache : {&track_cache_, &data_file_cache_, &playlist_cache_}) {
    if (cache->ref == ref) *cache = CachedFile{};
  }
}

// ---- Tracks ----

int32_t KernelDeviceOruSDK2::GetTrackSize(const KernelId& id) {
  // This getter and those after it share one record: the first call for an id reads it from the
  // player, and further calls for the same id are answered from the cache. A failed lookup gives 0
  // or an empty text.
  auto hold = Hold();
  return LoadTrackCache(id) ? static_cast<int32_t>(track_cache_.info.length) : 0;
}

std::string KernelDeviceOruSDK2::GetTrackArtist(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.artist : std::string();
}

std::string KernelDeviceOruSDK2::GetTrackAlbum(const KernelId& id) {
  auto hold = Hold();
  // The player's record keeps the album in its source field; SetTrackAlbum and SetTrackInfo write
  // it there too.
  return LoadTrackCache(id) ? track_cache_.info.source : std::string();
}

int32_t KernelDeviceOruSDK2::GetTrackNumber(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.track_number : 0;
}

std::string KernelDeviceOruSDK2::GetTrackTitle(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.title : std::string();
}

int32_t KernelDeviceOruSDK2::GetTrackFileType(const KernelId& id) {
  auto hold = Hold();
  // Only a tune is a track, whatever codec another kind of file names.
  if (!LoadTrackCache(id) || track_cache_.info.type != "tune") return AudioTypeUnknown;
  std::string codec = track_cache_.info.codec;
  // The type is looked up by file extension, so the two codecs whose names differ from their
  // extension are renamed first: "vorbis" becomes "ogg" and "aac" becomes "m4a". Other codec names
  // are passed on as they are.
  if (codec == "vorbis") codec = "ogg";
  if (codec == "aac") codec = "m4a";
  return AudioTypeFromExtension(codec);
}

int32_t KernelDeviceOruSDK2::GetTrackLength(const KernelId& id) {
  auto hold = Hold();
  // The record counts milliseconds and the caller gets whole seconds, rounded down: 215900 gives
  // 215.
  return LoadTrackCache(id) ? static_cast<int32_t>(track_cache_.info.duration / 1000) : 0;
}

int32_t KernelDeviceOruSDK2::GetTrackBitrate(const KernelId& id) {
  auto hold = Hold();
  // Bits per second become kilobits, rounded down: 128000 gives 128.
  return LoadTrackCache(id) ? static_cast<int32_t>(track_cache_.info.bitrate / 1000) : 0;
}

int32_t KernelDeviceOruSDK2::GetTrackYear(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.year : 0;
}

std::string KernelDeviceOruSDK2::GetTrackGenre(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.genre : std::string();
}

std::string KernelDeviceOruSDK2::GetTrackFileName(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.name : std::string();
}

OruResult KernelDeviceOruSDK2::EditTrack(const KernelId& id,
                                         const std::function<void(oru::OruSimpleFileInfo&)>& edit) {
  // The index is dropped before anything can fail or throw, so it never outlives a change. The
  // caller holds the device lock.
  InvalidateTrackIndex();
  if (!LoadTrackCache(id)) return oru::ORU_E_NO_FILE;
  // The edit works on a copy of the whole record. The fields it leaves alone are written back with
  // their present values, and the cache keeps the old record until the player has answered.
  oru::OruSimpleFileInfo info = track_cache_.info;
  edit(info);
  const oru::OruFileRef ref = track_cache_.ref;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.RewriteFileInfo(ref.fid, ref.fid_generation, info); });
  if (r != oru::ORU_S_OK) {
    // After a refusal the record is read afresh at the next lookup.
    track_cache_ = CachedFile{};
    return r;
  }
  // The presence key follows the tags.
  ForgetPresenceKeys(ref.fid);
  // The old keys go first, since they were made from the old tags. Without the new key, a later
  // upload of the same song would not be recognised as a duplicate.
  RememberPresenceKey(PresenceKey(info.artist, info.source, info.track_number, info.title), ref.fid);
  // The cache is emptied after a success too, so that the next getter shows what the player stored
  // and not what was sent.
  track_cache_ = CachedFile{};
  return r;
}

int32_t KernelDeviceOruSDK2::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  auto hold = Hold();
  // All six tags go out in one rewrite of the record, where the single setters need one rewrite
  // each.
  const OruResult r = EditTrack(id, [&](oru::OruSimpleFileInfo& info) {
    info.artist = record.Artist.str();
    info.source = record.Album.str();
    info.track_number = record.TrackNumber;
    info.title = record.Title.str();
    info.year = record.Year;
    info.genre = record.Genre.str();
  });
  if (r != oru::ORU_S_OK) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "The player did not take the track's tags (0x%08X).", static_cast<unsigned>(r));
    // The player's own code is thrown, also ORU_E_NO_FILE when the track could not be looked up.
    // The single setters return 1 in these cases.
    throw KernelDeviceException(static_cast<uint32_t>(r), "Oru", detail);
  }
  return 0;
}

int32_t KernelDeviceOruSDK2::SetTrackText(const KernelId& id, const char* text,
                                          std::string oru::OruSimpleFileInfo::*field) {
  auto hold = Hold();
  // The member pointer picks the tag, so the four text setters differ only in the field they name.
  return Accepted(EditTrack(id, [&](oru::OruSimpleFileInfo& info) { info.*field = Text(text); }));
}

int32_t KernelDeviceOruSDK2::SetTrackArtist(const KernelId& id, const char* text) {
  return SetTrackText(id, text, &oru::OruSimpleFileInfo::artist);
}
int32_t KernelDeviceOruSDK2::SetTrackAlbum(const KernelId& id, const char* text) {
  return SetTrackText(id, text, &oru::OruSimpleFileInfo::source);
}
int32_t KernelDeviceOruSDK2::SetTrackTitle(const KernelId& id, const char* text) {
  return SetTrackText(id, text, &oru::OruSimpleFileInfo::title);
}
int32_t KernelDeviceOruSDK2::SetTrackGenre(const KernelId& id, const char* text) {
  return SetTrackText(id, text, &oru::OruSimpleFileInfo::genre);
}

int32_t KernelDeviceOruSDK2::SetTrackNumber(const KernelId& id, int32_t value) {
  auto hold = Hold();
  return Accepted(EditTrack(id, [&](oru::OruSimpleFileInfo& info) { info.track_number = value; }));
}

int32_t KernelDeviceOruSDK2::SetTrackYear(const KernelId& id, int32_t value) {
  auto hold = Hold();
  return Accepted(EditTrack(id, [&](oru::OruSimpleFileInfo& info) { info.year = value; }));
}

int32_t KernelDeviceOruSDK2::SetTrackComment(const KernelId&, const char*) {
  // Thrown before any lookup, so the answer is the same for every id and the player is not asked.
  throw KernelDeviceException(0x80004001u, "Oru", "These players keep no track comments.");
}

int32_t KernelDeviceOruSDK2::FirstTrack(KernelId& out) {
  auto hold = Hold();
  track_cursor_ = 0;
  const OruSegment* segment = CurrentSegment();
  if (segment == nullptr || segment->TrackIds.empty()) return 0;
  out = segment->TrackIds[0];
  // The first id has been handed out, so NextTrack goes on with the second. For a segment of three
  // tracks this returns 3, then NextTrack returns 1 twice and 0 at the end.
  track_cursor_ = 1;
  return static_cast<int32_t>(segment->TrackIds.size());
}

int32_t KernelDeviceOruSDK2::NextTrack(KernelId& out) {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  // A missing segment and the end of the list both answer 0 and leave `out` untouched.
  if (segment == nullptr || static_cast<size_t>(track_cursor_) >= segment->TrackIds.size()) return 0;
  out = segment->TrackIds[track_cursor_++];
  return 1;
}

int32_t KernelDeviceOruSDK2::GetTracksSize() {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  // The total is kept up to date as tracks go, so no record has to be read for it.
  return segment ? static_cast<int32_t>(static_cast<uint32_t>(segment->TracksKB)) : 0;
}

int32_t KernelDeviceOruSDK2::DeleteTrack(const KernelId& id) {
  auto hold = Hold();
  InvalidateTrackIndex();
  if (!LoadTrackCache(id)) return 1;
  // Copied because the size is still needed after the player has deleted the file and can no
  // longer be asked for it.
  const oru::OruSimpleFileInfo info = track_cache_.info;
  const oru::OruFileRef ref = RefOf(id);
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, this); });
  if (r != oru::ORU_S_OK) {
    // The refusal leaves the segment lists, the totals and the presence keys as they were; only
    // the cached record goes.
    ForgetCaches(ref);
    return 1;
  }
  // With the key gone, the same track can be uploaded again without being refused as already
  // there.
  ForgetPresenceKeys(ref.fid);
  // The track is taken from whichever segment lists it.
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    OruSegment& segment = segments_[s];
    if (RemoveFirst(segment.TrackIds, id)) {
      const uint64_t kb = info.length >> 10;
      // Taking off no more than the total keeps the unsigned value from wrapping below zero. The
      // size is in whole KB, so a file under 1024 bytes takes off nothing.
      segment.TracksKB -= std::min(segment.TracksKB, kb);
      break;
    }
  }
  ForgetCaches(ref);
  return 0;
}

int32_t KernelDeviceOruSDK2::PlayTrack(const KernelId& id) {
  auto hold = Hold();
  // Nothing is sent to the player: only the object's own playback state changes, and StopPlayback
  // sets the flag back.
  CurrentTrack = id;
  Stopped = 0;
  return 0;
}

int32_t KernelDeviceOruSDK2::StopPlayback() {
  auto hold = Hold();
  Stopped = 1;
  return 0;
}

// ---- Data files (those of the selected segment, as its folder lists them with its tracks) ----

int32_t KernelDeviceOruSDK2::GetDataRoot(KernelId& out) {
  // The data files form one flat list, so the root is a blank id and the walk takes no notice of
  // the folder passed to it.
  out = KernelId();
  return 0;
}

int32_t KernelDeviceOruSDK2::FirstDataItem(const KernelId&, KernelId& out) {
  auto hold = Hold();
  data_cursor_ = 0;
  const OruSegment* segment = CurrentSegment();
  if (segment == nullptr || segment->DataFileIds.empty()) return 0;
  out = segment->DataFileIds[0];
  // The cursor points at the next file to hand out. It is separate from the track cursor, so a
  // walk over the tracks and one over the data files can run side by side.
  data_cursor_ = 1;
  return static_cast<int32_t>(segment->DataFileIds.size());
}

int32_t KernelDeviceOruSDK2::NextDataItem(const KernelId&, KernelId& out) {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  if (segment == nullptr || static_cast<size_t>(data_cursor_) >= segment->DataFileIds.size()) return 0;
  out = segment->DataFileIds[data_cursor_++];
  return 1;
}

int32_t KernelDeviceOruSDK2::GetDataFilesSize() {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  return segment ? static_cast<int32_t>(static_cast<uint32_t>(segment->DataKB)) : 0;
}

int32_t KernelDeviceOruSDK2::GetDataFileCount() {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  return segment ? static_cast<int32_t>(segment->DataFileIds.size()) : 0;
}

std::string KernelDeviceOruSDK2::GetDataItemName(const KernelId& id) {
  auto hold = Hold();
  // A data file is shown by its title field, whereas GetTrackFileName reads the name field.
  return LoadDataFileCache(id) ? data_file_cache_.info.title : std::string();
}

int32_t KernelDeviceOruSDK2::GetDataFileSize(const KernelId& id) {
  auto hold = Hold();
  return LoadDataFileCache(id) ? static_cast<int32_t>(data_file_cache_.info.length) : 0;
}

int32_t KernelDeviceOruSDK2::DeleteDataFile(const KernelId& id) {
  auto hold = Hold();
  InvalidateTrackIndex();
  if (!LoadDataFileCache(id)) return 1;
  const uint64_t kb = data_file_cache_.info.length >> 10;
  const oru::OruFileRef ref = RefOf(id);
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, this); });
  // Done before the result is checked, so that neither outcome leaves a record of the file behind.
  ForgetCaches(ref);
  if (r != oru::ORU_S_OK) return 1;
  // The file is taken from whichever segment lists it.
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    OruSegment& segment = segments_[s];
    if (RemoveFirst(segment.DataFileIds, id)) {
      segment.DataKB -= std::min(segment.DataKB, kb);
      break;
    }
  }
  return 0;
}

// ---- Playlists ----

int32_t KernelDeviceOruSDK2::FirstDevicePlaylist(KernelId& out) {
  auto hold = Hold();
  playlist_cursor_ = 0;
  if (playlists_.empty()) return 0;
  out = playlists_[0];
  // The same scheme as the track walk: the count is returned with the first id, and the cursor
  // stands on the second.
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
  entry_cursor_ = 0;
  // A playlist that cannot be read and one without entries both answer 0.
  if (!LoadPlaylistCache(playlist) || playlist_entries_.empty()) return 0;
  out = IdOf(playlist_entries_[0], 0);
  entry_cursor_ = 1;
  return static_cast<int32_t>(playlist_entries_.size());
}

int32_t KernelDeviceOruSDK2::NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) {
  auto hold = Hold();
  // The playlist is looked up at each step, because another request may have put a different one
  // in the cache since the last. The cursor is shared by all playlists, so a walk must begin with
  // FirstDevicePlaylistTrack.
  if (!LoadPlaylistCache(playlist) || static_cast<size_t>(entry_cursor_) >= playlist_entries_.size()) return 0;
  // The entry's place, counted from 0, goes into the id; RemoveListedTracksFromPlaylist needs it
  // to find this very entry.
  out = IdOf(playlist_entries_[entry_cursor_], entry_cursor_);
  ++entry_cursor_;
  return 1;
}

std::string KernelDeviceOruSDK2::GetPlaylistName(const KernelId& id) {
  auto hold = Hold();
  return LoadPlaylistCache(id) ? playlist_cache_.info.title : std::string();
}

std::vector<KernelId> KernelDeviceOruSDK2::PlaylistEntryIds(const KernelId& playlist) {
  std::vector<KernelId> ids;
  if (!LoadPlaylistCache(playlist)) return ids;
  // An empty result may mean an empty playlist or a failed read. Callers tell them apart by
  // playlist_cache_.ref, which is blank only after a failure.
  for (size_t i = 0; i < playlist_entries_.size(); ++i) ids.push_back(IdOf(playlist_entries_[i], static_cast<int32_t>(i)));
  return ids;
}

int32_t KernelDeviceOruSDK2::WritePlaylist(const KernelId& playlist, const std::vector<KernelId>& entries) {
  // All changes of a playlist's entries pass through here, so the index is dropped in one place.
  // The caller holds the device lock.
  InvalidatePlaylistIndex();
  if (!LoadPlaylistCache(playlist)) return 1;
  std::vector<oru::OruFileRef> refs;
  for (const KernelId& id : entries) {
    const oru::OruFileRef ref = RefOf(id);
    // "All Music" is the list of the playlists and must not become an entry of one, nor of itself.
    // The positions in the ids are dropped too: the order of the vector alone decides the new
    // order.
    if (!(ref == all_music_)) refs.push_back(ref);
  }
  const oru::OruFileRef target = playlist_cache_.ref;
  const OruResult r =
      Api([&](oru::OruSimpleDevice& d) { return d.UpdatePlaylist(target.fid, target.fid_generation, refs, this); });
  if (r != oru::ORU_S_OK) {
    // After a refusal the entries on the player are not taken for known, so both parts of the
    // cache are dropped and read again.
    playlist_cache_ = CachedFile{};
    playlist_entries_.clear();
    return 1;
  }
  // The cache now holds what was written, and the entries get new positions from it. Ids taken
  // before the write may therefore name other places.
  playlist_entries_ = std::move(refs);
  return 0;
}

// Writes the playlists as the entries of "All Music", in the order of playlists_, so it must run
// after that list has changed. Afterwards the playlist cache holds "All Music" or nothing, no
// longer the playlist the caller worked on.
void KernelDeviceOruSDK2::RebuildAllMusic() {
  // A player without "All Music" refuses the write and nothing changes.
  WritePlaylist(IdOf(all_music_), playlists_);
}

int32_t KernelDeviceOruSDK2::CreatePlaylist(const char* name, KernelId& out) {
  auto hold = Hold();
  InvalidatePlaylistIndex();
  oru::OruSimpleFileInfo info;
  // The name and the title start out the same; a later rename changes the title alone.
  info.name = info.title = Text(name);
  info.type = "playlist";
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.CreatePlaylist(0, &info, {}, this); });
  if (r != oru::ORU_S_OK) return 1;
  // The call is given the record by address, and the new file's fid and generation are read back
  // from it. `out` is set only after the player accepted.
  out = IdOf({info.fid, info.fid_generation});
  // Added before the rebuild, which takes its entries from this list. The result stays 0 even if
  // "All Music" could not be written.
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
  // The check has to come before the call, because DeleteFileById takes any file's id and not just
  // a playlist's.
  if (listed == playlists_.end()) return 1;
  const oru::OruFileRef ref = RefOf(id);
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, this); });
  ForgetCaches(ref);
  if (r != oru::ORU_S_OK) return 1;
  // Only now, after the player's success, does the playlist leave the local list, and "All Music"
  // is then written without it.
  RemoveFirst(playlists_, id);
  RebuildAllMusic();
  return 0;
}

int32_t KernelDeviceOruSDK2::RenamePlaylist(const KernelId& id, const char* name) {
  auto hold = Hold();
  InvalidatePlaylistIndex();
  if (!LoadPlaylistCache(id)) return 1;
  // The rest of the record is kept, including the name; only the title changes.
  oru::OruSimpleFileInfo info = playlist_cache_.info;
  info.title = Text(name);
  const oru::OruFileRef ref = playlist_cache_.ref;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.RewriteFileInfo(ref.fid, ref.fid_generation, info); });
  if (r != oru::ORU_S_OK) {
    playlist_cache_ = CachedFile{};
    return 1;
  }
  // The entries are untouched by a rename, so the cached record can simply be replaced.
  playlist_cache_.info = info;
  RebuildAllMusic();
  return 0;
}

int32_t KernelDeviceOruSDK2::AddListedTracksToPlaylist(const KernelId& id) {
  auto hold = Hold();
  std::vector<KernelId> entries = PlaylistEntryIds(id);
  // Without this check a failed read would look like an empty playlist, and the write would
  // replace its entries with the listed tracks alone.
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  // The tracks go to the end in the order listed, and one that is already in the playlist is added
  // once more.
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
      // The position must match as well, so one of two equal entries can be removed: from A, B, A
      // with the last A listed, A, B is kept. The listed ids must come from the playlist's present
      // order.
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
  // The range is checked before the shortcut below, so wrong arguments are not passed over as a
  // move that changes nothing.
  CheckMoveRange(entries.size(), first, count, destination, "Oru");
  // The destination is a place in the order before the move. With first 2 and count 3, the places
  // 2 to 5 leave the run where it is, so nothing is written. The sum is made in 64 bits so that it
  // cannot overflow.
  if (destination >= first && destination <= int64_t{first} + count) return 0;
  CheckedMoveRun(entries, first, count, destination, "Oru");
  return WritePlaylist(id, entries);
}

int32_t KernelDeviceOruSDK2::ShufflePlaylist(const KernelId& id) {
  auto hold = Hold();
  SortableKernelIdArray entries(this);
  const std::vector<KernelId> ids = PlaylistEntryIds(id);
  // Checked before the array is filled, so that a playlist that could not be read is not shuffled
  // as an empty one and written back.
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  entries.assign(ids.begin(), ids.end());
  entries.Shuffle(TickSeed());
  // The ids still carry their old positions, which WritePlaylist ignores; the cached entries are
  // numbered afresh from the new order.
  return WritePlaylist(id, entries);
}

int32_t KernelDeviceOruSDK2::SortPlaylist(const KernelId& id, int32_t column) {
  auto hold = Hold();
  SortableKernelIdArray entries(this);
  const std::vector<KernelId> ids = PlaylistEntryIds(id);
  if (playlist_cache_.ref == oru::OruFileRef{}) return 1;
  entries.assign(ids.begin(), ids.end());
  // The order is settled in the local array first, so the player gets a single write with the
  // finished list.
  entries.SortByColumn(column);
  return WritePlaylist(id, entries);
}
