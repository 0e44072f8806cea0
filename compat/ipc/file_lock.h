// A cross-process lock that a crashed holder releases: flock on a lock file.
//
// The lock belongs to the open file; the kernel drops it when the holder's process ends in any way.
// Two FileLock objects on the same file exclude each other also inside one process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace compat {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases

  // Takes the exclusive lock on `path` (created with mode 0600 when missing; a symbolic link is
  // refused) when no one holds it; std::nullopt when someone does. Throws SystemError otherwise.
  static std::optional<FileLock> TryAcquire(const std::filesystem::path& path);
  // Takes the exclusive lock, waiting at most `timeout` (FileLock::kInfinite: without limit);
  // std::nullopt on time-out. Throws SystemError.
  static std::optional<FileLock> Acquire(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout);
  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

  // The lock file of a named lock: "<name>.lock" in the runtime folder (RuntimeDir). The name follows
  // the rules of KernelObjectName. An owner of named objects takes its single-instance lock here before
  // it replaces stale objects, so a second start never removes a live owner's objects. Throws
  // InvalidArgument / SystemError.
  static std::filesystem::path NamedPath(std::string_view name);

  // True while any open file (of any process) holds a lock on `path`; false when the file is missing.
  static bool IsHeld(const std::filesystem::path& path);
  // The process that took the exclusive lock held on the file open as `fd`, as the kernel's table of
  // locks (/proc/locks) names it; 0 when none holds one or the table does not tell.
  static std::int32_t HolderProcess(int fd);

  bool IsHeld() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }
  // Releases the lock and closes the file (the file stays).
  void Release();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// A lock file kept open by one holder that takes and releases its lock often: each Lock and Unlock is
// one flock call, with no path to resolve. Excludes FileLock objects and other KeptLockFile objects on
// the same file, also inside one process. Not for use by two threads at once.
class KeptLockFile {
 public:
  // Opens `path` (created with mode 0600 when missing; a symbolic link is refused). Throws SystemError.
  explicit KeptLockFile(const std::filesystem::path& path);
  KeptLockFile(KeptLockFile&& other) noexcept;
  KeptLockFile& operator=(KeptLockFile&& other) noexcept;
  KeptLockFile(const KeptLockFile&) = delete;
  KeptLockFile& operator=(const KeptLockFile&) = delete;
  ~KeptLockFile();  // releases and closes

  // Takes the exclusive lock, waiting at most `timeout` as FileLock::Acquire does; false on time-out.
  // Throws SystemError.
  bool Lock(std::chrono::milliseconds timeout);
  void Unlock();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace compat
