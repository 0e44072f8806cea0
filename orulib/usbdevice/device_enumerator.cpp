/*
 * Turns the product id table into found-callback calls. Both Enumerate forms go through WalkRow,
 * which asks the current sources in turn and gives them a RowCallback that wraps each connection.
 * A failure from wrapping, the found-callback or a source ends the walk at once, and devices
 * already reported stay reported.
 */
#include "orulib/usbdevice/device_enumerator.h"

#include "orulib/transport/hardware_source.h"
#include "orulib/transport/player_table.h"

namespace oru {
namespace {

// Wraps each connection of one row and hands it on.
class RowCallback : public UsbHardwareCallback {
 public:
  explicit RowCallback(OruDeviceFoundCallback* found) : found_(found) {}
  OruResult OnDevice(std::unique_ptr<OruHardware> hardware) override {
    RefPtr<OruDeviceUsb> device;
    const OruResult r = OruDeviceUsb::Create(std::move(hardware), &device);
    // The connection was moved into Create, so nothing is left to release here.
    if (OruFailed(r)) return r;
    return found_->OnDeviceFound(device);
  }

 private:
  OruDeviceFoundCallback* found_;
};

}  // namespace

OruResult OruDeviceEnumeratorUsb::WalkRow(uint16_t product_id) {
  RowCallback callback(callback_);
  for (const auto& source : CurrentHardwareSources()) {
    const OruResult r = source->EnumDevices(product_id, callback);
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

OruResult OruDeviceEnumeratorUsb::Enumerate(uint32_t product_id) {
  for (uint16_t row : kOruPlayerProductIds) {
    // An id outside the table, such as 0x5801, matches no row and gives ORU_S_OK without a
    // callback.
    if (row != product_id) continue;
    const OruResult r = WalkRow(row);
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

OruResult OruDeviceEnumeratorUsb::Enumerate() {
  for (uint16_t row : kOruPlayerProductIds) {
    const OruResult r = WalkRow(row);
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

}  // namespace oru
