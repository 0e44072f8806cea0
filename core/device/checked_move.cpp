/*
 * Refuses list moves whose indexes fall outside the list, by throwing.
 */
#include "core/device/checked_move.h"

#include <string>

#include "core/device/device_exception.h"

void CheckMoveRange(std::size_t size, int64_t first, int64_t count, int64_t destination, const char* source) {
  const int64_t n = static_cast<int64_t>(size);
  // The count is compared with n - first, known not to be negative by then, because first + count
  // could overflow.
  if (first < 0 || count < 0 || first > n || count > n - first || destination < 0 || destination > n) {
    ThrowMoveOutOfRange(source);
  }
}

void ThrowMoveOutOfRange(const char* source) {
  throw KernelDeviceException(kDeviceErrorInvalidArgument, source != nullptr ? source : "Device",
                              "The index is out of range.");
}
