// MscTransferFile: the mass-storage channel's transfer object. The library writes a new file's bytes into
// it; they are staged in "fids0/newfid" on the data volume (emptied at the start) while a free-space
// reserve of 10 MiB is kept, and the finish writes the file's metadata and database record and then moves
// the staged file to its FID path. A finish or write that fails, a cancel and the destruction of an
// unfinished transfer remove the staged file; an existing FID is never written over.
//
// The volume and the database must outlive the object. One transfer at a time per volume.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/device/oru_file.h"
#include "orulib/msc/player_database.h"
#include "orulib/msc/player_files.h"
#include "orulib/msc/player_volume.h"

namespace oru {

inline constexpr char kTransferStagingPath[] = "fids0/newfid";

class MscTransferFile : public OruFileBase {
 public:
  static constexpr uint32_t kBlockSize = 0x100000;

  MscTransferFile(PlayerVolume* volume, PlayerDatabase* database);
  // Removes the staged file of a transfer that did not finish.
  ~MscTransferFile() override;

 protected:
  // Takes the volume's space and opens the staging file.
  OruResult DeviceStart() override;
  // ORU_E_NO_SPACE once the bytes staged fill more whole blocks than the volume has beyond the reserve.
  OruResult DeviceWriteBlock(const uint8_t* block, uint32_t length) override;
  // The record's metadata and database entry (ORU_E_FILE_EXISTS when the FID has one), then the rename.
  OruResult DeviceFinish(const OruInfoFile& info) override;
  OruResult DeviceCancel() override;

 private:
  // Closes and removes the staging file when it is open; 0 otherwise.
  OruResult Abandon();

  PlayerVolume* volume_;
  PlayerFiles files_;
  RefPtr<SeekableStream> staging_;
  VolumeSpace space_;
  uint64_t written_ = 0;
};

// A new, started transfer into *out; a failing start destroys it and is returned (*out unchanged);
// ORU_E_OUTOFMEMORY when it cannot be allocated.
OruResult CreateMscTransferFile(PlayerVolume* volume, PlayerDatabase* database, std::unique_ptr<OruFile>* out);

}  // namespace oru
