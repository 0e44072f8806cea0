/*
 * Keeps the predicted used and free figures in a private copy of the storage record. A derived
 * predictor supplies SizeOnMedia; the result is turned into blocks here, then consumed or
 * released, and both the block and the byte fields are rewritten together. Blocks needed beyond
 * the free ones are carried as a shortfall, which later deletions pay off before any space becomes
 * free. Load must come first, as it resets all of this state.
 */
#include "orulib/channels/predictors/storage_predictor.h"

#include <algorithm>

namespace oru {
namespace {

uint32_t Saturate(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

}  // namespace

uint64_t OruStoragePredictorBase::FileLength(const OruInfoFile& file) {
  const int64_t length = file.GetInt64("length");
  // A negative value is a 32-bit length read as signed: -1 becomes 4294967295 instead of a huge
  // 64-bit number.
  return length < 0 ? static_cast<uint32_t>(length) : static_cast<uint64_t>(length);
}

uint32_t OruStoragePredictorBase::BlockSize() const {
  const int64_t size = storage_.GetInt64("block_size");
  return size > 0 && size <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
}

void OruStoragePredictorBase::Load(const OruInfoStorage& storage) {
  storage_ = storage;
  blocks_added_ = 0;
  blocks_deleted_ = 0;
  shortfall_ = 0;
  taken_.clear();
}

uint32_t OruStoragePredictorBase::FindFreeIndex() const {
  uint32_t index = 0;
  for (const uint32_t taken : taken_) {
    // The set iterates in ascending order, so the first mismatch is the lowest gap: {0, 1, 3}
    // gives 2, and an empty set gives 0.
    if (taken != index) break;
    ++index;
  }
  return index;
}

bool OruStoragePredictorBase::BlocksForFile(const OruInfoFile& file, uint32_t* blocks) {
  const uint32_t block_size = BlockSize();
  const uint64_t size = SizeOnMedia(file);
  // Tested before the division, which a block size of 0 would break, and before the cast, which
  // would cut off a larger size. *blocks is left untouched on failure.
  if (block_size == 0 || size > UINT32_MAX) return false;
  *blocks = static_cast<uint32_t>(size / block_size);
  return true;
}

void OruStoragePredictorBase::WriteFigures(uint32_t used, uint32_t free) {
  const uint64_t block_size = BlockSize();
  storage_.SetInt64("used_in_blocks", used);
  storage_.SetInt64("free_in_blocks", free);
  // block_size is held in 64 bits so that the product does not wrap at 4 GB.
  storage_.SetInt64("used_in_bytes", static_cast<int64_t>(used * block_size));
  storage_.SetInt64("free_in_bytes", static_cast<int64_t>(free * block_size));
}

uint32_t OruStoragePredictorBase::ConsumeBlocks(uint32_t blocks) {
  const uint32_t used = Saturate(uint64_t{storage_.GetUInt32("used_in_blocks")} + blocks);
  uint32_t free = storage_.GetUInt32("free_in_blocks");
  uint32_t shortfall = 0;
  // Used grows by the full amount even when free runs out: 15 blocks against 10 free leave free at
  // 0 and return 5.
  if (free < blocks) {
    shortfall = blocks - free;
    free = 0;
  } else {
    free -= blocks;
  }
  WriteFigures(used, free);
  return shortfall;
}

uint32_t OruStoragePredictorBase::ReleaseBlocks(uint32_t blocks, uint32_t shortfall) {
  uint32_t used = storage_.GetUInt32("used_in_blocks");
  uint32_t free = storage_.GetUInt32("free_in_blocks");
  if (blocks > used) {
    // More released than counted as used: the storage's own figures were off; start used from 0.
    if (used != 0) free = Saturate(uint64_t{free} + blocks);
    used = 0;
    shortfall = 0;
  } else {
    used -= blocks;
    // With a shortfall of 5, releasing 3 leaves 2 and adds nothing to free; releasing 8 clears it
    // and adds 3 to free.
    if (shortfall >= blocks) {
      shortfall -= blocks;
    } else {
      free = Saturate(uint64_t{free} + (blocks - shortfall));
      shortfall = 0;
    }
  }
  WriteFigures(used, free);
  return shortfall;
}

OruResult OruStoragePredictorBase::AddBlocks(uint32_t blocks) {
  blocks_added_ = Saturate(uint64_t{blocks_added_} + blocks);
  shortfall_ = Saturate(uint64_t{shortfall_} + ConsumeBlocks(blocks));
  // Tests the carried total, not just this call's part, so an earlier shortfall also refuses a
  // growth of 0 blocks.
  return shortfall_ != 0 ? kPredictorDoesNotFit : kPredictorFits;
}

OruResult OruStoragePredictorBase::CountNewBlocks(const OruInfoFile& file, uint32_t* blocks_added) {
  uint32_t blocks = 0;
  if (blocks_added) *blocks_added = 0;
  if (!BlocksForFile(file, &blocks)) return kPredictorDoesNotFit;
  // Reported before the fit is known, so the caller also gets the count for a file that is
  // refused.
  if (blocks_added) *blocks_added = blocks;
  return AddBlocks(blocks);
}

void OruStoragePredictorBase::CountDeletedBlocks(uint32_t blocks) {
  blocks_deleted_ = Saturate(uint64_t{blocks_deleted_} + blocks);
  // ReleaseBlocks returns what is still owed, so its result replaces the shortfall and is not
  // added to it.
  shortfall_ = ReleaseBlocks(blocks, shortfall_);
}

OruResult OruStoragePredictorBase::UpdateFileCurrent(const OruInfoFile& old_file, const OruInfoFile& new_file,
                                                     uint32_t* blocks_added) {
  if (blocks_added) *blocks_added = 0;
  uint32_t old_blocks = 0;
  uint32_t new_blocks = 0;
  // Both sizes must be known before anything is counted; a failure here leaves the figures as they
  // were.
  if (!BlocksForFile(old_file, &old_blocks) || !BlocksForFile(new_file, &new_blocks)) return kPredictorDoesNotFit;
  if (new_blocks > old_blocks) {
    const uint32_t grown = new_blocks - old_blocks;
    if (blocks_added) *blocks_added = grown;
    return AddBlocks(grown);
  }
  if (new_blocks < old_blocks) CountDeletedBlocks(old_blocks - new_blocks);
  return kPredictorFits;
}

OruResult OruStoragePredictorBase::WillFileFit(const OruInfoFile& file) {
  uint32_t blocks = 0;
  if (!BlocksForFile(file, &blocks)) return kPredictorDoesNotFit;
  // The shortfall needs no test of its own: while one is carried, free is 0, and a file that needs
  // a block is refused.
  return storage_.GetUInt32("free_in_blocks") < blocks ? kPredictorDoesNotFit : kPredictorFits;
}

OruResult OruStoragePredictorBase::GetStorageInfo(OruInfoStorage* storage) {
  *storage = storage_;
  return storage->GetRecord() ? ORU_S_OK : ORU_E_OUTOFMEMORY;
}

OruResult OruStoragePredictorBase::GetBlockTotals(uint32_t* added, uint32_t* deleted) {
  *added = blocks_added_;
  *deleted = blocks_deleted_;
  return ORU_S_OK;
}

uint32_t OruStoragePredictorBase::GetSizeOnMedia(const OruInfoFile& file) { return Saturate(SizeOnMedia(file)); }

}  // namespace oru
