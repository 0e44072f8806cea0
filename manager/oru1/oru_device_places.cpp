// KernelDeviceOruSDK1: where the positions of its lists stand, and putting them back there. A segment and
// a track are named by their index, so a place is a position.
#include <algorithm>

#include "manager/oru1/oru_device.h"

namespace {

// The place after `given` items whose ids are their indexes.
ListPlace IndexPlace(int32_t given) {
  ListPlace place;
  if (given <= 0) return place;
  place.Item = KernelId(given - 1);
  place.Key = static_cast<uint64_t>(given);
  return place;
}

// The countdown of a list of `count` items that gave `place`'s items.
int32_t CountdownAfter(const ListPlace& place, int32_t count) {
  return count - static_cast<int32_t>(std::min<uint64_t>(place.Key, static_cast<uint64_t>(std::max(count, 0))));
}

}  // namespace

ListPlace KernelDeviceOruSDK1::TellList(DeviceList list) {
  auto hold = Hold();
  switch (list) {
    case DeviceList::MemorySegments: return IndexPlace(segment_count_ - segment_counter_);
    case DeviceList::Tracks: {
      const SegmentInfo* segment = Selected();
      return IndexPlace(segment != nullptr ? segment->track_count - track_counter_ : 0);
    }
    default: return KernelDevice::TellList(list);
  }
}

bool KernelDeviceOruSDK1::SeekList(DeviceList list, const ListPlace& place) {
  auto hold = Hold();
  switch (list) {
    case DeviceList::MemorySegments: segment_counter_ = CountdownAfter(place, segment_count_); return true;
    case DeviceList::Tracks: {
      const SegmentInfo* segment = Selected();
      track_counter_ = CountdownAfter(place, segment != nullptr ? segment->track_count : 0);
      return true;
    }
    default: return KernelDevice::SeekList(list, place);
  }
}
