/*
 * Gives the tag readers positioned reads from one regular file. Open and Attach both pass through
 * the same check, and differ in who closes the descriptor.
 */
#include "explorer/tags/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

AudioFile::~AudioFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool AudioFile::Open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before Attach could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!Attach(fd)) {
    ::close(fd);
    return false;
  }
  // Must follow Attach, which marks the descriptor as the caller's.
  owned_ = true;
  return true;
}

bool AudioFile::Attach(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The old descriptor is closed only after the new one has passed, so a failed call changes
  // nothing.
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = fd;
  owned_ = false;
  size_ = st.st_size;
  return true;
}

size_t AudioFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
  if (fd_ < 0 || offset < 0 || offset >= size_) return 0;
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::vector<uint8_t> AudioFile::Read(int64_t offset, size_t count) const {
  std::vector<uint8_t> bytes;
  if (offset < 0 || offset >= size_) return bytes;
  const int64_t available = size_ - offset;
  bytes.resize(static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(count))));
  // Cuts the buffer to what was really read.
  bytes.resize(ReadAt(offset, bytes.data(), bytes.size()));
  return bytes;
}
