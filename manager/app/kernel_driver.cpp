#include "manager/app/kernel_driver.h"

#include <utility>

#include "core/device/kernel_device.h"

namespace {

int32_t AskDriver(KernelDriver& driver) { return driver.IsDevicePresent(); }

}  // namespace

void DlgSystrayProgress::Begin(const std::string& text, int32_t total) {
  text_ = text;
  total_ = total;
  position_ = 0;
  visible_ = true;
}

KernelDriver::KernelDriver(std::string name)
    : ProgressWindow(std::make_unique<DlgSystrayProgress>()), Name(std::move(name)) {
  SetDevicePresenceTest(&AskDriver);
}

KernelDriver::~KernelDriver() = default;
