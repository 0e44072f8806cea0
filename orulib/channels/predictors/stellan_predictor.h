// OruStoragePredictorStellan: the predictor of the players whose file system allocates whole clusters and
// whose FIDs carry the storage number. FID layout: bits 0-3 zero, bits 4-13 the file index (1 to 1023;
// index 0 is reserved), bits 14 and up the storage number ("storage_index" as a signed 16-bit value).
// A file takes its clusters, plus one more when it needs more than one; deleting a file releases what
// adding it consumed.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/predictors/storage_predictor.h"

namespace oru {

class OruStoragePredictorStellan : public OruStoragePredictorBase {
 public:
  static constexpr uint32_t kStellanClusterSize = 16384;
  static constexpr uint32_t kSlateClusterSize = 32768;
  static constexpr uint32_t kMaxIndex = 1023;

  explicit OruStoragePredictorStellan(uint32_t cluster_size) : cluster_size_(cluster_size) {}

  static uint32_t IndexOfFid(uint32_t fid) { return (fid >> 4) & kMaxIndex; }

  OruResult SetStorageInfo(const OruInfoStorage& storage) override;
  OruResult AddFileCurrent(const OruInfoFile& file) override;
  OruResult DeleteFileCurrent(const OruInfoFile& file) override;
  // When every index 1..1023 is taken the file does not fit (1) and "fid" is left as it is.
  OruResult AddFileNew(OruInfoFile& file, uint32_t* blocks_added = nullptr) override;
  OruResult AddFileTransferring(const OruInfoFile& file) override;

 protected:
  uint64_t SizeOnMedia(const OruInfoFile& file) override;

 private:
  const uint32_t cluster_size_;
  uint32_t fid_base_ = 0;
};

// A new predictor with the cluster size into *out (the caller owns it): 0, or ORU_E_OUTOFMEMORY with *out
// unchanged.
OruResult CreateOruStoragePredictorStellan(uint32_t cluster_size, std::unique_ptr<OruStoragePredictor>* out);

}  // namespace oru
