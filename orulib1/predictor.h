// Storage predictors: a running copy of one storage's figures and of the file indexes in use, so that a
// new file gets the index the player will give it and the free space stays current without asking the
// player again. The block predictor serves the Ruvare flash players (index 0 kept reserved) and the Zidu
// (512- and 1024-byte blocks); the cluster predictor serves the Divozova flash players, whose files take
// whole 16 KiB clusters and have indexes (k << 4) | 3.
//
// "Does not fit" is advisory: the caller sends anyway and the player answers "FULL" when it really is.
// One owner; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "orulib1/records.h"

namespace orucom {

inline constexpr int32_t kFits = 0;
inline constexpr int32_t kDoesNotFit = 1;

class OruStoragePredictor {
 public:
  virtual ~OruStoragePredictor() = default;
  virtual void Reset(const OruStorageInfo& info) = 0;
  virtual void AddFileCurrent(const OruFileInfo& file) = 0;
  virtual int32_t DeleteFileCurrent(const OruFileInfo& file) = 0;
  // Gives `file` its index (m_index) and reserves its blocks.
  virtual int32_t AddFileNew(OruFileInfo& file) = 0;
  virtual int32_t AddFileTransferring(const OruFileInfo& file) = 0;
  const OruStorageInfo& GetStorageInfo() const { return info_; }
  void GetTotals(uint32_t* reserved, uint32_t* released) const {
    *reserved = reserved_;
    *released = released_;
  }

 protected:
  int32_t Reserve(uint32_t blocks);
  void Release(uint32_t blocks);
  // The index bitmap.
  void Mark(uint32_t bit);
  void Clear(uint32_t bit);
  uint32_t LowestClear() const;

  OruStorageInfo info_;
  std::vector<uint32_t> bitmap_;
  uint32_t reserved_ = 0;
  uint32_t released_ = 0;
};

class OruStoragePredictorSimple : public OruStoragePredictor {
 public:
  explicit OruStoragePredictorSimple(bool reserve_index_zero) : reserve_zero_(reserve_index_zero) {}
  void Reset(const OruStorageInfo& info) override;
  void AddFileCurrent(const OruFileInfo& file) override;
  int32_t DeleteFileCurrent(const OruFileInfo& file) override;
  int32_t AddFileNew(OruFileInfo& file) override;
  int32_t AddFileTransferring(const OruFileInfo& file) override;
  // (size + size / 16) / block + 1.
  uint32_t NewBlocks(const OruFileInfo& file) const;

 private:
  bool reserve_zero_;
};

class OruStoragePredictorCluster : public OruStoragePredictor {
 public:
  static constexpr uint32_t kCluster = 16384;
  explicit OruStoragePredictorCluster(uint32_t storage_index) : tag_(storage_index << 14) {}
  void Reset(const OruStorageInfo& info) override;
  void AddFileCurrent(const OruFileInfo& file) override;
  int32_t DeleteFileCurrent(const OruFileInfo& file) override;
  int32_t AddFileNew(OruFileInfo& file) override;
  int32_t AddFileTransferring(const OruFileInfo& file) override;
  // The blocks of the clusters a file of this size takes.
  uint32_t Blocks(const OruFileInfo& file) const;
  int32_t FileCount() const { return count_; }

 private:
  static uint32_t Bit(int32_t index) { return (static_cast<uint32_t>(index) >> 4) & 0x3FF; }
  uint32_t tag_;
  int32_t count_ = 0;
};

}  // namespace orucom
