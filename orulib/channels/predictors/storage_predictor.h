// OruStoragePredictor: a running estimate of how much of one storage of a player is used and free while
// files are added, resized and deleted, without asking the player again. The device API loads one with
// the cached storage record and the storage's files, asks it whether a change fits (and lets it choose a
// new file's FID), and copies the predicted figures back into its cache only after the player accepted
// the change.
//
// The predictor works on its own copy of the storage record, so a refused file never shows in the
// caller's record. Fields of the record: "block_size" (bytes per allocation block), "used_in_blocks",
// "free_in_blocks" (32-bit counts), "used_in_bytes", "free_in_bytes" (64-bit totals), and for the cluster
// predictor "storage_index". File records give "length" (32-bit unsigned) and "fid". Absent fields read
// as 0. Sizes are counted in 64 bits: a file that needs more than 32 bits of bytes on the media, or any
// file while "block_size" is 0, does not fit. A result of 1 sticks: once blocks were needed that were not
// free, every further growth does not fit until deletions have paid the shortfall back.
//
// One owner creates, uses and deletes a predictor; it has no lock.
#pragma once

#include <cstdint>
#include <set>

#include "orulib/device/info.h"
#include "orulib/device/result.h"

namespace oru {

// Answers of the fit checks.
inline constexpr OruResult kPredictorFits = 0;
inline constexpr OruResult kPredictorDoesNotFit = 1;

class OruStoragePredictor {
 public:
  virtual ~OruStoragePredictor() = default;

  // Starts over on a copy of the storage's record. 0.
  virtual OruResult SetStorageInfo(const OruInfoStorage& storage) = 0;
  // A file already on the storage: its FID is taken (the record already counts its blocks). 0.
  virtual OruResult AddFileCurrent(const OruInfoFile& file) = 0;
  // A file about to be deleted: its FID is free again and its blocks are released. 0.
  virtual OruResult DeleteFileCurrent(const OruInfoFile& file) = 0;
  // A new file: chooses its FID and writes it into "fid", then counts its blocks. 0 fits, 1 does not fit.
  // *blocks_added (when given) receives the blocks counted.
  virtual OruResult AddFileNew(OruInfoFile& file, uint32_t* blocks_added = nullptr) = 0;
  // A file rewritten from `old_file` to `new_file`: counts the growth or releases the shrinkage. 0 fits, 1
  // does not fit. *blocks_added (when given) receives the growth in blocks (0 when it does not grow).
  virtual OruResult UpdateFileCurrent(const OruInfoFile& old_file, const OruInfoFile& new_file,
                                      uint32_t* blocks_added = nullptr) = 0;
  // A file that already has its FID: takes the FID and counts its blocks. 0 fits, 1 does not fit.
  virtual OruResult AddFileTransferring(const OruInfoFile& file) = 0;
  // Whether the file would fit now, changing nothing. 0 fits, 1 does not fit.
  virtual OruResult WillFileFit(const OruInfoFile& file) = 0;
  // Copies the predicted storage record into `storage`. 0, or ORU_E_OUTOFMEMORY.
  virtual OruResult GetStorageInfo(OruInfoStorage* storage) = 0;
  // Blocks counted for added and for deleted files since SetStorageInfo. 0.
  virtual OruResult GetBlockTotals(uint32_t* added, uint32_t* deleted) = 0;
  // Bytes the file takes on the media (0xFFFFFFFF when that passes 32 bits).
  virtual uint32_t GetSizeOnMedia(const OruInfoFile& file) = 0;
};

// The arithmetic and FID bookkeeping that every predictor shares.
class OruStoragePredictorBase : public OruStoragePredictor {
 public:
  OruResult UpdateFileCurrent(const OruInfoFile& old_file, const OruInfoFile& new_file,
                              uint32_t* blocks_added = nullptr) override;
  OruResult WillFileFit(const OruInfoFile& file) override;
  OruResult GetStorageInfo(OruInfoStorage* storage) override;
  OruResult GetBlockTotals(uint32_t* added, uint32_t* deleted) override;
  uint32_t GetSizeOnMedia(const OruInfoFile& file) override;

 protected:
  // Bytes on the media in 64 bits.
  virtual uint64_t SizeOnMedia(const OruInfoFile& file) = 0;

  // The file's "length": the text of a 32-bit value of either sign as its 32 bits, a larger value as it is.
  static uint64_t FileLength(const OruInfoFile& file);
  // The storage's "block_size", or 0 when it is missing or not a positive 32-bit number.
  uint32_t BlockSize() const;

  // Takes a copy of the storage record and clears the counters and the taken FIDs.
  void Load(const OruInfoStorage& storage);
  // The file's block count (size on media / block size); false when the file cannot fit at all.
  bool BlocksForFile(const OruInfoFile& file, uint32_t* blocks);
  // Counts a file's blocks as added (the second half of adding a file): 0 fits, 1 does not fit.
  OruResult CountNewBlocks(const OruInfoFile& file, uint32_t* blocks_added);
  // Counts `blocks` as deleted and gives them back to the storage.
  void CountDeletedBlocks(uint32_t blocks);

  // Taken indexes: any 32-bit value may be marked; FindFreeIndex gives the lowest index not taken.
  void MarkTaken(uint32_t index) { taken_.insert(index); }
  void MarkFree(uint32_t index) { taken_.erase(index); }
  uint32_t FindFreeIndex() const;

 private:
  // Counts `blocks` as added and uses them: 0 fits, 1 does not fit.
  OruResult AddBlocks(uint32_t blocks);
  // Uses `blocks` of the free ones; returns the blocks that were needed but not free.
  uint32_t ConsumeBlocks(uint32_t blocks);
  // Gives `blocks` back, first paying off the carried shortfall; returns the shortfall left.
  uint32_t ReleaseBlocks(uint32_t blocks, uint32_t shortfall);
  void WriteFigures(uint32_t used, uint32_t free);

  OruInfoStorage storage_;
  uint32_t blocks_added_ = 0;
  uint32_t blocks_deleted_ = 0;
  uint32_t shortfall_ = 0;
  std::set<uint32_t> taken_;
};

}  // namespace oru
