// OruDeviceUsb: the library's object for one discovered player. It keeps an unopened connection as a
// template and never opens it: each channel works on its own clone, opened for it, and the channel class
// is chosen by the player's USB product id. Because opening takes the per-device lock, a second channel
// on the same player cannot be open while one is.
//
// Reference-counted (held through RefPtr); called on the thread of the device object above it, one call
// at a time.
#pragma once

#include <memory>
#include <string>

#include "orulib/channels/channel.h"
#include "orulib/device/record.h"
#include "orulib/device/refcounted.h"
#include "orulib/transport/hardware.h"

namespace oru {

// The channel classes, one per player generation.
enum class OruChannelClass { kRuvare, kStellan, kGranite, kMsc, kSlate };

// The class that serves `product_id`; false for a product id that no class serves.
bool ChannelClassForProductId(uint32_t product_id, OruChannelClass* channel_class);
const char* ChannelClassName(OruChannelClass channel_class);

// The sender for a file protected by `scheme`: the empty name (no protection) gives an OruClearDRMChannel over
// `channel` (which must outlive it); any other name ORU_E_UNKNOWN_DRM (0xC004901D) and no sender;
// ORU_E_OUTOFMEMORY when the sender cannot be made. *sender is set only on success.
OruResult CreateDrmChannel(const std::string& scheme, OruChannel* channel, std::unique_ptr<OruDRMChannel>* sender);

class OruDeviceUsb : public RefCounted {
 public:
  // Wraps a connection that discovery made; the device owns it from then on (also on failure).
  static OruResult Create(std::unique_ptr<OruHardware> connection, RefPtr<OruDeviceUsb>* device);

  // Builds the channel class for `product_id` on the opened `connection`, which it owns in every case:
  // ORU_E_UNSUPPORTED_PRODUCT (0xC004901C) for a product id no class serves, ORU_E_NOT_READY
  // (0xC0049014) when the new channel is not DEVICE_FOUND_READY; the connection is closed either way.
  static OruResult OpenChannelForId(uint32_t product_id, std::unique_ptr<OruHardware> connection,
                                    std::unique_ptr<OruChannel>* channel);

  // The template connection (still owned by the device).
  virtual OruHardware* GetHardware() { return template_.get(); }
  // Opens and drops a channel: its status; DEVICE_FOUND_UNAVAILABLE while another holds the player;
  // DEVICE_NOT_FOUND for any other failure (a player that is off or not ready included).
  virtual OruDeviceStatus GetStatus();
  // The same as OpenChannelDirect.
  virtual OruResult OpenChannel(std::unique_ptr<OruChannel>* channel) { return OpenChannelDirect(channel); }
  // As OpenChannelDirect, but a 0x5202 player is driven as a 0x5001 (Ruvare) for firmware transfers.
  virtual OruResult OpenChannelForFirmware(std::unique_ptr<OruChannel>* channel);
  // Clones and opens the template, then OpenChannelForId with its product id. *channel is written only
  // on success.
  virtual OruResult OpenChannelDirect(std::unique_ptr<OruChannel>* channel);
  // "OruDeviceUsb:" followed by the template's GetName.
  virtual std::string GetName();
  // The template's device path; 0.
  virtual OruResult GetPath(std::string* path);
  // A new record with "connection_type" "usb".
  virtual OruResult GetConnectionInfo(RefPtr<OruRecord>* record);

 protected:
  explicit OruDeviceUsb(std::unique_ptr<OruHardware> connection) : template_(std::move(connection)) {}

 private:
  OruResult OpenClone(bool for_firmware, std::unique_ptr<OruChannel>* channel);

  std::unique_ptr<OruHardware> template_;
};

}  // namespace oru
