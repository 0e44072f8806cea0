// KernelDeviceOruSDK1: the memory segments with their cache of capacities and counts.
#include "manager/oru1/oru_device.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "manager/oru1/oru_device_shared.h"

namespace {

using oru::OruResult;
using oru1_shared::Low32;
using oru1_shared::Narrow;

}  // namespace

// ---- Memory segments ----

void KernelDeviceOruSDK1::RebuildSegments() {
  // Without a device object the stale mark stays set, so the first call after one exists does the
  // reading.
  if (!segments_stale_ || !device_) return;
  segments_.clear();
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) {
    d.ResetCaches();
    return d.GetStorageCount(&count);
  });
  // A segment is added even when its record or count cannot be read, so that a position in
  // segments_ stays equal to the storage index; Selected() and GetMemorySegmentName() look
  // segments up by position.
  for (uint32_t i = 0; i < count; ++i) {
    orucom::PublicStorageRecord storage;
    uint32_t files = 0;
    Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageInfo(i, &storage); });
    Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetFileCount(i, &files); });
    SegmentInfo s;
    s.id = static_cast<int32_t>(i);
    s.total = storage.size / 1024;
    s.free = storage.free / 1024;
    s.used = storage.used / 1024;
    s.file_count = s.track_count = static_cast<int32_t>(files);
    s.name = Narrow(storage.name);
    segments_.push_back(s);
  }
  // The tracks as read now; a segment listed in another order than the one known, or without tracks it
  // knew (changed by others meanwhile), starts a new reading.
  listed_.resize(std::max<std::size_t>(listed_.size(), count));
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<std::string> marks;
    // The first track that cannot be read ends the list. If the known list was longer, that counts
    // as a new reading below, while track_count keeps the number the player gave.
    for (int32_t k = 0; k < segments_[i].track_count; ++k) {
      orucom::PublicFileRecord record;
      if (Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetFileInfo(i, static_cast<uint32_t>(k), &record); }) !=
          oru::ORU_S_OK) {
        break;
      }
      marks.push_back(FileMark(record));
    }
    const std::vector<std::string>& known = listed_[i];
    // Tracks added at the end keep the reading: known A, B against A, B, C changes nothing, but
    // against A, C it adds one. The size is tested first because std::equal would otherwise run
    // past the end of marks.
    if (known.size() > marks.size() || !std::equal(known.begin(), known.end(), marks.begin())) ++readings_;
    listed_[i] = std::move(marks);
  }
  segments_stale_ = false;
}

// A track's mark for comparing two readings. DeleteTrack() erases it and UploadWorker() appends
// one, so that the object's own changes do not look like somebody else's at the next rebuild.
std::string KernelDeviceOruSDK1::FileMark(const orucom::PublicFileRecord& record) {
  return Narrow(record.name) + '\n' + Narrow(record.title) + '\n' + std::to_string(record.size);
}

// Null when selected_ is outside the cached segments, as before they were first read. The pointer
// lasts only until RebuildSegments() clears the vector.
KernelDeviceOruSDK1::SegmentInfo* KernelDeviceOruSDK1::Selected() {
  if (selected_ < 0 || static_cast<size_t>(selected_) >= segments_.size()) return nullptr;
  return &segments_[static_cast<size_t>(selected_)];
}

std::vector<KernelDeviceOruSDK1::SegmentInfo> KernelDeviceOruSDK1::Segments() {
  auto hold = Hold();
  return segments_;
}

int32_t KernelDeviceOruSDK1::HasMemorySegments() {
  auto hold = Hold();
  DetermineKind();
  return kind_ == kKindZidu ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::HasTrackDatabase() {
  auto hold = Hold();
  DetermineKind();
  return kind_ == kKindZidu ? 1 : 0;
}

// Starts the walk that NextMemorySegment() goes on with. The answer is the number of segments
// left, this one included: with two storages it gives id 0 and 2, then id 2 - 1 = 1 and 1, then 0.
int32_t KernelDeviceOruSDK1::FirstMemorySegment(KernelId& out) {
  auto hold = Hold();
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageCount(&count); });
  segment_count_ = static_cast<int32_t>(count);
  if (count == 0) return 0;
  out = KernelId(0);
  segment_counter_ = static_cast<int32_t>(count) - 1;
  return static_cast<int32_t>(count);
}

