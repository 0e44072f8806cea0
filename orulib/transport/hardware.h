// OruHardware: the library's only path to a player. A connection object names one player (its device path
// and USB product id); Open takes the player for this object, and then it carries vendor control requests
// with a 12-byte reply and bulk reads and writes on the player's two bulk pipes.
//
// A connection is used by one thread at a time; its owner (a channel) serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orulib/device/result.h"

namespace oru {

// Size of the reply of every vendor control request.
inline constexpr uint32_t kControlReplySize = 12;
// Time-outs below this are raised to it.
inline constexpr uint32_t kMinimumTimeoutMs = 100;

class OruHardware {
 public:
  virtual ~OruHardware() = default;

  // Takes the player: 0; ORU_E_BUSY (0xC0004007) while another connection (of any process) holds it;
  // ORU_E_DEVICE_GONE when it is not there. Nothing stays open on failure.
  virtual OruResult Open() = 0;
  // Releases everything; always 0. The object can be opened again.
  virtual OruResult Close() = 0;
  // One vendor request (type 0xC0: device to host, vendor, device) with the 16-bit value and index; the
  // player's 12-byte reply goes to `reply`.
  virtual OruResult ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) = 0;
  // One bulk read of at most `size` bytes (cut to the maximum transfer size); *count receives the bytes
  // read. A time-out after some bytes had arrived is a success with those bytes; with none it is
  // ORU_E_TIMEOUT (0xC004000B).
  virtual OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) = 0;
  // One bulk write of at most `size` bytes (cut to the maximum transfer size); *count receives the bytes
  // written, also on failure. A time-out (ORU_E_TIMEOUT) clears the halt of the write pipe.
  virtual OruResult Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) = 0;
  // A new, unopened connection to the same player (the caller owns it); null when it cannot be made.
  virtual std::unique_ptr<OruHardware> Clone() = 0;
  // The USB product id the connection was found with; 0.
  virtual OruResult GetProductId(uint32_t* product_id) = 0;
  // "Win32@" followed by the device path (diagnostics only).
  virtual std::string GetName() = 0;
  // The device path: one player across replugs ("usb:<bus>-<port chain>" for USB players).
  virtual std::string GetPath() = 0;
};

// Move exactly `length` bytes by repeated FillBuffer / Send calls with the caller's time-out. A failure is
// returned as it is (bytes moved before it stay moved); ORU_E_SHORT (0xC004000C) when the connection
// reports a success code other than 0 with bytes left, or moves nothing three calls in a row.
OruResult ReadExact(OruHardware* hardware, void* buffer, uint32_t length, uint32_t timeout_ms);
OruResult WriteExact(OruHardware* hardware, const void* buffer, uint32_t length, uint32_t timeout_ms);

}  // namespace oru
