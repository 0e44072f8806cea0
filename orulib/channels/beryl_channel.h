// OruChannelBeryl: the common base of the channels of the players that speak the Oru command protocol. It
// owns the opened USB connection and carries the player status, the device information with its capability
// and codec lists, storages, preferences, clock and small controls (beryl_channel.cpp), and the file side:
// the common part of the file descriptor, send, replace, receive, delete, metadata rewrite, format and
// firmware (beryl_files.cpp). The classes of each player generation supply the storage description and the
// class part of the file descriptor through the Beryl operations below.
//
// Each operation makes an OruProtocol over the connection for its duration and takes the player's lock for
// the commands that need it; an early return never leaves the player locked. Descriptors and preference
// texts are never logged. One call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orulib/channels/channel.h"
#include "orulib/device/file_commands.h"
#include "orulib/protocol/protocol.h"
#include "orulib/transport/hardware.h"

namespace oru {

// The player's description block (command 0x62).
inline constexpr uint32_t kDeviceDescSize = 256;
// The preference descriptor (commands 0x7A and 0x79).
inline constexpr uint32_t kPrefsDescSize = 2048;

// Flags of the file descriptor (offset 20).
inline constexpr uint32_t kDescFlagAutosync = 0x00800000;
inline constexpr uint32_t kDescFlagRecorded = 0x08000000;
inline constexpr uint32_t kDescFlagHost = 0x00000110;  // on every descriptor the host writes
inline constexpr uint32_t kDescFlagTune = 0x00000A01;  // also on tunes
inline constexpr uint32_t kDescFlagUTF8 = 0x01000000;  // texts are UTF-8

// The common part of the 2048-byte file descriptor.
namespace file_desc {
inline constexpr size_t kFid = 0;
inline constexpr size_t kLength = 8;
inline constexpr size_t kDuration = 12;  // seconds
inline constexpr size_t kCtime = 16;
inline constexpr size_t kFlags = 20;
inline constexpr size_t kCodec = 24;     // four-character code
inline constexpr size_t kChannels = 34;  // 16-bit: 1 mono, 2 stereo, 0 unknown
inline constexpr size_t kSampleRate = 36;
inline constexpr size_t kByteRate = 40;  // bytes per second
inline constexpr size_t kClassPart = 44;
}  // namespace file_desc

class OruChannelBeryl : public OruChannel, public OruFileOwner {
 public:
  // Takes the opened `connection`; does not talk to the player.
  OruChannelBeryl(std::unique_ptr<OruHardware> connection, uint32_t product_id);
  // Closes and deletes the connection.
  ~OruChannelBeryl() override;
  OruChannelBeryl(const OruChannelBeryl&) = delete;
  OruChannelBeryl& operator=(const OruChannelBeryl&) = delete;

  // ---- Status, information and control ----
  // Command 0x61: a gone player DEVICE_NOT_FOUND, any other failure DEVICE_FOUND_UNAVAILABLE; status bits
  // 8-11 all set DEVICE_FOUND_OFF, else DEVICE_FOUND_READY.
  OruDeviceStatus GetStatus() override;
  OruResult EnumStorages(OruEnumCallback* callback) override;
  OruResult GetStorageInfo(uint16_t storage, OruInfoStorage* info) override;
  // Fills the device record and sets the channel's capability list; a player in recovery mode gets the
  // reduced record ("Oru Player", capabilities "firmware" only) and the list stays unread.
  OruResult GetDeviceInfo(OruInfoDevice* info) override;
  OruResult GetDevicePrefs(OruInfoPrefs* info) override;
  // Writes the eight owner texts that the record holds over the descriptor last read from the player (read
  // first when this channel has none); every other byte stays as the player gave it.
  OruResult SetDevicePrefs(const OruInfoPrefs& info) override;
  OruResult SetHostTime(int64_t utc) override;
  // The player keeps 32-bit seconds: a local time outside them gives ORU_E_BAD_INDEX.
  OruResult SetTime(int64_t local, int64_t utc) override;
  OruResult GetProductId(uint32_t* product_id) override;
  OruResult GetButtonStates(OruInfoBase* info) override;
  OruResult SendValue(uint32_t value, uint32_t index) override;
  OruResult GetIdList(std::vector<uint32_t>* list) override;
  OruResult GetBatteryData(OruInfoBase* info) override;
  OruResult DisplayString(const std::string& text, uint32_t option) override;
  OruResult TestGetPowerOnTime(uint32_t* minutes) override;
  // Reopening retries a busy player every 200 ms, 15 tries in all.
  OruResult EnableExternalHardwareAccess(bool enable) override;
  // S_OK, nothing done.
  OruResult Commit(bool checkpointing) override;
  OruResult Reopen(uint32_t value) override;
  OruResult Spare40(uint32_t value) override;
  // ORU_E_NOTIMPL.
  OruResult Spare27(uint32_t value) override;
  OruResult SendAndConfirm(uint32_t value, uint32_t index) override;
  OruResult GetDiskIdentity(OruInfoBase* info) override;
  OruResult ReadRawDatabase(Stream* sink) override;
  OruResult TestTuneFrequency(uint32_t frequency) override;
  OruResult DeleteUserSettings() override;
  // Always false (S_OK).
  OruResult FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) override;

