// Discovery of the first-generation players: the table of their USB product ids (the order of the full
// walk) over the shared hardware sources (orulib/transport/hardware_source.h: the USB bus through libusb
// once a vendor id is configured, or emulated players), and the product-id query of an opened connection.
// Runs on the caller's thread; nothing is opened during discovery.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "orulib/device/result.h"
#include "orulib/transport/hardware.h"

namespace orucom {

using oru::OruResult;

inline constexpr std::array<uint16_t, 9> kClassicProductIds = {0x5003, 0x5001, 0x5002, 0x5008, 0x5202,
                                                               0x5005, 0x5009, 0x5007, 0x5006};

inline constexpr OruResult ORU_E_NO_PRODUCT_ID = oru::OruCode(0xC004900Bu);

// Receives each connection found (unopened; the callee owns it) with its table product id. A negative
// answer ends the walk with that code.
using HardwareFound = std::function<OruResult(std::unique_ptr<oru::OruHardware> hardware, uint16_t product_id)>;

class OruDeviceEnumerator {
 public:
  explicit OruDeviceEnumerator(HardwareFound found) : found_(std::move(found)) {}
  // Every table row in order: 0 or the first failing walk's code.
  OruResult Enumerate();
  // Only the rows of `product_id`.
  OruResult Enumerate(uint16_t product_id);

 private:
  OruResult WalkRow(uint16_t product_id);
  HardwareFound found_;
};

// The product id of an opened connection from its device descriptor; when that cannot be read (or reads
// 0) the table's `table_id` stays in force. 0 in the end is ORU_E_NO_PRODUCT_ID.
OruResult QueryProductId(oru::OruHardware* hardware, uint16_t table_id, uint32_t* product_id);

}  // namespace orucom
