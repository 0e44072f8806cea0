// FileSettingsStore (settings_store.h): the keys below its root, their names, and the checks of the
// folders on the way.
#include "compat/settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "compat/settings/key_file.h"

namespace compat {

using key_file::AsciiLower;
using key_file::FindValue;
using key_file::FolderLock;
using key_file::LoadKeyFile;
using key_file::LoadStatus;
using key_file::SameName;
using key_file::StoreKeyFile;
using key_file::ValueList;

namespace {

constexpr size_t kMaxPartBytes = 200;

// A key part as a file name: ASCII letters lower-cased, letters, digits, ' ', '_' and '-' kept,
// every other byte as %XX. The result never holds '.', '/' or '%' other than as an escape.
std::string EncodePart(std::string_view part) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : part) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-') {
      out += ch;
    } else if (c >= 'A' && c <= 'Z') {
      out += AsciiLower(ch);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Splits a key path at '\' and '/'; empty parts are skipped. Empty result: invalid.
std::vector<std::string> KeyParts(std::string_view key) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  for (const auto& p : parts) {
    if (p.size() > kMaxPartBytes) return {};
  }
  return parts;
}

bool MakeFolder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::filesystem::path> FileSettingsStore::KeyFile(std::string_view key) const {
  auto parts = KeyParts(key);
  if (parts.empty()) return std::nullopt;
  std::filesystem::path file = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) file /= EncodePart(parts[i]);
  file /= EncodePart(parts.back()) + ".key";
  return file;
}

std::optional<std::string> SettingsRootProblem(const std::filesystem::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != ::geteuid()) return "The settings folder " + root.string() + " belongs to another user.";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "The settings folder " + root.string() + " can be changed by other users.";
  }
  return std::nullopt;
}


