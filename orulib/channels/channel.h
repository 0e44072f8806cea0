// OruChannel: the library's working connection to one USB player. OruDeviceUsb builds one per piece of work
// on its own opened connection, chosen by the player's USB product id, and hands it out only while the
// player is ready; the caller owns it and deletes it when done (which closes the connection).
#pragma once

#include <cstdint>

#include "orulib/device/result.h"

namespace oru {

// Player states (OruChannel::GetStatus).
enum OruDeviceStatus : int32_t {
  DEVICE_NOT_FOUND = 0,          // the player has gone away
  DEVICE_FOUND_UNAVAILABLE = 1,  // present, but it does not answer as expected (or another holds it)
  DEVICE_FOUND_OFF = 2,          // present and switched off
  DEVICE_FOUND_READY = 3,        // present and ready
};

class OruChannel {
 public:
  virtual ~OruChannel() = default;
  virtual OruDeviceStatus GetStatus() = 0;
  // The USB product id the channel was built for; 0.
  virtual OruResult GetProductId(uint32_t* product_id) = 0;
};

}  // namespace oru
