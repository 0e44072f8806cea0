// PlayerVolume: the mass-storage player's data volume as the channel's content code uses it: files opened
// as library streams, the volume's space, and the few path operations that stage and move files. The
// channel hands in its mounted volume; tests hand in a volume over a Kmfs image.
//
// Paths are relative to the volume's root ("var/smalldb", "/fids0/_00012/344"). Failures are library
// result codes (platform file-system codes already mapped). One caller at a time, like the channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"

namespace oru {

// Open flags of PlayerVolume::OpenFile: the library's host-file flags.
inline constexpr uint32_t kVolumeOpenRead = 0x1;
// Read, write and create when missing; an existing file is opened unchanged.
inline constexpr uint32_t kVolumeOpenCreate = 0x4;
// Write, create and truncate: an existing file is emptied first.
inline constexpr uint32_t kVolumeOpenReplace = 0x26;

// The volume's space in blocks.
struct VolumeSpace {
  uint32_t block_size = 0;
  uint32_t total_blocks = 0;
  uint32_t free_blocks = 0;
};

class PlayerVolume {
 public:
  virtual ~PlayerVolume() = default;

  virtual OruResult GetSpace(VolumeSpace* space) = 0;
  // A stream over the file at `path` (position 0) into *out; *out is left alone on failure.
  virtual OruResult OpenFile(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) = 0;
  // Removes `target` (whether it exists or not) and renames `source` to it.
  virtual OruResult RenameOver(const std::string& target, const std::string& source) = 0;
  virtual OruResult DeletePath(const std::string& path) = 0;
  // Creates the directory when it is missing; 0 when it exists afterwards.
  virtual OruResult EnsureDirectory(const std::string& path) = 0;
  // The names of the directory's entries (ORU_E_NOTIMPL where the volume cannot list).
  virtual OruResult ListDirectory(const std::string& path, std::vector<std::string>* names) {
    (void)path;
    names->clear();
    return ORU_E_NOTIMPL;
  }
};

}  // namespace oru
