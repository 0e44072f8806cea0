// The extension's exception for a failed device request, and the message box that reports one.
//
// KernelDeviceClientException carries the request's code, where the failure arose and what failed:
// the reply's ErrorCode / ErrorSource / ErrorDetail, code 0 and "Device Connection" when the Manager
// cannot be reached, the request code and "Device Timeout" when it did not answer in time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/device/device_exception.h"
#include "core/util/manager_answer.h"

class KernelDeviceClientException : public KernelDeviceException {
 public:
  KernelDeviceClientException(int32_t code, std::string source, std::string detail)
      : KernelDeviceException(static_cast<uint32_t>(code), std::move(source), std::move(detail)) {}
};

// The Manager's window lives but its process does not answer: stopped, or silent past the time a
// request has to be taken.
class ManagerSilentException : public KernelDeviceClientException {
 public:
  explicit ManagerSilentException(const ManagerSilence& silence)
      : KernelDeviceClientException(0, "Device Connection", silence.Text() + "."), silence_(silence) {}
  const ManagerSilence& Silence() const noexcept { return silence_; }

 private:
  ManagerSilence silence_;
};

// The text ShowKernelError shows for `sentence` (what the caller was doing) and `error`; the Manager's
// busy reply gets no advice to restart it.
std::string KernelErrorText(std::string_view sentence, const std::exception& error);

// Shows KernelErrorText with ShowFailure and the information icon. Does not throw.
void ShowKernelError(std::string_view sentence, const std::exception& error);
