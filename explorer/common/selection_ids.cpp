/*
 * Expands selected namespace items into the device ids they stand for. AddIdsOfItem picks by item
 * kind between the item's own id and a first/next walk on the device, and CollectSelectedIds runs
 * it over the selection and then decides whether the result may be sorted.
 */
#include "explorer/common/selection_ids.h"

#include "explorer/session/namespace_device.h"

namespace {


// Appends every id of a list pair.
template <typename First, typename Next>
void AppendAll(SortableKernelIdArray& ids, First first, Next next) {
  KernelId id;
  // A return of 0 ends the walk, at once when there is no first id; one `id` variable is handed to
  // each call.
  for (int32_t more = first(id); more != 0; more = next(id)) ids.push_back(id);
}

// Tells the items whose tracks come in a meaningful order; sub-kind 4 is the Active Queue, walked
// as such in AddIdsOfItem.
bool KeepsOrder(const CPidlLast& item) {
  switch (item.Kind()) {
    case ItemKind::PlaylistFolder:
    case ItemKind::PlaylistEntry:
    case ItemKind::QueueEntry:
      return true;
    case ItemKind::TrackListFolder:
      return item.SubKind() == 4;
    default:
      return false;
  }
}

}  // namespace

void AddIdsOfItem(const CPidlLast& item, SortableKernelIdArray& ids) {
  KernelDevice& device = NamespaceDevice();
  const auto matching = [&](const std::string& artist, const std::string& album, const std::string& genre) {
    AppendAll(
        ids, [&](KernelId& id) { return device.FirstTrackMatching(id, artist.c_str(), album.c_str(), genre.c_str()); },
        [&](KernelId& id) { return device.NextTrackMatching(id); });
  };
  switch (item.Kind()) {
    case ItemKind::Track:
    case ItemKind::QueueEntry:
    case ItemKind::IndexEntry:
    case ItemKind::PlaylistEntry:
      ids.push_back(item.Id());
      break;
    case ItemKind::TrackListFolder:
      switch (item.SubKind()) {
        case 4:
          AppendAll(
              ids, [&](KernelId& id) { return device.FirstQueueItem(id); }, [&](KernelId& id) { return device.NextQueueItem(id); });
          break;
        case 5: matching(item.GetDetail(), "", ""); break;  // "[ All: <artist> ]": the artist is the detail
        // An album is matched by artist and name together, so another artist's album of the same
        // name stays out.
        case 6: matching(item.GetDetail(), item.GetName(), ""); break;
        case 7: matching("", "", item.GetName()); break;
        default: break;
      }
      break;
    case ItemKind::CategoryFolder:
      if (item.SubKind() == 5) matching(item.GetName(), "", "");  // named by the artist
      break;
    case ItemKind::PlaylistFolder: {
      // Both calls of the walk need the playlist's id besides the track's.
      const KernelId playlist = item.Id();
      AppendAll(
          ids, [&](KernelId& id) { return device.FirstPlaylistTrack(playlist, id); },
          [&](KernelId& id) { return device.NextPlaylistTrack(playlist, id); });
      break;
    }
    default:
      break;
  }
}

void CollectSelectedIds(const CPidlList& selection, SortableKernelIdArray& ids) {
  if (ids.Device == nullptr) ids.Device = &NamespaceDevice();
  bool keepOrder = false;
  for (const CPidlLast& item : selection) {
    AddIdsOfItem(item, ids);
    // One ordered item is enough to leave the whole result in selection order.
    keepOrder = keepOrder || KeepsOrder(item);
  }
  // The sort covers the whole array, including ids that were in it before the call.
  if (!keepOrder) ids.SortByColumn(-1);
}
