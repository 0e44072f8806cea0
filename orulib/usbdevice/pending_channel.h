// The channel that OruDeviceUsb builds until the channel classes of each player generation are in place:
// it owns the opened connection, answers the player's status as the protocol players do, and knows which
// class it stands for.
#pragma once

#include <memory>

#include "orulib/channels/channel.h"
#include "orulib/transport/hardware.h"
#include "orulib/usbdevice/device_usb.h"

namespace oru {

class OruChannelPending : public OruChannel {
 public:
  OruChannelPending(OruChannelClass channel_class, std::unique_ptr<OruHardware> connection, uint32_t product_id)
      : class_(channel_class), connection_(std::move(connection)), product_id_(product_id) {}
  // Closes and deletes the connection.
  ~OruChannelPending() override;

  // Command 0x61: a gone player DEVICE_NOT_FOUND, any other failure DEVICE_FOUND_UNAVAILABLE; status bits
  // 8-11 all set DEVICE_FOUND_OFF, else DEVICE_FOUND_READY.
  OruDeviceStatus GetStatus() override;
  OruResult GetProductId(uint32_t* product_id) override;

  OruChannelClass Class() const { return class_; }
  OruHardware* Connection() const { return connection_.get(); }

 private:
  OruChannelClass class_;
  std::unique_ptr<OruHardware> connection_;
  uint32_t product_id_;
};

}  // namespace oru
