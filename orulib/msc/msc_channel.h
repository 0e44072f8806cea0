// OruChannelMsc: the channel of the players whose disk the host drives itself (product 0x5210; 0x5202
// speaks the remote-call framing). The channel takes the player's disk over through the USB mass-storage
// device, mounts the data partition as a Kmfs volume, keeps the player's database in host memory while it
// works and writes files, metadata and the database itself.
//
// The disk work is lazy: each operation opens what it needs, in the order block device, bus, volume,
// database, and the disk stays held until Close. A failed commit is never silent: Close, Commit, Reopen and
// the raw-disk step return it and keep the database (dirty), the volume and the bus; only the destructor
// drops unsaved changes, after logging them.
//
// One call at a time (the device object's rule); no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orulib/channels/channel.h"
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/player_database.h"
#include "orulib/msc/player_volume.h"
#include "orulib/msc/stream_copy.h"
#include "orulib/msc/usb_block_device.h"
#include "orulib/transport/hardware.h"

namespace oru {

inline constexpr uint32_t kMscProduct = 0x5210;
// Opens of the connection EnableExternalHardwareAccess(false) makes while another process holds it.
inline constexpr int kHardwareOpenAttempts = 15;
inline constexpr uint32_t kHardwareOpenPauseMs = 200;

// Flags of SendFirmware.
inline constexpr uint32_t kFirmwareCheckVolume = 0x1;     // check and repair the data volume after the image
inline constexpr uint32_t kFirmwareAllowRawImage = 0x2;   // a package that is not a tar archive goes out raw
inline constexpr uint32_t kFirmwareAllowDiskFormat = 0x4; // an unexpected partition table: format the whole disk
// The raw image area: from sector 2, at most 32767 sectors, written 64 sectors at a time.
inline constexpr uint32_t kFirmwareFirstSector = 2;
inline constexpr uint32_t kFirmwareImageMax = 0xFFFE00;
inline constexpr uint32_t kFirmwareBlock = 0x8000;
// SendFirmware's refusals: no package key configured; a raw image without kFirmwareAllowRawImage; a
// partition table of another layout without kFirmwareAllowDiskFormat.
inline constexpr OruResult ORU_E_NO_PACKAGE_KEY = OruCode(0xC004A01Eu);
inline constexpr OruResult ORU_E_RAW_FIRMWARE_REFUSED = OruCode(0xC004A01Fu);
inline constexpr OruResult ORU_E_UNEXPECTED_PARTITIONS = OruCode(0xC004A01Du);

class OruChannelMsc : public OruChannel, private PlayerDisk {
 public:
  // Touches neither the connection nor the disk.
  OruChannelMsc(std::unique_ptr<OruHardware> hardware, uint32_t product_id);
  // Close (a database whose commit fails is dropped, and logged), then the connection's Close.
  ~OruChannelMsc() override;
  OruChannelMsc(const OruChannelMsc&) = delete;
  OruChannelMsc& operator=(const OruChannelMsc&) = delete;

