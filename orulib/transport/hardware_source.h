// Where players are found: places that list the present players of one product id as unopened
// connections. The USB bus (through libusb) is the product's one source; tests and the Manager's test
// build put emulated players in its place. Discovery (OruDeviceEnumeratorUsb) walks the player table and
// asks every installed source for each row.
//
// The USB source finds players only when a vendor id is configured: the value "Oru_UsbVendorId" (a
// number, 1 to 0xFFFF) under the settings key its host names with SetOruSettingsKey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orulib/transport/hardware.h"
#include "orulib/transport/usb_backend.h"

namespace oru {

inline constexpr const char* kUsbVendorIdValue = "Oru_UsbVendorId";

// Receives each connection found (unopened; the callback owns it). A negative result stops the walk and
// becomes its result.
class UsbHardwareCallback {
 public:
  virtual ~UsbHardwareCallback() = default;
  virtual OruResult OnDevice(std::unique_ptr<OruHardware> hardware) = 0;
};

class UsbHardwareSource {
 public:
  virtual ~UsbHardwareSource() = default;
  // Reports every present player with `product_id`, in the source's order: 0, the callback's failure,
  // or the source's own.
  virtual OruResult EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) = 0;
};

// The players on the USB stack `backend` whose vendor id is the configured one.
class UsbBusSource : public UsbHardwareSource {
 public:
  explicit UsbBusSource(UsbBackend* backend) : backend_(backend) {}
  OruResult EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) override;

 private:
  UsbBackend* backend_;
};

// The settings key under which the library reads its settings ("" until the host names one). Any thread.
void SetOruSettingsKey(std::string key);
std::string OruSettingsKey();
// The configured USB vendor id; 0 when no key is named, the value is missing or out of range.
uint16_t ConfiguredUsbVendorId();

// The installed sources: by default the USB bus on libusb. Any thread.
std::vector<std::shared_ptr<UsbHardwareSource>> CurrentHardwareSources();
// Replaces the sources for the whole process (an empty list finds nothing).
void SetHardwareSources(std::vector<std::shared_ptr<UsbHardwareSource>> sources);
// Back to the default sources.
void ResetHardwareSources();

}  // namespace oru
