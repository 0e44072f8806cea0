// Channels: the library's view of one open first-generation player. A channel turns the device API's
// operations into protocol sequences (each on its own OruProtocol, locking the player for its duration)
// and the player's blocks into records. OruChannelBase does the common work; the Ruvare and Divozova
// flash families and the Zidu disk player supply what differs. OpenChannelForId chooses the class by USB
// product id.
//
// A channel owns its opened connection (closed when the channel goes) and serves one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/device/stream.h"
#include "orulib/transport/hardware.h"
#include "orulib1/predictor.h"
#include "orulib1/protocol.h"
#include "orulib1/records.h"
#include "orulib1/transfer_file.h"

namespace orucom {

// Player states of GetStatus.
inline constexpr int32_t kStatusUnavailable = 1;
inline constexpr int32_t kStatusOff = 2;
inline constexpr int32_t kStatusReady = 3;

// Callbacks answer false to stop a walk (which then ends with 1).
using FileCallback = std::function<bool(const OruFileInfo&)>;
using StorageCallback = std::function<bool(const OruStorageInfo&)>;
using CodecCallback = std::function<bool(const OruCodecInfo&)>;

// Limits on the player's answers: CRC resends of one block, and image restarts of a firmware send.
inline constexpr int kMaxCrcResends = 8;
inline constexpr int kMaxFirmwareRestarts = 3;

class OruChannelBase {
 public:
  OruChannelBase(std::unique_ptr<oru::OruHardware> hardware, uint32_t product_id);
  virtual ~OruChannelBase();
  OruChannelBase(const OruChannelBase&) = delete;
  OruChannelBase& operator=(const OruChannelBase&) = delete;

  // 1 unavailable, 2 off, 3 ready.
  virtual int32_t GetStatus();
  virtual OruResult EnumFiles(uint16_t storage, const FileCallback& callback) = 0;
  OruResult EnumStorages(const StorageCallback& callback);
  OruResult GetStorageInfo(uint16_t index, OruStorageInfo* info);
  virtual OruResult GetDeviceInfo(OruDeviceInfo* info);
  // The model name without " Digital Music Player" and what follows.
  OruResult GetName(std::string* name);
  virtual OruResult EnumCodecs(const CodecCallback& callback);
  OruResult Delete(uint16_t storage, const OruFileInfo& info);
  OruResult Delete(uint16_t storage, uint32_t index);
  OruResult RewriteFileInfo(uint16_t storage, const OruFileInfo& info);
  // A negative progress answer stops the transfer on the player. The source's length is the total.
  OruResult SendFile(uint16_t storage, const OruFileInfo& info, oru::SeekableStream* source,
                     oru::OruSimpleProgress* progress);
  OruResult ReceiveFile(uint16_t storage, uint32_t index, oru::Stream* sink, oru::OruSimpleProgress* progress);
  OruResult Format(uint16_t storage);
  // S_FALSE (1) once the whole image was sent.
  OruResult SendFirmware(oru::SeekableStream* source, oru::OruSimpleProgress* progress);
  OruResult GetDevicePrefs(OruPrefsInfo* prefs);
  OruResult SetDevicePrefs(const OruPrefsInfo& prefs);
  // The player's clock to the host's local time at `utc` (seconds since 1970).
  OruResult SetTime(int64_t utc);
  OruResult SetLocalTime(uint32_t local);
  uint32_t GetProductId() const { return product_id_; }
  virtual OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file);
  virtual std::unique_ptr<OruStoragePredictor> CreateStoragePredictor(uint16_t storage) = 0;
  OruResult GetButtonStates(uint32_t* word);
  OruResult GetBatteryState(uint32_t* word);
  // No first-generation player reports more of its state: ORU_E_NOTIMPL, *state untouched.
  OruResult GetHardwareState(uint32_t* state);
  OruResult Command77(uint32_t value, uint32_t index);
  // The 32-bit values up to the first 0, at most 32.
  OruResult ReadValueList(std::vector<uint32_t>* list);
  virtual OruResult DeleteUserSettings() { return oru::ORU_E_NOTIMPL; }
  // The record of a descriptor in the family's layout.
  OruResult ConvertFileDesc(OruFileInfo* info, const uint8_t* descriptor);
  virtual OruResult CheckUTF8Support(bool* utf8);
  // Closes the connection when `close` is set, opens it again otherwise: the open's code.
  OruResult SetHardwareState(bool close);
  virtual DescLayout Layout() const { return DescLayout::kFlash; }

