// MemoryDevice (memory_device.h): every operation of the KernelDevice interface over one in-memory state,
// hence its length; its fixture and its downloads are memory_device_fixture.cpp and _download.cpp.
#include "testsupport/memory_device.h"

#include <algorithm>

#include "core/device/audio_type.h"
#include "core/device/checked_move.h"
#include "core/util/random15.h"

namespace {


// Only the first two words of an id are compared. A playlist entry carries its position in Id[3],
// so a comparison of the whole id would fail to match such an entry with its track.
bool SameTrack(const KernelId& a, const KernelId& b) { return a.Id[0] == b.Id[0] && a.Id[1] == b.Id[1]; }


// A list pair over objects with an Id: the first call restarts the cursor; the empty id after the end.
template <class T>
int32_t FirstOf(const std::vector<T>& items, std::size_t& cursor, KernelId& out) {
  // The cursor restarts even when the list is empty, so a later NextOf cannot go on from an
  // earlier walk.
  cursor = 0;
  if (items.empty()) {
    out.Clear();
    return 0;
  }
  out = items[0].Id;
  // Item 0 has just been given, so the cursor stands one past it. The answer is the length of the
  // list, not a flag: with three items this call answers 3, and the NextOf calls that follow
  // answer 1, 1 and 0.
  cursor = 1;
  return static_cast<int32_t>(items.size());
}

// The cursor holds the index of the next item to give. At the end it stays where it is, so further
// calls keep answering 0 with an empty id until FirstOf restarts the walk.
template <class T>
int32_t NextOf(const std::vector<T>& items, std::size_t& cursor, KernelId& out) {
  if (cursor >= items.size()) {
    out.Clear();
    return 0;
  }
  out = items[cursor++].Id;
  return 1;
}

// The place of a list pair's cursor over objects with an Id, by position.
template <class T>
ListPlace PositionPlace(const std::vector<T>& items, std::size_t cursor) {
  ListPlace place;
  // A cursor of 0 means nothing was given yet, and one beyond the size means the list has shrunk
  // since. Both answer the default place.
  if (cursor == 0 || cursor > items.size()) return place;
  place.Item = items[cursor - 1].Id;
  // The key is the position counted from 1, which is the cursor itself: after items[0] was given
  // the key is 1.
  place.Key = cursor;
  return place;
}

// The way back from PositionPlace: it turns a place into a cursor, recognising the item by its id.
template <class T>
std::size_t PositionOf(const std::vector<T>& items, const ListPlace& place) {
  return PositionAfter(place, items.size(), [&](std::size_t i) { return items[i].Id == place.Item; });
}

}  // namespace

// The number under which nodes_ and track_positions_ hold an object. Id[2] and Id[3] cannot be
// recovered from it; see IdFromNumber.
uint64_t MemoryDevice::Key(const KernelId& id) { return id.Number(); }

// The low 32 bits go to Id[0] and the high 32 bits to Id[1]: 0x0000000200000005 gives Id[0] = 5
// and Id[1] = 2. FindTrack builds its key in the same layout, so the two must change together.
KernelId MemoryDevice::IdFromNumber(uint64_t number) {
  KernelId id;
  id.Id[0] = static_cast<int32_t>(static_cast<uint32_t>(number));
  id.Id[1] = static_cast<int32_t>(static_cast<uint32_t>(number >> 32));
  return id;
}

MemoryDevice::MemoryDevice() { Reset(); }

// Brings the device back to an empty, closed player with three root folders. The order matters at
// the end: the nodes are cleared and the id counter is set back before the roots are made.
// shuffle_seed_ and open_count_ are not touched here.
void MemoryDevice::Reset() {
  *this->Request = KernelRequest();
  model_ = "Memory Player";
  hardware_version_ = firmware_version_ = driver_version_ = "0";
  device_id_ = "MEMORY-0001";
  owner_.clear();
  notice_.clear();
  storage_path_.clear();
  launcher_suffix_.clear();
  vorn_folder_.clear();
  data_files_notice_.clear();
  clock_ = has_clock_ = total_capacity_ = total_free_ = flag3170_ = 0;
  library_database_ = reorganize_files_ = setup_wizard_ = 0;
  wrong_model_ = verify_model_ = false;
  expected_model_.clear();
  connected_model_.clear();
  volume_ = 50;
  mute_ = pause_ = 0;
  open_ = false;
  capabilities_.clear();
  tracks_.clear();
  // track_positions_ may still hold old entries at this point. With the flag down, FindTrack
  // checks a hit against the list and makes a new index on a miss, and DeleteTrack makes one
  // before it looks.
  positions_whole_ = false;
  relocate_.clear();
  track_cursor_ = 0;
  segments_.clear();
  segment_cursor_ = 0;
  // -1 stands for no selection, in which case Listed accepts the tracks of all segments.
  selected_segment_ = -1;
  nodes_.clear();
  data_cursor_ = note_cursor_ = contact_cursor_ = Cursor();
  playlists_.clear();
  device_playlist_cursor_ = device_entry_cursor_ = 0;
  presets_.clear();
  preset_cursor_ = 0;
  // This has to come before the NewRoot calls below, which take the first three ids for the data,
  // notes and contacts roots.
  next_id_ = 1;
  Queue.clear();
  QueuePosition = 0;
  data_root_ = IdFromNumber(NewRoot("Data"));
  notes_root_ = IdFromNumber(NewRoot("Notes"));
  contacts_root_ = IdFromNumber(NewRoot("Contacts"));
  InvalidateTrackIndex();
  InvalidatePlaylistIndex();
  // The pace is replaced under the lock that guards it, as the last step; the lock is held until
  // the function returns.
  std::lock_guard hold(download_mutex_);
  download_pace_ = DownloadPace();
}

// One counter serves tracks, tree nodes and playlists, so an id made here for one of them is not
// given again to another until Reset.
KernelId MemoryDevice::NewId() {
  KernelId id(next_id_++);
  return id;
}

