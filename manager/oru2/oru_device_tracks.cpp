// KernelDeviceOruSDK2: the one-record caches, and the tracks with their tags and playback.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/device/audio_type.h"
#include "manager/oru2/oru_device.h"
#include "manager/oru2/oru_device_ids.h"

namespace {

using oru::OruResult;
using oru2_ids::RefOf;
using oru2_ids::SameFile;
using oru2_ids::Text;

// Only ORU_S_OK maps to 0; any other code, even one that is not a failure, becomes 1.
int32_t Accepted(OruResult r) { return r == oru::ORU_S_OK ? 0 : 1; }

}  // namespace

// ---- One-record caches ----

bool KernelDeviceOruSDK2::LoadCache(CachedFile& cache, const KernelId& id) {
  const oru::OruFileRef ref = RefOf(id);
  // A default ref marks an empty slot, so it must not count as a hit even when the id asked for
  // has a default ref too. Otherwise the caller would be given a blank record as if it had been
  // read.
  if (!(cache.ref == oru::OruFileRef{}) && cache.ref == ref) return true;
  oru::OruSimpleFileInfo info;
  if (oru::OruFailed(Api([&](oru::OruSimpleDevice& d) { return d.GetFileInfoById(ref.fid, ref.fid_generation, &info); }))) {
    // The slot is emptied on failure, so it holds either nothing or a record the player gave for
    // that ref.
    cache = CachedFile{};
    return false;
  }
  cache = CachedFile{ref, info};
  return true;
}

void KernelDeviceOruSDK2::ForgetCaches(const oru::OruFileRef& ref) {
  for (CachedFile* cache : {&track_cache_, &data_file_cache_, &playlist_cache_}) {
    // The whole ref is compared, so a record with the same fid but another generation stays.
    if (cache->ref == ref) *cache = CachedFile{};
  }
}

void KernelDeviceOruSDK2::ForgetCaches() {
  for (CachedFile* cache : {&track_cache_, &data_file_cache_, &playlist_cache_}) *cache = CachedFile{};
  // The playlist entries go only here; forgetting a single file leaves them, which is why
  // DeleteTrack clears them itself.
  playlist_entries_.clear();
}

// ---- Tracks ----

int32_t KernelDeviceOruSDK2::GetTrackSize(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? static_cast<int32_t>(track_cache_.info.length) : 0;
}

std::string KernelDeviceOruSDK2::GetTrackArtist(const KernelId& id) {
  auto hold = Hold();
  return LoadTrackCache(id) ? track_cache_.info.artist : std::string();
}

std::string KernelDeviceOruSDK2::GetTrackAlbum(const KernelId& id) {
  auto hold = Hold();
  // The album is kept in the field named source, for reading and for writing alike.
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
  // The lookup goes by file extension, so the two codec names that differ from their extension are
  // translated first; others, such as "mp3", pass through unchanged.
  std::string codec = track_cache_.info.codec;
  if (codec == "vorbis") codec = "ogg";
  if (codec == "aac") codec = "m4a";
  return AudioTypeFromExtension(codec);
}

int32_t KernelDeviceOruSDK2::GetTrackLength(const KernelId& id) {
  auto hold = Hold();
  // Milliseconds to whole seconds, rounded down: 215900 gives 215.
  return LoadTrackCache(id) ? static_cast<int32_t>(track_cache_.info.duration / 1000) : 0;
}

int32_t KernelDeviceOruSDK2::GetTrackBitrate(const KernelId& id) {
  auto hold = Hold();
  // Bits to kilobits per second: 128000 gives 128.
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

// Applies one change to a track's tags: the cached record is copied, edited, checked for fields
// the player would drop, and written back whole. A dropped field throws before the write; other
// failures come back as the result.
OruResult KernelDeviceOruSDK2::EditTrack(const KernelId& id,
                                         const std::function<void(oru::OruSimpleFileInfo&)>& edit, bool comment) {
  InvalidateTrackIndex();
  if (!LoadTrackCache(id)) return oru::ORU_E_NO_FILE;
  // A copy, because RefuseFieldsNotKept compares it with the old record still in the cache.
  oru::OruSimpleFileInfo info = track_cache_.info;
  edit(info);
  RefuseFieldsNotKept(track_cache_.info, info, comment);
  // Copied out because track_cache_ is emptied below, while the fid is still needed after that.
  const oru::OruFileRef ref = track_cache_.ref;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.RewriteFileInfo(ref.fid, ref.fid_generation, info); });
  if (r != oru::ORU_S_OK) {
    // After a refused write the cached tags are not relied on; the next getter asks the player
    // again.
    track_cache_ = CachedFile{};
    return r;
  }
  // The presence key follows the tags as the player keeps them.
  ForgetPresenceKeys(ref.fid);
  // Without this, LoadTrackCache would find the same ref and return the tags from before the edit.
  track_cache_ = CachedFile{};
  // If the record cannot be read back, the tags as sent are remembered instead.
  RememberPresence(LoadTrackCache(id) ? track_cache_.info : info, ref.fid);
  return r;
}

