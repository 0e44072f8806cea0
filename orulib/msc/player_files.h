// Files on the mass-storage player. Every file (track, data file or playlist) has a 32-bit FID and is kept
// twice on the data volume: its content at "/fids0/_<FID >> 12>/<FID & 0xFFF>" (hexadecimal, 5 and 3
// digits) and its metadata as "name=value" lines at the path of FID | 1; the same metadata is one record
// of the player's database.
//
// PlayerFiles works on a mounted volume and a loaded database: the channel checks the storage index and
// loads the database first. A send or metadata write stages its file ("/fids0/newfid0", "/fids0/newfid1",
// emptied when opened) and renames it into place only once everything before succeeded; a failure removes
// the staging file. Database changes mark the database dirty; they reach the player with its commit.
// One send at a time per volume (the staging names are fixed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/device/recordset.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"
#include "orulib/msc/content_walk.h"
#include "orulib/msc/player_database.h"
#include "orulib/msc/player_volume.h"
#include "orulib/msc/stream_copy.h"

namespace oru {

inline constexpr char kFidRootPath[] = "/fids0";
inline constexpr char kContentStagingPath[] = "/fids0/newfid0";
inline constexpr char kMetadataStagingPath[] = "/fids0/newfid1";
// Space a send leaves free on the volume, and the most data the database may hold when a file is sent.
inline constexpr uint32_t kVolumeReserveBytes = 0xA00000;
inline constexpr uint32_t kDatabaseDataLimit = 0x300000;
// Length of a database record's "profile".
inline constexpr uint32_t kProfileLength = 40;

// "/fids0/_%05x" of FID >> 12.
std::string FidDirectoryPath(uint32_t fid);
// "/fids0/_%05x/%03x" of FID >> 12 and FID & 0xFFF.
std::string FidPath(uint32_t fid);
// The content path of FID | 1.
std::string FidMetadataPath(uint32_t fid);

// Free blocks beyond the reserve (0 when the reserve takes them all).
uint32_t AvailableBlocks(const VolumeSpace& space);

// The metadata text of `metadata`: "name=value\n" per field in the record's order, leaving out empty
// values, "playlist" and "flags", and integer fields whose value is "0". A field counts as an integer when
// the record types it so, or when `schema` (may be null) holds it as an integer field.
std::string MetadataText(Recordset* metadata, const MemoryDB* schema);

class PlayerFiles {
 public:
  // `volume`, `database` (loaded) and `tuning` (the block sizes of copies with progress, which it learns;
  // null: defaults) must outlive the object.
  PlayerFiles(PlayerVolume* volume, PlayerDatabase* database, TransferTuning* tuning = nullptr)
      : volume_(volume), database_(database), tuning_(tuning ? tuning : &own_tuning_) {}

  // A new file (`create`) or new content for an existing one from `source`, whose length must equal the
  // record's "length": ORU_E_LENGTH_MISMATCH, ORU_E_NO_SPACE (the reserve would be touched),
  // ORU_E_DB_SIZE_LIMIT, ORU_E_FILE_EXISTS / ORU_E_NO_FILE (from WriteMetadata), or the volume's failure.
  // A playlist's bytes are also kept as the record's "playlist".
  OruResult SendFile(Recordset* file, SeekableStream* source, OruTransferObserver* progress, bool create);
  // The metadata file and the database record of `file` (its fields except "playlist" and "flags", with
  // "options" following "flags"), "playlist" set to `playlist`. With `create` an existing record of the
  // FID gives ORU_E_FILE_EXISTS; without, a missing one gives ORU_E_NO_FILE (the root playlist, FID
  // 0x100, is then added). A record without fields gives ORU_E_BAD_INDEX.
  OruResult WriteMetadata(Recordset* file, const std::vector<uint8_t>& playlist, bool create);
  // The content of the record's FID into `sink`: 0 when all of it was copied (as every channel answers and
  // the library's callers expect), or the failure.
  OruResult ReceiveFile(Recordset* file, Stream* sink, OruTransferObserver* progress);
  // Removes the FID's database record (ORU_E_SHORT when it has none, and then nothing is removed), then
  // its content file and its metadata file (a missing metadata file is fine).
  OruResult Delete(uint32_t fid);
  // Settles what a stop left between the FID folders and the database: the staging files are removed, a
  // record whose content file is missing is removed (with its metadata file; the root playlist's record
  // stays), and files no record names are listed again when their metadata file is whole (every line ended,
  // "fid" and "length" matching the content file) or else removed. Changes mark the database dirty. 0 also
  // on a volume that cannot list.
  OruResult Reconcile();
  // Hands every database record to `walk` in record order; stops at the first failure and returns it.
  OruResult Walk(ContentWalk* walk);
  // Creates "/fids0" when missing (a volume formatted by the host has none); failures are left to the file
  // operations that follow.
  void EnsureFidRoot();
  // Creates "/fids0" and the FID's directory when missing; failures are left to what follows.
  void EnsureFidDirectory(uint32_t fid);

 private:
  OruResult StageContent(Recordset* file, SeekableStream* source, OruTransferObserver* progress, uint32_t length,
                         std::vector<uint8_t>* playlist);
  OruResult StoreRecord(Recordset* file, Recordset* metadata, const std::vector<uint8_t>& playlist, bool create);

  // Copies `source` to its end into `sink` with the tuning's block sizes, reporting to `progress` (may be
  // null): 0 or the failure.
  OruResult Copy(SeekableStream* source, Stream* sink, OruTransferObserver* progress);

  PlayerVolume* volume_;
  PlayerDatabase* database_;
  TransferTuning own_tuning_;
  TransferTuning* tuning_;
};

}  // namespace oru
