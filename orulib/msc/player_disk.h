// The layout of a player's disk and what lives outside its volumes: Kmfs::Format lays the disk out and
// formats its "system" and "kmfs" volumes; ParameterSector is the sector behind the data volume that holds
// the player's words (word 0: the power-on time in minutes).
//
// Disk layout (D = the disk's size as its BlockDevice reports it), a 16-entry table:
//   entry 0  unused (the first 16 MiB after the table stay free)
//   entry 1  0x1000400, 64 MiB, type 0x4D: the "system" volume
//   entry 2  0x5000400, D - 0x5004400, type 0x4D: the "kmfs" data volume
//   entry 3  unused: the last 16 KiB, whose first sector is the parameter sector
#pragma once

#include <cstdint>
#include <vector>

#include "orulib/msc/block_device.h"

namespace oru {

class HostDiskAdapter;
class IRFileSystem;

inline constexpr uint64_t kSystemStart = 0x1000400;
inline constexpr uint64_t kSystemSize = 0x4000000;
inline constexpr uint64_t kDataStart = 0x5000400;
inline constexpr uint64_t kReservedTail = 0x4000;
inline constexpr uint32_t kPlayerVolumeType = 0x4D;
// The smallest disk the layout fits: both volumes, the reserved tail and a data volume of the fewest blocks
// Kmfs formats (10 of 8 KiB).
inline constexpr uint64_t kMinimumDiskSize = kDataStart + 10 * 0x2000 + kReservedTail;

// A freshly formatted system volume offers kFreshSystemVolumeBlocks blocks of 8 KiB; a tree copied onto it
// takes FreshVolumeBlocks: two blocks (the entry's mirrors) for each directory and file, and each file's data
// in whole allocation units of 64 KiB.
inline constexpr uint64_t kFreshSystemVolumeBlocks = 8186;
inline constexpr uint64_t kEntryBlocks = 2;
uint64_t FreshVolumeBlocks(uint32_t directories, const std::vector<uint32_t>& file_sizes);

struct Kmfs {
  enum Mode : uint32_t { kWholeDisk = 0, kSystemVolume = 1, kDataVolume = 2 };
  // Mode 0 writes the layout and formats both volumes; mode 1 formats the "system" volume and mode 2 the
  // "kmfs" volume of a disk laid out before (another layout: FS_BAD_PARTITION, mapped, and nothing is
  // formatted). A disk whose size changed since it was laid out gets its data volume resized to the end and
  // word 0 of its parameter sector reset first. Every mount of the disk's new adapter is unmounted first.
  // The runtime is launched when it does not run. 0 or a failure; ORU_E_NO_SPACE, with nothing written,
  // for a disk smaller than kMinimumDiskSize.
  static OruResult Format(BlockDevice* device, uint32_t mode);
};

// The sector at the end of partition 2, loaded on first use. One thread at a time.
class ParameterSector {
 public:
  // `adapter` must outlive the object.
  explicit ParameterSector(HostDiskAdapter* adapter) : adapter_(adapter) {}

  // Word `index` (0 to 127): 0, or the load's failure (nothing given), or ORU_E_BAD_INDEX.
  OruResult Get(uint32_t index, uint32_t* word);
  // Stores the word; the sector becomes dirty only when it changes. 0 or the load's failure (nothing set).
  OruResult Set(uint32_t index, uint32_t word);
  // Writes a dirty sector back (0x80004005 when that fails, the sector staying dirty); a clean one: 0.
  OruResult Flush();

 private:
  OruResult Load();

  HostDiskAdapter* adapter_;
  uint64_t position_ = 0;
  bool loaded_ = false;
  bool dirty_ = false;
  uint32_t words_[128] = {};
};

}  // namespace oru