int32_t KernelDeviceOruSDK1::NextMemorySegment(KernelId& out) {
  auto hold = Hold();
  if (segment_counter_ <= 0) return 0;
  uint32_t count = 0;
  Api([&](orucom::OruSimpleDeviceImpl& d) { return d.GetStorageCount(&count); });
  out = KernelId(static_cast<int32_t>(count) - segment_counter_);
  return segment_counter_--;
}

std::string KernelDeviceOruSDK1::GetMemorySegmentName(const KernelId& id) {
  auto hold = Hold();
  const int32_t at = id.Id[0];
  if (at < 0 || static_cast<size_t>(at) >= segments_.size()) return "Unknown Memory Segment";
  return segments_[static_cast<size_t>(at)].name;
}

int32_t KernelDeviceOruSDK1::SelectMemorySegment(const KernelId& id) {
  auto hold = Hold();
  DetermineKind();
  if (kind_ == kKindZidu) return selected_;
  // Stored without a range check; for an index that is no segment Selected() gives null and
  // FirstTrack() answers 0.
  selected_ = id.Id[0];
  return selected_;
}

std::optional<KernelId> KernelDeviceOruSDK1::SelectedMemorySegment() {
  auto hold = Hold();
  if (kind_ == 0 || kind_ == kKindZidu) return std::nullopt;
  return KernelId(selected_);
}

// When tracks were known there, the emptied list is shorter than the known one, so the next
// rebuild starts a new reading and SeekList() no longer finds a place told after a track was
// given.
int32_t KernelDeviceOruSDK1::FormatMemory() {
  auto hold = Hold();
  InvalidateTrackIndex();
  const uint32_t segment = static_cast<uint32_t>(selected_);
  const OruResult r = Api([&](orucom::OruSimpleDeviceImpl& d) { return d.FormatStorage(segment, this); });
  // The emptied storage's figures are read again.
  if (r == oru::ORU_S_OK) segments_stale_ = true;
  return r == oru::ORU_S_OK ? 0 : 1;
}

int32_t KernelDeviceOruSDK1::GetTotalCapacity() {
  auto hold = Hold();
  RebuildSegments();
  // Summed unsigned, since overflow of a signed sum would be undefined; the caller gets the low 32
  // bits.
  uint32_t sum = 0;
  for (const SegmentInfo& s : segments_) sum += Low32(s.total);
  return static_cast<int32_t>(sum);
}

int32_t KernelDeviceOruSDK1::GetTotalFree() {
  auto hold = Hold();
  RebuildSegments();
  uint32_t sum = 0;
  for (const SegmentInfo& s : segments_) sum += Low32(s.free);
  return static_cast<int32_t>(sum);
}

namespace {
// Finds the segment by its id and lets `field` pick the figure; an id not in the list gives 0.
template <class Field>
int32_t SegmentField(std::vector<KernelDeviceOruSDK1::SegmentInfo>& segments, const KernelId& id, Field field) {
  for (const auto& s : segments) {
    if (s.id == id.Id[0]) return static_cast<int32_t>(field(s));
  }
  return 0;
}
}  // namespace

int32_t KernelDeviceOruSDK1::GetSegmentCapacity(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.total); });
}

int32_t KernelDeviceOruSDK1::GetSegmentFree(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.free); });
}

int32_t KernelDeviceOruSDK1::GetSegmentUsed(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return Low32(s.used); });
}

int32_t KernelDeviceOruSDK1::GetSegmentItemCount(const KernelId& id) {
  auto hold = Hold();
  RebuildSegments();
  return SegmentField(segments_, id, [](const SegmentInfo& s) { return static_cast<uint32_t>(s.file_count); });
}

std::string KernelDeviceOruSDK1::GetLauncherSuffix(const KernelId& id) {
  auto hold = Hold();
  DetermineKind();
  if (kind_ == kKindZidu) return "rt";
  switch (id.Id[0]) {
    case 0: return "sbim";
    case 1: return "sbsd";
    default: return "misc";
  }
}
