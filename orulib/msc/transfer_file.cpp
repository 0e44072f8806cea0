/*
 * Stages an incoming file under one fixed path and moves it to its FID path only after its
 * metadata has been written. The start opens the staging file, each block is counted against the
 * space read at that time and then written, and the finish closes, records and renames. An open
 * staging_ marks a transfer as unfinished, which is what Abandon goes by.
 */
#include "orulib/msc/transfer_file.h"

#include <new>
#include <vector>

namespace oru {

MscTransferFile::MscTransferFile(PlayerVolume* volume, PlayerDatabase* database)
    : OruFileBase(kBlockSize), volume_(volume), files_(volume, database) {}

MscTransferFile::~MscTransferFile() { Abandon(); }

OruResult MscTransferFile::Abandon() {
  if (!staging_) return ORU_S_OK;
  // Closed before the delete; with staging_ empty, a second call, such as the destructor's after a
  // cancel, does nothing.
  staging_.Reset();
  return volume_->DeletePath(kTransferStagingPath);
}

OruResult MscTransferFile::DeviceStart() {
  OruResult r = volume_->GetSpace(&space_);
  if (OruFailed(r)) return r;
  written_ = 0;
  files_.EnsureFidRoot();
  return volume_->OpenFile(kTransferStagingPath, kVolumeOpenReplace, &staging_);
}

OruResult MscTransferFile::DeviceWriteBlock(const uint8_t* block, uint32_t length) {
  written_ += length;
  // Counts the block in hand before it is written. The division rounds down: with 4096-byte
  // blocks, 8191 bytes count as one.
  if (space_.block_size == 0 || written_ / space_.block_size > AvailableBlocks(space_)) {
    Abandon();
    return ORU_E_NO_SPACE;
  }
  const OruResult r = staging_->EnsureWrite(block, length);
  if (OruFailed(r)) Abandon();
  return r;
}

OruResult MscTransferFile::DeviceFinish(const OruInfoFile& info) {
  staging_.Reset();
  RefPtr<OruRecord> record = info.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  const auto fid = static_cast<uint32_t>(record->GetInt("fid"));
  files_.EnsureFidDirectory(fid);
  OruResult r = files_.WriteMetadata(record.get(), {}, true);
  if (OruSucceeded(r)) r = volume_->RenameOver(FidPath(fid), kTransferStagingPath);
  // Abandon would do nothing here, as staging_ is already empty, so the path is deleted directly.
  if (OruFailed(r)) volume_->DeletePath(kTransferStagingPath);
  return r;
}

OruResult MscTransferFile::DeviceCancel() { return Abandon(); }

OruResult CreateMscTransferFile(PlayerVolume* volume, PlayerDatabase* database, std::unique_ptr<OruFile>* out) {
  std::unique_ptr<MscTransferFile> file(new (std::nothrow) MscTransferFile(volume, database));
  if (!file || !file->HasBuffer()) return ORU_E_OUTOFMEMORY;
  const OruResult r = file->Start();
  if (OruFailed(r)) return r;
  *out = std::move(file);
  return ORU_S_OK;
}

}  // namespace oru
