// OruChannel: the library's working connection to one USB player. Every operation the device API performs on
// a player is one call on a channel. OruDeviceUsb builds one per piece of work on its own opened connection,
// chosen by the player's USB product id, and hands it out only while the player is ready; the caller owns it
// and deletes it when done (which closes the connection).
//
// A channel serves one call at a time and has no lock of its own; only one channel can be open on a player
// at a time (opening the connection takes the device lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orulib/channels/predictors/storage_predictor.h"
#include "orulib/device/info.h"
#include "orulib/device/oru_file.h"
#include "orulib/device/playlist_builder.h"
#include "orulib/device/progress.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"

namespace oru {

// Player states (OruChannel::GetStatus).
enum OruDeviceStatus : int32_t {
  DEVICE_NOT_FOUND = 0,          // the player has gone away
  DEVICE_FOUND_UNAVAILABLE = 1,  // present, but it does not answer as expected (or another holds it)
  DEVICE_FOUND_OFF = 2,          // present and switched off
  DEVICE_FOUND_READY = 3,        // present and ready
};

// The callback of EnumFiles (files) and EnumStorages (storages).
class OruEnumCallback {
 public:
  virtual ~OruEnumCallback() = default;
  // One file or storage; false asks the enumeration to stop.
  virtual bool OnItem(const OruInfoBase& info) = 0;
};

// The callback of EnumContent: the storages first, then the files of each storage, then (where the player
// keeps playlists) each playlist's entries.
class OruContentCallback {
 public:
  virtual ~OruContentCallback() = default;
  // False: the storages that follow are not reported; the walk goes on.
  virtual bool OnStorage(const OruInfoStorage& info) = 0;
  // False: no more files of this storage are reported; the walk goes on with the next storage. *cookie is
  // the caller's handle for the file, which OnPlaylist hands back.
  virtual bool OnFile(uint16_t storage, const OruInfoFile& info, uint32_t* cookie) = 0;
  // The mass-storage player's root playlist, with OnFile's arguments; no protocol player calls it.
  virtual bool OnRootPlaylist(uint16_t storage, const OruInfoFile& info, uint32_t* cookie) = 0;
  // The entries of the playlist whose cookie is `playlist`, as the cookies of its files, in order.
  virtual void OnPlaylist(uint32_t playlist, const std::vector<uint32_t>& entries) = 0;
};

// Result codes: negative a failure, S_OK success, S_FALSE (1) where an operation says so. Storage indexes
// are 16-bit. Information objects are read and filled through their records. Observers may be null.
class OruChannel {
 public:
  virtual ~OruChannel() = default;

  virtual OruDeviceStatus GetStatus() = 0;
  // The files of a storage to `callback` (may be null); S_FALSE when the callback stopped the walk.
  virtual OruResult EnumFiles(uint16_t storage, OruEnumCallback* callback) = 0;
  virtual OruResult EnumContent(OruContentCallback* callback) = 0;
  // S_FALSE when the callback stopped the walk.
  virtual OruResult EnumStorages(OruEnumCallback* callback) = 0;
  virtual OruResult GetStorageInfo(uint16_t storage, OruInfoStorage* info) = 0;
  virtual OruResult GetDeviceInfo(OruInfoDevice* info) = 0;
  virtual OruResult Delete(uint16_t storage, const OruInfoFile& info) = 0;
  // `index` names the file as the class says (the FID for the flash players).
  virtual OruResult Delete(uint16_t storage, uint32_t index) = 0;
  virtual OruResult RewriteFileInfo(uint16_t storage, const OruInfoFile& info) = 0;
  // Whether the player would store `proposed`'s tags differently from `current`'s; where the class
  // compares, `current` then receives the tags as the player will keep them.
  virtual OruResult FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) = 0;
  // A new file from `source` (its Length must equal the record's "length").
  virtual OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                             OruTransferObserver* observer) = 0;
  virtual OruResult ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                                OruTransferObserver* observer) = 0;
  virtual OruResult ReceiveFile(uint16_t storage, const OruInfoFile& info, Stream* sink,
                                OruTransferObserver* observer) = 0;
  // Progress in percent (total 100).
  virtual OruResult Format(uint16_t storage, OruTransferObserver* observer) = 0;
  // S_FALSE (1) once the player has taken the whole image.
  virtual OruResult SendFirmware(SeekableStream* source, uint32_t flags, OruTransferObserver* observer) = 0;
  virtual OruResult GetDevicePrefs(OruInfoPrefs* info) = 0;
  virtual OruResult SetDevicePrefs(const OruInfoPrefs& info) = 0;
  // Sets the player's clock to the host's local time at `utc` (seconds since 1970); ends in SetTime.
  virtual OruResult SetHostTime(int64_t utc) = 0;
  virtual OruResult SetTime(int64_t local, int64_t utc) = 0;
  virtual OruResult GetProductId(uint32_t* product_id) = 0;
  // A started transfer object for one new file (the caller owns it); *file is set only on success.
  virtual OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) = 0;
  virtual OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) = 0;
  // The player family's playlist builder; on failure *builder is emptied.
  virtual OruResult CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) = 0;
  virtual OruResult Commit(bool checkpointing) = 0;
  virtual OruResult Reopen(uint32_t value) = 0;
  virtual OruResult GetButtonStates(OruInfoBase* info) = 0;
  virtual OruResult Spare27(uint32_t value) = 0;
  virtual OruResult SendValue(uint32_t value, uint32_t index) = 0;
  virtual OruResult GetIdList(std::vector<uint32_t>* list) = 0;
  virtual OruResult SendAndConfirm(uint32_t value, uint32_t index) = 0;
  virtual OruResult GetDiskIdentity(OruInfoBase* info) = 0;
  virtual OruResult GetBatteryData(OruInfoBase* info) = 0;
  virtual OruResult TestSound(uint32_t frequency_hz, uint32_t duration_ms, uint32_t option) = 0;
  virtual OruResult DisplayString(const std::string& text, uint32_t option) = 0;
  virtual OruResult TestGetPowerOnTime(uint32_t* minutes) = 0;
  // `frequency` in units of 10 kHz.
  virtual OruResult TestTuneFrequency(uint32_t frequency) = 0;
  virtual OruResult DeleteUserSettings() = 0;
  // Decodes a 2048-byte file descriptor into `info`.
  virtual OruResult FileInfoFromDescriptor(OruInfoFile* info, const uint8_t* descriptor) = 0;
  // True releases the player (and its device lock) for other software; false takes it back.
  virtual OruResult EnableExternalHardwareAccess(bool enable) = 0;
  virtual OruResult Spare40(uint32_t value) = 0;
  virtual OruResult ReadRawDatabase(Stream* sink) = 0;
};

// The sender through which the device API hands a file to a channel.
class OruDRMChannel {
 public:
  virtual OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                             OruTransferObserver* observer) = 0;
  virtual ~OruDRMChannel() = default;
};

}  // namespace oru