// Parent 0 is what marks a root. RemoveNode and RenameNote refuse such a node, and the walks up
// the tree end there.
uint64_t MemoryDevice::NewRoot(const char* name) { return Key(AddNode(0, name, true).Id); }

// Stores the node under its id's number and enters it in its parent's child list. Nothing is
// checked here: name clashes and the parent's kind are the caller's concern.
MemoryDevice::Node& MemoryDevice::AddNode(uint64_t parent, std::string name, bool folder) {
  Node node;
  node.Id = NewId();
  node.Name = std::move(name);
  node.Folder = folder;
  node.Parent = parent;
  // The key is taken before the node is moved into the map, because it is needed again for the
  // parent's child list.
  const uint64_t key = Key(node.Id);
  Node& added = nodes_[key] = std::move(node);
  // Appending keeps the children in order of creation, which SeekChild relies on. A parent that is
  // not in the map makes at() throw, so callers look it up first.
  if (parent != 0) nodes_.at(parent).Children.push_back(key);
  return added;
}

// A code that was never set answers 0, the same as one set to 0.
int32_t MemoryDevice::Capability(int32_t code) const {
  auto it = capabilities_.find(code);
  return it == capabilities_.end() ? 0 : it->second;
}

// Gives the track an id if it has none and brings the id to its plain form: no name, and the third
// and fourth words zero.
void MemoryDevice::PlaceTrack(Track& track) {
  if (track.Id.IsEmpty()) track.Id = NewId();
  track.Id.SetName("");
  track.Id.Id[2] = track.Id.Id[3] = 0;
  // A track may arrive with an id of its own, so the counter is moved past it or NewId would later
  // give the same id again. With next_id_ at 4, a track with id 10 moves it to 11. Ids close to
  // the largest int32_t leave the counter alone, so that it does not overflow.
  if (track.Id.Id[1] == 0 && track.Id.Id[0] >= next_id_ && track.Id.Id[0] < 0x7FFFFFF0) next_id_ = track.Id.Id[0] + 1;
}

// The way in for imported and uploaded tracks. The segment is an index into segments_, or -1 for
// none; the answer is the id as PlaceTrack settled it.
KernelId MemoryDevice::AddTrack(const _AUDIODATA& data, int32_t segment, KernelId id) {
  Track track;
  track.Id = id;
  track.Data = data;
  track.Segment = segment;
  PlaceTrack(track);
  // This key is separate from the id. TellList and SeekList use it to find a place in the track
  // list again after the list has changed.
  track.Key = NewListKey();
  tracks_.push_back(std::move(track));
  // A whole index is extended rather than made anew, so adding many tracks stays cheap. emplace
  // leaves an existing entry alone, so with a repeated id the first track stays the one found.
  if (positions_whole_) track_positions_.emplace(tracks_.back().Id.Number(), tracks_.size() - 1);
  InvalidateTrackIndex();
  return tracks_.back().Id;
}

// Looks in the index first and makes it anew only when it is not whole. The pointer points into
// tracks_, so adding or deleting tracks can invalidate it.
MemoryDevice::Track* MemoryDevice::FindTrack(const KernelId& id) {
  const uint64_t key = (uint64_t{static_cast<uint32_t>(id.Id[1])} << 32) | static_cast<uint32_t>(id.Id[0]);
  const auto indexed = track_positions_.find(key);
  // The indexed place is taken as a hint: it must lie inside the list and hold the track asked
  // for, since the list may have changed after the index was made.
  if (indexed != track_positions_.end() && indexed->second < tracks_.size() &&
      SameTrack(tracks_[indexed->second].Id, id)) {
    return &tracks_[indexed->second];
  }
  // A whole index that lacks the id settles the matter, so asking for an unknown track does not
  // cost a new index each time.
  if (positions_whole_) return nullptr;
  // Not in the index, or the list changed since it was made: a new index.
  IndexTracks();
  const auto renewed = track_positions_.find(key);
  return renewed != track_positions_.end() ? &tracks_[renewed->second] : nullptr;
}

// For a repeated id emplace keeps the first position: with the same id at 2 and 5 the index says
// 2. DeleteTrack depends on this, as it starts from the indexed place and goes only forward.
void MemoryDevice::IndexTracks() {
  track_positions_.clear();
  for (std::size_t i = 0; i < tracks_.size(); ++i) track_positions_.emplace(tracks_[i].Id.Number(), i);
  positions_whole_ = true;
}

// A plain search by the first two words of the id. The pointer points into playlists_, so creating
// or deleting a playlist can invalidate it.
MemoryDevice::Playlist* MemoryDevice::FindPlaylist(const KernelId& id) {
  for (Playlist& playlist : playlists_)
    if (playlist.Id.Id[0] == id.Id[0] && playlist.Id.Id[1] == id.Id[1]) return &playlist;
  return nullptr;
}

MemoryDevice::Node* MemoryDevice::Find(const KernelId& id) {
  auto it = nodes_.find(Key(id));
  return it == nodes_.end() ? nullptr : &it->second;
}

const MemoryDevice::Node* MemoryDevice::FindNode(const KernelId& id) const {
  auto it = nodes_.find(Key(id));
  return it == nodes_.end() ? nullptr : &it->second;
}

// ---- Identity and state -------------------------------------------------------------------------

void MemoryDevice::ShowInterfaceNotice() { ShowInfoOnClient(notice_.c_str()); }

// Part of the model's name is enough: "Memory" matches "Memory Player". Upper and lower case
// count, and a closed device matches nothing.
int32_t MemoryDevice::MatchesModelName(const char* model) {
  return open_ && model != nullptr && model_.find(model) != std::string::npos ? 1 : 0;
}

// The count rises with each call, including those that find the device already open and change
// nothing else.
void MemoryDevice::OpenDevice(int32_t) {
  ++open_count_;
  if (open_) return;  // an Open of the open device leaves it as it is
  open_ = true;
  // CloseDevice emptied the indexes: they are built again from the tracks on the next look.
  InvalidateTrackIndex();
  InvalidatePlaylistIndex();
}

