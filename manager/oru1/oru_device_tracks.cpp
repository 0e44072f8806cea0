// KernelDeviceOruSDK1: the tracks of the selected segment, by index, and playback.
#include "manager/oru1/oru_device.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/device/audio_type.h"
#include "manager/oru1/oru_device_shared.h"

namespace {

using oru::OruResult;
using oru1_shared::Low32;
using oru1_shared::Narrow;

// The delete's progress object: called by nobody, answers 0.
class OruSDK1DeleteProgress : public oru::OruSimpleProgress {
 public:
  OruResult Progress(uint64_t, uint64_t) override { return oru::ORU_S_OK; }
};

}  // namespace

// ---- Tracks ----

int32_t KernelDeviceOruSDK1::TagsUnchanged(bool same) {
  // The tag setters below all end here: a value equal to the one the player reports is accepted
  // with 0, and a different one is answered with an exception instead of a write.
  if (same) return 0;
  throw KernelDeviceException(kClassicTagsFixedCode, "Oru", kClassicTagsFixedText);
}

int32_t KernelDeviceOruSDK1::SetTrackInfo(const KernelId& id, const _AUDIODATA& record) {
  auto hold = Hold();
  _AUDIODATA current;
  GetTrackInfo(id, current);
  // Fields outside this list, such as Size and Length, are not compared, so a difference there is
  // accepted.
  return TagsUnchanged(record.Artist.View() == current.Artist.View() && record.Album.View() == current.Album.View() &&
                       record.Title.View() == current.Title.View() && record.Genre.View() == current.Genre.View() &&
                       record.Comment.View() == current.Comment.View() && record.TrackNumber == current.TrackNumber &&
                       record.Year == current.Year);
}

// Null counts as empty. When the track cannot be read the getter gives empty text, so then only
// null or empty passes.
int32_t KernelDeviceOruSDK1::SetTrackArtist(const KernelId& id, const char* text) {
  return TagsUnchanged(GetTrackArtist(id) == (text != nullptr ? text : ""));
}
int32_t KernelDeviceOruSDK1::SetTrackAlbum(const KernelId& id, const char* text) {
  return TagsUnchanged(GetTrackAlbum(id) == (text != nullptr ? text : ""));
}
int32_t KernelDeviceOruSDK1::SetTrackTitle(const KernelId& id, const char* text) {
  return TagsUnchanged(GetTrackTitle(id) == (text != nullptr ? text : ""));
}
int32_t KernelDeviceOruSDK1::SetTrackGenre(const KernelId& id, const char* text) {
  return TagsUnchanged(GetTrackGenre(id) == (text != nullptr ? text : ""));
}
// The comment is not compared with the player's; only a null or empty one is taken as unchanged.
int32_t KernelDeviceOruSDK1::SetTrackComment(const KernelId&, const char* text) {
  return TagsUnchanged(text == nullptr || *text == 0);
}
int32_t KernelDeviceOruSDK1::SetTrackNumber(const KernelId& id, int32_t value) {
  return TagsUnchanged(GetTrackNumber(id) == value);
}
int32_t KernelDeviceOruSDK1::SetTrackYear(const KernelId& id, int32_t value) {
  return TagsUnchanged(GetTrackYear(id) == value);
}

// Reads the record of a track of the selected segment into current_. It takes no hold itself, so
// the caller must have one. On failure current_ still has the record read before, so the result
// must be tested first.
bool KernelDeviceOruSDK1::Fetch(const KernelId& id) {
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const uint32_t index = static_cast<uint32_t>(id.Id[0]);
  orucom::PublicFileRecord record;
  if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetFileInfo(segment, index, &record); }) !=
      oru::ORU_S_OK) {
    return false;
  }
  current_ = record;
  return true;
}

int32_t KernelDeviceOruSDK1::GetTrackSize(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.size : 0;
}

std::string KernelDeviceOruSDK1::GetTrackArtist(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.artist) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackAlbum(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.album) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackTitle(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.title) : std::string();
}

std::string KernelDeviceOruSDK1::GetTrackGenre(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.genre) : std::string();
}

