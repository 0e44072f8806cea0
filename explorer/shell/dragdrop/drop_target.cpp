/*
 * Decides whether a dragged object may land on a folder of the device namespace and, when it is
 * dropped, routes it to the action for that folder. DragEnter makes the decision once and keeps it
 * in accept_, which DragOver turns into a drop effect; Drop does not read accept_ but works out
 * the target and the offered formats again. Computer files go through DropFiles to the launcher
 * hand-off, while device ids are decoded in DropKernelIds and passed to a free function picked by
 * the target's kind and sub-kind.
 */
#include "explorer/shell/dragdrop/drop_target.h"

#include "compat/ui/ui_services.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/printf.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/hand_off.h"
#include "explorer/common/player_answer.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/commands/playlist_commands.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/dragdrop/drop_source.h"
#include "explorer/shell/dragdrop/kernel_id_block.h"

namespace {

constexpr const char* kNotValidTarget = "This folder is not a valid drop target";
constexpr const char* kDropDirectly = "Please drop directly to either Internal Memory or the SmartMedia card.";
constexpr const char* kInvalidObject = "The drop object is invalid.";



// DragEnter asks this; Drop does not, and leaves the choice to DropKernelIds. The sub-kind matters
// only for track lists and categories: a track list passes with 4 but not with 2, a category with
// 5 but not with 2.
bool TakesKernelIds(const CPidlLast& target) {
  switch (target.Kind()) {
    case ItemKind::PlaylistFolder:
    case ItemKind::DataFolder:
      return true;
    case ItemKind::TrackListFolder:
      return target.SubKind() != 1 && target.SubKind() != 2;
    case ItemKind::CategoryFolder:
      return target.SubKind() == 1 || target.SubKind() == 5;
    default:
      return false;
  }
}

// Goes by kind alone, and both DragEnter and Drop ask it, so a kind added here changes the two
// together. A playlist folder is absent: it takes ids but no files, and a segment folder is the
// reverse.
bool TakesFiles(const CPidlLast& target) {
  switch (target.Kind()) {
    case ItemKind::SegmentFolder:
    case ItemKind::TrackListFolder:
    case ItemKind::CategoryFolder:
    case ItemKind::DataFolder:
      return true;
    default:
      return false;
  }
}

}  // namespace

// allocator_ is declared before target_ and so is constructed first; with the two fields swapped,
// the copy would use an allocator not yet built. Because the list is copied, the caller may free
// its own at once, as GetUIObjectOf does.
CDropTarget::CDropTarget(const compat::ItemIdList* target) : target_(allocator_.Copy(target)) {
  theLiveObjectCount.fetch_add(1);
}

CDropTarget::~CDropTarget() {
  allocator_.Free(target_);
  theLiveObjectCount.fetch_sub(1);
}

// Both ids must give the same pointer, since COM callers compare IUnknown pointers to tell whether
// two interfaces belong to one object.
void* CDropTarget::Find(const compat::Guid& iid) {
  if (iid == compat::kIidIUnknown || iid == compat::kIidIDropTarget) return static_cast<compat::IDropTarget*>(this);
  return nullptr;
}

compat::HRESULT CDropTarget::DragEnter(compat::IDataObject* data, uint32_t, compat::Point, uint32_t*) {
  // Starting from refusal means that an early return, or an exception from reading the target,
  // leaves the folder closed to the drag, whatever an earlier drag had set.
  accept_ = false;
  if (target_ == nullptr || compat::LastItem(target_) == nullptr) {
    // The namespace root takes files; Drop refuses them on a device with memory segments.
    accept_ = !OffersFormat(data, NoTransferToSelfFormat()) && OffersFormat(data, compat::kCfHDrop);
    return compat::kSOk;
  }
  try {
    const CPidlLast target(target_);
    if (TakesKernelIds(target)) {
      // Raised before the offered format is looked at, so it tells about the folder and not about
      // the dragged object.
      DragOverOwnTarget = 1;
      if (OffersFormat(data, KernelIdListFormat())) {
        accept_ = true;
        return compat::kSOk;
      }
    }
    // Reached only when the ids were not taken. The order matters: an object offering both ids and
    // this format is accepted by a folder that takes ids, but refused by the others even if it
    // offers files too.
    if (OffersFormat(data, NoTransferToSelfFormat())) return compat::kSOk;
    if (TakesFiles(target)) accept_ = OffersFormat(data, compat::kCfHDrop);
  } catch (const CPidlException&) {
    // A malformed target takes no drop (accept_ stays false).
  }
  return compat::kSOk;
}

