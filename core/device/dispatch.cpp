// KernelDevice::DispatchRequest: one case per request code, generated from kernel_operations.def.

#include <string>

#include "core/device/kernel_device.h"

void KernelDevice::DispatchRequest(KernelRequest* request) {
  KernelRequest& r = *request;
  Request = request;
  r.InfoFlag = 0;
  r.ErrorCode = 0;

  int32_t intResult = 0;
  std::string textResult;
  switch (r.CommandCode) {
#define KERNEL_OP(pos, code, name, shape, body, flags) \
  case code:                                           \
    KOP_DISPATCH_##shape(name) break;
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
    default:
      break;  // a code that names no operation runs nothing
  }
  r.TextResult.Assign(textResult);
  r.IntResult = intResult;
}
