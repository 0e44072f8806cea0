// The file of one key of FileSettingsStore: read and parsed, or replaced whole, under a lock of its
// folder, in the text form of ParseSettingsFile and FormatSettingsFile (settings_store.h). The store and
// the cached key share it; nothing outside compat/settings uses it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/settings/settings_store.h"

namespace compat::key_file {

using ValueList = std::vector<std::pair<std::string, SettingValue>>;

// Key and value names match without regard to ASCII case.
char AsciiLower(char c);
bool SameName(std::string_view a, std::string_view b);

// Holds an flock on a folder for the life of the object.
class FolderLock {
 public:
  FolderLock(const std::filesystem::path& folder, bool exclusive);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class LoadStatus { Ok, Missing, Corrupt };

// Reads and parses a key file; the caller holds the folder lock. `opened` receives the status of the
// file that was read, when it could be opened; `kept` (when given) the open file once it was read whole.
LoadStatus LoadKeyFile(const std::filesystem::path& file, ValueList& values, struct stat* opened = nullptr,
                       int* kept = nullptr);

// Replaces `file` by a file holding `values`: written beside it, synced (when `sync`), renamed over it.
int32_t StoreKeyFile(const std::filesystem::path& file, const ValueList& values, bool sync = true);

// The read of `name` in a key's values: the first value of that name, else ValueMissing.
ReadResult FindValue(const ValueList& values, std::string_view name);

}  // namespace compat::key_file