// The middle button only changes the effect shown, from copy to link. Drop ignores the key state,
// so the action carried out is the same.
compat::HRESULT CDropTarget::DragOver(uint32_t keyState, compat::Point, uint32_t* effect) {
  if (effect == nullptr) return compat::kEInvalidArg;
  if (!accept_) {
    *effect = compat::kDropEffectNone;
  } else {
    *effect = (keyState & compat::kMkMButton) != 0 ? compat::kDropEffectLink : compat::kDropEffectCopy;
  }
  return compat::kSOk;
}

compat::HRESULT CDropTarget::DragLeave() {
  DragOverOwnTarget = 0;
  accept_ = false;
  return compat::kSOk;
}

// The effect starts as none and becomes copy only once an action reports success, so a refused or
// failed drop tells the source that nothing was taken. Move is never reported, which would let a
// source delete its originals. Caught failures still return kSOk: the user has been told by a
// message.
compat::HRESULT CDropTarget::Drop(compat::IDataObject* data, uint32_t, compat::Point, uint32_t* effect) {
  if (effect != nullptr) *effect = compat::kDropEffectNone;
  bool done = false;
  try {
    // The root has no last item to read, so it must be handled before IsReadableItem and CPidlLast
    // are given one.
    if (target_ == nullptr || compat::LastItem(target_) == nullptr) {
      if (NamespaceDevice().HasMemorySegments() != 0) {
        Inform(kDropDirectly);
      } else {
        done = DropFiles(data, nullptr);
      }
    } else if (!IsReadableItem(compat::LastItem(target_))) {
      Inform(kNotValidTarget);
    } else {
      const CPidlLast target(target_);
      // Ids win over files: when an object offers both, its ids are acted on and its file names
      // are not looked at.
      if (OffersFormat(data, KernelIdListFormat())) {
        done = DropKernelIds(data, target);
      } else if (OffersFormat(data, compat::kCfHDrop) && TakesFiles(target)) {
        done = DropFiles(data, &target);
      } else {
        Inform(kNotValidTarget);
      }
    }
  } catch (const CPidlException&) {
    Inform(kNotValidTarget);
  } catch (const std::exception& error) {
    ShowKernelError("Could not perform drop transfer.", error);
  }
  if (done && effect != nullptr) *effect = compat::kDropEffectCopy;
  return compat::kSOk;
}

// A null target stands for the namespace root, and the memory segment rule is applied here again
// for that case. A data folder and a segment folder pass on their own id; the other kinds pass a
// default KernelId.
bool CDropTarget::DropFiles(compat::IDataObject* data, const CPidlLast* target) {
  const std::optional<std::vector<std::string>> names = DroppedFiles(data);
  if (!names) {
    Inform(kInvalidObject);
    return false;
  }
  try {
    if (target == nullptr) {
      if (NamespaceDevice().HasMemorySegments() != 0) {
        Inform(kDropDirectly);
        return false;
      }
      return HandOffToLauncher(KernelId(), *names);
    }
    if (target->Kind() == ItemKind::DataFolder) return HandOffDataToLauncher(target->Id(), *names);
    if (target->Kind() == ItemKind::SegmentFolder) return HandOffToLauncher(target->Id(), *names);
    // A track list or category folder names no memory segment (its id is a folder number, which the
    // launcher suffix would take for one): such drops go where a drop without a segment goes.
    return HandOffToLauncher(KernelId(), *names);
  } catch (const CPidlException&) {
    Inform("This folder is not a valid drop target.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not perform drop transfer.", error);
  }
  return false;
}

