// KernelDeviceOruSDK2: the data files.
#include <algorithm>

#include "manager/oru2/oru_device.h"
#include "manager/oru2/oru_device_ids.h"

namespace {

using oru::OruResult;
using oru2_ids::RefOf;
using oru2_ids::SameFile;

}  // namespace

// ---- Data files (those of the selected segment, as its folder lists them with its tracks) ----

int32_t KernelDeviceOruSDK2::GetDataRoot(KernelId& out) {
  // The blank id stands for the root. The walk below ignores the folder it is given, so it lists
  // the same files whatever id a caller passes.
  out = KernelId();
  return 0;
}

int32_t KernelDeviceOruSDK2::FirstDataItem(const KernelId&, KernelId& out) {
  auto hold = Hold();
  data_cursor_ = 0;
  // The walk remembers its segment, so NextDataItem goes on in the same list when another segment
  // is selected in between.
  data_segment_ = current_segment_;
  const OruSegment* segment = SegmentAt(data_segment_);
  if (segment == nullptr || segment->DataFileIds.empty()) return 0;
  out = segment->DataFileIds[0];
  data_cursor_ = 1;
  // With three files this returns 3 and hands out the first; NextDataItem then returns 1 twice and
  // 0 at the end.
  return static_cast<int32_t>(segment->DataFileIds.size());
}

int32_t KernelDeviceOruSDK2::NextDataItem(const KernelId&, KernelId& out) {
  auto hold = Hold();
  const OruSegment* segment = SegmentAt(data_segment_);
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
  // The size is taken while the cache still holds the record, since ForgetCaches empties it below.
  // Whole KB are counted: 10000 bytes give 9.
  const uint64_t kb = data_file_cache_.info.length >> 10;
  const oru::OruFileRef ref = RefOf(id);
  OruSDK2DeleteProgress progress;
  const OruResult r =
      Api([&](oru::OruSimpleDevice& d) { return d.DeleteFileById(ref.fid, ref.fid_generation, &progress); });
  // Dropped even when the player refused, so the next lookup asks the player again.
  ForgetCaches(ref);
  if (r != oru::ORU_S_OK) return 1;
  // The file is taken from whichever segment lists it.
  for (uint32_t s = 0; s < storage_count_ && s < kSegmentCount; ++s) {
    OruSegment& segment = segments_[s];
    if (segment.DataFileIds.RemoveFirst([&](const KernelId& k) { return SameFile(k, id); })) {
      // The smaller value is taken off because the total is unsigned and would wrap: 9 KB from a
      // total of 5 leaves 0.
      segment.DataKB -= std::min(segment.DataKB, kb);
      break;
    }
  }
  // The deletion changes what an upload may use, so the figures are read again.
  ReadUsableSpace();
  return 0;
}
