// Where a walk of one of a device's lists stands, and how the device finds that place again.
//
// A device keeps one position per kind of list (DeviceList); the First of a list restarts it. A walk that
// shares the device with others keeps its own place instead: the device tells where its position stands after
// a step (KernelDevice::TellList) and puts it back there before the walk's next step (KernelDevice::SeekList),
// as an iterator seeks its key. A place names the list and the item given last with that item's key in the
// list's order, so that it is found again whatever changed meanwhile: a change elsewhere in the list leaves
// the walk where it was, and one that removed the item itself leaves it before the item that followed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/device/kernel_id.h"

// The lists with a position of their own, one for each First/Next pair (a pair with and without the
// tracks' records shares the tracks' position).
enum class DeviceList : uint8_t {
  MemorySegments,
  MatchingTracks,
  Artists,
  Albums,
  Genres,
  Tracks,
  DataItems,
  Playlists,
  PlaylistTracks,
  Queue,
  FmPresets,
  Notes,
  Contacts,
};

// A place is the device's to read: a walk keeps it as the device told it.
struct ListPlace {
  // The list walked: the folder or playlist of its First, or the texts that chose it (the albums' artist;
  // the matching tracks' artist, album and genre).
  KernelId List;
  std::string Texts[3];
  // The item given last and its key in the list's order; key 0: no item given yet. In a list kept in the
  // order its items came, the key is one the item got when it came, above every key before it; in a list
  // without such keys, the item's position from 1; in a list sorted by name, the position, and the name
  // is the key.
  KernelId Item;
  std::string Name;
  uint64_t Key = 0;
};

// A key above every key given before in this process: the key of an item added at the end of its list.
// Any thread.
uint64_t NewListKey();

// The position after `place` in a list of `size` items in the order of their keys (`keyAt(i)`, ascending,
// each given once), whose items got keys above `since` when the list was read: after the item where its
// key finds it, or where it stands now, else after the keys up to the place's (at the item that followed the
// one that went). None when the place's key is from an earlier reading of the list: its order may be
// another, and no place in it stands for the walk's.
template <class KeyAt, class IsItemAt>
std::optional<std::size_t> KeyedPositionAfter(const ListPlace& place, std::size_t size, uint64_t since, KeyAt keyAt,
                                              IsItemAt isItemAt) {
  if (place.Key == 0) return 0;
  if (place.Key <= since) return std::nullopt;
  std::size_t low = 0;
  for (std::size_t high = size; low < high;) {
    const std::size_t middle = low + (high - low) / 2;
    if (keyAt(middle) <= place.Key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low > 0 && isItemAt(low - 1)) return low;
  for (std::size_t i = 0; i < size; ++i) {
    if (isItemAt(i)) return i + 1;
  }
  return low;
}

// The position after `place` in a list whose keys are the positions: after the item where it was, or
// where it stands now (nearest to where it was: an item may be listed twice), else at its position (it
// went, and the items after it moved up).
template <class IsItemAt>
std::size_t PositionAfter(const ListPlace& place, std::size_t size, IsItemAt isItemAt) {
  if (place.Key == 0) return 0;
  const std::size_t was = static_cast<std::size_t>(std::min<uint64_t>(place.Key - 1, size));
  if (was < size && isItemAt(was)) return was + 1;
  for (std::size_t i = was; i-- > 0;) {
    if (isItemAt(i)) return i + 1;
  }
  for (std::size_t i = was + 1; i < size; ++i) {
    if (isItemAt(i)) return i + 1;
  }
  return was;
}

// Ids in the order they came, each with a key in that order (NewListKey): a device's list that walks find
// their places in again. A list read anew is a new object, whose keys are all above the earlier reading's,
// unless it goes on from that reading (GoOnFrom).
class OrderedIds {
 public:
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const KernelId& operator[](std::size_t i) const { return ids_[i]; }
  const KernelId& back() const { return ids_.back(); }
  const std::vector<KernelId>& Ids() const { return ids_; }

  void push_back(const KernelId& id) {
    ids_.push_back(id);
    keys_.push_back(NewListKey());
  }
  // Removes the first id for which `same(id)` holds; false when there is none.
  template <class Same>
  bool RemoveFirst(Same same) {
    const auto found = std::find_if(ids_.begin(), ids_.end(), same);
    if (found == ids_.end()) return false;
    keys_.erase(keys_.begin() + (found - ids_.begin()));
    ids_.erase(found);
    return true;
  }

  // Takes the keys of `earlier`, an earlier reading of the same list (ids told apart by their first two
  // words), when this reading lists the ids both have in the same order and its other ids after them: a
  // walk's place in `earlier` then stands in this one as well. Otherwise the keys stay this reading's own
  // and a place from `earlier` is not found here.
  void GoOnFrom(const OrderedIds& earlier) {
    using Words = std::pair<int32_t, int32_t>;
    const auto words = [](const KernelId& id) { return Words(id.Id[0], id.Id[1]); };
    std::vector<uint64_t> keys(ids_.size());
    std::size_t kept = 0;
    for (std::size_t from = 0; kept < ids_.size(); ++kept, ++from) {
      while (from < earlier.ids_.size() && words(earlier.ids_[from]) != words(ids_[kept])) ++from;
      if (from == earlier.ids_.size()) break;
      keys[kept] = earlier.keys_[from];
    }
    std::vector<Words> before;
    before.reserve(earlier.ids_.size());
    for (const KernelId& id : earlier.ids_) before.push_back(words(id));
    std::sort(before.begin(), before.end());
    for (std::size_t i = kept; i < ids_.size(); ++i) {
      if (std::binary_search(before.begin(), before.end(), words(ids_[i]))) return;  // listed in another order
      keys[i] = NewListKey();
    }
    keys_ = std::move(keys);
    since_ = earlier.since_;
  }

  // The place after the first `given` ids.
  ListPlace PlaceAfter(std::size_t given) const {
    ListPlace place;
    if (given == 0 || given > ids_.size()) return place;
    place.Item = ids_[given - 1];
    place.Key = keys_[given - 1];
    return place;
  }
  // The position after `place` (KeyedPositionAfter); `same(id, place.Item)` tells its item.
  template <class Same>
  std::optional<std::size_t> PositionAfter(const ListPlace& place, Same same) const {
    return KeyedPositionAfter(
        place, ids_.size(), since_, [&](std::size_t i) { return keys_[i]; },
        [&](std::size_t i) { return same(ids_[i], place.Item); });
  }

 private:
  std::vector<KernelId> ids_;
  std::vector<uint64_t> keys_;
  uint64_t since_ = NewListKey();
};
