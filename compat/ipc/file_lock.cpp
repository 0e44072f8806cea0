#include "compat/ipc/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

int OpenLockFile(const std::filesystem::path& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && !(errno == ENOENT && !create))
    throw SystemError("cannot open lock file " + path.string(), errno);
  return fd;
}

// flock with EINTR retried; returns 0, or the errno.
int Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

std::optional<FileLock> FileLock::TryAcquire(const std::filesystem::path& path) {
  int fd = OpenLockFile(path, true);
  int error = Flock(fd, LOCK_EX | LOCK_NB);
  if (error != 0) {
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw SystemError("cannot lock " + path.string(), error);
  }
  FileLock lock;
  lock.fd_ = fd;
  lock.path_ = path;
  return lock;
}

std::optional<FileLock> FileLock::Acquire(const std::filesystem::path& path,
                                          std::chrono::milliseconds timeout) {
  if (timeout == kInfinite) {
    int fd = OpenLockFile(path, true);
    int error = Flock(fd, LOCK_EX);
    if (error != 0) {
      ::close(fd);
      throw SystemError("cannot lock " + path.string(), error);
    }
    FileLock lock;
    lock.fd_ = fd;
    lock.path_ = path;
    return lock;
  }
  // flock has no time-out: poll, with pauses growing to 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (auto lock = TryAcquire(path)) return lock;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

std::filesystem::path FileLock::NamedPath(std::string_view name) {
  KernelObjectName(name);  // checks the name
  return RuntimeDir() / (std::string(name) + ".lock");
}

bool FileLock::IsHeld(const std::filesystem::path& path) {
  int fd = OpenLockFile(path, false);
  if (fd < 0) return false;
  int error = Flock(fd, LOCK_SH | LOCK_NB);
  ::close(fd);  // closing drops the probe's own lock
  if (error == 0) return false;
  if (error == EWOULDBLOCK) return true;
  throw SystemError("cannot probe lock " + path.string(), error);
}

void FileLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace compat
