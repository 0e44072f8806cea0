// Each client's chosen storage, working track list and query results of a device, kept apart from the
// others'.
//
// A device with several storages (memory segments) keeps one of them chosen (SelectMemorySegment), and its
// track lists, sizes, formats and uploads work on that one; some devices also name a track by its place in
// the chosen storage. A device also keeps one working track list (ClearTrackList, AddToTrackList), which a
// later request adds to or takes from a playlist, and one list of query results (RunQuery) that
// NextQueryResult walks. Several callers use one device at once (two windows of
// one player, a window and a transfer, programs editing playlists), each choosing its own storage and
// building its own list. Callers are told apart by the request's thread id; a request without one is
// served with whatever the device has chosen and listed.
//
// After each request of a caller, the storage the device has chosen then, its working list and its query
// results are the caller's; before the caller's next request the storage is chosen again and the lists put
// back, under the same hold of the device's lock as the request. The device's own lists (of the Manager's
// own callers) are put back after each request. A caller alone sees the device as it would without the others.
// A device that chooses no storage for a while (closed by the tray's Disconnect) leaves each caller's
// storage as it was, chosen again once the device is open.
//
// The callers kept are bounded; the caller served longest ago gives way, and its requests are then refused
// with the busy reply (never served on another storage or with another list) until it chooses its storage
// again (SelectMemorySegment); one whose storage was the only one kept is refused only the requests that
// use its list or its query results, until it empties its list or queries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/device/kernel_device.h"

class CallerStorages {
 public:
  CallerStorages() = default;
  CallerStorages(const CallerStorages&) = delete;
  CallerStorages& operator=(const CallerStorages&) = delete;

  // Chooses the storage of `request`'s caller on `device` again and puts its working list in place. The
  // caller holds the device's lock. Throws KernelDeviceException (the busy reply) for a caller that gave
  // way and whose request needs what it had; what the device throws goes through.
  void Restore(const KernelRequest& request, KernelDevice& device);
  // Keeps the storage `device` has chosen now and the working list as the caller's, and puts the device's
  // own list back. Called after each Restore, whatever it did. The caller holds the device's lock.
  void Remember(const KernelRequest& request, KernelDevice& device);
  // Forgets every caller (another device serves now).
  void Clear();

  static constexpr std::size_t kMaxCallers = 1024;
  // The busy reply's detail for a request of a caller that gave way.
  static constexpr const char* kCallerDropped =
      "Too many programs used the device at once, and the storage and track list this one had chosen were "
      "dropped. Open the storage's folder again.";

 private:
  // The lists a caller builds up on the device.
  struct Lists {
    std::vector<KernelId> working;
    std::vector<KernelId> query;
    int32_t query_cursor = 0;
  };
  struct Caller {
    std::optional<KernelId> storage;
    Lists lists;
    uint64_t used = 0;
  };
  // Keeps the device's lists in `kept` and puts `placed` in their place.
  static void Exchange(KernelDevice& device, Lists& kept, Lists&& placed);
  // What a caller that gave way had: its storage, its list or query results not yet walked to their end
  // (kept until it chooses, empties or queries anew).
  struct Dropped {
    bool storage = false;
    bool working = false;
    bool query = false;
  };

  std::unordered_map<int32_t, Caller> callers_;
  // Callers that gave way. Bounded by the system's thread ids: a caller's thread that ends leaves its entry
  // until its id is used again.
  std::unordered_map<int32_t, Dropped> dropped_;
  // The device's own lists while a caller's are in place, and whether a caller's are.
  Lists device_lists_;
  bool placed_ = false;
  // Whether the request being served was let through Restore.
  bool admitted_ = false;
  // Whether the request being served got its caller's storage (a failed choice keeps the caller's).
  bool storage_restored_ = false;
  uint64_t uses_ = 0;
};
