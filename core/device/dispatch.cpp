// KernelDevice::DispatchRequest: one case per request code, generated from kernel_operations.def.

#include <string>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"

void KernelDevice::DispatchRequest(KernelRequest* request) {
  KernelRequest& r = *request;
  Request = request;
  r.InfoFlag = 0;
  r.ErrorCode = 0;

  int32_t intResult = 0;
  std::string textResult;
  bool pathReply = false;
  switch (r.CommandCode) {
#define KERNEL_OP(pos, code, name, shape, body, flags)                    \
  case code:                                                              \
    KOP_DISPATCH_##shape(name) pathReply = ((flags) & kOpPathReply) != 0; \
    break;
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
    default:
      break;  // a code that names no operation runs nothing
  }
  // A host path is never cut (the caller would use another folder than the device named); the limit is
  // the one the client applies to the paths it sends.
  if (pathReply && textResult.size() > request_channel::kClientMaxPathBytes) {
    throw KernelDeviceException(static_cast<uint32_t>(request_channel::kClientTooLongCode),
                                request_channel::kClientTooLongSource, request_channel::kClientPathTooLong);
  }
  r.TextResult.Assign(textResult);
  r.IntResult = intResult;
}