int32_t KernelDeviceOruSDK1::GetTrackNumber(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.track_number : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackFileType(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? AudioTypeFromExtension(Narrow(current_.type)) : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackLength(const KernelId& id) {
  auto hold = Hold();
  // Milliseconds to whole seconds: 215,900 gives 215.
  return Fetch(id) ? current_.duration / 1000 : 0;
}

int32_t KernelDeviceOruSDK1::GetTrackYear(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? current_.year : 0;
}

std::string KernelDeviceOruSDK1::GetTrackFileName(const KernelId& id) {
  auto hold = Hold();
  return Fetch(id) ? Narrow(current_.name) : std::string();
}

// Begins a walk that counts down: three tracks give id 0 with 3, id 3 - 2 = 1 with 2, id 3 - 1 = 2
// with 1, and then 0. The answer is the number of tracks left, this one included.
int32_t KernelDeviceOruSDK1::FirstTrack(KernelId& out) {
  auto hold = Hold();
  RebuildSegments();
  const SegmentInfo* segment = Selected();
  if (segment == nullptr || segment->track_count <= 0) return 0;
  track_counter_ = segment->track_count;
  out = KernelId(0);
  return track_counter_--;
}

int32_t KernelDeviceOruSDK1::NextTrack(KernelId& out) {
  auto hold = Hold();
  const SegmentInfo* segment = Selected();
  if (track_counter_ <= 0 || segment == nullptr) return 0;
  // DeleteTrack() lowers track_count but not the countdown, so after the delete of a track already
  // given the walk goes on at the right one. Of three tracks with two given, the countdown is 1;
  // once index 0 is deleted the next id is 2 - 1 = 1, the former index 2.
  out = KernelId(segment->track_count - track_counter_);
  return track_counter_--;
}

int32_t KernelDeviceOruSDK1::GetTracksSize() {
  auto hold = Hold();
  RebuildSegments();
  const SegmentInfo* segment = Selected();
  // The storage's used kilobytes, not a sum of track sizes.
  return segment ? static_cast<int32_t>(Low32(segment->used)) : 0;
}

int32_t KernelDeviceOruSDK1::DeleteTrack(const KernelId& id) {
  auto hold = Hold();
  InvalidateTrackIndex();
  // Read before the delete, since afterwards the index names another track or none. An unreadable
  // size counts as 0 and leaves the space figures as they are.
  const int64_t size = Fetch(id) ? current_.size : 0;
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const uint32_t index = static_cast<uint32_t>(id.Id[0]);
  OruSDK1DeleteProgress progress;
  const OruResult r = Api([&](orucom::OruSimpleDeviceImpl& d) { return d.DeleteFile(segment, index, &progress); });
  if (r != oru::ORU_S_OK) return 1;
  deletes_.emplace_back(selected_, id.Id[0]);
  // Without this the next rebuild would find a shorter list than the known one and start a new
  // reading, losing the places SeekList() can still move back.
  if (static_cast<std::size_t>(selected_) < listed_.size()) {
    std::vector<std::string>& listed = listed_[static_cast<std::size_t>(selected_)];
    if (index < listed.size()) listed.erase(listed.begin() + index);
  }
  // deletes_forgotten_ plus the size of deletes_ stays the total of deletes. With 3 forgotten and
  // 10 kept, a place told after 11 deletes starts at entry 11 - 3 = 8 in SeekList().
  if (deletes_.size() > kDeletesKept) {
    deletes_.pop_front();
    ++deletes_forgotten_;
  }
  // The cache's figures follow the player only once it took the change.
  if (SegmentInfo* s = Selected()) {
    --s->file_count;
    --s->track_count;
    s->used -= size / 1024;
    s->free += size / 1024;
  }
  return 0;
}

// Judged by the cached count alone; the player is not asked and the cache is not rebuilt.
int32_t KernelDeviceOruSDK1::IsTrackPresent(const KernelId& id) {
  auto hold = Hold();
  const SegmentInfo* segment = Selected();
  return segment != nullptr && id.Id[0] >= 0 && id.Id[0] < segment->file_count ? 1 : 0;
}

int32_t KernelDeviceOruSDK1::PlayTrack(const KernelId& id) {
  auto hold = Hold();
  Stopped = 0;
  CurrentTrack = id;
  return 0;
}

int32_t KernelDeviceOruSDK1::StopPlayback() {
  auto hold = Hold();
  Stopped = 1;
  return 0;
}