// There are three ways to answer. With verify_model_ the model's name is compared with the one of
// the driver's family; with wrong_model_ the two preset texts are given as a mismatch; otherwise
// the base class decides. The first one set wins, in that order.
int32_t MemoryDevice::VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) {
  if (verify_model_) {
    static const char* const kNames[] = {"Didi", "Varaz", "Zuri", "Dazazi", "Zezuv", "Dovev"};
    // A family outside 0 to 5 gets an empty name, which never matches and is reported as "Oru SB".
    const std::string name = driver.Id[0] >= 0 && driver.Id[0] <= 5 ? kNames[driver.Id[0]] : "";
    OpenDevice(0);
    // Family 2 looks for "Zuri" in the model's name. With the model "Oru Varaz" the answer is 0,
    // expected is "Oru Zuri" and connected is "Oru Varaz". The device was opened just above and
    // stays open on a mismatch too.
    if (!name.empty() && model_.find(name) != std::string::npos) return 1;
    expected.Assign("Oru " + (name.empty() ? std::string("SB") : name));
    connected.Assign(model_);
    return 0;
  }
  if (!wrong_model_) return KernelDevice::VerifyDevice(driver, expected, connected);
  expected.Assign(expected_model_);
  connected.Assign(connected_model_);
  return 0;
}

// Tracks, playlists and trees stay in memory, so a later OpenDevice finds the same contents.
void MemoryDevice::CloseDevice() {
  KernelDevice::CloseDevice();
  open_ = false;
}

int32_t MemoryDevice::SetOwnerName(const char* name) {
  owner_ = name;
  return 0;
}

int32_t MemoryDevice::SetDeviceClock(int32_t seconds) {
  clock_ = seconds;
  has_clock_ = 1;
  return 0;
}

// ---- Segments and storage -----------------------------------------------------------------------

int32_t MemoryDevice::FirstMemorySegment(KernelId& out) { return FirstOf(segments_, segment_cursor_, out); }

int32_t MemoryDevice::NextMemorySegment(KernelId& out) { return NextOf(segments_, segment_cursor_, out); }

std::string MemoryDevice::GetMemorySegmentName(const KernelId& id) {
  for (const Segment& segment : segments_)
    if (segment.Id == id) return segment.Name;
  return "Unknown Memory Segment";
}

// Answers 1 when the segment was found. An unknown id clears the selection, after which the track
// lists cover the whole device again.
int32_t MemoryDevice::SelectMemorySegment(const KernelId& id) {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].Id == id) {
      // The index is kept, not the id, because Track::Segment holds the same kind of index and
      // Listed compares the two directly.
      selected_segment_ = static_cast<int32_t>(i);
      return 1;
    }
  }
  selected_segment_ = -1;
  return 0;
}

std::string MemoryDevice::ListedStorageName() {
  const bool selected = selected_segment_ >= 0 && static_cast<std::size_t>(selected_segment_) < segments_.size();
  return selected ? segments_[static_cast<std::size_t>(selected_segment_)].Name : std::string();
}

// The range is checked as well as the sign, so an index beyond the list counts as no selection.
std::optional<KernelId> MemoryDevice::SelectedMemorySegment() {
  if (selected_segment_ < 0 || static_cast<std::size_t>(selected_segment_) >= segments_.size()) return std::nullopt;
  return segments_[static_cast<std::size_t>(selected_segment_)].Id;
}

int32_t MemoryDevice::FormatMemory() {
  // With a segment selected only its tracks go; without one, all tracks go.
  std::erase_if(tracks_, [&](const Track& t) { return selected_segment_ < 0 || t.Segment == selected_segment_; });
  // The tracks that stay may have moved to other positions, so the index must not be taken as
  // whole.
  positions_whole_ = false;
  InvalidateTrackIndex();
  return 0;
}

// The selected segment's figure comes first, then the sum of all segments, and total_capacity_
// only for a device without segments. GetTotalFree follows the same order.
int32_t MemoryDevice::GetTotalCapacity() {
  if (selected_segment_ >= 0) return segments_[static_cast<std::size_t>(selected_segment_)].Capacity;
  if (segments_.empty()) return total_capacity_;
  // The sum is kept in 64 bits so that adding several large segments does not overflow on the way;
  // only the result is narrowed.
  int64_t sum = 0;
  for (const Segment& s : segments_) sum += s.Capacity;
  return static_cast<int32_t>(sum);
}

int32_t MemoryDevice::GetTotalFree() {
  if (selected_segment_ >= 0) return segments_[static_cast<std::size_t>(selected_segment_)].Free;
  if (segments_.empty()) return total_free_;
  int64_t sum = 0;
  for (const Segment& s : segments_) sum += s.Free;
  return static_cast<int32_t>(sum);
}

// ---- Tracks -----------------------------------------------------------------------------------

bool MemoryDevice::Listed(const Track& track) const {
  return selected_segment_ < 0 || track.Segment == selected_segment_;
}

// Answers how many tracks are listed under the present selection, not how many the device holds.
// With tracks in segments 0, 1, 0 and segment 1 selected it answers 1, gives the second track and
// leaves the cursor at 2.
int32_t MemoryDevice::FirstTrack(KernelId& out) {
  track_cursor_ = 0;
  const auto count = std::count_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return Listed(t); });
  if (count == 0) {
    out.Clear();
    return 0;
  }
  // The cursor is at 0 and at least one track is listed, so this call is sure to find the first
  // one.
  NextTrack(out);
  return static_cast<int32_t>(count);
}

int32_t MemoryDevice::NextTrack(KernelId& out) {
  while (track_cursor_ < tracks_.size() && !Listed(tracks_[track_cursor_])) ++track_cursor_;
  if (track_cursor_ >= tracks_.size()) {
    out.Clear();
    return 0;
  }
  // The cursor counts places in the whole of tracks_, unlisted ones included. A selection changed
  // during a walk therefore takes effect from the next call on.
  out = tracks_[track_cursor_++].Id;
  return 1;
}

