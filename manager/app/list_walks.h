// Each client's walk of a device list, kept apart from the others'.
//
// The device keeps one position per kind of list (tracks, playlists, a folder's data items, ...) and the
// First operation of a list restarts it, while several callers walk lists of one device at once: the
// windows of two programs, the launcher, the web pages, the device's own index rebuilds. A Next whose
// position someone else may have moved since the caller's last step first puts the device back where
// that caller was: its First again, then as many Nexts as it had been served. Callers are told apart
// by the request's thread id; a request without one is served as the device answers it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/device/kernel_request.h"

class ListWalks {
 public:
  ListWalks();
  ~ListWalks();
  ListWalks(const ListWalks&) = delete;
  ListWalks& operator=(const ListWalks&) = delete;

  // Serves `request` through `dispatch` (which answers in the record). `takings` tells whether anyone
  // else had the device since the last request: the device lock's takings, read while this request
  // holds it.
  void Serve(KernelRequest& request, uint64_t takings, const std::function<void(KernelRequest&)>& dispatch);
  // The lock's takings when the request ended (an operation may let go of the lock meanwhile).
  void Ended(uint64_t takings) { takings_ = takings; }

  static constexpr std::size_t kKinds = 13;
  static constexpr std::size_t kMaxWalks = 32;

 private:
  struct Walk {
    int32_t caller = 0;
    std::size_t kind = 0;
    std::unique_ptr<KernelRequest> first;  // the First as the caller sent it
    uint32_t steps = 0;                    // Nexts served since
    uint64_t used = 0;
  };

  Walk* Find(int32_t caller, std::size_t kind);
  Walk& Start(int32_t caller, std::size_t kind);
  void Displace(std::size_t except);

  std::vector<Walk> walks_;
  // Whose walk the device's position of each kind is (0: nobody's known).
  std::array<int32_t, kKinds> owner_{};
  uint64_t takings_ = 0;
  uint64_t uses_ = 0;
  std::unique_ptr<KernelRequest> scratch_;
};
