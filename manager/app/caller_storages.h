// Each client's chosen storage of a device, kept apart from the others'.
//
// A device with several storages (memory segments) keeps one of them chosen (SelectMemorySegment), and its
// track lists, sizes, formats and uploads work on that one; some devices also name a track by its place in
// the chosen storage. Several callers use one device at once (two windows of one player, a window and a
// transfer), each choosing its own storage. Callers are told apart by the request's thread id; a request
// without one is served with whatever the device has chosen.
//
// After each request of a caller, the storage the device has chosen then is the caller's; before the
// caller's next request it is chosen again, under the same hold of the device's lock as the request. A
// caller alone sees the device as it would without the others.
//
// The callers kept are bounded; the caller served longest ago gives way, and its next request is served
// with whatever the device has chosen, as a new caller's is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/device/kernel_device.h"

class CallerStorages {
 public:
  CallerStorages() = default;
  CallerStorages(const CallerStorages&) = delete;
  CallerStorages& operator=(const CallerStorages&) = delete;

  // Chooses the storage of `request`'s caller on `device` again, when it has one. The caller holds the
  // device's lock; what the device throws goes through.
  void Restore(const KernelRequest& request, KernelDevice& device);
  // Keeps the storage `device` has chosen now as the caller's. The caller holds the device's lock.
  void Remember(const KernelRequest& request, KernelDevice& device);
  // Forgets every caller's storage (another device serves now).
  void Clear() { callers_.clear(); }

  static constexpr std::size_t kMaxCallers = 1024;

 private:
  struct Storage {
    KernelId id;
    uint64_t used = 0;
  };

  std::unordered_map<int32_t, Storage> callers_;
  uint64_t uses_ = 0;
};
