/*
 * Routes list requests so that callers sharing one device keep separate positions. Serve looks the
 * request code up in a table: a First opens or restarts the caller's walk, while a Next puts the
 * device back at the walk's place, dispatches, and records the new place. A walk that is evicted,
 * refused or cleared leaves its key in dropped_, which turns later Nexts into busy replies until a
 * First erases it.
 */
#include "manager/app/list_walks.h"

#include <algorithm>
#include <optional>

#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"

namespace {

// The list of each First and Next code.
struct ListStep {
  int32_t code;
  DeviceList list;
  bool first;
};

// The plain and WithInfo track codes share DeviceList::Tracks, so a caller may begin with
// FirstTrack and go on with NextTrackWithInfo in the same walk.
constexpr ListStep kListSteps[] = {
    {KernelOp::FirstMemorySegment, DeviceList::MemorySegments, true},
    {KernelOp::NextMemorySegment, DeviceList::MemorySegments, false},
    {KernelOp::FirstTrackMatching, DeviceList::MatchingTracks, true},
    {KernelOp::NextTrackMatching, DeviceList::MatchingTracks, false},
    {KernelOp::FirstArtist, DeviceList::Artists, true},
    {KernelOp::NextArtist, DeviceList::Artists, false},
    {KernelOp::FirstAlbum, DeviceList::Albums, true},
    {KernelOp::NextAlbum, DeviceList::Albums, false},
    {KernelOp::FirstGenre, DeviceList::Genres, true},
    {KernelOp::NextGenre, DeviceList::Genres, false},
    {KernelOp::FirstTrack, DeviceList::Tracks, true},
    {KernelOp::NextTrack, DeviceList::Tracks, false},
    {KernelOp::FirstTrackWithInfo, DeviceList::Tracks, true},
    {KernelOp::NextTrackWithInfo, DeviceList::Tracks, false},
    {KernelOp::FirstDataItem, DeviceList::DataItems, true},
    {KernelOp::NextDataItem, DeviceList::DataItems, false},
    {KernelOp::FirstPlaylist, DeviceList::Playlists, true},
    {KernelOp::NextPlaylist, DeviceList::Playlists, false},
    {KernelOp::FirstPlaylistTrack, DeviceList::PlaylistTracks, true},
    {KernelOp::NextPlaylistTrack, DeviceList::PlaylistTracks, false},
    {KernelOp::FirstQueueItem, DeviceList::Queue, true},
    {KernelOp::NextQueueItem, DeviceList::Queue, false},
    {KernelOp::FirstFmPreset, DeviceList::FmPresets, true},
    {KernelOp::NextFmPreset, DeviceList::FmPresets, false},
    {KernelOp::FirstNote, DeviceList::Notes, true},
    {KernelOp::NextNote, DeviceList::Notes, false},
    {KernelOp::FirstContact, DeviceList::Contacts, true},
    {KernelOp::NextContact, DeviceList::Contacts, false},
};

std::optional<ListStep> StepOf(int32_t code) {
  for (const ListStep& step : kListSteps) {
    if (step.code == code) return step;
  }
  return std::nullopt;
}

// Packs the pair into one number, the list in the low byte and the thread id above it: caller 5
// with list value 3 gives 0x503. List values must fit in a byte, or two lists would share a key.
uint64_t DroppedKey(int32_t caller, DeviceList list) {
  return (uint64_t{static_cast<uint32_t>(caller)} << 8) | static_cast<uint8_t>(list);
}

KernelDeviceException Busy(const char* detail) {
  return KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                               request_channel::kReplyBusySource, detail);
}

}  // namespace

ListWalks::Walk* ListWalks::Find(int32_t caller, DeviceList list) {
  for (Walk& walk : walks_) {
    if (walk.caller == caller && walk.list == list) return &walk;
  }
  return nullptr;
}

ListWalks::Walk& ListWalks::Start(int32_t caller, DeviceList list) {
  dropped_.erase(DroppedKey(caller, list));
  // A repeated First reuses the caller's entry, so there is at most one walk per caller and list.
  Walk* walk = Find(caller, list);
  if (walk == nullptr && walks_.size() < kMaxWalks) walk = &walks_.emplace_back();
  if (walk == nullptr) {  // the walk used longest ago gives way, and its caller is told at its next step
    // Each use takes a fresh number from uses_, so the smallest one marks the walk idle longest.
    // With 512 walks kept, the 513th overwrites that entry in place.
    walk = &*std::min_element(walks_.begin(), walks_.end(),
                              [](const Walk& a, const Walk& b) { return a.used < b.used; });
    dropped_.insert(DroppedKey(walk->caller, walk->list));
  }
  *walk = Walk{caller, list, ++uses_, {}};
  return *walk;
}

void ListWalks::Refuse(Walk& walk, const char* detail) {
  // The key is taken first, because the next line may overwrite the entry that walk refers to.
  dropped_.insert(DroppedKey(walk.caller, walk.list));
  // The last entry fills the gap, since the order of walks_ carries no meaning; the test avoids
  // moving an entry onto itself.
  if (&walk != &walks_.back()) walk = std::move(walks_.back());
  walks_.pop_back();
  throw Busy(detail);
}

void ListWalks::Clear() {
  for (const Walk& walk : walks_) dropped_.insert(DroppedKey(walk.caller, walk.list));
  walks_.clear();
}

void ListWalks::Serve(KernelRequest& request, KernelDevice& device) {
  const int32_t caller = request.CallerThreadId;
  const std::optional<ListStep> step = StepOf(request.CommandCode);
  if (!step || caller == 0) {
    device.DispatchRequest(&request);
    return;
  }
  if (step->first) {
    Walk& walk = Start(caller, step->list);
    device.DispatchRequest(&request);
    // If the dispatch throws, this is skipped and the walk keeps the empty place Start gave it.
    walk.place = device.TellList(walk.list);
    return;
  }
  Walk* walk = Find(caller, step->list);
  if (walk == nullptr) {
    if (dropped_.contains(DroppedKey(caller, step->list))) throw Busy(kWalkDropped);
    device.DispatchRequest(&request);  // no First of this caller's: the device's own position
    return;
  }
  walk->used = ++uses_;
  if (!device.SeekList(walk->list, walk->place)) Refuse(*walk, kWalkLost);
  device.DispatchRequest(&request);
  // Recorded only after a successful step: when the dispatch throws, the old place stays and the
  // next Next seeks there again.
  walk->place = device.TellList(walk->list);
}
