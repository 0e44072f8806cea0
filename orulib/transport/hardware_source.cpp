/*
 * Lists the players on the USB bus and keeps the process-wide choice of sources and settings key.
 * One mutex guards both globals, and readers get copies, so a walk over the sources runs without
 * the lock.
 */
#include "orulib/transport/hardware_source.h"

#include <mutex>
#include <optional>

#include "compat/settings/settings_store.h"
#include "orulib/transport/hardware_usb.h"
#include "orulib/transport/libusb_backend.h"

namespace oru {
namespace {

std::mutex theMutex;
std::string theSettingsKey;
std::optional<std::vector<std::shared_ptr<UsbHardwareSource>>> theSources;

}  // namespace

OruResult UsbBusSource::EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) {
  const uint16_t vendor_id = ConfiguredUsbVendorId();
  // Without a vendor id the walk succeeds with nothing found and never asks the backend.
  if (vendor_id == 0) return ORU_S_OK;
  std::vector<UsbDeviceEntry> devices;
  const int listed = backend_->ListDevices(&devices);
  if (listed != 0) return OruFromLibusb(listed);
  for (const UsbDeviceEntry& device : devices) {
    if (device.vendor_id != vendor_id || device.product_id != product_id) continue;
    const OruResult r = callback.OnDevice(std::make_unique<OruHardwareUsb>(backend_, device));
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

void SetOruSettingsKey(std::string key) {
  std::lock_guard<std::mutex> hold(theMutex);
  theSettingsKey = std::move(key);
}

std::string OruSettingsKey() {
  std::lock_guard<std::mutex> hold(theMutex);
  return theSettingsKey;
}

uint16_t ConfiguredUsbVendorId() {
  // Takes a copy, so theMutex is free again before the settings store is read.
  const std::string key = OruSettingsKey();
  if (key.empty()) return 0;
  const compat::ReadResult r = compat::CurrentSettingsStore()->Read(key, kUsbVendorIdValue);
  if (r.status != compat::ReadStatus::Found || r.value.type != compat::SettingType::Number) return 0;
  // Larger numbers count as not configured; cutting 0x10001 to 16 bits would give 1.
  return r.value.number <= 0xFFFF ? static_cast<uint16_t>(r.value.number) : 0;
}

std::vector<std::shared_ptr<UsbHardwareSource>> CurrentHardwareSources() {
  std::lock_guard<std::mutex> hold(theMutex);
  // Only an unset optional gets the default; an empty list installed on purpose stays empty.
  if (!theSources) theSources.emplace(1, std::make_shared<UsbBusSource>(SystemUsbBackend()));
  return *theSources;
}

void SetHardwareSources(std::vector<std::shared_ptr<UsbHardwareSource>> sources) {
  std::lock_guard<std::mutex> hold(theMutex);
  theSources = std::move(sources);
}

void ResetHardwareSources() {
  std::lock_guard<std::mutex> hold(theMutex);
  theSources.reset();
}

}  // namespace oru
