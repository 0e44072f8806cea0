/*
 * Predicts block use on storages where a file's FID is an index or converts directly to one.
 * SetStorageInfo has to come first, since it reloads the figures and empties the set of taken
 * indexes; the files already present are then marked, so that AddFileNew can pick the lowest gap.
 * The mass-storage variant converts between FID and index and leaves the block arithmetic to the
 * simple one.
 */
#include "orulib/channels/predictors/simple_predictor.h"

#include <algorithm>
#include <new>

namespace oru {

OruResult OruStoragePredictorSimple::SetStorageInfo(const OruInfoStorage& storage) {
  Load(storage);
  if (reserve_index_zero_) MarkTaken(0);
  return ORU_S_OK;
}

OruResult OruStoragePredictorSimple::AddFileCurrent(const OruInfoFile& file) {
  MarkTaken(file.GetUInt32("fid"));
  return ORU_S_OK;
}

OruResult OruStoragePredictorSimple::DeleteFileCurrent(const OruInfoFile& file) {
  return DeleteAt(file.GetUInt32("fid"), file);
}

OruResult OruStoragePredictorSimple::DeleteAt(uint32_t index, const OruInfoFile& file) {
  MarkFree(index);
  const uint32_t block_size = BlockSize();
  const uint64_t length = FileLength(file);
  // With 512-byte blocks a 1000-byte file releases (1000 + 31) / 512 = 2 blocks, although
  // SizeOnMedia counts 3 for adding it. A block size of 0 releases nothing.
  const uint64_t blocks = block_size ? (length + length / 32) / block_size : 0;
  CountDeletedBlocks(static_cast<uint32_t>(std::min<uint64_t>(blocks, UINT32_MAX)));
  return ORU_S_OK;
}

OruResult OruStoragePredictorSimple::AddFileNew(OruInfoFile& file, uint32_t* blocks_added) {
  const uint32_t index = FindFreeIndex();
  // The index stays taken even when the count below answers that the file does not fit;
  // DeleteFileCurrent frees it again.
  MarkTaken(index);
  file.SetInt("fid", static_cast<int32_t>(index));
  return CountNewBlocks(file, blocks_added);
}

OruResult OruStoragePredictorSimple::AddFileTransferring(const OruInfoFile& file) {
  return AddTransferringAt(file.GetUInt32("fid"), file);
}

OruResult OruStoragePredictorSimple::AddTransferringAt(uint32_t index, const OruInfoFile& file) {
  MarkTaken(index);
  return CountNewBlocks(file, nullptr);
}

uint64_t OruStoragePredictorSimple::SizeOnMedia(const OruInfoFile& file) {
  const uint64_t block_size = BlockSize();
  if (block_size == 0) return 0;
  const uint64_t length = FileLength(file);
  // Adding a whole block before dividing gives even an empty file one block. 1000 bytes in
  // 512-byte blocks: (1000 + 62 + 512) / 512 = 3 blocks, 1536 bytes.
  return (length + length / 16 + block_size) / block_size * block_size;
}

OruResult OruStoragePredictorMsc::SetStorageInfo(const OruInfoStorage& storage) {
  OruStoragePredictorSimple::SetStorageInfo(storage);
  // Marked after the base call, which empties the set. The lowest index left to hand out is 2.
  MarkTaken(0);
  MarkTaken(1);
  return ORU_S_OK;
}

OruResult OruStoragePredictorMsc::AddFileCurrent(const OruInfoFile& file) {
  const int32_t index = IndexOfFid(file.GetUInt32("fid"));
  // A FID below 0x100 gives a negative index, so the signed comparison has to precede the cast.
  if (index > 1) MarkTaken(static_cast<uint32_t>(index));
  return ORU_S_OK;
}

OruResult OruStoragePredictorMsc::DeleteFileCurrent(const OruInfoFile& file) {
  const int32_t index = IndexOfFid(file.GetUInt32("fid"));
  return index > 1 ? DeleteAt(static_cast<uint32_t>(index), file) : ORU_S_OK;
}

OruResult OruStoragePredictorMsc::AddFileNew(OruInfoFile& file, uint32_t* blocks_added) {
  const OruResult r = OruStoragePredictorSimple::AddFileNew(file, blocks_added);
  // The base wrote the bare index. It is converted whether or not the file fits: index 2 becomes
  // (2 + 16) << 4 = 0x120.
  file.SetInt("fid", static_cast<int32_t>(FidOfIndex(file.GetUInt32("fid"))));
  return r;
}

OruResult OruStoragePredictorMsc::AddFileTransferring(const OruInfoFile& file) {
  return AddTransferringAt(static_cast<uint32_t>(IndexOfFid(file.GetUInt32("fid"))), file);
}

OruResult CreateOruStoragePredictorSimple(bool reserve_index_zero, std::unique_ptr<OruStoragePredictor>* out) {
  OruStoragePredictor* predictor = new (std::nothrow) OruStoragePredictorSimple(reserve_index_zero);
  if (!predictor) return ORU_E_OUTOFMEMORY;
  out->reset(predictor);
  return ORU_S_OK;
}

OruResult CreateOruStoragePredictorMsc(std::unique_ptr<OruStoragePredictor>* out) {
  OruStoragePredictor* predictor = new (std::nothrow) OruStoragePredictorMsc();
  if (!predictor) return ORU_E_OUTOFMEMORY;
  out->reset(predictor);
  return ORU_S_OK;
}

}  // namespace oru