int32_t MemoryDevice::GetTracksSize() {
  int64_t bytes = 0;
  for (const Track& t : tracks_) bytes += Listed(t) ? t.Data.Size : 0;
  // The bytes are added up first and divided once. Three tracks of 1000 bytes give 2, whereas
  // dividing each one would give 0.
  return static_cast<int32_t>(bytes / 1024);
}

// Answers 1 when the track was added and 0 when the path is null or too long for the record's
// field. The check comes first so that no shortened path is stored.
int32_t MemoryDevice::ImportTrackFile(const char* path, const _AUDIODATA& record, KernelId& out) {
  if (path == nullptr || !FixedPath::Fits(path)) return 0;
  _AUDIODATA data = record;
  data.FileName.Assign(path);
  out = AddTrack(data, selected_segment_);
  return 1;
}

// Only the first word of the id is compared. Mode 1 also takes the track off the list, so asking
// again answers 0; other modes leave the list as it is.
int32_t MemoryDevice::CheckOrphanTrack(const KernelId& id, int32_t mode) {
  const auto it = std::find(relocate_.begin(), relocate_.end(), id.Id[0]);
  if (it == relocate_.end()) return 0;
  if (mode == 1) relocate_.erase(it);
  return 1;
}

// Takes tracks and playlists together, since playlist entries refer to tracks by id. Segments,
// data files, notes and contacts stay.
int32_t MemoryDevice::ClearDatabase() {
  tracks_.clear();
  positions_whole_ = false;
  relocate_.clear();
  playlists_.clear();
  InvalidateTrackIndex();
  InvalidatePlaylistIndex();
  return 1;
}

// Closes the gap in a single pass and corrects the index along the way, so that deleting many
// tracks one by one does not need a new index each time. Answers 1 when there is no such track.
int32_t MemoryDevice::DeleteTrack(const KernelId& id) {
  // The index must be whole here, because a missing entry is read as a missing track on the next
  // lines.
  if (!positions_whole_) IndexTracks();
  const auto indexed = track_positions_.find(id.Number());
  if (indexed == track_positions_.end()) return 1;
  // Every track of the id goes from its first place on; the ones after it move up, and so do their places.
  std::size_t kept = indexed->second;
  track_positions_.erase(indexed);
  // With the ids A B A C and A deleted, B moves from 1 to 0 and C from 3 to 1, and the list is
  // then cut to two. The places recorded for B and C follow them.
  for (std::size_t i = kept; i < tracks_.size(); ++i) {
    if (SameTrack(tracks_[i].Id, id)) continue;
    if (kept != i) {
      tracks_[kept] = std::move(tracks_[i]);
      const auto moved = track_positions_.find(tracks_[kept].Id.Number());
      // A place is changed only if it was the one just vacated. For a repeated id the index names
      // the first track, and moving a later one must not redirect it.
      if (moved != track_positions_.end() && moved->second == i) moved->second = kept;
    }
    ++kept;
  }
  tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(kept), tracks_.end());
  // Each playlist loses all its entries for the track, or they would name a track that no longer
  // exists.
  for (Playlist& p : playlists_) std::erase_if(p.Entries, [&](const KernelId& e) { return SameTrack(e, id); });
  InvalidateTrackIndex();
  InvalidatePlaylistIndex();
  return 0;
}

std::string MemoryDevice::GetTrackName(const KernelId& id) {
  const Track* t = FindTrack(id);
  if (t == nullptr) return std::string();
  return t->Data.FileName.empty() ? t->Data.Title.str() : t->Data.FileName.str();
}

// Answers 0 for an unknown track too, and then leaves the record as the caller passed it.
int32_t MemoryDevice::GetTrackInfo(const KernelId& id, _AUDIODATA& record) {
  if (const Track* t = FindTrack(id)) CopyAudioData(record, t->Data);
  return 0;
}

// Gives a view without a copy. It points into tracks_, so it must not be kept across calls that
// add or delete tracks.
const _AUDIODATA* MemoryDevice::ViewTrackInfo(const KernelId& id) {
  const Track* t = FindTrack(id);
  return t == nullptr ? nullptr : &t->Data;
}

int32_t MemoryDevice::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  Track* t = FindTrack(id);
  if (t == nullptr) return 1;
  CopyAudioData(t->Data, record);
  // The index is built from the track records, so a changed record has to drop it or later looks
  // could still show the old values. The other setters of track fields do the same.
  InvalidateTrackIndex();
  return 0;
}

// Makes one getter for each numeric field. An unknown track answers Type(), which is 0 for
// int32_t, so callers cannot tell it from a track whose field is 0.
#define MEMORY_TRACK_FIELD(Getter, field, Type)                       \
  Type MemoryDevice::Getter(const KernelId& id) {                             \
    const Track* t = FindTrack(id);                                            \
    return t == nullptr ? Type() : Type(t->Data.field);                        \
  }
MEMORY_TRACK_FIELD(GetTrackSize, Size, int32_t)
MEMORY_TRACK_FIELD(GetTrackNumber, TrackNumber, int32_t)
MEMORY_TRACK_FIELD(GetTrackFileType, FileType, int32_t)
MEMORY_TRACK_FIELD(GetTrackLength, Length, int32_t)
MEMORY_TRACK_FIELD(GetTrackBitrate, Bitrate, int32_t)
MEMORY_TRACK_FIELD(GetTrackYear, Year, int32_t)
MEMORY_TRACK_FIELD(IsTrackLocked, Locked, int32_t)
#undef MEMORY_TRACK_FIELD

#define MEMORY_TRACK_TEXT(Getter, Setter, field)                                \
  std::string MemoryDevice::Getter(const KernelId& id) {                        \
    const Track* t = FindTrack(id);                                              \
    return t == nullptr ? std::string() : t->Data.field.str();                   \
  }                                                                              \
  int32_t MemoryDevice::Setter(const KernelId& id, const char* text) {          \
    Track* t = FindTrack(id);                                                    \
    if (t == nullptr) return 1;                                                  \
    t->Data.field.Assign(text);                                                  \
    InvalidateTrackIndex();                                                      \
    return 0;                                                                    \
  }
