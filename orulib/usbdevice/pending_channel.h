// The channel that OruDeviceUsb builds for the player generations whose channel classes are not in place
// yet: it owns the opened connection, answers the player's status as the protocol players do, knows which
// class it stands for, and answers every other operation with ORU_E_NOTIMPL.
#pragma once

#include <memory>

#include "orulib/channels/channel.h"
#include "orulib/transport/hardware.h"
#include "orulib/usbdevice/device_usb.h"

namespace oru {

// The inline stubs below return at once: they send nothing over the connection and, except for
// CreatePlaylistBuilder, leave their output arguments as the caller set them. Callers must
// therefore check the result before they read an output.
class OruChannelPending : public OruChannel {
 public:
  // Expects a connection that is already open, since nothing here opens it. Class and product id
  // are stored as given and not checked against each other, so the maker must pass a matching
  // pair.
  OruChannelPending(OruChannelClass channel_class, std::unique_ptr<OruHardware> connection, uint32_t product_id)
      : class_(channel_class), connection_(std::move(connection)), product_id_(product_id) {}
  // Closes and deletes the connection.
  ~OruChannelPending() override;

  // Command 0x61: a gone player DEVICE_NOT_FOUND, any other failure DEVICE_FOUND_UNAVAILABLE; status bits
  // 8-11 all set DEVICE_FOUND_OFF, else DEVICE_FOUND_READY.
  OruDeviceStatus GetStatus() override;
  OruResult GetProductId(uint32_t* product_id) override;

  // The class given at construction, not one worked out from `product_id_`.
  OruChannelClass Class() const { return class_; }
  // A borrowed pointer: the channel keeps ownership, so it must not be deleted or used after the
  // channel is gone.
  OruHardware* Connection() const { return connection_.get(); }

  // The callback is not called, so a caller that ignores the result would take this for an empty
  // storage.
  OruResult EnumFiles(uint16_t, OruEnumCallback*) override { return ORU_E_NOTIMPL; }
  OruResult EnumContent(OruContentCallback*) override { return ORU_E_NOTIMPL; }
  OruResult EnumStorages(OruEnumCallback*) override { return ORU_E_NOTIMPL; }
  OruResult GetStorageInfo(uint16_t, OruInfoStorage*) override { return ORU_E_NOTIMPL; }
  OruResult GetDeviceInfo(OruInfoDevice*) override { return ORU_E_NOTIMPL; }
  OruResult Delete(uint16_t, const OruInfoFile&) override { return ORU_E_NOTIMPL; }
  OruResult Delete(uint16_t, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult RewriteFileInfo(uint16_t, const OruInfoFile&) override { return ORU_E_NOTIMPL; }
  // The bool is not written; without a look at the result, a caller would act on its own starting
  // value.
  OruResult FileInfoDiffers(OruInfoFile*, const OruInfoFile&, bool*) override { return ORU_E_NOTIMPL; }
  // The stream is neither read nor moved and the observer hears nothing, so a caller that waits
  // for a final progress call must go by the result.
  OruResult SendFile(uint16_t, const OruInfoFile&, SeekableStream*, OruTransferObserver*) override {
    return ORU_E_NOTIMPL;
  }
  OruResult ReplaceFile(uint16_t, const OruInfoFile&, SeekableStream*, OruTransferObserver*) override {
    return ORU_E_NOTIMPL;
  }
  OruResult ReceiveFile(uint16_t, const OruInfoFile&, Stream*, OruTransferObserver*) override {
    return ORU_E_NOTIMPL;
  }
  // Refused before any command goes out, so the storage keeps its contents.
  OruResult Format(uint16_t, OruTransferObserver*) override { return ORU_E_NOTIMPL; }
  OruResult SendFirmware(SeekableStream*, uint32_t, OruTransferObserver*) override { return ORU_E_NOTIMPL; }
  OruResult GetDevicePrefs(OruInfoPrefs*) override { return ORU_E_NOTIMPL; }
  OruResult SetDevicePrefs(const OruInfoPrefs&) override { return ORU_E_NOTIMPL; }
  OruResult SetHostTime(int64_t) override { return ORU_E_NOTIMPL; }
  OruResult SetTime(int64_t, int64_t) override { return ORU_E_NOTIMPL; }
  // Does not reset the pointer: a file the caller already held there stays.
  OruResult CreateTransferFile(uint16_t, std::unique_ptr<OruFile>*) override { return ORU_E_NOTIMPL; }
  OruResult CreateStoragePredictor(uint16_t, std::unique_ptr<OruStoragePredictor>*) override {
    return ORU_E_NOTIMPL;
  }
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override {
    // The one stub that touches its output: a builder left from an earlier call is dropped, so the
    // caller holds null along with the error.
    builder->Reset();
    return ORU_E_NOTIMPL;
  }
  // Fails even though the stubs above wrote nothing, so a caller that always commits at the end
  // must expect ORU_E_NOTIMPL.
  OruResult Commit(bool) override { return ORU_E_NOTIMPL; }
  OruResult Reopen(uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult GetButtonStates(OruInfoBase*) override { return ORU_E_NOTIMPL; }
  OruResult Spare27(uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult SendValue(uint32_t, uint32_t) override { return ORU_E_NOTIMPL; }
  // The vector is not cleared, so ids from an earlier call remain in it.
  OruResult GetIdList(std::vector<uint32_t>*) override { return ORU_E_NOTIMPL; }
  OruResult SendAndConfirm(uint32_t, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult GetDiskIdentity(OruInfoBase*) override { return ORU_E_NOTIMPL; }
  OruResult GetBatteryData(OruInfoBase*) override { return ORU_E_NOTIMPL; }
  OruResult TestSound(uint32_t, uint32_t, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult DisplayString(const std::string&, uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult TestGetPowerOnTime(uint32_t*) override { return ORU_E_NOTIMPL; }
  OruResult TestTuneFrequency(uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult DeleteUserSettings() override { return ORU_E_NOTIMPL; }
  OruResult FileInfoFromDescriptor(OruInfoFile*, const uint8_t*) override { return ORU_E_NOTIMPL; }
  OruResult EnableExternalHardwareAccess(bool) override { return ORU_E_NOTIMPL; }
  OruResult Spare40(uint32_t) override { return ORU_E_NOTIMPL; }
  OruResult ReadRawDatabase(Stream*) override { return ORU_E_NOTIMPL; }

 private:
  OruChannelClass class_;
  // Sole owner of the connection; the device lock and the claimed interface last as long as it
  // stays open.
  std::unique_ptr<OruHardware> connection_;
  uint32_t product_id_;
};

}  // namespace oru
