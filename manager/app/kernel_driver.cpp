/*
 * Sets up the driver base and registers a plain function that passes presence questions on to the
 * driver's virtual IsDevicePresent.
 */
#include "manager/app/kernel_driver.h"

#include <utility>

#include "core/device/kernel_device.h"

namespace {

int32_t AskDriver(KernelDriver& driver) { return driver.IsDevicePresent(); }

}  // namespace

KernelDriver::KernelDriver(std::string name)
    : ProgressWindow(std::make_unique<DlgSystrayProgress>()), Name(std::move(name)) {
  SetDevicePresenceTest(&AskDriver);
}

KernelDriver::~KernelDriver() = default;