// Three outcomes of decoding are kept apart: a missing or malformed block is reported as invalid,
// a readable block with a count of 0 as holding no items, and otherwise the ids go to the action
// for the folder.
bool CDropTarget::DropKernelIds(compat::IDataObject* data, const CPidlLast& target) {
  const std::optional<std::vector<uint8_t>> block = ServedBytes(data, KernelIdListFormat());
  const std::optional<std::vector<KernelId>> ids =
      block ? ReadKernelIdBlock(block->data(), block->size()) : std::nullopt;
  if (!ids) {
    Inform(kInvalidObject);
    return false;
  }
  if (ids->empty()) {
    Inform("The drop object contained no items.");
    return false;
  }
  switch (target.Kind()) {
    case ItemKind::TrackListFolder:
      // For sub-kinds 5 to 7 the folder's own name becomes the new tag value: ids dropped on a
      // folder named "Jazz" with sub-kind 7 get the genre "Jazz".
      switch (target.SubKind()) {
        case 4: return QueueByDrop(*ids);
        case 5: return RetagByDrop(*ids, "artist", target.GetName());
        case 6: return RetagByDrop(*ids, "album", target.GetName());
        case 7: return RetagByDrop(*ids, "genre", target.GetName());
        default: return false;
      }
    case ItemKind::CategoryFolder:
      if (target.SubKind() == 1) return CreatePlaylistByDrop(*ids, DragItemName(data, kDefaultDropPlaylistName));
      if (target.SubKind() == 5) return RetagByDrop(*ids, "artist", target.GetName());
      return false;
    case ItemKind::PlaylistFolder:
      return AddToPlaylistByDrop(target.Id(), *ids);
    case ItemKind::DataFolder:
      return MoveDataItemsByDrop(target.Id(), *ids);
    default:
      return false;
  }
}

// Ids are appended in the order they were dropped. An exception ends the loop, so the ids before
// it are already queued, and neither the count message nor the refresh follows.
bool QueueByDrop(const std::vector<KernelId>& ids) {
  try {
    KernelDevice& device = NamespaceDevice();
    for (const KernelId& id : ids) device.AppendToQueue(id);
    Inform(std::to_string(ids.size()) + " track" + (ids.size() > 1 ? "s" : "") + " queued.");
    RefreshExplorerViews();
    return true;
  } catch (const std::exception& error) {
    ShowKernelError("Could not queue track(s).", error);
    return false;
  }
}

// Asks once for the whole batch, before the device is touched. The same text serves the question
// and the final report, so both name the same field, value and count.
bool RetagByDrop(const std::vector<KernelId>& ids, const std::string& field, const std::string& value) {
  const std::string what = field + " to '" + value + "' on " + std::to_string(ids.size()) + " track" + Plural(ids.size());
  if (ShowMessage("This will change the " + what + ".  Are you sure?", compat::kMbYesNo | compat::kMbIconQuestion) !=
      compat::kIdYes) {
    return false;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    // Each record is read, changed in one field and written back whole; writing a fresh record
    // instead would blank the track's other fields.
    for (const KernelId& id : ids) {
      _AUDIODATA record{};
      device.GetTrackInfo(id, record);
      // This must stay a reference, or Assign would change a copy. Whatever is not "album" or
      // "genre" falls through to the artist, so callers must pass one of the three exact words.
      FixedText& tag = field == "album" ? record.Album : field == "genre" ? record.Genre : record.Artist;
      tag.Assign(value);
      device.SetTrackInfo(id, record);
    }
    Inform("Changed " + what + ".");
    RefreshExplorerViews();
    return true;
  } catch (const CPidlException&) {
    Inform("This folder is not a valid drop target.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not change tag fields.", error);
  }
  return false;
}

bool CreatePlaylistByDrop(const std::vector<KernelId>& ids, std::string name) {
  const int created = CreatePlaylist(false, name, ids, true);
  // Tested before the general failure below, so a user who was already told does not get a second
  // message. A result of 0 or more is the number of tracks, and 0 still counts as created.
  if (created == kPlaylistRefused) return false;  // told already
  if (created < 0) {
    Inform("Could not create playlist using drop items.");
    return false;
  }
  Inform("Playlist '" + name + "' created with " + std::to_string(created) + " track" +
         Plural(static_cast<std::size_t>(created)) + ".");
  return true;
}

// Any nonzero answer counts as success, and this function shows no message of its own.
bool AddToPlaylistByDrop(const KernelId& playlist, const std::vector<KernelId>& ids) {
  return AddTracksToPlaylist(playlist, ids) != 0;
}

// Returning false keeps the effect in Drop at none, so the source is not told that its items were
// taken.
bool MoveDataItemsByDrop(const KernelId&, const std::vector<KernelId>&) {
  Inform("Data files cannot be moved on this device.");
  return false;
}