  // ---- Files ----
  OruResult Delete(uint16_t storage, const OruInfoFile& info) override;
  OruResult Delete(uint16_t storage, uint32_t index) override;
  // Needs the "file_replace" capability (else ORU_E_NOT_SUPPORTED, nothing sent).
  OruResult RewriteFileInfo(uint16_t storage, const OruInfoFile& info) override;
  // 16384-byte blocks. A length that differs from the record's, or that the source does not keep to, gives
  // ORU_E_LENGTH_MISMATCH; a block the player keeps refusing with "CRCF" gives ORU_E_BAD_RESPONSE. A
  // failure after the player opened the write ends the write on the player before the lock goes back.
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer) override;
  OruResult ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                        OruTransferObserver* observer) override;
  OruResult ReceiveFile(uint16_t storage, const OruInfoFile& info, Stream* sink,
                        OruTransferObserver* observer) override;
  OruResult Format(uint16_t storage, OruTransferObserver* observer) override;
  // 8192-byte blocks; the player may ask for the image again from its start at most 3 times (then
  // ORU_E_BAD_RESPONSE). S_FALSE once the player has taken the image.
  OruResult SendFirmware(SeekableStream* source, uint32_t flags, OruTransferObserver* observer) override;
  OruResult FileInfoFromDescriptor(OruInfoFile* info, const uint8_t* descriptor) override;

  // ---- What the generations supply or change ----
  // Fills the storage record from the 256-byte storage block of storage `index`.
  virtual OruResult DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) = 0;
  virtual OruResult FileInfoFromDesc(OruInfoFile* info, const uint8_t* descriptor) = 0;
  // The descriptor that names a file for deletion (zero-filled by the callee).
  virtual OruResult MakeFileInfoForDelete(uint8_t* descriptor, uint16_t storage, uint32_t index) = 0;
  virtual OruResult MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) = 0;
  // Deletes the file the descriptor names.
  virtual OruResult Delete(uint16_t storage, const uint8_t* descriptor);
  // Adds the class's own capabilities to `list`: "format", then "firmware".
  virtual OruResult AddCapabilities(std::string* list);
  // Whether the descriptor and preference texts are UTF-8; ORU_E_NOTIMPL in the base.
  virtual OruResult CheckUTF8Support(bool* utf8);
  // The codec text ";name;name;" from the player's codec list (codec query 0x63), on `protocol`, which
  // already holds the player's lock. A code the library does not know adds an empty name.
  virtual OruResult BuildCodecList(OruProtocol* protocol, std::string* codecs);
  // (OruFileOwner) The 2048-byte descriptor of the file's record.
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override = 0;
  virtual OruResult RewriteFileInfo(uint16_t storage, const uint8_t* descriptor);
  // Reads the file the descriptor names (its length at offset 8) into `sink`.
  virtual OruResult ReceiveFile(uint16_t storage, const uint8_t* descriptor, Stream* sink,
                                OruTransferObserver* observer);

  // Whether the player has the capability `name`; reads the device information first while the list has
  // not been read.
  OruResult CheckCapability(const std::string& name, bool* has);

 protected:
  // Zeroes the descriptor and fills its common part from the record.
  OruResult FileDescFromInfoBase(uint8_t* descriptor, const OruInfoFile& info);
  // Empties the record and fills it from the descriptor's common part.
  OruResult FileInfoFromDescBase(OruInfoFile* info, const uint8_t* descriptor);

  // The storages to `callback`'s OnStorage (until it first answers false), then EnumFiles of every storage
  // with `on_file` (storage, file) as its callback: false ends that storage's files. The first failure, else
  // the last EnumFiles result.
  OruResult EnumStoragesAndFiles(OruContentCallback* callback,
                                 const std::function<bool(uint16_t, const OruInfoFile&)>& on_file);
  // The content walk of the players without playlists: the storages, then every storage's files to OnFile.
  // ORU_E_INVALIDARG without a callback.
  OruResult EnumStoragesThenFiles(OruContentCallback* callback);

  // The start of a send or replace: the descriptor of `info` and the source's length, which must be the
  // record's (else ORU_E_LENGTH_MISMATCH, nothing sent); then the lock on `protocol` and the write's start.
  // A start that failed after the player took the command is aborted; on failure the lock is given back.
  OruResult StartFileWrite(OruProtocol& protocol, uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                           bool replace, uint8_t* descriptor, uint32_t* length);
  // Whether a start whose command the player took, but whose answer did not come as due, may have opened
  // a transfer.
  static bool StartMayHaveOpened(OruResult r) { return r == ORU_E_TIMEOUT || r == ORU_E_BAD_RESPONSE; }
  // Ends a write the player has open after a failure: the abort goes out whatever the confirmation says.
  static void AbandonWrite(OruProtocol& protocol);
  // Calls `send` again while it answers ORU_E_CRC_FAILED, at most 8 times more (then ORU_E_BAD_RESPONSE).
  static OruResult ResendingOnCrcFailure(const std::function<OruResult()>& send);
  // An OruFileBeryl on a protocol of its own over this channel's connection.
  OruResult CreateBerylTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file);

  OruHardware* Connection() const { return connection_.get(); }
  uint32_t ProductId() const { return product_id_; }

 private:
  OruResult SendOrReplace(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                          OruTransferObserver* observer, bool replace);

  std::string capabilities_;
  std::unique_ptr<OruHardware> connection_;
  uint32_t product_id_;
  // The preference descriptor as this channel last read or wrote it (empty until then).
  std::vector<uint8_t> prefs_desc_;
};

// Reads from `source` until `size` bytes are in, the source ends (it answers non-zero or delivers nothing),
// or it fails. *filled receives the bytes read; a read failure is returned, else S_OK.
OruResult FillFromSource(SeekableStream* source, uint8_t* buffer, uint32_t size, uint32_t* filled);

}  // namespace oru
