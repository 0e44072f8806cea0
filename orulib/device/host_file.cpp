/*
 * Gives host files a seekable stream interface over one POSIX descriptor that the stream owns, and
 * creates and removes temporary files. Open has to succeed before the other stream operations,
 * which work on that descriptor. Reads and writes loop until the request is met, the file ends or
 * the system reports an error, and system errors come back as codes made from errno. Positions and
 * lengths are 32-bit, so larger ones are reported as EOVERFLOW.
 */
#include "orulib/device/host_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace oru {
namespace {

OruResult LastError() { return OruFromErrno(errno); }

int OpenFlags(uint32_t flags) {
  int mode = 0;
  const bool read = flags & kHostOpenRead;
  const bool write = flags & kHostOpenWrite;
  if (read && write) {
    mode = O_RDWR;
  } else if (write) {
    mode = O_WRONLY;
  } else {
    mode = O_RDONLY;
  }
  if (flags & kHostOpenCreate) mode |= O_CREAT;
  if (flags & kHostOpenExclusive) mode |= O_EXCL;
  if (flags & kHostOpenTruncate) mode |= O_TRUNC;
  if (flags & kHostOpenAppend) mode |= O_APPEND;
  // Keeps open from waiting on a FIFO that has no peer; Open checks the file's kind and then
  // clears the flag again.
  if (flags & kHostOpenRegularOnly) mode |= O_NONBLOCK;
  return mode | O_CLOEXEC;
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

HostFileStream::~HostFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

OruResult HostFileStream::Open(const std::string& path, uint32_t flags, uint32_t permission) {
  path_ = path;
  flags_ = flags;
  if (!(flags & (kHostOpenRead | kHostOpenWrite))) return ORU_E_NOTIMPL;
  if (fd_ >= 0) {
    ::close(fd_);
    // A failed open below then leaves the stream closed, and the destructor does not close a
    // number the system may have given out again.
    fd_ = -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), OpenFlags(flags), static_cast<mode_t>(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  if (flags & kHostOpenRegularOnly) {
    struct stat st = {};
    OruResult r = ORU_S_OK;
    // Looks at the open descriptor and not at the path, so the kind tested is that of the file
    // actually opened.
    if (::fstat(fd, &st) != 0) {
      r = LastError();
    } else if (!S_ISREG(st.st_mode)) {
      r = ORU_E_WRONG_KIND;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      r = LastError();
    }
    // The stream does not own fd yet, so it is closed here; r already holds the error, because
    // close could overwrite errno.
    if (OruFailed(r)) {
      ::close(fd);
      return r;
    }
  }
  if (flags & kHostOpenSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  return ORU_S_OK;
}

OruResult HostFileStream::Read(void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*count < length) {
    const ssize_t n = ::read(fd_, bytes + *count, length - *count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // End of file: with 30 bytes left, a request for 100 returns ORU_S_FALSE and *count 30.
    if (n == 0) return ORU_S_FALSE;
    *count += static_cast<uint32_t>(n);
  }
  return ORU_S_OK;
}

OruResult HostFileStream::Write(const void* buffer, uint32_t length, uint32_t* count) {
  *count = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (*count < length) {
    const ssize_t n = ::write(fd_, bytes + *count, length - *count);
    if (n < 0) {
      // A write that was interrupted with -1 has moved no bytes, so the same range is tried again.
      // After any other error *count tells how much was written before it.
      if (errno == EINTR) continue;
      return LastError();
    }
    *count += static_cast<uint32_t>(n);
  }
  return ORU_S_OK;
}

OruResult HostFileStream::Offset(int64_t offset, int whence, uint32_t* position) {
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return LastError();
  if (at > static_cast<off_t>(UINT32_MAX)) return OruFromErrno(EOVERFLOW);
  if (position) *position = static_cast<uint32_t>(at);
  return ORU_S_OK;
}

OruResult HostFileStream::GetPosition(uint32_t* position) { return Offset(0, SEEK_CUR, position); }

OruResult HostFileStream::Seek(uint32_t position) { return Offset(position, SEEK_SET, nullptr); }

OruResult HostFileStream::SeekRelative(int32_t delta) {
  if (delta == 0) return ORU_S_OK;
  uint32_t here = 0;
  const OruResult r = GetPosition(&here);
  if (OruFailed(r)) return r;
  // Worked out in 64 bits and checked before the file position moves: at 10 with delta -11 the
  // target is -1, which gives EINVAL and leaves the position at 10.
  const int64_t target = static_cast<int64_t>(here) + delta;
  if (target < 0) return OruFromErrno(EINVAL);
  if (target > static_cast<int64_t>(UINT32_MAX)) return OruFromErrno(EOVERFLOW);
  return Offset(target, SEEK_SET, nullptr);
}

OruResult HostFileStream::Length(uint32_t* length) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return LastError();
  if (st.st_size > static_cast<off_t>(UINT32_MAX)) return OruFromErrno(EOVERFLOW);
  *length = static_cast<uint32_t>(st.st_size);
  return ORU_S_OK;
}

OruResult HostFileStream::SetLength(uint32_t length) {
  int rc;
  do {
    // Growing the file fills the new part with zero bytes; the file position stays where it was.
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? ORU_S_OK : LastError();
}

OruResult OpenHostFileStream(const std::string& path, uint32_t flags, RefPtr<SeekableStream>* out) {
  RefPtr<HostFileStream> stream(new (std::nothrow) HostFileStream());
  if (!stream) return ORU_E_OUTOFMEMORY;
  const OruResult r = stream->Open(path, flags, kHostFilePermission);
  if (OruFailed(r)) return r;
  *out = stream;
  return ORU_S_OK;
}

namespace {

OruResult CreateTempFileAt(const std::string& folder, const std::string& prefix, int* fd, std::string* path) {
  // A slash in the prefix would place the file in a folder other than the chosen one.
  if (prefix.find('/') != std::string::npos) return ORU_E_INVALIDARG;
  std::string name = (folder.empty() ? TempFolder() : folder) + "/" + prefix + "XXXXXX";
  // mkostemp replaces the X's in place and creates the file exclusively with mode 0600.
  const int created = ::mkostemp(name.data(), O_CLOEXEC);
  if (created < 0) return LastError();
  *path = std::move(name);
  // Without fd the file is closed but stays on disk, holding its name, and the caller has to
  // remove it. With fd the caller also has to close the descriptor.
  if (fd) {
    *fd = created;
  } else {
    ::close(created);
  }
  return ORU_S_OK;
}

}  // namespace

OruResult CreateTempFile(const std::string& prefix, int* fd, std::string* path) {
  return CreateTempFileAt("", prefix, fd, path);
}

OruResult CreateTempFilePath(const std::string& prefix, std::string* path) {
  return CreateTempFile(prefix, nullptr, path);
}

OruResult CreateTempFilePathIn(const std::string& folder, const std::string& prefix, std::string* path) {
  return CreateTempFileAt(folder, prefix, nullptr, path);
}

OruResult RemoveHostFile(const std::string& path) {
  // A path that does not exist is an error, not a success.
  return ::unlink(path.c_str()) == 0 ? ORU_S_OK : LastError();
}

}  // namespace oru