MEMORY_TRACK_TEXT(GetTrackArtist, SetTrackArtist, Artist)
MEMORY_TRACK_TEXT(GetTrackAlbum, SetTrackAlbum, Album)
MEMORY_TRACK_TEXT(GetTrackTitle, SetTrackTitle, Title)
MEMORY_TRACK_TEXT(GetTrackGenre, SetTrackGenre, Genre)
MEMORY_TRACK_TEXT(GetTrackComment, SetTrackComment, Comment)
#undef MEMORY_TRACK_TEXT

int32_t MemoryDevice::SetTrackNumber(const KernelId& id, int32_t value) {
  Track* t = FindTrack(id);
  if (t == nullptr) return 1;
  t->Data.TrackNumber = value;
  InvalidateTrackIndex();
  return 0;
}

int32_t MemoryDevice::SetTrackYear(const KernelId& id, int32_t value) {
  Track* t = FindTrack(id);
  if (t == nullptr) return 1;
  t->Data.Year = value;
  InvalidateTrackIndex();
  return 0;
}

std::string MemoryDevice::GetArtworkPath(const KernelId& id) {
  const Track* t = FindTrack(id);
  return t == nullptr ? std::string() : t->ArtworkPath;
}

int32_t MemoryDevice::UpdateTrackArtwork(const KernelId& id, int32_t value) {
  Track* t = FindTrack(id);
  if (t != nullptr) t->ArtworkState = value;
  return 0;
}

int32_t MemoryDevice::GetTrackArtworkState(const KernelId& id) {
  const Track* t = FindTrack(id);
  return t == nullptr ? 0 : t->ArtworkState;
}

// Two tracks count as the same when artist, album and title all agree exactly. The selected
// segment plays no part: the whole device is searched.
int32_t MemoryDevice::IsTrackOnDevice(const _AUDIODATA& record) {
  for (const Track& t : tracks_) {
    if (t.Data.Artist.View() == record.Artist.View() && t.Data.Album.View() == record.Album.View() &&
        t.Data.Title.View() == record.Title.View())
      return 1;
  }
  return 0;
}

// ---- Transfers --------------------------------------------------------------------------------

int32_t MemoryDevice::UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) {
  // Works on a copy, so the caller's record keeps its own file name.
  _AUDIODATA data = record;
  data.FileName.Assign(path);
  // Without a selection the track goes to the first segment, or to -1 when the device has none.
  // ImportTrackFile passes the selection on as it is, -1 included.
  out = AddTrack(data, selected_segment_ >= 0 ? selected_segment_ : (segments_.empty() ? -1 : 0));
  return kTransferFinished;
}

int32_t MemoryDevice::UploadDataFile(const char* path, const KernelId& parent, KernelId& out) {
  Node* folder = Find(parent);
  if (folder == nullptr || !folder->Folder) return 1;
  std::string name = path;
  // Keeps what follows the last slash: "/tmp/a/list.txt" becomes "list.txt". A path without a
  // slash is used whole.
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  Node& node = AddNode(Key(folder->Id), name, false);
  out = node.Id;
  return kTransferFinished;
}

int32_t MemoryDevice::DownloadTrack(const KernelId& id, const char* path) { return StartDownload(id, path, 0); }

// ---- Trees: data files, notes, contacts ---------------------------------------------------------

bool MemoryDevice::NameTaken(const Node& folder, std::string_view name) const {
  // Files and folders share one set of names within a folder, so a new file cannot take the name
  // of a subfolder. Upper and lower case count.
  for (uint64_t child : folder.Children)
    if (nodes_.at(child).Name == name) return true;
  return false;
}

// Shared by the creating calls of all three trees. It answers 1 when the parent is missing or is
// not a folder, and kNameTaken for a clash; in both cases out and created are left as they were.
int32_t MemoryDevice::CreateIn(const char* name, const KernelId& parent, bool folder, KernelId& out,
                               Node** created) {
  Node* p = Find(parent);
  if (p == nullptr || !p->Folder) return 1;
  if (NameTaken(*p, name)) return kNameTaken;
  Node& node = AddNode(Key(p->Id), name, folder);
  out = node.Id;
  if (created != nullptr) *created = &node;
  return 0;
}

int32_t MemoryDevice::RemoveNode(const KernelId& id, bool folder) {
  Node* node = Find(id);
  // Roots stay, and a file call cannot remove a folder nor a folder call a file.
  if (node == nullptr || node->Parent == 0 || node->Folder != folder) return 1;
  // Only an empty folder can go. Otherwise its children would remain in nodes_ with a parent that
  // is gone, and the walks up the tree would throw.
  if (folder && !node->Children.empty()) return 1;
  // The parent's list is corrected first, because the node, which names its parent, is gone after
  // the erase below. A key left in the list would make at() throw on the next walk of the folder.
  std::erase(nodes_.at(node->Parent).Children, Key(id));
  nodes_.erase(Key(id));
  return 0;
}

int32_t MemoryDevice::FirstChild(Cursor& cursor, const KernelId& folder, KernelId& out) {
  // The cursor takes the folder before the lookup, so an unknown folder also ends the previous
  // walk: NextChild then finds nothing.
  cursor = Cursor{Key(folder), 0};
  const Node* node = Find(folder);
  if (node == nullptr || node->Children.empty()) {
    out.Clear();
    return 0;
  }
  out = nodes_.at(node->Children[0]).Id;
  cursor.next = 1;
  return static_cast<int32_t>(node->Children.size());
}

// Goes on in the folder that FirstChild put into the cursor; the folder passed here is ignored.
int32_t MemoryDevice::NextChild(Cursor& cursor, const KernelId&, KernelId& out) {
  auto it = nodes_.find(cursor.folder);
  if (it == nodes_.end() || cursor.next >= it->second.Children.size()) {
    out.Clear();
    return 0;
  }
  out = nodes_.at(it->second.Children[cursor.next++]).Id;
  return 1;
}

int32_t MemoryDevice::GetDataRoot(KernelId& out) {
  out = data_root_;
  return 1;
}
int32_t MemoryDevice::FirstDataItem(const KernelId& folder, KernelId& out) { return FirstChild(data_cursor_, folder, out); }
int32_t MemoryDevice::NextDataItem(const KernelId& folder, KernelId& out) { return NextChild(data_cursor_, folder, out); }

