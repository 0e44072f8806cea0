// The device library's front door: EnumerateDevices finds the supported Oru players that are plugged in and
// hands them out as an OruObjectCollection, which gives a guarded OruSimpleDevice for any of them.
//
// Runs on the caller's thread. A collection is used by one thread at a time; the devices it hands out are
// independent of it and of each other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orulib/api/simple_device.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/usbdevice/device_usb.h"

namespace oru {

class OruObjectCollection {
 public:
  virtual ~OruObjectCollection() = default;
  // The number of players found. 0.
  virtual OruResult GetCount(uint32_t* count) = 0;
  // A new device object (OruSimpleDeviceGuard over a new OruSimpleDeviceImpl) for the player at `index`,
  // owned by the caller and usable after the collection is gone; each call gives an independent object.
  // ORU_E_BAD_INDEX (0xC004000A) with *device emptied for an index not below the count.
  virtual OruResult GetDevice(uint32_t index, std::unique_ptr<OruSimpleDevice>* device) = 0;
};

// The players found, in the order found.
class OruDeviceList : public OruObjectCollection {
 public:
  OruResult GetCount(uint32_t* count) override;
  OruResult GetDevice(uint32_t index, std::unique_ptr<OruSimpleDevice>* device) override;

  // Appends a player (the list keeps its own reference).
  void Add(const RefPtr<OruDeviceUsb>& device) { devices_.push_back(device); }

 private:
  std::vector<RefPtr<OruDeviceUsb>> devices_;
};

// CreateOruObjectCollection of every supported player.
OruResult EnumerateDevices(std::unique_ptr<OruObjectCollection>* collection);

// Enumerates the players of `product_id` (0: every supported player) into a new collection. The
// enumeration's result is returned; when it is negative *collection is emptied, otherwise it receives the
// collection (also for a positive result). ORU_E_OUTOFMEMORY when the enumeration cannot be set up.
OruResult CreateOruObjectCollection(uint32_t product_id, std::unique_ptr<OruObjectCollection>* collection);

}  // namespace oru
