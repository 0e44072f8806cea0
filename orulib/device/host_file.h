// Files of the computer as library streams, and the temporary-file helpers.
//
// HostFileStream is a SeekableStream over one host file, opened through the POSIX file interface in
// binary mode. Every failure of that interface is returned as OruFromErrno(errno) (0x80041000 | errno).
// Positions and lengths are 32-bit: a file or position past 0xFFFFFFFF gives OruFromErrno(EOVERFLOW).
// A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "orulib/device/refcounted.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"

namespace oru {

// Host open flags (bits of a 32-bit value). Read and write together open the file for both.
inline constexpr uint32_t kHostOpenRead = 0x1;
inline constexpr uint32_t kHostOpenWrite = 0x2;
inline constexpr uint32_t kHostOpenCreate = 0x4;
inline constexpr uint32_t kHostOpenExclusive = 0x8;  // with create: fail when the file exists
inline constexpr uint32_t kHostOpenTruncate = 0x20;
inline constexpr uint32_t kHostOpenAppend = 0x40;
inline constexpr uint32_t kHostOpenSequential = 0x1000;
// Only a regular file: anything else (a FIFO, a device, a folder) is refused with ORU_E_WRONG_KIND,
// without waiting for a writer.
inline constexpr uint32_t kHostOpenRegularOnly = 0x2000;

// Permission of files that an open creates.
inline constexpr uint32_t kHostFilePermission = 0644;

class HostFileStream : public SeekableStream {
 public:
  HostFileStream() = default;
  // Closes an open file.
  ~HostFileStream() override;

  // Opens `path` with the host open flags; `permission` applies when the file is created. ORU_E_NOTIMPL
  // (0x80004001) when neither read nor write is asked for; a failure of open() as OruFromErrno. Keeps
  // the path and the flags. A stream opens once.
  OruResult Open(const std::string& path, uint32_t flags, uint32_t permission);

  // Reads up to `length` bytes at the position: 0 when all came, 1 when the end came first (fewer, possibly
  // none). The count is added to the position.
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override;
  // Writes all `length` bytes at the position (at the end with the append flag): 0, or a failure.
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override;
  OruResult GetPosition(uint32_t* position) override;
  OruResult Seek(uint32_t position) override;
  // A distance that would move before the start fails with OruFromErrno(EINVAL).
  OruResult SeekRelative(int32_t delta) override;
  // The file's current size.
  OruResult Length(uint32_t* length) override;
  // Cuts or zero-extends the file; the position is kept.
  OruResult SetLength(uint32_t length) override;

  const std::string& Path() const { return path_; }
  uint32_t Flags() const { return flags_; }

 private:
  OruResult Offset(int64_t offset, int whence, uint32_t* position);

  std::string path_;
  uint32_t flags_ = 0;
  int fd_ = -1;
};

// A new HostFileStream opened with `flags` and kHostFilePermission into *out (the caller's reference).
// On failure *out is left unchanged and the open's failure is returned; ORU_E_OUTOFMEMORY when the stream
// cannot be allocated.
OruResult OpenHostFileStream(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out);

// Creates a new, empty, uniquely named file in the temporary folder ($TMPDIR, else /tmp), readable and
// writable by its owner only, named `prefix` followed by a unique suffix. *path receives its path. When
// `fd` is not null it receives the open descriptor (read and write), which the caller closes; otherwise
// the file is closed. A prefix holding '/' gives ORU_E_INVALIDARG; creation failures as OruFromErrno.
OruResult CreateTempFile(const std::string& prefix, int* fd, std::string* path);
// CreateTempFile without the descriptor.
OruResult CreateTempFilePath(const std::string& prefix, std::string* path);
// CreateTempFilePath in `folder` (the temporary folder when empty).
OruResult CreateTempFilePathIn(const std::string& folder, const std::string& prefix, std::string* path);
// Deletes a host file: 0 or OruFromErrno.
OruResult RemoveHostFile(const std::string& path);

}  // namespace oru
