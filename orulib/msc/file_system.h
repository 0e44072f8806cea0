// The volume interface through which the mass-storage channel reaches the files of a player's partition
// (FsVolume) or of a firmware package: a FileSystem opens reference-counted file and directory objects by
// paths relative to its root. Results are the library's codes.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "orulib/device/progress.h"
#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"

namespace oru {

class HostDiskAdapter;

// Filled by Stat; the first word is the caller's and left alone.
struct FsStat {
  uint32_t reserved = 0;
  uint32_t kind = 0;       // 0 file, 1 directory
  uint32_t size = 0;       // low 32 bits of the file's size; 0 for a directory
  uint32_t allocated = 0;  // low 32 bits of the bytes the object occupies
  uint32_t time = 0;       // seconds since 1970
};
static_assert(sizeof(FsStat) == 20 && std::is_trivially_copyable_v<FsStat>);

inline constexpr uint32_t kStatFile = 0;
inline constexpr uint32_t kStatDirectory = 1;

// Filled by GetSpace; the first word is the caller's and left alone. Counts are in blocks.
struct FsSpace {
  uint32_t reserved = 0;
  uint32_t version = 0;  // 64
  uint32_t block_size = 0;
  uint32_t total_blocks = 0;
  uint32_t unit_free_blocks = 0;  // total less the bytes in non-empty allocation units
  uint32_t free_blocks = 0;       // total less the bytes in used blocks
};
static_assert(sizeof(FsSpace) == 24 && std::is_trivially_copyable_v<FsSpace>);

// An open file or directory.
class VolumeObject : public RefCounted {
 public:
  virtual OruResult Stat(FsStat* stat) = 0;
};

class VolumeFile : public VolumeObject {
 public:
  // Reads until `length` bytes arrived or the end: 0, or 1 when the end came first (*count tells how much
  // arrived), or a failure.
  virtual OruResult Read(void* buffer, uint32_t length, uint32_t* count) = 0;
  virtual OruResult Write(const void* buffer, uint32_t length, uint32_t* count) = 0;
  // Origin 0 the start (the offset read as an unsigned 32-bit position), 1 the position, 2 the end; another
  // origin ORU_E_BAD_INDEX.
  virtual OruResult Seek(int32_t offset, uint32_t origin) = 0;
  virtual OruResult Tell(uint32_t* position) = 0;
  virtual OruResult Flush() = 0;
  virtual OruResult SetLength(uint32_t length) = 0;
  virtual OruResult Close() = 0;
};

class VolumeDirectory : public VolumeObject {
 public:
  // The next entry's name; ORU_E_FAIL after the last (and on any failure).
  virtual OruResult ReadEntry(std::string* name) = 0;
  virtual OruResult Rewind() = 0;
  virtual OruResult Close() = 0;
};

// Flags of OpenOrCreateFile.
inline constexpr uint32_t kOpenRead = 0x1;
inline constexpr uint32_t kOpenWrite = 0x2;
inline constexpr uint32_t kOpenCreate = 0x4;    // create the file when it is missing
inline constexpr uint32_t kOpenReplace = 0x8;   // with kOpenWrite: remove the file first
// Flag of OpenOrCreateDirectory: create the directory when it cannot be opened.
inline constexpr uint32_t kOpenCreateDirectory = 0x4;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual OruResult UnmountVolume() = 0;
  virtual OruResult GetSpace(FsSpace* space) = 0;
  // Removes `target` when it exists, then renames `source` to it.
  virtual OruResult RenameOver(const char* target, const char* source) = 0;
  // A file gives a VolumeFile, anything else a VolumeDirectory.
  virtual OruResult OpenExisting(const char* path, RefPtr<VolumeObject>* out) = 0;
  virtual OruResult OpenOrCreateFile(const char* path, uint32_t flags, RefPtr<VolumeFile>* out) = 0;
  virtual OruResult OpenOrCreateDirectory(const char* path, uint32_t flags, RefPtr<VolumeDirectory>* out) = 0;
  virtual OruResult DeletePath(const char* path) = 0;
  // Checks and repairs the volume's allocation, reporting to `progress` (may be null).
  virtual OruResult Check(OruSimpleProgress* progress) = 0;
  // The volume's disk adapter, or null.
  virtual HostDiskAdapter* GetAdapter() = 0;
};

}  // namespace oru