void KernelDeviceOruSDK2::RefuseFieldsNotKept(const oru::OruSimpleFileInfo& current,
                                              const oru::OruSimpleFileInfo& asked, bool comment) {
  // A changed field that the player would keep empty is one it cannot keep: asked before anything is
  // written, so that no field of the change is taken and the others lost without a word.
  oru::OruSimpleFileInfo kept;
  // With kept equal to asked, neither check below can report a loss, so only a comment can still
  // be refused.
  if (!device_ || oru::OruFailed(device_->GetKeptFileInfo(asked, &kept))) kept = asked;  // the write judges
  std::vector<std::string> lost;
  const auto text = [&](const char* name, std::string oru::OruSimpleFileInfo::*field) {
    // Clearing a text is no loss, and neither is shortening it: a long title the player cuts to
    // its first letters passes, one it would keep empty does not. Unchanged fields are left out,
    // so an old value cannot block an edit elsewhere.
    if (asked.*field != current.*field && !(asked.*field).empty() && (kept.*field).empty()) lost.push_back(name);
  };
  const auto number = [&](const char* name, int32_t oru::OruSimpleFileInfo::*field) {
    // Zero plays the part of the empty text: setting a year to 0 passes, while changing it to 1999
    // is refused if the player would keep 0.
    if (asked.*field != current.*field && asked.*field != 0 && kept.*field == 0) lost.push_back(name);
  };
  text("title", &oru::OruSimpleFileInfo::title);
  text("artist", &oru::OruSimpleFileInfo::artist);
  text("album", &oru::OruSimpleFileInfo::source);
  number("track number", &oru::OruSimpleFileInfo::track_number);
  text("genre", &oru::OruSimpleFileInfo::genre);
  if (comment) lost.push_back("comment");
  number("year", &oru::OruSimpleFileInfo::year);
  if (lost.empty()) return;
  std::string names;
  for (size_t k = 0; k < lost.size(); ++k) {
    // The k == 0 test comes first, so a single name gets no separator. Two give "artist or year",
    // three give "title, artist or year".
    names += (k == 0 ? "" : k + 1 == lost.size() ? " or " : ", ") + lost[k];
  }
  throw KernelDeviceException(kTagNotKeptCode, "Oru",
                              "This player cannot keep the track's " + names + ": nothing was changed.");
}

int32_t KernelDeviceOruSDK2::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  auto hold = Hold();
  // All six fields go out in one rewrite, and empty ones in the record replace what the track had.
  // Unlike the single-field setters, which return 1, a failed write here throws with the result
  // code.
  const OruResult r = EditTrack(id, [&](oru::OruSimpleFileInfo& info) {
    info.artist = record.Artist.str();
    info.source = record.Album.str();
    info.track_number = record.TrackNumber;
    info.title = record.Title.str();
    info.year = record.Year;
    info.genre = record.Genre.str();
  }, !record.Comment.empty());  // the players keep no comment (GetTrackComment is always empty)
  if (r != oru::ORU_S_OK) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "The player did not take the track's tags (0x%08X).", static_cast<unsigned>(r));
    throw KernelDeviceException(static_cast<uint32_t>(r), "Oru", detail);
  }
  return 0;
}

// Shared body of the text setters; the member pointer picks the field. Besides returning 0 or 1,
// it lets through the exception EditTrack raises for a text the player would not keep.
int32_t KernelDeviceOruSDK2::SetTrackText(const KernelId& id, const char* text,
                                          std::string oru::OruSimpleFileInfo::*field) {
  auto hold = Hold();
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
  throw KernelDeviceException(kTagNotKeptCode, "Oru", "These players keep no track comments.");
}

