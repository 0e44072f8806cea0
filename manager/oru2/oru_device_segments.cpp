// KernelDeviceOruSDK2: capabilities by product id, and the memory segments with their capacities.
#include "manager/oru2/oru_device.h"

#include <algorithm>

#include "core/util/settings.h"

namespace {

using oru::OruResult;

// Products listed here flip several answers: HasMemorySegments gives 0, HasTrackDatabase gives 1
// and ListedStorageName stays empty.
bool NoSegments(int32_t product) {
  return product == 0x5202 || product == 0x5210 || product == 0x5220 || product == 0x5221 || product == 0x5801;
}

// Sizes are summed in 64 bits and cut to 32 only on return; a KB figure of 0x80000000 or more
// reaches the caller as a negative int32_t.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// ---- Capabilities ----

int32_t KernelDeviceOruSDK2::HasMemorySegments() {
  auto hold = Hold();
  LearnProductId();
  return NoSegments(product_id_) ? 0 : 1;
}

int32_t KernelDeviceOruSDK2::HasTrackDatabase() {
  auto hold = Hold();
  uint32_t always = 0;
  ReadRegistryDword("Zev_AlwaysLib", always);
  // A non-zero setting wins over the product, so the product id is not even learned in that case.
  if (always != 0) return 1;
  LearnProductId();
  return NoSegments(product_id_) ? 1 : 0;
}

int32_t KernelDeviceOruSDK2::HasDataFiles() {
  auto hold = Hold();
  LearnProductId();
  // A range, not a list: 0x500F gives 0, while 0x5010 and every higher id give 1.
  return product_id_ >= 0x5010 ? 1 : 0;
}

int32_t KernelDeviceOruSDK2::HasPlaylists() {
  auto hold = Hold();
  LearnProductId();
  switch (product_id_) {
    // Not the NoSegments list: 0x500E and 0x500F have both segments and playlists, while 0x5202
    // has neither.
    case 0x500E: case 0x500F: case 0x5210: case 0x5220: case 0x5221: case 0x5801:
      return 1;
    default:
      return 0;
  }
}

int32_t KernelDeviceOruSDK2::CanCopyToComputer() {
  auto hold = Hold();
  switch (product_id_) {
    // The ids of HasPlaylists without 0x5801, which gets 0 here.
    case 0x500E: case 0x500F: case 0x5210: case 0x5220: case 0x5221:
      return 1;
    default:
      return 0;
  }
}

std::string KernelDeviceOruSDK2::GetLauncherSuffix(const KernelId& id) {
  auto hold = Hold();
  const int32_t segment = id.Id[0];
  // Segments other than 0 and 1, negative ones included, take the third text: for 0x500E, segment
  // 1 gives "cbsd" and segment 2 gives "cb".
  const auto by_segment = [segment](const char* first, const char* second, const char* other) {
    return std::string(segment == 0 ? first : segment == 1 ? second : other);
  };
  switch (product_id_) {
    case 0x500E: return by_segment("cbim", "cbsd", "cb");
    case 0x500F: return by_segment("caim", "casd", "ca");
    case 0x5202: return "rt";
    case 0x5210: return "km";
    case 0x5220: return "nr";
    case 0x5221: return "eg";
    default: return by_segment("sbim", "sbsd", "misc");
  }
}

// ---- Memory segments ----

const OruSegment* KernelDeviceOruSDK2::SegmentOf(const KernelId& id) const {
  const int32_t index = id.Id[0];
  // The negative test comes before the cast, which would turn -1 into 0xFFFFFFFF. The index must
  // lie below both the count of storages and kSegmentCount; otherwise callers get null and answer
  // with 0 or a default name.
  if (index < 0 || static_cast<uint32_t>(index) >= storage_count_ || index >= kSegmentCount) return nullptr;
  return &segments_[index];
}

OruSegment* KernelDeviceOruSDK2::SegmentAt(uint32_t index) {
  if (index >= storage_count_ || index >= kSegmentCount) return nullptr;
  return &segments_[index];
}

OruSegment* KernelDeviceOruSDK2::CurrentSegment() { return SegmentAt(current_segment_); }

uint64_t KernelDeviceOruSDK2::SegmentFreeKB(const OruSegment& segment) const {
  // A full file table leaves no room for a new file, however many KB are unused.
  if (segment.HoldsAllFiles) return 0;
  const uint64_t used = segment.TracksKB + segment.DataKB;
  // The values are unsigned: with a capacity of 1000 KB and 1200 KB used, a plain subtraction
  // would wrap to a huge number instead of giving 0.
  const uint64_t unused = segment.CapacityKB > used ? segment.CapacityKB - used : 0;
  // The smaller figure counts: capacity 1000, used 300 and UsableKB 650 give 650, not 700. Before
  // UsableKB has been read, the computed 700 stands.
  return segment.UsableKB ? std::min(unused, *segment.UsableKB) : unused;
}

void KernelDeviceOruSDK2::ReadUsableSpace() {
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    oru::OruSimpleStorageInfo storage;
    // When the query fails, UsableKB keeps its earlier value; HoldsAllFiles is set again either
    // way.
    if (oru::OruSucceeded(Api([&](oru::OruSimpleDevice& d) { return d.GetStorageInfo(s, &storage); })))
      segments_[s].UsableKB = storage.free_in_bytes / 1024;
    segments_[s].HoldsAllFiles = !TakesAnotherFile(s);
  }
}

