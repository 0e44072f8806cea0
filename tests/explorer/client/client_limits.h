// The request channel client's time limits in tests whose requests are to be answered: a request is
// taken and answered in milliseconds to seconds alone, so only a hang reaches these, however busy the
// machine. A test of a time-out itself sets its own, shorter limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "explorer/client/kernel_device_client.h"

namespace client_test {

inline constexpr uint32_t kClientFarTooLateMs = 120000;

// Gives `client` kClientFarTooLateMs for a request to be taken and to be completed.
inline void LimitOnlyHangs(KernelChannelClient& client) {
  client.TakenTimeout = kClientFarTooLateMs;
  client.CompleteTimeout = kClientFarTooLateMs;
}

// DownloadTrack's answer while another copy of the player runs (the web server's own, say, which lets go
// of the player at its pace after its last byte was read): its callers repeat.
inline constexpr int32_t kDownloadBusy = 2;

// DownloadTrack as its callers make it: repeated while it answers kDownloadBusy (up to a hang's limit).
inline int32_t DownloadWhenFree(KernelDevice& device, const KernelId& track, const char* path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientFarTooLateMs);
  int32_t result = device.DownloadTrack(track, path);
  while (result == kDownloadBusy && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result = device.DownloadTrack(track, path);
  }
  return result;
}

}  // namespace client_test