int32_t MemoryDevice::GetDataFilesSize() {
  int64_t bytes = 0;
  const uint64_t root = Key(data_root_);
  // All three trees share nodes_, so each file's parents are followed upwards. A note or a contact
  // reaches 0 without meeting the data root and is left out, while files in nested folders are
  // counted.
  for (const auto& [key, node] : nodes_) {
    if (node.Folder) continue;
    uint64_t up = node.Parent;
    while (up != 0 && up != root) up = nodes_.at(up).Parent;
    if (up == root) bytes += node.Size;
  }
  // As in GetTracksSize, the bytes are divided once at the end, so a total below 1024 bytes
  // answers 0.
  return static_cast<int32_t>(bytes / 1024);
}

int32_t MemoryDevice::GetDataFileCount() {
  int32_t count = 0;
  const uint64_t root = Key(data_root_);
  for (const auto& [key, node] : nodes_) {
    if (node.Folder) continue;
    uint64_t up = node.Parent;
    while (up != 0 && up != root) up = nodes_.at(up).Parent;
    if (up == root) ++count;
  }
  return count;
}

int32_t MemoryDevice::DeleteDataFile(const KernelId& id) { return RemoveNode(id, false); }
int32_t MemoryDevice::DeleteDataFolder(const KernelId& id) { return RemoveNode(id, true); }

std::string MemoryDevice::GetDataItemName(const KernelId& id) {
  const Node* node = Find(id);
  return node == nullptr ? std::string() : node->Name;
}
int32_t MemoryDevice::GetDataFileSize(const KernelId& id) {
  const Node* node = Find(id);
  return node == nullptr ? 0 : node->Size;
}
int32_t MemoryDevice::IsDataFolder(const KernelId& id) {
  const Node* node = Find(id);
  return node != nullptr && node->Folder ? 1 : 0;
}
int32_t MemoryDevice::CreateDataFolder(const char* name, const KernelId& parent, KernelId& out) {
  return CreateIn(name, parent, true, out, nullptr);
}
int32_t MemoryDevice::GetDataItemField7100(const KernelId& id) {
  const Node* node = Find(id);
  return node == nullptr ? 0 : node->Date;
}
int32_t MemoryDevice::GetDataItemField7110(const KernelId& id) {
  const Node* node = Find(id);
  return node == nullptr ? 0 : node->Attributes;
}

int32_t MemoryDevice::GetNotesRoot(KernelId& out) {
  out = notes_root_;
  return 1;
}
int32_t MemoryDevice::FirstNote(const KernelId& folder, KernelId& out) { return FirstChild(note_cursor_, folder, out); }
int32_t MemoryDevice::NextNote(const KernelId& folder, KernelId& out) { return NextChild(note_cursor_, folder, out); }
std::string MemoryDevice::GetNoteName(const KernelId& id) { return GetDataItemName(id); }
int32_t MemoryDevice::CreateNote(const char* name, const KernelId& parent, KernelId& out) {
  return CreateIn(name, parent, false, out, nullptr);
}
int32_t MemoryDevice::DeleteNote(const KernelId& id) { return RemoveNode(id, false); }
int32_t MemoryDevice::RenameNote(const KernelId& id, const char* name) {
  Node* node = Find(id);
  // A root has no parent and keeps its name. RenameContact comes through here as well, since both
  // kinds are nodes of the same map.
  if (node == nullptr || node->Parent == 0) return 1;
  node->Name = name;
  return 0;
}
int32_t MemoryDevice::IsNoteFolder(const KernelId& id) { return IsDataFolder(id); }
int32_t MemoryDevice::CreateNoteFolder(const char* name, const KernelId& parent, KernelId& out) {
  return CreateIn(name, parent, true, out, nullptr);
}
int32_t MemoryDevice::DeleteNoteFolder(const KernelId& id) { return RemoveNode(id, true); }
std::string MemoryDevice::GetNoteText(const KernelId& id) {
  const Node* node = Find(id);
  return node == nullptr ? std::string() : node->Text;
}
int32_t MemoryDevice::SetNoteText(const KernelId& id, const char* text) {
  Node* node = Find(id);
  if (node == nullptr || node->Folder) return 1;
  node->Text = text;
  return 0;
}

int32_t MemoryDevice::GetContactsRoot(KernelId& out) {
  out = contacts_root_;
  return 1;
}
int32_t MemoryDevice::FirstContact(const KernelId& folder, KernelId& out) {
  return FirstChild(contact_cursor_, folder, out);
}
int32_t MemoryDevice::NextContact(const KernelId& folder, KernelId& out) { return NextChild(contact_cursor_, folder, out); }
std::string MemoryDevice::GetContactName(const KernelId& id) { return GetDataItemName(id); }
int32_t MemoryDevice::CreateContact(const char* name, const ContactRecord& contact, const KernelId& parent,
                                    KernelId& out) {
  Node* created = nullptr;
  const int32_t status = CreateIn(name, parent, false, out, &created);
  // created stays null when CreateIn refused, so the contact is stored only in a node that was
  // really made, and the caller gets the reason in the status.
  if (created != nullptr) created->Contact = contact;
  return status;
}
int32_t MemoryDevice::DeleteContact(const KernelId& id) { return RemoveNode(id, false); }
int32_t MemoryDevice::RenameContact(const KernelId& id, const char* name) { return RenameNote(id, name); }
int32_t MemoryDevice::IsContactFolder(const KernelId& id) { return IsDataFolder(id); }
int32_t MemoryDevice::CreateContactFolder(const char* name, const KernelId& parent, KernelId& out) {
  return CreateIn(name, parent, true, out, nullptr);
}
int32_t MemoryDevice::DeleteContactFolder(const KernelId& id) { return RemoveNode(id, true); }
int32_t MemoryDevice::GetContact(const KernelId& id, ContactRecord& contact) {
  const Node* node = Find(id);
  if (node == nullptr || node->Folder) return 1;
  contact = node->Contact;
  return 0;
}
int32_t MemoryDevice::SetContact(const KernelId& id, const ContactRecord& contact) {
  Node* node = Find(id);
  if (node == nullptr || node->Folder) return 1;
  node->Contact = contact;
  return 0;
}

