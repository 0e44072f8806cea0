// OruStoragePredictorSimple counts in the storage's own blocks, and a file's FID is its index among the
// storage's files. OruStoragePredictorMsc, the mass-storage player's predictor, is the same arithmetic with
// the player's FIDs: FID = 256 + 16 x index, the first two indexes belonging to the player.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/predictors/storage_predictor.h"

namespace oru {

class OruStoragePredictorSimple : public OruStoragePredictorBase {
 public:
  // With `reserve_index_zero` index 0 is never handed out.
  explicit OruStoragePredictorSimple(bool reserve_index_zero) : reserve_index_zero_(reserve_index_zero) {}

  OruResult SetStorageInfo(const OruInfoStorage& storage) override;
  OruResult AddFileCurrent(const OruInfoFile& file) override;
  // Frees the FID and releases (L + L/32) / B blocks: a more cautious estimate than adding uses.
  OruResult DeleteFileCurrent(const OruInfoFile& file) override;
  // The lowest free index becomes the FID.
  OruResult AddFileNew(OruInfoFile& file, uint32_t* blocks_added = nullptr) override;
  OruResult AddFileTransferring(const OruInfoFile& file) override;

 protected:
  // ((L + L/16 + B) / B) x B: at least one block, 1/16 added for overhead.
  uint64_t SizeOnMedia(const OruInfoFile& file) override;

  // DeleteFileCurrent for the file at `index`.
  OruResult DeleteAt(uint32_t index, const OruInfoFile& file);
  // AddFileTransferring for the file at `index`.
  OruResult AddTransferringAt(uint32_t index, const OruInfoFile& file);

 private:
  const bool reserve_index_zero_;
};

class OruStoragePredictorMsc : public OruStoragePredictorSimple {
 public:
  OruStoragePredictorMsc() : OruStoragePredictorSimple(false) {}

  static int32_t IndexOfFid(uint32_t fid) { return static_cast<int32_t>(fid - 256) >> 4; }
  static uint32_t FidOfIndex(uint32_t index) { return (index + 16) << 4; }

  // Also takes indexes 0 and 1 (FIDs 0x100 and 0x110).
  OruResult SetStorageInfo(const OruInfoStorage& storage) override;
  // Files whose index is 1 or less (FIDs below 0x120) are the player's: ignored.
  OruResult AddFileCurrent(const OruInfoFile& file) override;
  OruResult DeleteFileCurrent(const OruInfoFile& file) override;
  // "fid" receives the FID of the chosen index.
  OruResult AddFileNew(OruInfoFile& file, uint32_t* blocks_added = nullptr) override;
  // The caller's "fid" is left as it is.
  OruResult AddFileTransferring(const OruInfoFile& file) override;
};

// New predictors into *out (the caller owns them): 0, or ORU_E_OUTOFMEMORY with *out unchanged.
OruResult CreateOruStoragePredictorSimple(bool reserve_index_zero, std::unique_ptr<OruStoragePredictor>* out);
OruResult CreateOruStoragePredictorMsc(std::unique_ptr<OruStoragePredictor>* out);

}  // namespace oru
