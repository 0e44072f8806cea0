// The request channel client's time limits in tests whose requests are to be answered: a request is
// taken and answered in milliseconds to seconds alone, so only a hang reaches these, however busy the
// machine. A test of a time-out itself sets its own, shorter limit.
#pragma once

#include <cstdint>

#include "explorer/client/kernel_device_client.h"

namespace client_test {

inline constexpr uint32_t kClientFarTooLateMs = 120000;

// Gives `client` kClientFarTooLateMs for a request to be taken and to be completed.
inline void LimitOnlyHangs(KernelChannelClient& client) {
  client.TakenTimeout = kClientFarTooLateMs;
  client.CompleteTimeout = kClientFarTooLateMs;
}

}  // namespace client_test