// ---- Playlists ---------------------------------------------------------------------------------

int32_t MemoryDevice::CreatePlaylist(const char* name, KernelId& out) {
  // A name already in use makes no second playlist. The caller gets the existing one's id together
  // with kPlaylistExists and can go on with that.
  for (const Playlist& p : playlists_) {
    if (p.Name == name) {
      out = p.Id;
      return kPlaylistExists;
    }
  }
  playlists_.push_back(Playlist{NewId(), name, {}});
  out = playlists_.back().Id;
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::DeletePlaylist(const KernelId& id) {
  const auto before = playlists_.size();
  std::erase_if(playlists_, [&](const Playlist& p) { return p.Id == id; });
  InvalidatePlaylistIndex();
  // erase_if may find nothing; an unchanged length is how an unknown id is noticed and answered
  // with 1.
  return playlists_.size() == before ? 1 : 0;
}

std::string MemoryDevice::GetPlaylistName(const KernelId& id) {
  const Playlist* p = FindPlaylist(id);
  return p == nullptr ? std::string() : p->Name;
}

int32_t MemoryDevice::RenamePlaylist(const KernelId& id, const char* name) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  p->Name = name;
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::AddListedTracksToPlaylist(const KernelId& id) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  for (const KernelId& track : WorkingIds) {
    KernelId entry = track;
    // The fourth word is cleared because a stored entry does not hold its position. The position
    // is filled in when the entries are listed, as it changes whenever the playlist does.
    entry.Id[3] = 0;
    p->Entries.push_back(entry);
  }
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::RemoveListedTracksFromPlaylist(const KernelId& id) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  // Entries are marked first and removed afterwards, because the positions in WorkingIds refer to
  // the list as it is now. To remove positions 0 and 2 of A B C, taking A out at once would move C
  // to 1 and position 2 would no longer exist.
  std::vector<bool> remove(p->Entries.size(), false);
  for (const KernelId& entry : WorkingIds) {
    const int32_t position = entry.Id[3];
    // The position must lie in the list and still hold the same track. An entry that does not fit
    // is passed over, so an outdated position does not remove another track.
    if (position >= 0 && static_cast<std::size_t>(position) < p->Entries.size() &&
        SameTrack(p->Entries[static_cast<std::size_t>(position)], entry))
      remove[static_cast<std::size_t>(position)] = true;
  }
  std::vector<KernelId> kept;
  for (std::size_t i = 0; i < p->Entries.size(); ++i)
    if (!remove[i]) kept.push_back(p->Entries[i]);
  p->Entries = std::move(kept);
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::MovePlaylistTracks(const KernelId& id, int32_t first, int32_t destination, int32_t count) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  // The count goes before the destination here, while this method takes the destination first. All
  // are integers, so the compiler would not notice them exchanged.
  CheckedMoveRun(p->Entries, first, count, destination, "MovePlaylistTracks");
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::ShufflePlaylist(const KernelId& id) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  // The seed goes up with each shuffle, so repeated shuffles draw from different seeds, yet the
  // same series of calls gives the same orders in each run.
  Random15 random(shuffle_seed_++);
  const int64_t n = static_cast<int64_t>(p->Entries.size());
  // Makes as many swaps of two drawn places as there are entries. Swapping keeps every entry,
  // repeated ones included, and an empty playlist draws nothing.
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = random.NextIndex(n);
    const int64_t j = random.NextIndex(n);
    std::swap(p->Entries[static_cast<std::size_t>(i)], p->Entries[static_cast<std::size_t>(j)]);
  }
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::SortPlaylist(const KernelId& id, int32_t column) {
  Playlist* p = FindPlaylist(id);
  if (p == nullptr) return 1;
  // The sort works on a copy that is given this device; the sorted order is then written back over
  // the entries.
  SortableKernelIdArray entries(this);
  entries.assign(p->Entries.begin(), p->Entries.end());
  entries.SortByColumn(column);
  p->Entries.assign(entries.begin(), entries.end());
  InvalidatePlaylistIndex();
  return 0;
}

int32_t MemoryDevice::FirstDevicePlaylist(KernelId& out) { return FirstOf(playlists_, device_playlist_cursor_, out); }

int32_t MemoryDevice::NextDevicePlaylist(KernelId& out) { return NextOf(playlists_, device_playlist_cursor_, out); }

int32_t MemoryDevice::FirstDevicePlaylistTrack(const KernelId& playlist, KernelId& out) {
  device_entry_cursor_ = 0;
  // Kept for TellList, which is not told the playlist and has to name it in the place.
  entry_playlist_ = playlist;
  const Playlist* p = FindPlaylist(playlist);
  if (p == nullptr || p->Entries.empty()) {
    out.Clear();
    return 0;
  }
  out = p->Entries[0];
  // Each entry is given with its position in the fourth word. RemoveListedTracksFromPlaylist needs
  // it to tell apart two entries of the same track.
  out.Id[3] = 0;
  device_entry_cursor_ = 1;
  return static_cast<int32_t>(p->Entries.size());
}

int32_t MemoryDevice::NextDevicePlaylistTrack(const KernelId& playlist, KernelId& out) {
  const Playlist* p = FindPlaylist(playlist);
  if (p == nullptr || device_entry_cursor_ >= p->Entries.size()) {
    out.Clear();
    return 0;
  }
  out = p->Entries[device_entry_cursor_];
  // The position is set before the cursor moves on, so the second entry carries 1.
  out.Id[3] = static_cast<int32_t>(device_entry_cursor_);
  ++device_entry_cursor_;
  return 1;
}

// ---- Playback and FM presets -------------------------------------------------------------------

