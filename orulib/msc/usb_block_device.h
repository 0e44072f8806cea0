// UsbMassStorageDeviceImpl: a mass-storage player's disk over its USB connection, and the player's custom
// commands (disk bus, firmware upgrade, information texts, clock, display, ping) over the FX2 link.
//
// Sectors travel as SCSI commands in the bulk-only transport framing (31-byte "USBC" wrapper, data stage,
// 13-byte "USBS" status), or, on product 0x5202, in the remote-call framing (64-byte header, data, 64-byte
// trailer). Every status is checked: signature, tag, status byte, and for READ(10) and WRITE(10) a whole
// data stage with residue 0; READ CAPACITY must deliver its 8 bytes.
//
// The device does not own the connection and never opens or closes it: the owner (the channel) holds it
// open, and the kernel's storage driver stays detached while it does. One call at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "orulib/msc/block_device.h"
#include "orulib/msc/fx2_host.h"
#include "orulib/transport/hardware.h"

namespace oru {

inline constexpr uint32_t kSectorSize = 512;

// The product that speaks the remote-call framing.
inline constexpr uint32_t kRemoteCallProductId = 0x5202;

// Bulk-only transport.
inline constexpr uint32_t kCbwSize = 31;
inline constexpr uint32_t kCswSize = 13;
inline constexpr uint8_t kCbwSignature[4] = {'U', 'S', 'B', 'C'};
inline constexpr uint8_t kCswSignature[4] = {'U', 'S', 'B', 'S'};
inline constexpr uint8_t kCbwDataIn = 0x80;
inline constexpr uint8_t kScsiInquiry = 0x12;
inline constexpr uint8_t kScsiReadCapacity = 0x25;
inline constexpr uint8_t kScsiRead10 = 0x28;
inline constexpr uint8_t kScsiWrite10 = 0x2A;
inline constexpr uint8_t kScsiStartStopUnit = 0x1B;
inline constexpr uint32_t kInquiryTransferLength = 512;
inline constexpr uint8_t kInquiryAllocationLength = 36;
inline constexpr uint32_t kReadCapacityLength = 8;
inline constexpr uint32_t kBulkChunkSectors = 64;

// Remote-call framing: header words (little-endian) sequence, code, data length, first sector, count.
inline constexpr uint32_t kRemoteCallHeaderSize = 64;
inline constexpr uint32_t kRemoteCallTrailerSize = 64;
inline constexpr uint32_t kRemoteCallNoOperation = 0;
inline constexpr uint32_t kRemoteCallRead = 1;
inline constexpr uint32_t kRemoteCallWrite = 2;
inline constexpr uint32_t kRemoteCallChunkSectors = 12;
inline constexpr uint32_t kRemoteCallSyncAttempts = 5;
// The fixed trailer both ends of the remote-call framing share.
extern const std::array<uint8_t, kRemoteCallTrailerSize> kRemoteCallTrailer;

// Every transfer of the device; the custom commands' own time-outs.
inline constexpr uint32_t kMscTransferTimeoutMs = 10000;
inline constexpr uint32_t kCustomTimeoutMs = 10000;
inline constexpr uint32_t kRebuildDatabaseTimeoutMs = 30000;

// The custom command codes.
enum CustomCommand : uint8_t {
  kCustomRequestBus = 1,
  kCustomReleaseBus = 2,
  kCustomUpgradeFirmware = 3,
  kCustomPing = 4,
  kCustomDeviceInfo = 5,
  kCustomDeviceValues = 6,
  kCustomSetTime = 7,
  kCustomBatteryInfo = 8,
  kCustomDisplayText = 9,
  kCustomCommand10 = 10,
  kCustomCommand11 = 11,
  kCustomRebuildDatabase = 12,
  kCustomStorageInfo = 13,
  kCustomExtraInfo = 14,
};
// Characters of a displayed text (a terminator follows).
inline constexpr uint32_t kDisplayTextMax = 30;

class UsbMassStorageDeviceImpl : public BlockDevice {
 public:
  // Use CreateUsbMassStorageDevice. `connection` (not owned) must outlive the device.
  explicit UsbMassStorageDeviceImpl(OruHardware* connection) : connection_(connection) {}
  UsbMassStorageDeviceImpl(const UsbMassStorageDeviceImpl&) = delete;
  UsbMassStorageDeviceImpl& operator=(const UsbMassStorageDeviceImpl&) = delete;

