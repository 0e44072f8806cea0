// The allocation bitmap of a Kmfs volume held whole in memory: one bit per block (1 = in use), written back
// in 512-byte chunks that are marked dirty as bits change. Keeps the number of used blocks and of allocation
// units that hold any used block. Mounting loads one from the disk; the volume check builds a private one
// from the metadata alone.
//
// Not thread-safe: the file-system request that holds the mount's key is its only user.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace oru {

class RegisteredBlockDevice;
struct RFSRequest;

// FindFree and Allocate flags.
inline constexpr uint32_t kFindShorter = 0x1;   // the longest run found when none is long enough
inline constexpr uint32_t kFindUnit = 0x2;      // runs start on a unit boundary, lengths in whole units
inline constexpr uint32_t kFindInUnit = 0x4;    // stay inside the hint's unit

// No free run of the kind asked for, or a range outside the volume.
inline constexpr int32_t kKmfsNoSpace = static_cast<int32_t>(0x80820012);

class KmfsAllocator {
 public:
  static constexpr uint32_t kChunk = 512;

  // An all-free allocator; null when memory runs out (or `unit` is 0).
  static std::unique_ptr<KmfsAllocator> Create(uint64_t total_blocks, uint32_t unit);

  uint64_t TotalBlocks() const { return total_; }
  uint32_t Unit() const { return unit_; }
  uint64_t UsedBlocks() const { return used_; }
  uint64_t FreeBlocks() const { return total_ - used_; }
  uint64_t NonEmptyUnits() const { return non_empty_units_; }
  uint64_t BlocksInNonEmptyUnits() const { return non_empty_units_ * unit_; }
  uint64_t BlocksInFreeUnits() const { return (total_ / unit_ - non_empty_units_) * unit_; }

  bool IsUsed(uint64_t block) const { return (bits_[block / 8] >> (block % 8)) & 1; }
  // Changes the bit when it differs, keeping the counts and marking its chunk dirty. `block` must be below
  // the total.
  void SetBlock(uint64_t block, bool used);
  // false (and nothing changed) when the range does not lie inside the volume.
  bool SetRange(uint64_t first, uint64_t count, bool used);

  // The free run: scans from `hint` (0 when at or beyond the total), wrapping to block 0 until it comes back.
  // kKmfsNoSpace when nothing fits.
  int32_t FindFree(uint64_t wanted, uint64_t hint, uint32_t flags, uint64_t* first, uint64_t* length) const;
  // FindFree, then the run marked used.
  int32_t Allocate(uint64_t wanted, uint64_t hint, uint32_t flags, uint64_t* first, uint64_t* length);

  // --- The bitmap's bytes and their disk place ---
  uint64_t Bytes() const { return bits_.size(); }
  uint64_t ChunkCount() const { return bits_.size() / kChunk; }
  uint8_t* Data() { return bits_.data(); }
  const uint8_t* Data() const { return bits_.data(); }
  // Recounts used blocks and non-empty units after Data() was filled (bits beyond the total are cleared).
  void Recount();
  bool ChunkDirty(uint64_t chunk) const { return dirty_[chunk]; }
  void MarkAllDirty();

  // Binds the allocator to its place: the device and the absolute byte offset of the bitmap.
  void Bind(RegisteredBlockDevice* device, uint64_t offset) {
    device_ = device;
    offset_ = offset;
  }
  bool Bound() const { return device_ != nullptr; }
  // Binds and reads the whole bitmap, then recounts. A device failure is returned (unbound then).
  int32_t Load(RFSRequest* request, RegisteredBlockDevice* device, uint64_t offset);
  // Writes every chunk (or only the dirty ones) through the scheduler and clears their dirty bits; the first
  // failure is returned at once, later chunks stay dirty. Nothing without a binding.
  int32_t Write(RFSRequest* request, bool all);

 private:
  KmfsAllocator() = default;
  bool UnitUsed(uint64_t unit) const;

  uint64_t total_ = 0;
  uint32_t unit_ = 1;
  std::vector<uint8_t> bits_;
  std::vector<bool> dirty_;
  uint64_t used_ = 0;
  uint64_t non_empty_units_ = 0;
  RegisteredBlockDevice* device_ = nullptr;
  uint64_t offset_ = 0;
};

}  // namespace oru
