// Each client's walk of a device list, kept apart from the others'.
//
// The device keeps one position per kind of list (tracks, playlists, a folder's data items, ...) and the
// First operation of a list restarts it, while several callers walk lists of one device at once: the
// windows of two programs, the launcher, the web pages, the device's own index rebuilds. Callers are told
// apart by the request's thread id; a request without one is served as the device answers it.
//
// A Next whose position is still the caller's goes to the device. One whose position someone else may
// have moved puts the device back where that caller was and then reads ahead as many answers as that
// cost, kept packed for the caller's next Nexts: a caller whose every step is crossed replays at
// positions that double, so its whole walk costs a few times its length whatever the others do. Kept
// answers are served without the device.
//
// A walk is put back by its First and as many Nexts as it was served while the device's lists are as
// they were; once they changed (an item added, deleted or edited, the device closed or opened anew), it
// is put back after the last item it was served that is still listed, and the answers kept are dropped.
// An Open of a device that is open changes nothing.
//
// The walks kept are bounded; the walk used longest ago gives way to a new one, and its caller's Nexts
// are refused with the busy reply until its next First, never served from a position that is not its
// own. So is a walk none of whose last items is listed any more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "core/device/kernel_request.h"

class ListWalks {
 public:
  ListWalks();
  ~ListWalks();
  ListWalks(const ListWalks&) = delete;
  ListWalks& operator=(const ListWalks&) = delete;

  // The device as a request finds it: the device lock's takings, read while the request holds it (they
  // tell whether anyone else had the device since the last request), the changes of its lists so far
  // (KernelDevice::ListChanges), and whether it is open.
  struct DeviceState {
    uint64_t takings = 0;
    uint64_t changes = 0;
    bool open = true;
  };

  // Answers `request` from the answers read ahead for its caller's walk, without the device; false
  // when it has none to give (the request then goes to Serve). `changes`: the device's list changes.
  bool ServeKept(KernelRequest& request, uint64_t changes);
  // Serves `request` through `dispatch` (which answers in the record), once ServeKept had nothing for
  // it. Throws KernelDeviceException for a Next whose walk gave way to others or lost its place.
  void Serve(KernelRequest& request, const DeviceState& device, const std::function<void(KernelRequest&)>& dispatch);
  // The device when the request ended (an operation may let go of the lock, or change the lists).
  void Ended(const DeviceState& device);
  // Forgets every walk (another device serves now); their callers' Nexts get the busy reply.
  void Clear();
  // The device was opened anew or closed (by a request, or by the tray outside the channel): the answers
  // read ahead may no longer be its, and every walk is put back by the items it was served.
  void DeviceReopened();

  // Bytes of answers read ahead, all walks together.
  std::size_t KeptBytes() const { return kept_bytes_; }

  static constexpr std::size_t kKinds = 13;
  static constexpr std::size_t kMaxWalks = 512;
  // Answers read ahead at the least after a replay, and the bytes of all walks' answers beyond which
  // a replay reads no more than that.
  static constexpr uint32_t kMinAhead = 16;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{32} << 20;
  // The last items served that a walk keeps to find its place again once its list changed.
  static constexpr std::size_t kRecent = 8;
  // The busy reply's detail for a Next whose walk gave way, or whose place is gone.
  static constexpr const char* kWalkDropped =
      "Too many lists of the device were being read at once, and this one was dropped. Read the list again.";
  static constexpr const char* kWalkLost =
      "The list changed while it was read, and its place in it is gone. Read the list again.";

 private:
  struct Walk {
    int32_t caller = 0;
    std::size_t kind = 0;
    uint64_t serial = 0;     // names the walk in owner_
    uint64_t used = 0;
    std::string first;       // the First as the caller sent it, packed
    uint32_t served = 0;     // Nexts answered since
    uint32_t device_at = 0;  // Nexts the device has made since the First, while owner_ names this walk
    // The device's list changes when the walk was last served (kStale: it must find its place by item),
    // and the items of its last answers, the latest at recent_end - 1 (an empty item: the list's end).
    uint64_t changes = 0;
    std::array<std::string, kRecent> recent;
    std::size_t recent_end = 0;
    // Answers read ahead (packed, one after another) for the Nexts after `served`, with the request
    // code and argument id they were read for.
    std::string kept;
    std::size_t kept_read = 0;
    uint32_t kept_count = 0;
    int32_t kept_code = 0;
    std::string kept_key;
  };

  static constexpr uint64_t kStale = ~uint64_t{0};

  Walk* Find(int32_t caller, std::size_t kind);
  Walk& Start(int32_t caller, std::size_t kind);
  void Displace(std::size_t except);
  void DropKept(Walk& walk);
  void ListsChanged();
  void Served(Walk& walk, const KernelRequest& answer, uint64_t changes);
  static uint64_t DroppedKey(int32_t caller, std::size_t kind);
  [[noreturn]] void Lose(Walk& walk, const char* detail);
  void Replay(Walk& walk, KernelRequest& request, const std::function<void(KernelRequest&)>& dispatch);
  uint32_t Place(Walk& walk, KernelRequest& request, const std::function<void(KernelRequest&)>& dispatch);

  std::vector<Walk> walks_;
  // Callers and kinds whose walk gave way or lost its place, until their next First. Bounded by the
  // system's thread ids: a caller's thread that ends leaves its entry until its id is used again.
  std::unordered_set<uint64_t> dropped_;
  // Whose walk the device's position of each kind is (0: nobody's known).
  std::array<uint64_t, kKinds> owner_{};
  uint64_t takings_ = 0;
  uint64_t serving_takings_ = 0;
  uint64_t changes_ = 0;
  uint64_t uses_ = 0;
  uint64_t serials_ = 0;
  std::size_t kept_bytes_ = 0;
  std::unique_ptr<KernelRequest> scratch_;
};