  // ---- The family's conversions ----
  virtual OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint16_t index) = 0;
  virtual OruFileInfo FileInfoFromDesc(const uint8_t* descriptor);
  virtual OruResult FileDescFromInfo(uint8_t* descriptor, const OruFileInfo& info);
  virtual OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) = 0;
  virtual void MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) = 0;

  oru::OruHardware* Hardware() const { return hardware_.get(); }

 protected:
  OruResult DeleteDescriptor(uint16_t storage, const uint8_t* descriptor);
  OruResult RewriteDescriptor(uint16_t storage, const uint8_t* descriptor);

  std::unique_ptr<oru::OruHardware> hardware_;
  uint32_t product_id_;
  int32_t rewrite_ = -1;  // -1 unknown, 0 no, 1 yes
};

class OruChannelFlash : public OruChannelBase {
 public:
  using OruChannelBase::OruChannelBase;
  OruResult EnumFiles(uint16_t storage, const FileCallback& callback) override;
};

// 0x5001, 0x5002, 0x5003, 0x5008: Latin-1, fixed storage names, a title bitmap for titles beyond ASCII.
class OruChannelRuvare : public OruChannelFlash {
 public:
  using OruChannelFlash::OruChannelFlash;
  std::unique_ptr<OruStoragePredictor> CreateStoragePredictor(uint16_t storage) override;
  OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint16_t index) override;
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruFileInfo& info) override;
  // The descriptor in the player's list whose index word is `index`; ORU_E_NOT_FOUND when none is.
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  void MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) override;
};

// 0x5005, 0x5006, 0x5007, 0x5009: UTF-8 when the player says so, 16 KiB clusters.
class OruChannelDivozova : public OruChannelFlash {
 public:
  using OruChannelFlash::OruChannelFlash;
  OruResult GetDeviceInfo(OruDeviceInfo* info) override;
  // The player's list; when it refuses the request, the built-in MP3 and WMA decoders.
  OruResult EnumCodecs(const CodecCallback& callback) override;
  std::unique_ptr<OruStoragePredictor> CreateStoragePredictor(uint16_t storage) override;
  OruResult DeleteUserSettings() override;
  OruResult CheckUTF8Support(bool* utf8) override;
  OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint16_t index) override;
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  void MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) override;

 private:
  int32_t utf8_ = -1;
};

// 0x5202, 0x5801: the Zidu. One storage in 1024-byte blocks, files listed by its track database.
class OruChannelDisk : public OruChannelBase {
 public:
  using OruChannelBase::OruChannelBase;
  int32_t GetStatus() override;
  // Storage 0 only (else ORU_E_NO_STORAGE); reads the database up to its announced size.
  OruResult EnumFiles(uint16_t storage, const FileCallback& callback) override;
  std::unique_ptr<OruStoragePredictor> CreateStoragePredictor(uint16_t storage) override;
  DescLayout Layout() const override { return DescLayout::kDisk; }
  OruStorageInfo StorageInfoFromBlock(const uint8_t* block, uint16_t index) override;
  OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) override;
  void MakeFileInfoForDelete(uint8_t* descriptor, const OruFileInfo& info) override;
};

// The channel class of `product_id` on the opened `hardware` (taken over). ORU_E_UNSUPPORTED_PRODUCT for
// an id of no class, ORU_E_NOT_READY when the new channel's status is not ready.
OruResult OpenChannelForId(uint32_t product_id, std::unique_ptr<oru::OruHardware> hardware,
                           std::unique_ptr<OruChannelBase>* channel);

}  // namespace orucom
