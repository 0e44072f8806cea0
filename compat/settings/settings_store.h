// The settings store: the registry's place on Linux.
//
// Keys are named by paths whose parts are separated by '\' (or '/'), for example
// "Software\Tollwick Software\Pemmet Explorer". Each key holds named values of four types (a 32-bit
// number, a text, an expandable text kept unexpanded, binary bytes); the empty name is the key's
// unnamed default value. Key and value names are matched without regard to ASCII case.
//
// FileSettingsStore keeps one file per key below a root folder. Two processes may read and write the
// same key at the same time: a read takes a shared lock, a write an exclusive lock and replaces the
// file atomically, so no write is lost and no reader sees a half-written file. Only CreateKey makes
// keys; writing into a missing key fails with kSettingsNotFound. Its code is in file_settings_store.cpp,
// that of one key's file in key_file.{h,cpp}; CachedSettingsKey (cached_settings_key.h) keeps a key in
// memory for a reader that reads it often.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace compat {

// Value types, numbered as the registry numbers them.
enum class SettingType : uint32_t {
  Text = 1,        // REG_SZ
  ExpandText = 2,  // REG_EXPAND_SZ, returned unexpanded
  Binary = 3,      // REG_BINARY
  Number = 4,      // REG_DWORD
};

// One typed value. Only the member that belongs to `type` is meaningful.
struct SettingValue {
  SettingType type = SettingType::Text;
  uint32_t number = 0;          // Number
  std::string text;             // Text, ExpandText (without a terminating zero)
  std::vector<uint8_t> bytes;   // Binary

  static SettingValue MakeNumber(uint32_t n);
  static SettingValue MakeText(std::string_view t);
  static SettingValue MakeExpandText(std::string_view t);
  static SettingValue MakeBinary(std::vector<uint8_t> b);

  bool operator==(const SettingValue& other) const;
};

// Results of the store, numbered as the Windows error codes they stand for.
inline constexpr int32_t kSettingsOk = 0;
inline constexpr int32_t kSettingsNotFound = 2;          // ERROR_FILE_NOT_FOUND: key or value missing
inline constexpr int32_t kSettingsAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr int32_t kSettingsInvalidName = 87;      // ERROR_INVALID_PARAMETER
inline constexpr int32_t kSettingsCorrupt = 1015;        // ERROR_REGISTRY_CORRUPT
inline constexpr int32_t kSettingsIoFailed = 1016;       // ERROR_REGISTRY_IO_FAILED

enum class ReadStatus {
  Found,         // the value is in `value`
  KeyMissing,    // the key does not exist (or its name is invalid)
  ValueMissing,  // the key exists, the value does not
  Corrupt,       // the key exists but its file cannot be read or parsed
};

struct ReadResult {
  ReadStatus status = ReadStatus::KeyMissing;
  SettingValue value;
};

// The store interface; every method is thread-safe and self-contained (nothing is cached).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual bool KeyExists(std::string_view key) = 0;
  virtual ReadResult Read(std::string_view key, std::string_view name) = 0;
  // Stores the value; kSettingsNotFound when the key does not exist (nothing is created).
  virtual int32_t Write(std::string_view key, std::string_view name, const SettingValue& value) = 0;
  // Write without waiting for the disk: every reader sees the value at once, and it stays when the
  // process ends or is killed; it reaches the disk with the system's write-back or at SyncLazyWrites.
  // The base writes as Write does.
  virtual int32_t WriteLazily(std::string_view key, std::string_view name, const SettingValue& value) {
    return Write(key, name, value);
  }
  // Stores several values of one key in one change, so that a reader finds all of them or none; lazily as
  // WriteLazily does. The base writes them one after another and stops at the first failure.
  virtual int32_t WriteValues(std::string_view key, const std::vector<std::pair<std::string, SettingValue>>& values,
                              bool lazily) {
    for (const auto& [name, value] : values) {
      if (const int32_t status = lazily ? WriteLazily(key, name, value) : Write(key, name, value); status != 0) return status;
    }
    return 0;
  }
  // Waits until every value that WriteLazily stored in this store is on disk. kSettingsOk, or
  // kSettingsIoFailed when a key file could not be synced.
  virtual int32_t SyncLazyWrites() { return 0; }
  // Removes the value; kSettingsNotFound when the key or the value does not exist.
  virtual int32_t Delete(std::string_view key, std::string_view name) = 0;
  // Creates the key and every missing parent key; kSettingsOk when it exists afterwards.
  virtual int32_t CreateKey(std::string_view key) = 0;
  // Every value of the key in stored order; std::nullopt when the key is missing or corrupt.
  virtual std::optional<std::vector<std::pair<std::string, SettingValue>>> List(std::string_view key) = 0;
};

