/*
 * Predicts use on storages that allocate whole clusters, while the shared base counts in the
 * storage's blocks. SetStorageInfo fixes the storage bits that AddFileNew puts into new FIDs, so
 * it must run before files are added. Adding and deleting size a file by the same rule.
 */
#include "orulib/channels/predictors/stellan_predictor.h"

#include <new>

namespace oru {

OruResult OruStoragePredictorStellan::SetStorageInfo(const OruInfoStorage& storage) {
  Load(storage);
  const auto storage_number = static_cast<int16_t>(storage.GetInt("storage_index"));
  // Storage 1 gives 0x4000, so its index 1 becomes FID 0x4010. The largest index, shifted by 4, is
  // 0x3FF0 and stays clear of these bits.
  fid_base_ = static_cast<uint32_t>(int32_t{storage_number}) << 14;
  MarkTaken(0);
  return ORU_S_OK;
}

OruResult OruStoragePredictorStellan::AddFileCurrent(const OruInfoFile& file) {
  MarkTaken(IndexOfFid(file.GetUInt32("fid")));
  return ORU_S_OK;
}

OruResult OruStoragePredictorStellan::DeleteFileCurrent(const OruInfoFile& file) {
  MarkFree(IndexOfFid(file.GetUInt32("fid")));
  uint32_t blocks = 0;
  // The index is freed even when the size cannot be counted.
  if (BlocksForFile(file, &blocks)) CountDeletedBlocks(blocks);
  return ORU_S_OK;
}

OruResult OruStoragePredictorStellan::AddFileNew(OruInfoFile& file, uint32_t* blocks_added) {
  const uint32_t index = FindFreeIndex();
  if (index > kMaxIndex) {
    if (blocks_added) *blocks_added = 0;
    return kPredictorDoesNotFit;
  }
  MarkTaken(index);
  file.SetInt("fid", static_cast<int32_t>(fid_base_ | (index << 4)));
  return CountNewBlocks(file, blocks_added);
}

OruResult OruStoragePredictorStellan::AddFileTransferring(const OruInfoFile& file) {
  MarkTaken(IndexOfFid(file.GetUInt32("fid")));
  return CountNewBlocks(file, nullptr);
}

uint64_t OruStoragePredictorStellan::SizeOnMedia(const OruInfoFile& file) {
  if (cluster_size_ == 0) return 0;
  uint64_t clusters = (FileLength(file) + cluster_size_ - 1) / cluster_size_;
  // With 16384-byte clusters, 10000 bytes take 1 cluster, 20000 bytes take 2 + 1 = 3, and an empty
  // file none.
  if (clusters > 1) ++clusters;
  return clusters * cluster_size_;
}

OruResult CreateOruStoragePredictorStellan(uint32_t cluster_size, std::unique_ptr<OruStoragePredictor>* out) {
  OruStoragePredictor* predictor = new (std::nothrow) OruStoragePredictorStellan(cluster_size);
  if (!predictor) return ORU_E_OUTOFMEMORY;
  out->reset(predictor);
  return ORU_S_OK;
}

}  // namespace oru
