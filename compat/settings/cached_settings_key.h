// CachedSettingsKey: one key of a FileSettingsStore held in memory for a reader that reads it often.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/settings/settings_store.h"

namespace compat {

// One key of a FileSettingsStore held in memory, for readers that read it often. A read answers from
// memory while nothing changed: the status of the key file (identity, size, times) is compared with the
// status of the file the values were read from, and the file is read again when they differ, or while the
// copy held is of a file changed less than kSettleTime before it was read (file times tick coarsely: a
// change within one tick could leave them alike). While the file system reports changes (inotify), the
// folders from the root down to the key file, and the root's parents, are watched from before each load,
// and the file read is kept open: a read that finds no change reported there (one look at the watch queue)
// looks only at that file's status (one fstat). Otherwise each read checks the settings root and the key
// file's path (two stat calls). A write into the file by a way no watch sees (through a hard link in
// another folder) changes its status too; one through a shared mapping does where the file system sets
// the file's times for it. A change on disk is thus seen by the next read. Answers as
// FileSettingsStore::Read does. Thread-safe.
class CachedSettingsKey {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{100};

  // Whether the key's path is watched where the file system can; kNever keeps to the stat checks.
  enum class Watching { kWhenAble, kNever };

  // `clock` gives the time file times are compared with (null: the real-time clock).
  CachedSettingsKey(std::shared_ptr<FileSettingsStore> store, std::string key,
                    std::function<timespec()> clock = nullptr, Watching watching = Watching::kWhenAble);

  ReadResult Read(std::string_view name);
  // Several values with one look at the root and the key file.
  std::vector<ReadResult> Read(std::span<const std::string_view> names);
  ~CachedSettingsKey();
  CachedSettingsKey(const CachedSettingsKey&) = delete;
  CachedSettingsKey& operator=(const CachedSettingsKey&) = delete;
  const std::string& Key() const { return key_; }
  // How many times the key file has been read.
  uint64_t Loads() const;

 private:
  const std::shared_ptr<FileSettingsStore> store_;
  const std::string key_;
  std::function<timespec()> clock_;
  std::optional<std::filesystem::path> file_;

  mutable std::shared_mutex mutex_;
  std::optional<struct stat> held_;  // the status of the file the values were read from
  int held_fd_ = -1;                  // that file, open (-1 when it could not be read)
  bool trusted_ = false;
  std::vector<std::pair<std::string, SettingValue>> values_;
  uint64_t loads_ = 0;
  // Watches the folders on the key file's path for changes from now on (in place of the watches before);
  // false when the file system cannot. Under mutex_.
  bool WatchPath();
  // Whether the watch queue reported a change on the way to the key file since the watches were set up
  // (it is read empty). Under mutex_.
  bool WatchReported();
  int watch_fd_ = -1;
  std::map<int, std::vector<std::string>> watched_names_;  // by watch: the entries on the way
  Watching watching_;
  bool watchable_ = true;            // the last set-up succeeded
  bool watched_ = false;             // values_ were loaded with the watches set up before
};

}  // namespace compat
