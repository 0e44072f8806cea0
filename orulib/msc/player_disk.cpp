/*
 * Lays out and formats the player's disk, and reads and writes the parameter sector that follows
 * its data volume. Format wraps the device in an adapter, whose name identifies the disk to the
 * file system, then writes a new partition table or checks the present one before formatting the
 * volumes the mode asks for. ParameterSector finds its place through the partition table, so the
 * table must be valid before its first use.
 */
#include "orulib/msc/player_disk.h"

#include <memory>
#include <new>

#include "orulib/base/log.h"
#include "orulib/kmfs/kmfs.h"
#include "orulib/kmfs/kmfs_format.h"
#include "orulib/msc/host_disk.h"
#include "orulib/msc/platform_bridge.h"
#include "rplatform/fs/file_system.h"
#include "rplatform/fs/fs_status.h"

namespace oru {
namespace {

constexpr uint32_t kFormatBlockSize = 0x2000;
// Ties the header's minimum to this layout: a disk of exactly that size leaves kMinTotalBlocks
// blocks of 0x2000 bytes for the data volume.
static_assert(kMinimumDiskSize == kDataStart + kMinTotalBlocks * kFormatBlockSize + kReservedTail);
constexpr KmfsFormatOptions kFormatOptions{0x10000, 2, 0x800};

// Unsigned, so a disk smaller than the two reserved areas would wrap to a huge size; Format
// refuses anything below kMinimumDiskSize before this is reached.
uint64_t DataSize(uint64_t disk_size) { return disk_size - kDataStart - kReservedTail; }

PartitionTable Layout(uint64_t data_size) {
  PartitionTable table;
  table.count = 4;
  table.entries[1] = {kSystemStart, kSystemSize, kPlayerVolumeType, 0};
  table.entries[2] = {kDataStart, data_size, kPlayerVolumeType, 0};
  return table;
}

bool IsUnused(const PartitionEntry& entry) {
  return entry.type == kPartitionUnused && entry.start == 0 && entry.size == 0;
}

// Entries 0 to 3 as Format lays them out (the data volume of any size).
bool MatchesLayout(const PartitionEntry (&entries)[4]) {
  return IsUnused(entries[0]) && entries[1].start == kSystemStart && entries[1].size == kSystemSize &&
         entries[1].type == kPlayerVolumeType && entries[2].start == kDataStart &&
         entries[2].type == kPlayerVolumeType && entries[3].type == kPartitionUnused;
}

int32_t FormatVolume(IRFileSystem* fs, const char* device, const PartitionEntry& entry, const char* name) {
  return fs->Format(device, "kmfs", entry.start, entry.size, kFormatBlockSize, name, &kFormatOptions,
                    sizeof kFormatOptions);
}

// Modes 1 and 2: the layout must be Format's; a data volume whose size no longer reaches the end is resized.
int32_t CheckLayout(IRFileSystem* fs, HostDiskAdapter* adapter, uint64_t disk_size, PartitionEntry* data) {
  const char* name = adapter->Name().c_str();
  PartitionEntry entries[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const int32_t result = fs->ReadPart(&entries[i], name, i);
    if (result != 0) return result;
  }
  if (!MatchesLayout(entries)) return FS_BAD_PARTITION;
  *data = entries[2];
  const uint64_t wanted = DataSize(disk_size);
  if (data->size == wanted) return 0;
  // The volume is resized before the table is rewritten, so when the resize fails the table still
  // gives the old size.
  if (fs->Resize(name, kDataStart, wanted) != 0) return FS_BAD_PARTITION;
  data->size = wanted;
  const PartitionTable table = Layout(wanted);
  const int32_t written = fs->WritePartTable(&table, name, kTableKind16);
  if (written != 0) return written;
  // The sector starts where the data volume ends, so the resize has moved it. A new
  // ParameterSector reads the rewritten table, loads the words at the new place and sets word 0 to
  // 0. A failure here does not change the result.
  ParameterSector parameters(adapter);
  if (OruSucceeded(parameters.Set(0, 0))) parameters.Flush();
  return 0;
}

}  // namespace

uint64_t FreshVolumeBlocks(uint32_t directories, const std::vector<uint32_t>& file_sizes) {
  static_assert(kFormatOptions.mirrors == kEntryBlocks && kFormatOptions.meta_size <= kFormatBlockSize);
  const uint64_t unit = kFormatOptions.unit_bytes;
  uint64_t blocks = kEntryBlocks * (uint64_t{directories} + file_sizes.size());
  // Data is rounded up to whole units of 0x10000 bytes, 8 blocks each, and every file or directory
  // adds kEntryBlocks. One directory and one file of 100000 bytes need 2 * 2 + 2 * 8 = 20 blocks;
  // an empty file needs its entry blocks alone.
  for (uint32_t size : file_sizes) blocks += (size + unit - 1) / unit * (unit / kFormatBlockSize);
  return blocks;
}

OruResult Kmfs::Format(BlockDevice* device, uint32_t mode) {
  OruTrace("Enter Kmfs::Format()\n");
  if (mode > kDataVolume) return ORU_E_BAD_INDEX;
  IRFileSystem* fs = RunningFileSystem();
  if (!fs) return ORU_E_FAIL;
  std::unique_ptr<HostDiskAdapter> adapter(new (std::nothrow) HostDiskAdapter(device));
  if (!adapter) return ORU_E_OUTOFMEMORY;
  const char* name = adapter->Name().c_str();
  OruTrace("Name: %s\n", name);
  fs->Unmount(name, 0, 0);
  OruTrace("About to get dev size.\n");
  const uint64_t disk_size = adapter->GetSize();
  OruTrace("Disk size is %lld\n", static_cast<long long>(disk_size));
  if (disk_size < kMinimumDiskSize) {
    OruTrace("The disk holds %llu bytes; the layout needs %llu.\n", static_cast<unsigned long long>(disk_size),
             static_cast<unsigned long long>(kMinimumDiskSize));
    return ORU_E_NO_SPACE;
  }

  int32_t result = 0;
  PartitionEntry data;
  if (mode == kWholeDisk) {
    const PartitionTable table = Layout(DataSize(disk_size));
    data = table.entries[2];
    result = fs->WritePartTable(&table, name, kTableKind16);
  } else {
    // Also runs when only the system volume is to be formatted, so that mode too can resize the
    // data volume.
    result = CheckLayout(fs, adapter.get(), disk_size, &data);
  }
  // From here each step runs only if those before it succeeded, so the first failing status is the
  // one translated and returned.
  if (result == 0 && mode != kDataVolume) {
    result = FormatVolume(fs, name, {kSystemStart, kSystemSize, kPlayerVolumeType, 0}, "system");
  }
  if (result == 0 && mode != kSystemVolume) result = FormatVolume(fs, name, data, "kmfs");
  return MakeRPlatformStatus(result);
}

OruResult ParameterSector::Load() {
  if (loaded_) return ORU_S_OK;
  IRFileSystem* fs = RunningFileSystem();
  if (!fs) return ORU_E_FAIL;
  PartitionEntry entry;
  const int32_t result = fs->ReadPart(&entry, adapter_->Name().c_str(), 2);
  if (result != 0) return MakeRPlatformStatus(result);
  // The first byte after partition 2. With the size from DataSize this is disk_size -
  // kReservedTail, the start of the reserved tail.
  const uint64_t position = entry.start + entry.size;
  if (adapter_->ReadAt(position, words_, sizeof words_, 0) != kBlockOk) return ORU_E_FAIL;
  // Recorded only after a good read, so a failed load is tried again by the next Get or Set.
  position_ = position;
  loaded_ = true;
  return ORU_S_OK;
}

OruResult ParameterSector::Get(uint32_t index, uint32_t* word) {
  if (index >= 128) return ORU_E_BAD_INDEX;
  const OruResult loaded = Load();
  if (OruFailed(loaded)) return loaded;
  *word = words_[index];
  return ORU_S_OK;
}

OruResult ParameterSector::Set(uint32_t index, uint32_t word) {
  if (index >= 128) return ORU_E_BAD_INDEX;
  const OruResult loaded = Load();
  if (OruFailed(loaded)) return loaded;
  // Storing the value already there leaves dirty_ alone, which spares Flush a write.
  if (words_[index] != word) {
    words_[index] = word;
    dirty_ = true;
  }
  return ORU_S_OK;
}

OruResult ParameterSector::Flush() {
  if (!dirty_) return ORU_S_OK;
  // position_ is valid here because Set raises dirty_ only after Load has succeeded. The whole
  // sector is written, and a failed write leaves dirty_ set so that a later Flush tries again.
  if (adapter_->WriteAt(position_, words_, sizeof words_, 0) != kBlockOk) return ORU_E_FAIL;
  dirty_ = false;
  return ORU_S_OK;
}

}  // namespace oru