  // Ready when the player answers its ping; neither the bus nor the volume is taken.
  OruDeviceStatus GetStatus() override;
  OruResult EnumFiles(uint16_t storage, OruEnumCallback* callback) override;
  OruResult EnumContent(OruContentCallback* callback) override;
  // S_FALSE when the callback stopped the walk.
  OruResult EnumStorages(OruEnumCallback* callback) override;
  OruResult GetStorageInfo(uint16_t storage, OruInfoStorage* info) override;
  OruResult GetDeviceInfo(OruInfoDevice* info) override;
  OruResult Delete(uint16_t storage, const OruInfoFile& info) override;
  OruResult Delete(uint16_t storage, uint32_t fid) override;
  OruResult RewriteFileInfo(uint16_t storage, const OruInfoFile& info) override;
  OruResult FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) override;
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer) override;
  OruResult ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                        OruTransferObserver* observer) override;
  OruResult ReceiveFile(uint16_t storage, const OruInfoFile& info, Stream* sink,
                        OruTransferObserver* observer) override;
  // Formats the data volume and writes "/var/config.ini", "/var/state", "/var/dynamic1" and "/var/dynamic3"
  // back (read from the old volume when it could be installed; empty ones are not written). A dirty
  // database that cannot be committed stops it before the disk is touched. The observer is not used.
  OruResult Format(uint16_t storage, OruTransferObserver* observer) override;
  // Deciphers the package (the key from the settings, ConfiguredPackageKey) into memory. A tar package: its
  // "system/" files onto the freshly formatted system volume, then its "firmware/firmware.lok" as the raw
  // image. Another package is sent raw from position 0 of `source` as given (kFirmwareAllowRawImage). Ends
  // with the bus released and the player's upgrade command's result. Progress: bytes of the image, and
  // the copy and check in steps out of 10000000 and 100.
  OruResult SendFirmware(SeekableStream* source, uint32_t flags, OruTransferObserver* observer) override;
  OruResult GetDevicePrefs(OruInfoPrefs* info) override;
  OruResult SetDevicePrefs(const OruInfoPrefs& info) override;
  OruResult SetHostTime(int64_t utc) override;
  OruResult SetTime(int64_t local, int64_t utc) override;
  OruResult GetProductId(uint32_t* product_id) override;
  OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) override;
  OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) override;
  OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) override;
  // Writes a dirty database back; without checkpointing then closes the channel.
  OruResult Commit(bool checkpointing) override;
  // Non-zero: mounts the data volume; zero: Close.
  OruResult Reopen(uint32_t value) override;
  OruResult GetButtonStates(OruInfoBase* info) override;
  OruResult Spare27(uint32_t value) override;
  OruResult SendValue(uint32_t value, uint32_t index) override;
  OruResult GetIdList(std::vector<uint32_t>* list) override;
  OruResult SendAndConfirm(uint32_t value, uint32_t index) override;
  OruResult GetDiskIdentity(OruInfoBase* info) override;
  OruResult GetBatteryData(OruInfoBase* info) override;
  OruResult TestSound(uint32_t a, uint32_t b, uint32_t c) override;
  OruResult DisplayString(const std::string& text, uint32_t option) override;
  // Word 0 of the parameter sector; a negative code when it cannot be read.
  OruResult TestGetPowerOnTime(uint32_t* minutes) override;
  OruResult TestTuneFrequency(uint32_t frequency) override;
  // Removes the six settings files under "/var" and resets the power-on counter: 0; 1 when none of the
  // files was there; or the first failure other than not-found (the other files are still removed).
  OruResult DeleteUserSettings() override;
  OruResult FileInfoFromDescriptor(OruInfoFile* info, const uint8_t* descriptor) override;
  // True: Close, and the connection's Close only when that succeeded. False: opens the connection, waiting
  // 200 ms between attempts while another process holds it, 15 attempts in all.
  OruResult EnableExternalHardwareAccess(bool enable) override;
  OruResult Spare40(uint32_t value) override;
  OruResult ReadRawDatabase(Stream* sink) override;

  // The channel's own operation: Close, then the player builds its database (up to 30 s).
  OruResult RebuildDatabase();
  // 0 when the player claims the "firmware" capability or runs in recovery mode; ORU_E_FIRMWARE_DENIED
  // otherwise; a failure of reading its device text.
  OruResult CheckSafeForFirmware();

  // Releases the database (committing a dirty one first), the volume, the bus and the block device. A
  // failed commit is returned and everything stays as it was.
  OruResult Close();

  bool BusHeld() const { return bus_held_; }
  bool VolumeInstalled() const { return static_cast<bool>(volume_); }
  const PlayerDatabase& Database() const { return database_; }

 private:
  OruResult OpenBlockDevice();
  OruResult InstallVolume();
  // Checks the volume when a marker says the last holder did not let it go, then marks it held.
  void MarkVolumeHeld();
  // For raw disk work: the bus held, no volume and no database (a dirty one committed first).
  OruResult AcquireBus();
  OruResult EnsureDatabase();
  OruResult ReleaseDatabaseAndVolume();
  // The system files of `archive` (the package as a volume), then its raw image.
  OruResult InstallFirmwarePackage(FileSystem* archive, uint32_t flags, OruTransferObserver* observer);
  // Writes `image` (read no further than its length) from sector 2 on, then releases the bus and starts the
  // player's upgrade. A failed commit returns before any sector is written.
  OruResult SendROMImage(SeekableStream* image, uint32_t flags, OruTransferObserver* observer);
  OruResult InternalSendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                             OruTransferObserver* observer, bool create);

  // PlayerDisk, for the database's recovery.
  OruResult InstallVolume(PlayerVolume** volume) override;
  OruResult RebuildOnPlayer() override;

  const uint32_t product_id_;
  std::unique_ptr<OruHardware> hardware_;
  std::unique_ptr<FsVolume> volume_;
  std::unique_ptr<PlayerVolume> player_volume_;  // volume_ as the content code uses it
  bool bus_held_ = false;
  std::string volume_marker_;  // the host marker of the installed volume, or empty
  std::unique_ptr<UsbMassStorageDeviceImpl> device_;
  TransferTuning tuning_;
  PlayerDatabase database_;
};

// The data volume of a FileSystem as a PlayerVolume; `volume` must outlive it.
std::unique_ptr<PlayerVolume> MakePlayerVolume(FileSystem* volume);

}  // namespace oru