namespace {

// Why one part below the root may not be used; std::nullopt when it is usable or missing.
std::optional<std::string> PartProblem(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // A key file that is not a regular file (a link among them) is a damaged key: its reader says so.
  if (!folder && !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string what = std::string(folder ? "The settings folder " : "The settings file ") + path.string();
  if (S_ISLNK(st.st_mode)) return what + " is a link.";
  if (folder && !S_ISDIR(st.st_mode)) return what + " is not a folder.";
  if (st.st_uid != ::geteuid()) return what + " belongs to another user.";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return what + " can be changed by other users.";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FileSettingsStore::KeyPathProblem(std::string_view key) const {
  if (auto problem = SettingsRootProblem(root_)) return problem;
  auto parts = KeyParts(key);
  if (parts.empty()) return std::nullopt;
  std::filesystem::path path = root_;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string encoded = EncodePart(parts[i]);
    // Each key file on the way too: it is the parent key of the next part.
    if (auto problem = PartProblem(path / (encoded + ".key"), false)) return problem;
    if (i + 1 == parts.size()) break;
    path /= encoded;
    if (auto problem = PartProblem(path, true)) return problem;
  }
  return std::nullopt;
}

bool FileSettingsStore::KeyExists(std::string_view key) {
  if (KeyPathProblem(key)) return false;
  auto file = KeyFile(key);
  struct stat st {};
  return file && ::lstat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ReadResult FileSettingsStore::Read(std::string_view key, std::string_view name) {
  ReadResult result;
  auto file = KeyFile(key);
  if (!file) return result;
  if (KeyPathProblem(key)) {
    result.status = ReadStatus::Corrupt;
    return result;
  }
  FolderLock lock(file->parent_path(), false);
  if (!lock.Held()) return result;  // no folder: no key
  ValueList values;
  switch (LoadKeyFile(*file, values)) {
    case LoadStatus::Missing: return result;
    case LoadStatus::Corrupt: result.status = ReadStatus::Corrupt; return result;
    case LoadStatus::Ok: break;
  }
  return FindValue(values, name);
}

namespace {

// Loads a key file that is about to be changed: 0, or the writers' result for a missing or damaged key.
int32_t LoadForChange(const std::filesystem::path& file, ValueList& values) {
  switch (LoadKeyFile(file, values)) {
    case LoadStatus::Missing: return kSettingsNotFound;
    case LoadStatus::Corrupt: return kSettingsCorrupt;
    case LoadStatus::Ok: break;
  }
  return 0;
}

// Changes a key file under its folder's lock: `change` edits the loaded values and answers 0 to have them
// stored; any other answer is returned and the file stays as it was.
template <typename Change>
int32_t ChangeKeyFile(const std::filesystem::path& file, Change change, bool sync = true) {
  FolderLock lock(file.parent_path(), true);
  if (!lock.Held()) return kSettingsNotFound;
  ValueList values;
  if (int32_t status = LoadForChange(file, values); status != 0) return status;
  if (int32_t status = change(values); status != 0) return status;
  return StoreKeyFile(file, values, sync);
}

}  // namespace

int32_t FileSettingsStore::Write(std::string_view key, std::string_view name, const SettingValue& value) {
  return WriteValues(key, {{std::string(name), value}}, false);
}

int32_t FileSettingsStore::WriteLazily(std::string_view key, std::string_view name, const SettingValue& value) {
  return WriteValues(key, {{std::string(name), value}}, true);
}

namespace {

// Sets `name` among the values, in its place when it is there, else at the end.
void SetValue(ValueList& values, std::string_view name, const SettingValue& value) {
  for (auto& [n, v] : values) {
    if (SameName(n, name)) {
      v = value;
      return;
    }
  }
  values.emplace_back(std::string(name), value);
}

}  // namespace

int32_t FileSettingsStore::WriteValues(std::string_view key,
                                       const std::vector<std::pair<std::string, SettingValue>>& values, bool lazily) {
  auto file = KeyFile(key);
  if (!file) return kSettingsNotFound;
  if (KeyPathProblem(key)) return kSettingsAccessDenied;
  const int32_t status = ChangeKeyFile(
      *file,
      [&](ValueList& stored) {
        for (const auto& [name, value] : values) SetValue(stored, name, value);
        return 0;
      },
      !lazily);
  if (status == kSettingsOk && lazily) RememberLazy(*file);
  return status;
}

void FileSettingsStore::RememberLazy(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> hold(lazy_mutex_);
  if (std::find(lazy_files_.begin(), lazy_files_.end(), file) == lazy_files_.end()) lazy_files_.push_back(file);
}

int32_t FileSettingsStore::SyncLazyWrites() {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard<std::mutex> hold(lazy_mutex_);
    files.swap(lazy_files_);
  }
  bool ok = true;
  for (const std::filesystem::path& file : files) {
    // The file in place now: the last lazy write's, or one that a later write replaced and synced.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      ok = ok && errno == ENOENT;  // the key was deleted since
      continue;
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
  }
  return ok ? kSettingsOk : kSettingsIoFailed;
}

int32_t FileSettingsStore::Delete(std::string_view key, std::string_view name) {
  auto file = KeyFile(key);
  if (!file) return kSettingsNotFound;
  if (KeyPathProblem(key)) return kSettingsAccessDenied;
  return ChangeKeyFile(*file, [&](ValueList& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (SameName(it->first, name)) {
        values.erase(it);
        return 0;
      }
    }
    return kSettingsNotFound;
  });
}

int32_t FileSettingsStore::CreateKey(std::string_view key) {
  auto parts = KeyParts(key);
  if (parts.empty()) return kSettingsInvalidName;
  if (KeyPathProblem(key)) return kSettingsAccessDenied;
  std::error_code ec;
  std::filesystem::path dir = root_;
  // The root's parents are ordinary folders; the root itself is private.
  if (root_.has_parent_path()) std::filesystem::create_directories(root_.parent_path(), ec);
  if (!MakeFolder(root_)) return kSettingsIoFailed;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string encoded = EncodePart(parts[i]);
    std::filesystem::path file = dir / (encoded + ".key");
    FolderLock lock(dir, true);
    if (!lock.Held()) return kSettingsIoFailed;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno != ENOENT) return kSettingsIoFailed;
      int32_t rc = StoreKeyFile(file, {});
      if (rc != kSettingsOk) return rc;
    } else if (!S_ISREG(st.st_mode)) {
      return kSettingsCorrupt;
    }
    if (i + 1 < parts.size()) {
      dir /= encoded;
      if (!MakeFolder(dir)) return kSettingsIoFailed;
    }
  }
  return kSettingsOk;
}

std::optional<ValueList> FileSettingsStore::List(std::string_view key) {
  auto file = KeyFile(key);
  if (!file || KeyPathProblem(key)) return std::nullopt;
  FolderLock lock(file->parent_path(), false);
  if (!lock.Held()) return std::nullopt;
  ValueList values;
  if (LoadKeyFile(*file, values) != LoadStatus::Ok) return std::nullopt;
  return values;
}

}  // namespace compat