int32_t MemoryDevice::SetVolume(int32_t volume) {
  volume_ = volume;
  return 0;
}
int32_t MemoryDevice::SetMute(int32_t flag) {
  mute_ = flag != 0 ? 1 : 0;
  return 0;
}
int32_t MemoryDevice::SetPause(int32_t flag) {
  pause_ = flag != 0 ? 1 : 0;
  return 0;
}
int32_t MemoryDevice::PlayTrack(const KernelId& id) {
  // An unknown track answers 0 and leaves the current track and the playing state as they were.
  // Unlike the setters around it, this call answers 1 for success.
  if (FindTrack(id) == nullptr) return 0;
  CurrentTrack = id;
  Stopped = 0;
  pause_ = 0;
  return 1;
}
int32_t MemoryDevice::StopPlayback() {
  Stopped = 1;
  return 0;
}

int32_t MemoryDevice::FirstFmPreset(KernelId& out) { return FirstOf(presets_, preset_cursor_, out); }
int32_t MemoryDevice::NextFmPreset(KernelId& out) { return NextOf(presets_, preset_cursor_, out); }
int32_t MemoryDevice::GetFmPresetFrequency(const KernelId& id) {
  for (const Preset& p : presets_)
    if (p.Id == id) return p.Frequency;
  return 0;
}
int32_t MemoryDevice::SetFmPresetFrequency(const KernelId& id, int32_t frequency) {
  for (Preset& p : presets_) {
    if (p.Id == id) {
      p.Frequency = frequency;
      return 0;
    }
  }
  return 1;
}

// ---- Places of the lists -----------------------------------------------------------------------

ListPlace MemoryDevice::ChildPlace(const Cursor& cursor) const {
  ListPlace place;
  // The folder is named even when no child can be, so that SeekChild can still return to the start
  // of that folder.
  place.List = IdFromNumber(cursor.folder);
  const auto folder = nodes_.find(cursor.folder);
  if (folder == nodes_.end() || cursor.next == 0 || cursor.next > folder->second.Children.size()) return place;
  // The cursor stands one past the child last given, hence the 1 taken off; the check above has
  // ruled out 0.
  const uint64_t child = folder->second.Children[cursor.next - 1];
  place.Item = nodes_.at(child).Id;
  place.Key = child;
  return place;
}

void MemoryDevice::SeekChild(Cursor& cursor, const ListPlace& place) {
  // A folder's children come in the order of their keys: each new node's is above the others'.
  cursor = Cursor{Key(place.List), 0};
  const auto folder = nodes_.find(cursor.folder);
  if (folder == nodes_.end()) return;
  const std::vector<uint64_t>& children = folder->second.Children;
  const uint64_t item = Key(place.Item);
  // When no position is found the cursor goes to 0, and the walk starts again at the first child.
  cursor.next = KeyedPositionAfter(
                    place, children.size(), 0, [&](std::size_t i) { return children[i]; },
                    [&](std::size_t i) { return children[i] == item; })
                    .value_or(0);
}

ListPlace MemoryDevice::TellList(DeviceList list) {
  switch (list) {
    case DeviceList::Tracks: {
      ListPlace place;
      // Deletions can leave the cursor beyond the end. With the cursor at 5 and three tracks left,
      // the place is that of the last one, tracks_[2].
      const std::size_t given = std::min(track_cursor_, tracks_.size());
      if (given > 0) {
        place.Item = tracks_[given - 1].Id;
        place.Key = tracks_[given - 1].Key;
      }
      return place;
    }
    case DeviceList::DataItems: return ChildPlace(data_cursor_);
    case DeviceList::Notes: return ChildPlace(note_cursor_);
    case DeviceList::Contacts: return ChildPlace(contact_cursor_);
    case DeviceList::MemorySegments: return PositionPlace(segments_, segment_cursor_);
    case DeviceList::FmPresets: return PositionPlace(presets_, preset_cursor_);
    case DeviceList::PlaylistTracks: {
      ListPlace place;
      place.List = entry_playlist_;
      const Playlist* p = FindPlaylist(entry_playlist_);
      if (p == nullptr || device_entry_cursor_ == 0 || device_entry_cursor_ > p->Entries.size()) return place;
      place.Item = p->Entries[device_entry_cursor_ - 1];
      // The position counted from 1 goes along as the key, because the same track may stand in a
      // playlist more than once and its id alone would not say which entry was meant.
      place.Key = device_entry_cursor_;
      return place;
    }
    default: return KernelDevice::TellList(list);
  }
}

// Puts a list's cursor back at a place that TellList gave, so that the next call of the list
// continues after it. Each case must read the place in the way TellList filled it.
bool MemoryDevice::SeekList(DeviceList list, const ListPlace& place) {
  switch (list) {
    case DeviceList::Tracks:
      // Tracks are found by their list key, not by position, since tracks before the place may
      // have been deleted meanwhile. When no position is found the walk restarts at 0.
      track_cursor_ = KeyedPositionAfter(
                          place, tracks_.size(), 0, [&](std::size_t i) { return tracks_[i].Key; },
                          [&](std::size_t i) { return SameTrack(tracks_[i].Id, place.Item); })
                          .value_or(0);
      return true;
    case DeviceList::DataItems: SeekChild(data_cursor_, place); return true;
    case DeviceList::Notes: SeekChild(note_cursor_, place); return true;
    case DeviceList::Contacts: SeekChild(contact_cursor_, place); return true;
    case DeviceList::MemorySegments: segment_cursor_ = PositionOf(segments_, place); return true;
    case DeviceList::FmPresets: preset_cursor_ = PositionOf(presets_, place); return true;
    case DeviceList::PlaylistTracks: {
      entry_playlist_ = place.List;
      const Playlist* p = FindPlaylist(place.List);
      // A playlist that no longer exists counts as empty, so that there is no entry to read
      // through the null pointer in the comparison below.
      const std::size_t count = p != nullptr ? p->Entries.size() : 0;
      device_entry_cursor_ = PositionAfter(place, count, [&](std::size_t i) { return SameTrack(p->Entries[i], place.Item); });
      return true;
    }
    default: return KernelDevice::SeekList(list, place);
  }
}