// Starts a listing of the selected segment and returns its track count, not 1: three tracks give
// 3, 1, 1, then 0 from NextTrack.
int32_t KernelDeviceOruSDK2::FirstTrack(KernelId& out) {
  auto hold = Hold();
  track_cursor_ = 0;
  // The segment is fixed for the whole listing, so selecting another one midway does not mix two
  // lists.
  track_segment_ = current_segment_;
  const OruSegment* segment = SegmentAt(track_segment_);
  if (segment == nullptr || segment->TrackIds.empty()) return 0;
  out = segment->TrackIds[0];
  track_cursor_ = 1;
  return static_cast<int32_t>(segment->TrackIds.size());
}

int32_t KernelDeviceOruSDK2::NextTrack(KernelId& out) {
  auto hold = Hold();
  const OruSegment* segment = SegmentAt(track_segment_);
  // The size is tested on each call because a delete may have shortened the list since the last
  // one.
  if (segment == nullptr || static_cast<size_t>(track_cursor_) >= segment->TrackIds.size()) return 0;
  out = segment->TrackIds[track_cursor_++];
  return 1;
}

int32_t KernelDeviceOruSDK2::GetTracksSize() {
  auto hold = Hold();
  const OruSegment* segment = CurrentSegment();
  // Counts the segment selected now, which may differ from the one being listed.
  return segment ? static_cast<int32_t>(static_cast<uint32_t>(segment->TracksKB)) : 0;
}

int32_t KernelDeviceOruSDK2::DeleteTrack(const KernelId& id) {
  auto hold = Hold();
  InvalidateTrackIndex();
  if (!LoadTrackCache(id)) return 1;
  // Taken before the delete, since the length is needed below, when the player no longer has the
  // file.
  const oru::OruSimpleFileInfo info = track_cache_.info;
  const oru::OruFileRef ref = RefOf(id);
  OruSDK2DeleteProgress progress;
  const OruResult r =
      Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, &progress); });
  if (r != oru::ORU_S_OK) {
    // A failed delete leaves the segment lists and totals alone and drops only the cached records
    // of this file.
    ForgetCaches(ref);
    return 1;
  }
  ForgetPresenceKeys(ref.fid);
  // The playlists that held it lose its row: their entries are read again (the device API leaves out a
  // file that is gone).
  playlist_cache_ = CachedFile{};
  playlist_entries_.clear();
  InvalidatePlaylistIndex();
  // The track is taken from whichever segment lists it.
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    OruSegment& segment = segments_[s];
    if (segment.TrackIds.RemoveFirst([&](const KernelId& k) { return SameFile(k, id); })) {
      // Rounded down as UploadWorker does when it adds a track, so that both sides match: 5000000
      // bytes count as 4882 KB.
      const uint64_t kb = info.length >> 10;
      // Capped so that the unsigned total stops at 0: taking 4882 KB from 4000 must not wrap.
      segment.TracksKB -= std::min(segment.TracksKB, kb);
      break;
    }
  }
  // The delete may have freed both space and a place in the file table, so UsableKB and
  // HoldsAllFiles are asked again.
  ReadUsableSpace();
  ForgetCaches(ref);
  return 0;
}

int32_t KernelDeviceOruSDK2::IsTrackPresent(const KernelId& id) {
  auto hold = Hold();
  const oru::OruFileRef ref = RefOf(id);
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    const std::vector<KernelId>& tracks = segments_[s].TrackIds.Ids();
    // Answers from the lists in memory, over all segments and not just the selected one, without
    // asking the player. Comparing whole refs keeps a stale id from matching a newer file that has
    // the same fid.
    const auto same = [&ref](const KernelId& track) { return RefOf(track) == ref; };
    if (std::any_of(tracks.begin(), tracks.end(), same)) return 1;
  }
  return 0;
}

int32_t KernelDeviceOruSDK2::PlayTrack(const KernelId& id) {
  auto hold = Hold();
  // Only the state is recorded here; no command goes to the player.
  CurrentTrack = id;
  Stopped = 0;
  return 0;
}

int32_t KernelDeviceOruSDK2::StopPlayback() {
  auto hold = Hold();
  // CurrentTrack stays set, so the last track can still be read after a stop.
  Stopped = 1;
  return 0;
}