bool KernelDeviceOruSDK2::TakesAnotherFile(uint32_t storage, bool throw_when_busy) {
  oru::OruSimpleFileInfo empty;
  empty.type = "tune";
  // Only the too-many-files answer means no. Any other result, a failure or lack of space
  // included, counts as yes, so an unanswered question does not make the segment look full.
  return Api([&](oru::OruSimpleDevice& d) { return d.CheckFileFits(storage, empty); }, throw_when_busy) !=
         oru::ORU_E_TOO_MANY_FILES;
}

// Starts the listing and returns the number of segments, whereas NextMemorySegment returns 1 or 0.
// With two storages the calls give 2 (id 0), 1 (id 1), then 0. The cursor belongs to the device,
// so a second listing restarts the first.
int32_t KernelDeviceOruSDK2::FirstMemorySegment(KernelId& out) {
  auto hold = Hold();
  segment_cursor_ = 0;
  if (storage_count_ == 0) return 0;
  out = KernelId(0);
  segment_cursor_ = 1;
  return static_cast<int32_t>(storage_count_);
}

int32_t KernelDeviceOruSDK2::NextMemorySegment(KernelId& out) {
  auto hold = Hold();
  if (static_cast<uint32_t>(segment_cursor_) >= storage_count_) return 0;
  out = KernelId(segment_cursor_++);
  return 1;
}

std::string KernelDeviceOruSDK2::GetMemorySegmentName(const KernelId& id) {
  auto hold = Hold();
  const OruSegment* segment = SegmentOf(id);
  return segment ? segment->Name : "Unknown Memory Segment";
}

int32_t KernelDeviceOruSDK2::SelectMemorySegment(const KernelId& id) {
  auto hold = Hold();
  // Products above 0x500F and unknown ids leave the selection as it was. The return value is the
  // segment now selected, so a caller sees a refused choice by comparing it with the one asked
  // for.
  if (product_id_ <= 0x500F && SegmentOf(id) != nullptr) current_segment_ = static_cast<uint32_t>(id.Id[0]);
  return static_cast<int32_t>(current_segment_);
}

std::optional<KernelId> KernelDeviceOruSDK2::SelectedMemorySegment() {
  auto hold = Hold();
  if (product_id_ > 0x500F || CurrentSegment() == nullptr) return std::nullopt;
  return KernelId(static_cast<int32_t>(current_segment_));
}

std::string KernelDeviceOruSDK2::ListedStorageName() {
  auto hold = Hold();
  const OruSegment* segment = NoSegments(product_id_) ? nullptr : CurrentSegment();
  return segment ? segment->Name : std::string();
}

int32_t KernelDeviceOruSDK2::FormatMemory() {
  auto hold = Hold();
  InvalidateTrackIndex();
  const uint32_t segment = current_segment_;
  OruSDK2DeleteProgress progress;
  const OruResult r = Api([&](oru::OruSimpleDevice& d) { return d.FormatStorage(segment, &progress); });
  // Done whatever the format answered, because after a failure the cached records may no longer
  // match the player.
  track_cache_ = data_file_cache_ = playlist_cache_ = CachedFile{};
  LoadContents();
  return r == oru::ORU_S_OK ? 0 : 1;
}

int32_t KernelDeviceOruSDK2::GetTotalCapacity() {
  auto hold = Hold();
  uint64_t total = 0;
  for (uint32_t i = 0; i < storage_count_ && i < kSegmentCount; ++i) total += segments_[i].CapacityKB;
  return static_cast<int32_t>(Low32(total));
}

int32_t KernelDeviceOruSDK2::GetTotalFree() {
  auto hold = Hold();
  uint64_t total = 0;
  // A segment that holds all its files adds 0: 500 KB free in one and 300 KB in a full-table one
  // total 500.
  for (uint32_t i = 0; i < storage_count_ && i < kSegmentCount; ++i) total += SegmentFreeKB(segments_[i]);
  return static_cast<int32_t>(Low32(total));
}

int32_t KernelDeviceOruSDK2::GetSegmentCapacity(const KernelId& id) {
  auto hold = Hold();
  const OruSegment* segment = SegmentOf(id);
  return segment ? static_cast<int32_t>(Low32(segment->CapacityKB)) : 0;
}

int32_t KernelDeviceOruSDK2::GetSegmentFree(const KernelId& id) {
  auto hold = Hold();
  const OruSegment* segment = SegmentOf(id);
  return segment ? static_cast<int32_t>(Low32(SegmentFreeKB(*segment))) : 0;
}

int32_t KernelDeviceOruSDK2::GetSegmentUsed(const KernelId& id) {
  auto hold = Hold();
  const OruSegment* segment = SegmentOf(id);
  // Used and free need not add up to the capacity, since SegmentFreeKB may be lowered by UsableKB
  // or the file limit.
  return segment ? static_cast<int32_t>(Low32(segment->TracksKB + segment->DataKB)) : 0;
}

int32_t KernelDeviceOruSDK2::GetSegmentItemCount(const KernelId& id) {
  auto hold = Hold();
  const OruSegment* segment = SegmentOf(id);
  return segment ? static_cast<int32_t>(segment->TrackIds.size() + segment->DataFileIds.size()) : 0;
}
