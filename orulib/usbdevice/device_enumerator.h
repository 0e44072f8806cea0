// Discovery: finds the Oru players that are plugged in. OruDeviceEnumeratorUsb walks the player table
// (orulib/transport/player_table.h) in its order and asks every installed hardware source
// (hardware_source.h) for the players of each row's product id; each connection found is wrapped in an
// OruDeviceUsb and handed to the found-callback. Nothing is opened during discovery.
//
// Runs on the caller's thread.
#pragma once

#include <cstdint>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/usbdevice/device_usb.h"

namespace oru {

// Receives each player found; a negative result stops the enumeration and becomes its result.
class OruDeviceFoundCallback {
 public:
  virtual ~OruDeviceFoundCallback() = default;
  // The callback keeps its own reference when it wants the device.
  virtual OruResult OnDeviceFound(const RefPtr<OruDeviceUsb>& device) = 0;
};

class OruDeviceEnumerator {
 public:
  virtual ~OruDeviceEnumerator() = default;
  // Walks only the rows whose product id is `product_id`: 0 or the first failure.
  virtual OruResult Enumerate(uint32_t product_id) = 0;
  // Walks all rows: 0 or the first failure.
  virtual OruResult Enumerate() = 0;
};

class OruDeviceEnumeratorUsb : public OruDeviceEnumerator {
 public:
  // `callback` is not owned and must outlive the enumerator.
  explicit OruDeviceEnumeratorUsb(OruDeviceFoundCallback* callback) : callback_(callback) {}

  OruResult Enumerate(uint32_t product_id) override;
  OruResult Enumerate() override;

 private:
  OruResult WalkRow(uint16_t product_id);

  OruDeviceFoundCallback* callback_;
};

}  // namespace oru
