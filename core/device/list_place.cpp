/*
 * Turns a list's cursor into a place that can outlast a rebuild of the list, and a place back into
 * a cursor. A cursor counts the items already given, so the last one stands at cursor - 1 and 0
 * means none yet. TellList reads the lists as they stand, while SeekList first refreshes a stale
 * index and, for albums and matching tracks, restores the selection the place was told from.
 */
#include "core/device/list_place.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/device/track_index.h"

namespace {

// The place of a position in a list of names: the name before it.
ListPlace NameListPlace(const CSortableStringArray* names, int32_t cursor) {
  ListPlace place;
  // A missing list, a cursor at the start or one past the end gives the empty place, whose Key
  // stays 0.
  if (names == nullptr || cursor <= 0 || static_cast<std::size_t>(cursor) > names->size()) return place;
  place.Name = (*names)[static_cast<std::size_t>(cursor) - 1];
  place.Key = static_cast<uint64_t>(cursor);
  return place;
}

// The position after the place's name in a list in the order of CompareIndexNames.
int32_t NameListPositionAfter(const CSortableStringArray& names, const ListPlace& place) {
  if (place.Key == 0) return 0;
  // The name itself may be gone: in A, C, D the place B gives 1, so C comes next, and the place C
  // gives 2. The list must already be sorted by CompareIndexNames.
  const auto after = std::upper_bound(names.begin(), names.end(), place.Name,
                                      [](const std::string& a, const std::string& b) { return CompareIndexNames(a, b) < 0; });
  return static_cast<int32_t>(after - names.begin());
}

// The place of a position in a list of ids whose keys are the positions.
ListPlace IdListPlace(const std::vector<KernelId>& ids, int32_t cursor) {
  ListPlace place;
  if (cursor <= 0 || static_cast<std::size_t>(cursor) > ids.size()) return place;
  place.Item = ids[static_cast<std::size_t>(cursor) - 1];
  place.Key = static_cast<uint64_t>(cursor);
  return place;
}

// The words that tell a player's files apart (as the Active Queue compares its entries).
bool SameFileWords(const KernelId& a, const KernelId& b) { return a.Id[0] == b.Id[0] && a.Id[1] == b.Id[1]; }

}  // namespace

uint64_t NewListKey() {
  static std::atomic<uint64_t> last{0};
  // fetch_add returns the old value, so the first key is 1 and 0 is never the first one given.
  // Relaxed order is enough because only the number's uniqueness counts.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

ListPlace KernelDevice::TellList(DeviceList list) {
  switch (list) {
    case DeviceList::Artists: return NameListPlace(&Artists, ArtistCursor);
    case DeviceList::Genres: return NameListPlace(&Genres, GenreCursor);
    case DeviceList::Albums: {
      ListPlace place = NameListPlace(CurrentAlbumList, AlbumCursor);
      // SeekList chooses between the two album lists by this text; empty stands for Albums.
      if (CurrentAlbumList == &ArtistAlbums) place.Texts[0] = album_artist_;
      return place;
    }
    case DeviceList::MatchingTracks: {
      ListPlace place;
      // The texts are told even before a track was given, so that the selection can be restored at
      // its start.
      for (int i = 0; i < 3; ++i) place.Texts[i] = match_texts_[i];
      const auto given = static_cast<std::size_t>(std::max(MatchCursor, 0));
      if (given > 0 && given <= MatchingTracks.size() && given <= match_keys_.size()) {
        place.Item = MatchingTracks[given - 1];
        place.Key = match_keys_[given - 1];
      }
      return place;
    }
    case DeviceList::Playlists: return IdListPlace(Playlists, PlaylistCursor);
    case DeviceList::Queue: return IdListPlace(Queue, QueueCursor);
    default: return {};
  }
}

bool KernelDevice::SeekList(DeviceList list, const ListPlace& place) {
  switch (list) {
    case DeviceList::Artists:
      RefreshLibraryIndex();
      ArtistCursor = NameListPositionAfter(Artists, place);
      return true;
    case DeviceList::Genres:
      RefreshLibraryIndex();
      GenreCursor = NameListPositionAfter(Genres, place);
      return true;
    case DeviceList::Albums: {
      RefreshLibraryIndex();
      const std::string& artist = place.Texts[0];
      if (artist.empty()) {
        CurrentAlbumList = &Albums;
      } else {
        // Compared after the refresh, so an album list filled from an earlier build of the index
        // is filled again.
        if (CurrentAlbumList != &ArtistAlbums || album_artist_ != artist || album_build_ != library_builds_) {
          FillArtistAlbums(artist);
        }
        CurrentAlbumList = &ArtistAlbums;
      }
      AlbumCursor = NameListPositionAfter(*CurrentAlbumList, place);
      return true;
    }
    case DeviceList::MatchingTracks: {
      RefreshLibraryIndex();
      if (match_build_ != library_builds_ || !std::equal(place.Texts, place.Texts + 3, match_texts_)) {
        // A failed fill changes nothing, so the earlier selection is emptied here and recorded
        // under the new texts and build; otherwise its tracks would be searched for this place.
        if (!FillMatchingTracks(place.Texts[0], place.Texts[1], place.Texts[2])) {
          MatchingTracks.clear();
          match_keys_.clear();
          std::copy(place.Texts, place.Texts + 3, match_texts_);
          match_build_ = library_builds_;
        }
      }
      // Both vectors are read with the same index, so the shorter one bounds the search.
      const std::size_t count = std::min(MatchingTracks.size(), match_keys_.size());
      const std::optional<std::size_t> at = KeyedPositionAfter(
          place, count, 0, [&](std::size_t i) { return match_keys_[i]; },
          [&](std::size_t i) { return MatchingTracks[i] == place.Item; });
      MatchCursor = static_cast<int32_t>(at.value_or(0));
      return true;
    }
    case DeviceList::Playlists:
      RefreshPlaylistList();
      PlaylistCursor = static_cast<int32_t>(
          PositionAfter(place, Playlists.size(), [&](std::size_t i) { return Playlists[i] == place.Item; }));
      return true;
    case DeviceList::Queue:
      // Entries match by their first two id words only, so a changed name does not lose the place;
      // playlists above compare the whole id.
      QueueCursor = static_cast<int32_t>(
          PositionAfter(place, Queue.size(), [&](std::size_t i) { return SameFileWords(Queue[i], place.Item); }));
      return true;
    default: return true;
  }
}
