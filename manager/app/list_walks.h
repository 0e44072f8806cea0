// Each client's walk of a device list, kept apart from the others'.
//
// The device keeps one position per kind of list (tracks, playlists, a folder's data items, ...) and the
// First of a list restarts it, while several callers walk lists of one device at once: the windows of two
// programs, the launcher, the web pages, the device's own index rebuilds. Callers are told apart by the
// request's thread id; a request without one is served as the device answers it.
//
// Each caller's walk keeps its own place: after each of its steps, where the device's position stands
// (KernelDevice::TellList: the item it was given last and that item's key in the list's order), and before
// its next Next the device's position is put back there (KernelDevice::SeekList). Whoever moved the position
// or changed the list meanwhile, the walk goes on after its own last item, or with the item that followed
// it when that one went. A walk whose place the device cannot find again (the list was read anew without
// its item) is refused with the busy reply until its caller's next First.
//
// The walks kept are bounded; the walk used longest ago gives way to a new one, and its caller's Nexts
// are refused with the busy reply until its next First, never served from a position that is not its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/device/kernel_device.h"

class ListWalks {
 public:
  ListWalks() = default;
  ListWalks(const ListWalks&) = delete;
  ListWalks& operator=(const ListWalks&) = delete;

  // Serves `request` on `device` (KernelDevice::DispatchRequest, which answers in the record). The caller
  // holds the device's lock. Throws KernelDeviceException for a Next whose walk gave way or lost its place,
  // and lets what the device throws through.
  void Serve(KernelRequest& request, KernelDevice& device);
  // Forgets every walk (another device serves now); their callers' Nexts get the busy reply.
  void Clear();

  static constexpr std::size_t kMaxWalks = 512;
  // The busy reply's detail for a Next whose walk gave way, or whose place is gone.
  static constexpr const char* kWalkDropped =
      "Too many lists of the device were being read at once, and this one was dropped. Read the list again.";
  static constexpr const char* kWalkLost =
      "The list changed while it was read, and its place in it is gone. Read the list again.";

 private:
  struct Walk {
    int32_t caller = 0;
    DeviceList list{};
    uint64_t used = 0;
    ListPlace place;
  };

  Walk* Find(int32_t caller, DeviceList list);
  Walk& Start(int32_t caller, DeviceList list);
  // Forgets the walk; its caller's Nexts get the busy reply with `detail` until its next First.
  [[noreturn]] void Refuse(Walk& walk, const char* detail);

  std::vector<Walk> walks_;
  // Callers and lists whose walk gave way or lost its place, until their next First. Bounded by the
  // system's thread ids: a caller's thread that ends leaves its entry until its id is used again.
  std::unordered_set<uint64_t> dropped_;
  uint64_t uses_ = 0;
};
