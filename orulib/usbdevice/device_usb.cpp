/*
 * Makes channels for a discovered player from its USB product id. A channel request clones the
 * template, opens the clone, reads its product id, maps that to a channel class and passes the
 * clone to the new channel. From then on the channel owns the connection, and dropping the channel
 * ends it. The template itself serves only for cloning, names and paths.
 */
#include "orulib/usbdevice/device_usb.h"

#include <new>

#include "orulib/channels/clear_drm_channel.h"
#include "orulib/channels/granite_channel.h"
#include "orulib/channels/ruvare_channel.h"
#include "orulib/channels/slate_channel.h"
#include "orulib/channels/stellan_channel.h"
#include "orulib/protocol/protocol.h"
#include "orulib/msc/msc_channel.h"

namespace oru {
namespace {

constexpr uint32_t kGraniteProductId = 0x5202;
constexpr uint32_t kRuvareFirmwareProductId = 0x5001;

// Takes `connection` by value, so it is destroyed on return if no channel took it over. A null
// result means the allocation failed or the class is outside the enum.
std::unique_ptr<OruChannel> MakeChannel(OruChannelClass channel_class, std::unique_ptr<OruHardware> connection,
                                        uint32_t product_id) {
  switch (channel_class) {
    case OruChannelClass::kRuvare:
      return std::unique_ptr<OruChannel>(new (std::nothrow) OruChannelRuvare(std::move(connection), product_id));
    case OruChannelClass::kStellan:
      return std::unique_ptr<OruChannel>(new (std::nothrow) OruChannelStellan(std::move(connection), product_id));
    case OruChannelClass::kGranite:
      return std::unique_ptr<OruChannel>(new (std::nothrow) OruChannelGranite(std::move(connection), product_id));
    case OruChannelClass::kSlate:
      return std::unique_ptr<OruChannel>(new (std::nothrow) OruChannelSlate(std::move(connection), product_id));
    case OruChannelClass::kMsc:
      return std::unique_ptr<OruChannel>(new (std::nothrow) OruChannelMsc(std::move(connection), product_id));
  }
  return nullptr;
}

}  // namespace

// Leaves `*channel_class` unset when it answers false, so callers must test the result before
// reading it. A new product id needs a case here and, to be discovered, an entry in
// kOruPlayerProductIds.
bool ChannelClassForProductId(uint32_t product_id, OruChannelClass* channel_class) {
  switch (product_id) {
    case 0x5001: case 0x5002: case 0x5003: case 0x5008:
      *channel_class = OruChannelClass::kRuvare;
      return true;
    case 0x5005: case 0x5006: case 0x5007: case 0x5009: case 0x500C: case 0x500D: case 0x500E:
    case 0x500F: case 0x5010: case 0x501C: case 0x501D: case 0x501E: case 0x501F:
      *channel_class = OruChannelClass::kStellan;
      return true;
    case 0x5202: case 0x5801:
      *channel_class = OruChannelClass::kGranite;
      return true;
    case 0x5210:
      *channel_class = OruChannelClass::kMsc;
      return true;
    case 0x5220: case 0x5221:
      *channel_class = OruChannelClass::kSlate;
      return true;
    default:
      return false;
  }
}

const char* ChannelClassName(OruChannelClass channel_class) {
  switch (channel_class) {
    case OruChannelClass::kRuvare: return "OruChannelRuvare";
    case OruChannelClass::kStellan: return "OruChannelStellan";
    case OruChannelClass::kGranite: return "OruChannelGranite";
    case OruChannelClass::kMsc: return "OruChannelMsc";
    case OruChannelClass::kSlate: return "OruChannelSlate";
  }
  return "";
}

OruResult CreateDrmChannel(const std::string& scheme, OruChannel* channel, std::unique_ptr<OruDRMChannel>* sender) {
  if (!scheme.empty()) return ORU_E_UNKNOWN_DRM;
  return CreateClearDRMChannel(channel, sender);
}

OruResult OruDeviceUsb::Create(std::unique_ptr<OruHardware> connection, RefPtr<OruDeviceUsb>* device) {
  OruDeviceUsb* made = new (std::nothrow) OruDeviceUsb(std::move(connection));
  // The failed allocation leaves `connection` in this function's parameter, which destroys it on
  // return.
  if (!made) return ORU_E_OUTOFMEMORY;
  *device = RefPtr<OruDeviceUsb>(made);
  return ORU_S_OK;
}

OruResult OruDeviceUsb::OpenChannelForId(uint32_t product_id, std::unique_ptr<OruHardware> connection,
                                         std::unique_ptr<OruChannel>* channel) {
  OruChannelClass channel_class;
  // Looked up before the connection is moved, so an unknown id ends here and the parameter's
  // destructor closes the connection.
  if (!ChannelClassForProductId(product_id, &channel_class)) return ORU_E_UNSUPPORTED_PRODUCT;
  std::unique_ptr<OruChannel> made = MakeChannel(channel_class, std::move(connection), product_id);
  if (!made) return ORU_E_OUTOFMEMORY;
  // Asked while `made` is still local: a player that is off takes its channel and connection down
  // with it, and `*channel` keeps its old value.
  if (made->GetStatus() != DEVICE_FOUND_READY) return ORU_E_NOT_READY;
  *channel = std::move(made);
  return ORU_S_OK;
}

// The shared path of both open methods. Each call works on a fresh clone, so a failed try leaves
// the template as it was and the next call starts anew.
OruResult OruDeviceUsb::OpenClone(bool for_firmware, std::unique_ptr<OruChannel>* channel) {
  std::unique_ptr<OruHardware> clone = template_->Clone();
  if (!clone) return ORU_E_OUTOFMEMORY;
  OruResult r = clone->Open();
  if (OruFailed(r)) {
    clone->Close();
    return r;
  }
  uint32_t product_id = 0;
  // The id comes from the opened clone and decides the channel class below, so a failure must stop
  // here.
  r = clone->GetProductId(&product_id);
  if (OruFailed(r)) {
    clone->Close();
    return r;
  }
  // With `for_firmware`, 0x5202 becomes 0x5001, which selects kRuvare instead of kGranite, and the
  // channel is also told 0x5001. Other ids pass unchanged, and so does 0x5202 for ordinary
  // channels.
  if (for_firmware && product_id == kGraniteProductId) product_id = kRuvareFirmwareProductId;
  return OpenChannelForId(product_id, std::move(clone), channel);
}

OruResult OruDeviceUsb::OpenChannelDirect(std::unique_ptr<OruChannel>* channel) { return OpenClone(false, channel); }

OruResult OruDeviceUsb::OpenChannelForFirmware(std::unique_ptr<OruChannel>* channel) {
  return OpenClone(true, channel);
}

// This is no passive query: it takes the device lock and claims the interface for the length of
// the call. The local channel gives both back on return, so a later open can succeed.
OruDeviceStatus OruDeviceUsb::GetStatus() {
  std::unique_ptr<OruChannel> channel;
  const OruResult r = OpenChannel(&channel);
  // A second query: OpenChannelForId already saw DEVICE_FOUND_READY, but the player may have
  // changed since.
  if (r == ORU_S_OK) return channel->GetStatus();
  // Busy comes from a held device lock or, when the lock file could not be used, from
  // LIBUSB_ERROR_BUSY on the claim. A time-out or a denied access counts as DEVICE_NOT_FOUND.
  return r == ORU_E_BUSY ? DEVICE_FOUND_UNAVAILABLE : DEVICE_NOT_FOUND;
}

std::string OruDeviceUsb::GetName() { return "OruDeviceUsb:" + template_->GetName(); }

OruResult OruDeviceUsb::GetPath(std::string* path) {
  *path = template_->GetPath();
  return ORU_S_OK;
}

// Fills a local record first, so `*record` keeps its old value when CreateRecord fails.
OruResult OruDeviceUsb::GetConnectionInfo(RefPtr<OruRecord>* record) {
  RefPtr<OruRecord> made;
  const OruResult r = CreateRecord(&made);
  if (OruFailed(r)) return r;
  made->ClaimOnce();
  made->SetString("connection_type", "usb");
  *record = std::move(made);
  return ORU_S_OK;
}

}  // namespace oru