// The store in files below `root`: key "A\B\C" is the file <root>/a/b/c.key (names encoded so that
// they never hold '.', '/' or upper-case ASCII letters), created with mode 0600 in folders of mode 0700.
// Key files are opened without following links and without blocking; anything but a regular file is a
// damaged key. A root that SettingsRootProblem refuses is not used, nor a key below a sub-folder or in a
// key file that KeyPathProblem refuses: reads find the key damaged, changes get kSettingsAccessDenied.
class FileSettingsStore : public SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path root);

  const std::filesystem::path& Root() const { return root_; }
  // The file that holds `key`; std::nullopt for an invalid key name (empty, or a part over 200 bytes).
  std::optional<std::filesystem::path> KeyFile(std::string_view key) const;
  // Why the key may not be used, naming the path: the root (SettingsRootProblem); a sub-folder on the
  // way to the key that is a link or no folder; or such a folder, a parent key's file or the key file
  // itself that belongs to another user or may be written by its group or others. Parts that do not
  // exist yet pass, and so does a key file that is no regular file (a damaged key). std::nullopt when
  // usable.
  std::optional<std::string> KeyPathProblem(std::string_view key) const;

  bool KeyExists(std::string_view key) override;
  ReadResult Read(std::string_view key, std::string_view name) override;
  int32_t Write(std::string_view key, std::string_view name, const SettingValue& value) override;
  int32_t WriteLazily(std::string_view key, std::string_view name, const SettingValue& value) override;
  int32_t WriteValues(std::string_view key, const std::vector<std::pair<std::string, SettingValue>>& values,
                      bool lazily) override;
  int32_t SyncLazyWrites() override;
  int32_t Delete(std::string_view key, std::string_view name) override;
  int32_t CreateKey(std::string_view key) override;
  std::optional<std::vector<std::pair<std::string, SettingValue>>> List(std::string_view key) override;

 private:
  void RememberLazy(const std::filesystem::path& file);

  std::filesystem::path root_;
  std::mutex lazy_mutex_;
  std::vector<std::filesystem::path> lazy_files_;  // key files written lazily and not synced since
};

// Name of the environment variable that overrides the default root.
inline constexpr const char* kSettingsRootVariable = "FERROW_SETTINGS_ROOT";

// Why `root` may not hold the user's settings: it belongs to another user, or others than its owner may
// change it. std::nullopt when it is usable (or does not exist yet).
std::optional<std::string> SettingsRootProblem(const std::filesystem::path& root);

// The default root: $FERROW_SETTINGS_ROOT when set and not empty, else "ferrow" under
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path DefaultSettingsRoot();

// The process-wide store the settings functions use: the one set last, else a FileSettingsStore on
// DefaultSettingsRoot() made at the first call. Thread-safe.
std::shared_ptr<SettingsStore> CurrentSettingsStore();
// Replaces the process-wide store (null restores the default). Thread-safe.
void SetCurrentSettingsStore(std::shared_ptr<SettingsStore> store);

// Installs a store for the life of the object and restores the previous one afterwards (tests).
class ScopedSettingsStore {
 public:
  explicit ScopedSettingsStore(std::shared_ptr<SettingsStore> store);
  ~ScopedSettingsStore();
  ScopedSettingsStore(const ScopedSettingsStore&) = delete;
  ScopedSettingsStore& operator=(const ScopedSettingsStore&) = delete;

 private:
  std::shared_ptr<SettingsStore> previous_;
};

// The text form of a settings file, exposed for the set-up tool and the tests.
// Parses a whole key file; std::nullopt when it is damaged in any way.
std::optional<std::vector<std::pair<std::string, SettingValue>>> ParseSettingsFile(std::string_view content);
std::string FormatSettingsFile(const std::vector<std::pair<std::string, SettingValue>>& values);

}  // namespace compat
