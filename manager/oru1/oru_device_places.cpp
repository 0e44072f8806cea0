// KernelDeviceOruSDK1: where the positions of its lists stand, and putting them back there. A segment and
// a track are named by their index, so a place is a position. A delete moves every later track one index
// down: a track walk's place also names its segment and the deletes told so far (List), and is found again
// one position further back for each later delete of a track before it in that segment; and the reading
// of the player's lists it was told in, since a reading that lists the tracks in another order leaves no
// place of before.
#include <algorithm>
#include <cstddef>
#include <cstdint>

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
      ListPlace place = IndexPlace(segment != nullptr ? segment->track_count - track_counter_ : 0);
      const uint64_t told = deletes_forgotten_ + deletes_.size();
      place.List = KernelId(selected_, static_cast<int32_t>(static_cast<uint32_t>(told)),
                            static_cast<int32_t>(static_cast<uint32_t>(told >> 32)), readings_);
      return place;
    }
    default: return KernelDevice::TellList(list);
  }
}

bool KernelDeviceOruSDK1::SeekList(DeviceList list, const ListPlace& place) {
  auto hold = Hold();
  switch (list) {
    case DeviceList::MemorySegments: segment_counter_ = CountdownAfter(place, segment_count_); return true;
    case DeviceList::Tracks: {
      const uint64_t told = uint64_t{static_cast<uint32_t>(place.List.Id[1])} |
                            (uint64_t{static_cast<uint32_t>(place.List.Id[2])} << 32);
      // Gone: a place in a reading before this one, or one whose deletes since are forgotten. A place in
      // another segment than the selected one is not found either: the ids it gives are indexes in the
      // selected segment.
      if (place.Key != 0 && (place.List.Id[3] != readings_ || told < deletes_forgotten_)) return false;
      if (place.List.Id[0] != selected_) return false;
      ListPlace now = place;
      for (std::size_t k = static_cast<std::size_t>(told - std::min(told, deletes_forgotten_)); k < deletes_.size(); ++k) {
        if (deletes_[k].first == place.List.Id[0] && now.Key > 0 && static_cast<uint64_t>(deletes_[k].second) < now.Key) {
          --now.Key;
        }
      }
      const SegmentInfo* segment = Selected();
      track_counter_ = CountdownAfter(now, segment != nullptr ? segment->track_count : 0);
      return true;
    }
    default: return KernelDevice::SeekList(list, place);
  }
}
