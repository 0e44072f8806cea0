/*
 * Swaps each caller's lists and storage onto the device before a request and back off after it.
 * Restore and Remember work as a pair around one request, under one hold of the device's lock, and
 * three flags tell Remember how far Restore got. This lets Remember clean up correctly even after
 * Restore threw. Lists are moved, not copied.
 */
#include "manager/app/caller_storages.h"

#include <algorithm>
#include <utility>

#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"

namespace {

bool UsesWorkingList(int32_t code) {
  return code == KernelOp::AddToTrackList || code == KernelOp::AddListedTracksToPlaylist ||
         code == KernelOp::RemoveListedTracksFromPlaylist;
}

}  // namespace

void CallerStorages::Exchange(KernelDevice& device, Lists& kept, Lists&& placed) {
  kept.working = std::move(device.WorkingIds);
  kept.query = std::move(device.QueryResults);
  kept.query_cursor = device.QueryCursor;
  device.WorkingIds = std::move(placed.working);
  device.QueryResults = std::move(placed.query);
  device.QueryCursor = placed.query_cursor;
}

void CallerStorages::Restore(const KernelRequest& request, KernelDevice& device) {
  admitted_ = placed_ = storage_restored_ = false;
  const int32_t caller = request.CallerThreadId;
  if (caller == 0) return;
  if (const auto dropped = dropped_.find(caller); dropped != dropped_.end()) {
    Dropped& lost = dropped->second;
    // A request that renews something lifts its loss before the check below, so it is itself let
    // through.
    if (request.CommandCode == KernelOp::SelectMemorySegment) lost.storage = false;
    if (request.CommandCode == KernelOp::ClearTrackList) lost.working = false;
    if (request.CommandCode == KernelOp::RunQuery) lost.query = false;
    if ((lost.storage && request.CommandCode != KernelOp::ClearTrackList) ||
        (lost.working && UsesWorkingList(request.CommandCode)) ||
        (lost.query && request.CommandCode == KernelOp::NextQueryResult)) {
      throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                                  request_channel::kReplyBusySource, kCallerDropped);
    }
    if (!lost.storage && !lost.working && !lost.query) dropped_.erase(dropped);
  }
  // Set only past the refusal, so a refused request or one without a thread id makes Remember do
  // nothing.
  admitted_ = true;
  const auto found = callers_.find(caller);
  Exchange(device, device_lists_, found == callers_.end() ? Lists{} : std::move(found->second.lists));
  placed_ = true;
  if (found == callers_.end()) {
    storage_restored_ = true;  // a new caller takes the device's choice
    return;
  }
  found->second.used = ++uses_;
  if (found->second.storage) {
    // A device that tells no choice now (the classic player closed and opened during an upload) is told
    // the caller's again.
    const std::optional<KernelId> chosen = device.SelectedMemorySegment();
    // If this throws, the lists are in place but storage_restored_ is still false; Remember then
    // puts the lists back and keeps the caller's earlier storage.
    if (!chosen || !(*chosen == *found->second.storage)) device.SelectMemorySegment(*found->second.storage);
  }
  storage_restored_ = true;
}

void CallerStorages::Remember(const KernelRequest& request, KernelDevice& device) {
  if (!admitted_) return;
  admitted_ = false;
  const int32_t caller = request.CallerThreadId;
  auto found = callers_.find(caller);
  if (found == callers_.end()) {
    if (callers_.size() >= kMaxCallers) {
      // The caller served longest ago gives way, and is refused what needs its storage or list from now.
      const auto oldest = std::min_element(callers_.begin(), callers_.end(), [](const auto& a, const auto& b) {
        return a.second.used < b.second.used;
      });
      const Lists& lists = oldest->second.lists;
      // Query results count as lost only when some are left to walk: a cursor at 3 of 10 does, 10
      // of 10 does not.
      const Dropped lost{oldest->second.storage.has_value(), !lists.working.empty(),
                         static_cast<std::size_t>(std::max(lists.query_cursor, 0)) < lists.query.size()};
      if (lost.storage || lost.working || lost.query) dropped_[oldest->first] = lost;
      callers_.erase(oldest);
    }
    found = callers_.emplace(caller, Caller{}).first;
    found->second.used = ++uses_;
  }
  Caller& kept = found->second;
  if (placed_) {
    // The device's lists, as the request left them, become the caller's, and the device's own
    // return.
    Exchange(device, kept.lists, std::move(device_lists_));
    device_lists_ = Lists{};
    placed_ = false;
  }
  if (!storage_restored_) return;  // the caller's storage stays the one it had
  // A device that chooses none now (closed) leaves the caller's storage as it was.
  if (const std::optional<KernelId> chosen = device.SelectedMemorySegment()) kept.storage = *chosen;
}

void CallerStorages::Clear() {
  callers_.clear();
  dropped_.clear();
  device_lists_ = Lists{};
  admitted_ = placed_ = storage_restored_ = false;
}
