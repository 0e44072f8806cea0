// OruChannelSlate: the channel of the hard-disk players with product ids 0x5220 and 0x5221, a Stellan
// channel whose player keeps its catalogue of files as one database image. The channel reads the image
// whole on first need, changes it in memory through SlateDatabase and writes it back whole after every
// change of the file set or of a file's tags (a commit). Files still move with the Oru commands; a send
// uses blocks announced with their length, whose size adapts to the measured speed (with an observer).
// Also: the disk's identity, the detailed battery values and the rotary control.
//
// A catalogue the codec refuses makes every operation that needs it fail with ORU_E_BAD_FORMAT before any
// data moves; formatting the player is the way out. A commit never writes an empty image over the player's.
// A player reporting several storages has each record listed under the storage of its FID (FID >> 14).
//
// One call at a time; the transfer objects it hands out must not outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orulib/channels/slatedb/slate_database.h"
#include "orulib/channels/stellan_channel.h"

namespace oru {

class OruChannelSlate : public OruChannelStellan, public OruSlateFileOwner {
 public:
  // The first send with an observer reads this many bytes per block; the size adapts between the two.
  static constexpr uint32_t kFirstChunk = 32768;
  static constexpr uint32_t kMaxChunk = 2097152;
  // The storage whose files are sent as on the flash players and never enter the catalogue.
  static constexpr uint16_t kSystemStorage = 5;

  OruChannelSlate(std::unique_ptr<OruHardware> connection, uint32_t product_id);
  // Drops the catalogue; changes not yet committed are lost.
  ~OruChannelSlate() override;

  using OruChannelBeryl::Delete;
  using OruChannelBeryl::RewriteFileInfo;

  // The catalogue's records of that storage, tunes in title order, then playlists and other files by name.
  // S_FALSE when the callback stopped the walk.
  OruResult EnumFiles(uint16_t storage, OruEnumCallback* callback) override;
  // The file on the player first, then its record: a failing commit is tried twice more, then reported.
  OruResult Delete(uint16_t storage, const OruInfoFile& info) override;
  OruResult Delete(uint16_t storage, uint32_t index) override;
  OruResult RewriteFileInfo(uint16_t storage, const OruInfoFile& info) override;
  // CompareFileTags of the two records.
  OruResult FileInfoDiffers(OruInfoFile* current, const OruInfoFile& proposed, bool* differs) override;
  // Storage 5: the base send in 16384-byte blocks, the catalogue untouched. Others: the adaptive send, then
  // the record enters the catalogue and is committed.
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer) override;
  OruResult ReplaceFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                        OruTransferObserver* observer) override;
  // The catalogue is dropped and read again on next use.
  OruResult Format(uint16_t storage, OruTransferObserver* observer) override;
  // An OruFileSlate, once the catalogue is loaded.
  OruResult CreateTransferFile(uint16_t storage, std::unique_ptr<OruFile>* file) override;
  // The cluster predictor with 32768-byte clusters.
  OruResult CreateStoragePredictor(uint16_t storage, std::unique_ptr<OruStoragePredictor>* predictor) override;
  // Writes the catalogue back when it holds changes the player has not received.
  OruResult Commit(bool checkpointing) override;
  // "buttons", "rotary_clockwise", "rotary_anticlockwise".
  OruResult GetButtonStates(OruInfoBase* info) override;
  OruResult SendAndConfirm(uint32_t value, uint32_t index) override;
  // "serial", "model", "firmware_version" and "sector_count" of the disk.
  OruResult GetDiskIdentity(OruInfoBase* info) override;
  // The six battery values, then "beryl_battery"; the result is that of the last.
  OruResult GetBatteryData(OruInfoBase* info) override;
  // Enabling commits first (its failure is returned) and drops the catalogue.
  OruResult EnableExternalHardwareAccess(bool enable) override;
  // The catalogue image as the player gives it.
  OruResult ReadRawDatabase(Stream* sink) override;
  // Always true.
  OruResult CheckUTF8Support(bool* utf8) override;
  // (OruFileOwner) The flash descriptor.
  OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) override;

  // (OruSlateFileOwner) Loads the catalogue when it is not loaded yet.
  OruResult EnsureDatabase() override;
  // (OruSlateFileOwner) Enters a sent file into the catalogue and commits.
  OruResult AddToDatabase(const OruInfoFile& info) override;

  // Sends (or replaces) a file in blocks announced with their length: chunk-sized reads from the source,
  // the last one rounded up to 32768 bytes. Any failure after the write opened, a stop asked by the
  // observer and a source that gives more than its length included, ends the player's write.
  OruResult SendFile(uint16_t storage, const OruInfoFile& info, SeekableStream* source,
                     OruTransferObserver* observer, bool replace);

  // The chunk size the next send with an observer starts with.
  uint32_t ChunkSize() const { return chunk_size_; }

 private:
  void FreeDatabase();
  // The image (zero-filled past what the player sent) and the size the player announced.
  OruResult DatabaseFromDevice(std::vector<uint8_t>* buffer, uint32_t* size);
  OruResult DatabaseToDevice(const uint8_t* image, uint32_t size);
  // Marks the catalogue changed and commits; a failed database operation is returned without a commit.
  OruResult AfterChange(OruResult database_result);
  // Counts the player's storages once per channel.
  void CountStorages();
  // The storage a record is listed under: FID >> 14, or 0 for a storage the player does not have.
  uint16_t StorageOfFid(uint32_t fid) const;
  // A file's record handed to the codec: a copy, so the caller's record is never marked by it.
  OruResult StoreInDatabase(const OruInfoFile& info, bool adding);

  std::unique_ptr<SlateDatabase> database_;
  bool changed_ = false;
  uint32_t chunk_size_ = kFirstChunk;
  uint32_t storage_count_ = 0;  // 0 until counted
};

}  // namespace oru
