// KernelDeviceOruSDK2: where the positions of its lists stand, and putting them back there.
#include <algorithm>
#include <optional>

#include "manager/oru2/oru_device.h"
#include "manager/oru2/oru_device_ids.h"

namespace {

using oru2_ids::RefOf;
using oru2_ids::SameFile;

// The place after `given` items of a list whose keys are the positions; `item_at` names each.
template <class ItemAt>
ListPlace PlaceByPosition(std::size_t given, std::size_t count, ItemAt item_at) {
  // A count of zero, or one greater than the list now holds, yields the default place. Otherwise,
  // with three items given, Item is the one at index 2 and Key is 3.
  ListPlace place;
  if (given == 0 || given > count) return place;
  place.Item = item_at(given - 1);
  place.Key = given;
  return place;
}

}  // namespace

// Each cursor counts the items already handed out, so a place records the last of them and that
// count, and SeekList turns it back into a cursor.
ListPlace KernelDeviceOruSDK2::TellList(DeviceList list) {
  auto hold = Hold();
  // A negative cursor becomes 0 here; cast directly to size_t it would turn into a huge count.
  const auto given = [](int32_t cursor) { return static_cast<std::size_t>(std::max(cursor, 0)); };
  // A place in a segment's list names the segment.
  const auto in_segment = [&](uint32_t index, OrderedIds OruSegment::*ids, int32_t cursor) {
    const OruSegment* segment = SegmentAt(index);
    ListPlace place = segment != nullptr ? (segment->*ids).PlaceAfter(given(cursor)) : ListPlace{};
    // Set even when no segment has this index, so that SeekList still learns which index was
    // selected.
    place.List = KernelId(static_cast<int32_t>(index));
    return place;
  };
  switch (list) {
    case DeviceList::Tracks: return in_segment(track_segment_, &OruSegment::TrackIds, track_cursor_);
    case DeviceList::DataItems: return in_segment(data_segment_, &OruSegment::DataFileIds, data_cursor_);
    case DeviceList::MemorySegments:
      return PlaceByPosition(given(segment_cursor_), storage_count_,
                             [](std::size_t i) { return KernelId(static_cast<int32_t>(i)); });
    case DeviceList::PlaylistTracks: {
      // The item carries its position in the fourth word, the same layout IdOf gives playlist
      // entries.
      ListPlace place = PlaceByPosition(given(entry_cursor_), playlist_entries_.size(), [&](std::size_t i) {
        return KernelId(static_cast<int32_t>(playlist_entries_[i].fid),
                        static_cast<int32_t>(playlist_entries_[i].fid_generation), 0, static_cast<int32_t>(i));
      });
      // The entry cursor counts into the cached playlist, so that playlist is the one named;
      // SeekList loads it again from this id.
      place.List = KernelId(static_cast<int32_t>(playlist_cache_.ref.fid),
                            static_cast<int32_t>(playlist_cache_.ref.fid_generation), 0, 0);
      return place;
    }
    default: return KernelDevice::TellList(list);
  }
}

bool KernelDeviceOruSDK2::SeekList(DeviceList list, const ListPlace& place) {
  auto hold = Hold();
  // The position goes back into the list of the place's segment, whichever is selected now.
  const auto seek = [&](OrderedIds OruSegment::*ids, uint32_t& segment_index, int32_t& cursor) {
    const uint32_t index = static_cast<uint32_t>(place.List.Id[0]);
    const OruSegment* segment = SegmentAt(index);
    // A segment that is gone seeks to position 0 and counts as success. Only an empty result from
    // PositionAfter fails, and it does so before the selected segment or its cursor changes.
    const std::optional<std::size_t> at =
        segment != nullptr ? (segment->*ids).PositionAfter(place, SameFile) : std::optional<std::size_t>(0);
    if (!at) return false;
    segment_index = index;
    cursor = static_cast<int32_t>(*at);
    return true;
  };
  switch (list) {
    case DeviceList::Tracks: return seek(&OruSegment::TrackIds, track_segment_, track_cursor_);
    case DeviceList::DataItems: return seek(&OruSegment::DataFileIds, data_segment_, data_cursor_);
    case DeviceList::MemorySegments:
      segment_cursor_ = static_cast<int32_t>(
          PositionAfter(place, storage_count_, [&](std::size_t i) { return place.Item.Id[0] == static_cast<int32_t>(i); }));
      return true;
    case DeviceList::PlaylistTracks: {
      // This may replace the cached playlist with the one the place names. If it cannot be loaded,
      // the count is 0 and the call still returns true.
      const bool loaded = LoadPlaylistCache(place.List);
      const std::size_t count = loaded ? playlist_entries_.size() : 0;
      entry_cursor_ = static_cast<int32_t>(PositionAfter(place, count, [&](std::size_t i) {
        // Only fid and generation are compared, so an entry still matches after moving; a track
        // listed twice matches at both positions.
        return RefOf(place.Item) == playlist_entries_[i];
      }));
      return true;
    }
    default: return KernelDevice::SeekList(list, place);
  }
}
