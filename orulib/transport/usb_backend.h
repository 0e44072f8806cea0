// The seam between the USB connection and libusb: the few things the connection and discovery need of a
// USB stack, with libusb's error codes (LIBUSB_ERROR_*) as results. LibusbBackend (libusb_backend.h) is
// the real one; tests hand in a fake, so no test needs a device or root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oru {

// One USB device as the bus lists it.
struct UsbDeviceEntry {
  std::string path;  // "usb:<bus>-<port chain>", e.g. "usb:1-2.4"
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// An opened device with its bulk interface claimed. Destroying it releases the interface, hands the
// interface back to a kernel driver that had it, and closes the device.
class UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;
  // A vendor request of type 0xC0 reading up to `length` bytes; *transferred receives the count.
  virtual int ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                        uint32_t timeout_ms, int* transferred) = 0;
  // Bulk transfers on the interface's IN and OUT endpoints. *transferred is valid also on failure (a
  // time-out may come after some bytes moved).
  virtual int BulkIn(uint8_t* data, int length, uint32_t timeout_ms, int* transferred) = 0;
  virtual int BulkOut(const uint8_t* data, int length, uint32_t timeout_ms, int* transferred) = 0;
  // Clears the halt (stall) of the OUT endpoint.
  virtual int ClearHaltOut() = 0;
  // The largest transfer handed to the stack in one call.
  virtual uint32_t MaxTransferSize() = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // The devices on the bus in the stack's order; a device whose position cannot be read is left out.
  virtual int ListDevices(std::vector<UsbDeviceEntry>* devices) = 0;
  // Finds the device at `device.path` with the same vendor and product id, opens it, lets the stack
  // detach a kernel driver while it is held, and claims its first interface with a bulk IN and a bulk OUT
  // endpoint. LIBUSB_ERROR_NO_DEVICE when no such device is there; LIBUSB_ERROR_NOT_FOUND when it has no
  // such interface; LIBUSB_ERROR_BUSY when another program claimed it.
  virtual int Open(const UsbDeviceEntry& device, std::unique_ptr<UsbDeviceHandle>* handle) = 0;
};

}  // namespace oru
