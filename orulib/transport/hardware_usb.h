// OruHardwareUsb: the USB connection on the USB stack seam (libusb in the product). Open takes the
// per-device lock (a flock on "<prefix>Kelbrin: orucom device open:<path>.lock" in the runtime folder, '/'
// and '\' made '_'), which a crashed holder releases, and then opens the device and claims its bulk
// interface; Close gives both back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "compat/ipc/file_lock.h"
#include "orulib/transport/hardware.h"
#include "orulib/transport/usb_backend.h"

namespace oru {

// Time-out of a vendor control request.
inline constexpr uint32_t kControlTimeoutMs = 5000;

// The library result for a libusb error code (0 gives 0).
OruResult OruFromLibusb(int error);

// The name of the per-device lock for `path`.
std::string DeviceLockName(const std::string& path);

class OruHardwareUsb : public OruHardware {
 public:
  // Nothing is opened here. `backend` must outlive the object.
  OruHardwareUsb(UsbBackend* backend, UsbDeviceEntry device);
  ~OruHardwareUsb() override;

  OruResult Open() override;
  OruResult Close() override;
  OruResult ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override;
  OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override;
  OruResult Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override;
  std::unique_ptr<OruHardware> Clone() override;
  OruResult GetProductId(uint32_t* product_id) override;
  std::string GetName() override;
  std::string GetPath() override;

 private:
  uint32_t Cut(uint32_t size);

  UsbBackend* backend_;
  UsbDeviceEntry device_;
  std::optional<compat::FileLock> lock_;
  std::unique_ptr<UsbDeviceHandle> handle_;
};

}  // namespace oru
