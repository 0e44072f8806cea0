/*
 * Implements exclusive locks between processes with flock on files that are opened here and never
 * deleted. FileLock pairs one open file with one held lock, so a valid descriptor means the lock
 * is held; KeptLockFile keeps its descriptor open across many lock and unlock calls. Both open
 * through OpenLockFile and share LockWithin for waits with a limit. Two static queries look at a
 * lock from outside: one probes it by path, the other searches the kernel's lock table.
 */
#include "compat/ipc/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "compat/base/errors.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

int OpenLockFile(const std::filesystem::path& path, bool create) {
  // O_CLOEXEC matters for the lock itself: a descriptor inherited by an executed program would
  // keep the open file, and so the lock, alive after this process ends.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  // A missing file is an answer, not an error, when the caller did not ask to create it; only then
  // is -1 returned.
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

// Takes the exclusive lock on an open lock file within `timeout` (FileLock::kInfinite: without limit);
// false on time-out. flock has no time-out: it is polled, with pauses growing to 10 ms.
bool LockWithin(int fd, const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  // The unlimited case must be split off first: adding milliseconds::max() to the clock below
  // would overflow.
  if (timeout == FileLock::kInfinite) {
    if (int error = Flock(fd, LOCK_EX); error != 0) throw SystemError("cannot lock " + path.string(), error);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const int error = Flock(fd, LOCK_EX | LOCK_NB);
    if (error == 0) return true;
    if (error != EWOULDBLOCK) throw SystemError("cannot lock " + path.string(), error);
    // The deadline is tested after an attempt, so a zero or negative timeout still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 200, 400, 800, 1600, 3200 and 6400 microseconds, then stay at 10000.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far has to go before its descriptor is overwritten, or it would stay locked
    // with nothing left to close it.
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
  FileLock lock;
  lock.fd_ = OpenLockFile(path, true);
  lock.path_ = path;
  // On a time-out the destructor of `lock` closes the file. On an exception the descriptor is
  // closed and set to -1 here, so the destructor does not close it a second time.
  try {
    if (!LockWithin(lock.fd_, path, timeout)) return std::nullopt;
  } catch (...) {
    ::close(std::exchange(lock.fd_, -1));
    throw;
  }
  return lock;
}

std::filesystem::path FileLock::NamedPath(std::string_view name) {
  KernelObjectName(name);  // checks the name
  return RuntimeDir() / (std::string(name) + ".lock");
}

std::int32_t FileLock::HolderProcess(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1f:5678 0 EOF"; a lock waited for has "->" after its number.
  char file[64];
  // Built the way the table prints it: device numbers in hexadecimal, inode in decimal. The spaces
  // at both ends keep inode 567 from matching inside 5678.
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    const std::size_t at = line.find(file);
    if (at == std::string::npos || line.find(" FLOCK ") == std::string::npos ||
        line.find(" WRITE ") == std::string::npos || line.find("->") != std::string::npos)
      continue;
    // `at` is the space after the process id, so the search backwards starts one before it. In the
    // sample line it finds the space after WRITE, and the text between is "1234".
    const std::size_t start = line.rfind(' ', at - 1);
    if (start == std::string::npos) continue;
    const std::string pid = line.substr(start + 1, at - start - 1);
    // Anything but a plain number, such as the -1 the kernel may print, counts as unknown.
    if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<std::int32_t>(std::stol(pid));
  }
  return 0;
}

bool FileLock::IsHeld(const std::filesystem::path& path) {
  int fd = OpenLockFile(path, false);
  if (fd < 0) return false;
  // A shared request conflicts with an exclusive holder but not with other probes, so simultaneous
  // probes do not report each other. The probe has its own open file, so it also sees a lock held
  // by this very process.
  int error = Flock(fd, LOCK_SH | LOCK_NB);
  ::close(fd);  // closing drops the probe's own lock
  if (error == 0) return false;
  if (error == EWOULDBLOCK) return true;
  throw SystemError("cannot probe lock " + path.string(), error);
}

KeptLockFile::KeptLockFile(const std::filesystem::path& path) : fd_(OpenLockFile(path, true)), path_(path) {}

KeptLockFile::KeptLockFile(KeptLockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

KeptLockFile& KeptLockFile::operator=(KeptLockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

KeptLockFile::~KeptLockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing drops a lock still held
}

bool KeptLockFile::Lock(std::chrono::milliseconds timeout) { return LockWithin(fd_, path_, timeout); }

void KeptLockFile::Unlock() { ::flock(fd_, LOCK_UN); }

// The explicit unlock frees the lock even if a forked child still shares the open file. The file
// itself is left in place: were it deleted, a waiter could lock the old file while a newcomer
// locks a new one of the same name. A second call does nothing, since fd_ is -1 by then.
void FileLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace compat
