/*
 * Keeps a local estimate of a storage's used and free blocks and a bitmap of its occupied file
 * indexes. Reset loads the figures and empties the bitmap, so it comes first; AddFileCurrent then
 * marks the files already there without touching the block figures. New and transferring files go
 * through Reserve and deleted ones through Release, while two running totals record the blocks
 * moved since Reset.
 */
#include "orulib1/predictor.h"

#include "orulib/base/log.h"

namespace orucom {

// The full amount is added to the used count even when it does not fit: with 3 blocks free,
// reserving 5 raises used by 5, leaves free at 0 and returns kDoesNotFit.
int32_t OruStoragePredictor::Reserve(uint32_t blocks) {
  info_.used += blocks;
  if (info_.free < blocks) {
    info_.free = 0;
    return kDoesNotFit;
  }
  info_.free -= blocks;
  return kFits;
}

void OruStoragePredictor::Release(uint32_t blocks) {
  if (info_.used < blocks) {
    if (info_.used != 0) info_.free += blocks;
    info_.used = 0;
    return;
  }
  info_.used -= blocks;
  info_.free += blocks;
}

void OruStoragePredictor::Mark(uint32_t bit) {
  if (bit / 32 >= bitmap_.size()) bitmap_.resize(bit / 32 + 1, 0);
  bitmap_[bit / 32] |= 1u << (bit % 32);
}

void OruStoragePredictor::Clear(uint32_t bit) {
  if (bit / 32 < bitmap_.size()) bitmap_[bit / 32] &= ~(1u << (bit % 32));
}

uint32_t OruStoragePredictor::LowestClear() const {
  for (size_t w = 0; w < bitmap_.size(); ++w) {
    if (bitmap_[w] == 0xFFFFFFFFu) continue;
    for (uint32_t b = 0; b < 32; ++b) {
      if (!(bitmap_[w] & (1u << b))) return static_cast<uint32_t>(w * 32 + b);
    }
  }
  // With every word full, the answer is the first bit past the end (32 for one full word), and
  // Mark then grows the bitmap.
  return static_cast<uint32_t>(bitmap_.size() * 32);
}

namespace {
// Indexes beyond this are not tracked (a hostile descriptor must not grow the bitmap without bound).
constexpr uint32_t kMaxTrackedIndex = 1u << 20;
uint32_t SizeOf(const OruFileInfo& file) { return static_cast<uint32_t>(file.m_size); }
}  // namespace

void OruStoragePredictorSimple::Reset(const OruStorageInfo& info) {
  info_ = info;
  bitmap_.clear();
  reserved_ = released_ = 0;
  if (reserve_zero_) Mark(0);
}

void OruStoragePredictorSimple::AddFileCurrent(const OruFileInfo& file) {
  // A negative index turns into a huge unsigned value, so this test skips it too.
  if (static_cast<uint32_t>(file.m_index) < kMaxTrackedIndex) Mark(static_cast<uint32_t>(file.m_index));
}

int32_t OruStoragePredictorSimple::DeleteFileCurrent(const OruFileInfo& file) {
  if (static_cast<uint32_t>(file.m_index) < kMaxTrackedIndex) Clear(static_cast<uint32_t>(file.m_index));
  const uint64_t size = SizeOf(file);
  // The allowance here is 1/32 without the extra block, so it differs from NewBlocks: 32768 bytes
  // in 512-byte blocks release 66 but reserve 69.
  const uint32_t n = info_.block_size ? static_cast<uint32_t>((size + size / 32) / info_.block_size) : 0;
  Release(n);
  released_ += n;
  return 0;
}

uint32_t OruStoragePredictorSimple::NewBlocks(const OruFileInfo& file) const {
  const uint64_t size = SizeOf(file);
  if (info_.block_size == 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>((size + size / 16) / info_.block_size + 1);
}

int32_t OruStoragePredictorSimple::AddFileNew(OruFileInfo& file) {
  const uint32_t bit = LowestClear();
  // The index is taken before the space is checked, so it stays marked when the file does not fit.
  Mark(bit);
  file.m_index = static_cast<int32_t>(bit);
  oru::OruTrace("Guessed index = %ld", static_cast<long>(bit));
  const uint32_t n = NewBlocks(file);
  reserved_ += n;
  return Reserve(n);
}

int32_t OruStoragePredictorSimple::AddFileTransferring(const OruFileInfo& file) {
  AddFileCurrent(file);
  const uint32_t n = NewBlocks(file);
  reserved_ += n;
  return Reserve(n);
}

uint32_t OruStoragePredictorCluster::Blocks(const OruFileInfo& file) const {
  const uint64_t size = SizeOf(file);
  uint64_t space = 0;
  if (size == 0) {
    space = 0;
  } else if (size <= kCluster) {
    space = kCluster;
  } else {
    // Above one cluster the size is rounded up and one more cluster is added: 20000 bytes make 2 +
    // 1 clusters, 49152 bytes, or 96 blocks of 512.
    space = ((size + kCluster - 1) / kCluster + 1) * kCluster;
  }
  if (info_.block_size == 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(space / info_.block_size);
}

void OruStoragePredictorCluster::Reset(const OruStorageInfo& info) {
  info_ = info;
  bitmap_.clear();
  reserved_ = released_ = 0;
  count_ = 0;
  // Bit 0 stays taken, so on an empty storage the first new file gets k = 1 and index 19.
  Mark(0);
}

void OruStoragePredictorCluster::AddFileCurrent(const OruFileInfo& file) {
  Mark(Bit(file.m_index));
  ++count_;
}

int32_t OruStoragePredictorCluster::DeleteFileCurrent(const OruFileInfo& file) {
  Clear(Bit(file.m_index));
  const uint32_t n = Blocks(file);
  released_ += n;
  Release(n);
  --count_;
  return 0;
}

int32_t OruStoragePredictorCluster::AddFileNew(OruFileInfo& file) {
  const uint32_t k = LowestClear();
  Mark(k);
  file.m_index = static_cast<int32_t>(k << 4 | 3);
  ++count_;
  const uint32_t n = Blocks(file);
  reserved_ += n;
  return Reserve(n);
}

int32_t OruStoragePredictorCluster::AddFileTransferring(const OruFileInfo& file) {
  Mark(Bit(file.m_index));
  ++count_;
  const uint32_t n = Blocks(file);
  reserved_ += n;
  return Reserve(n);
}

}  // namespace orucom
