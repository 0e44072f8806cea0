// Files of a volume as the library's streams, and whole-file text read and write.
#pragma once

#include <cstdint>
#include <string>

#include "orulib/device/refcounted.h"
#include "orulib/device/stream.h"
#include "orulib/msc/file_system.h"

namespace oru {

// A stream over an open volume file; holds one reference to it.
class VolumeFileStream : public SeekableStream {
 public:
  explicit VolumeFileStream(RefPtr<VolumeFile> file) : file_(std::move(file)) {}

  // The file's Read; a successful read of nothing answers 1 (the end).
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override;
  // The file's Write; a successful write of nothing is ORU_E_FAIL.
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override;
  OruResult GetPosition(uint32_t* position) override;
  OruResult Seek(uint32_t position) override;
  OruResult SeekRelative(int32_t delta) override;
  // The size from the file's Stat.
  OruResult Length(uint32_t* length) override;
  OruResult SetLength(uint32_t length) override;

 private:
  RefPtr<VolumeFile> file_;
};

// Opens `path` on `volume` with the library's host open flags (kHostOpenRead, kHostOpenWrite,
// kHostOpenCreate, kHostOpenTruncate): read gives read, write gives write, create gives read, write and
// create-when-missing, truncate replaces an existing file. ORU_E_OPEN_FLAGS, without touching the volume,
// for exclusive, append, sequential or any of the bits 0x10 and 0x80 to 0x800, or without read, write and
// create. Otherwise OpenOrCreateFile's failure, or ORU_E_OUTOFMEMORY.
OruResult OpenVolumeFile(FileSystem* volume, const char* path, uint32_t flags, RefPtr<SeekableStream>* out);

// The whole file; empty when it cannot be opened or read.
std::string FileContentsToString(FileSystem* volume, const char* path);
// Replaces the file by `text`. An empty text does nothing (0). A write that fails or falls short removes the
// file, so no partial file stays; its result is returned.
OruResult StringToFileContents(FileSystem* volume, const std::string& text, const char* path);

}  // namespace oru