  // Resets the sequence, reads the product id and brings the link up: INQUIRY, or on product 0x5202 the
  // remote-call synchronisation (five attempts, then one no-operation call; ORU_E_FAIL when none worked).
  OruResult Initialize() override;
  // In chunks of 64 sectors (12 on product 0x5202), stopping at the first failing chunk.
  OruResult ReadSectors(uint32_t unit, uint32_t first, uint32_t count, void* buffer) override;
  OruResult WriteSectors(uint32_t unit, uint32_t first, uint32_t count, const void* buffer) override;
  // READ CAPACITY(10): the sector count is the big-endian word the player answers (its last block address,
  // taken as the count, as existing partition layouts were computed); texts empty, flag 0.
  OruResult Identity(uint32_t unit, DeviceIdentity* identity) override;

  // Custom commands: the link's failure, else the player's result word. Text replies set `*text` only when
  // that result is not negative.
  OruResult GetDeviceInfoText(std::string* text);
  // START STOP UNIT.
  OruResult Flush(uint32_t unit);
  // Take the disk from the player / give it back (a START STOP UNIT first, whose result is not used);
  // start the firmware upgrade. ORU_E_FAIL without traffic on product 0x5202.
  OruResult RequestBus();
  OruResult ReleaseBus();
  OruResult UpgradeFirmware();
  OruResult GetStorageInfoText(std::string* text);
  OruResult GetExtraInfoText(std::string* text);
  // The words at reply offsets 0, 4 and 8.
  OruResult GetDeviceValues(uint32_t* a, uint32_t* b, uint32_t* c);
  // Parameter words a, a, b.
  OruResult SetTime(uint32_t a, uint32_t b);
  OruResult GetBatteryInfoText(std::string* text);
  // The byte, then the text cut to 30 characters (on a UTF-8 character boundary) and terminated.
  OruResult DisplayText(uint8_t byte, const std::string& text);
  // Parameter words a, b, c.
  OruResult DeviceCommand10(uint32_t a, uint32_t b, uint32_t c);
  // Parameter words 0, a, b.
  OruResult DeviceCommand11(uint16_t a, uint8_t b);
  // Waits up to 30 s for the player to build its database.
  OruResult RebuildDatabase();
  OruResult Ping();

  uint32_t ProductId() const { return product_id_; }
  uint32_t Sequence() const { return sequence_; }

 private:
  friend OruResult CreateUsbMassStorageDevice(OruHardware*, std::unique_ptr<UsbMassStorageDeviceImpl>*);

  // What the status of a bulk-only command must show besides signature, tag and status 0.
  enum class Check { kStatus, kWholeTransfer, kReadCapacity };
  OruResult BulkOnly(const uint8_t* command, uint8_t command_length, uint32_t transfer_length, uint8_t flags,
                     void* data, Check check);
  OruResult ReadWrite10(bool write, uint32_t first, uint32_t count, void* buffer);
  // One remote call; the reply must carry exactly `reply_length` bytes, which go to `reply`.
  OruResult RemoteCall(uint32_t code, uint32_t first, uint32_t count, const void* data, uint32_t data_length,
                       void* reply, uint32_t reply_length);
  bool SyncAttempt();
  OruResult Sectors(bool write, uint32_t first, uint32_t count, uint8_t* buffer);
  OruResult ReadBytes(void* buffer, uint32_t length);
  OruResult WriteBytes(const void* buffer, uint32_t length);
  OruResult Custom(uint8_t code, const CustomPacket& packet, CustomResponse* response, uint32_t timeout_ms);
  OruResult SimpleCommand(uint8_t code, uint32_t timeout_ms);
  OruResult TextCommand(uint8_t code, std::string* text);
  // Parameter words a, b, c at offsets 0, 4, 8.
  OruResult WordsCommand(uint8_t code, uint32_t a, uint32_t b, uint32_t c);

  uint32_t sequence_ = 0;
  uint32_t product_id_ = 0;
  OruHardware* connection_;
  std::unique_ptr<HostImpl> link_;
};

// A new device over `connection` (not owned) with its FX2 link: 0, ORU_E_OUTOFMEMORY, or the link's
// failure (no device). Initialize is a separate call.
OruResult CreateUsbMassStorageDevice(OruHardware* connection, std::unique_ptr<UsbMassStorageDeviceImpl>* device);

}  // namespace oru
