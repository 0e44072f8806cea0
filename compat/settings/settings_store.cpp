#include "compat/settings/settings_store.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

SettingValue SettingValue::MakeNumber(uint32_t n) {
  SettingValue v;
  v.type = SettingType::Number;
  v.number = n;
  return v;
}

SettingValue SettingValue::MakeText(std::string_view t) {
  SettingValue v;
  v.type = SettingType::Text;
  v.text = std::string(t);
  return v;
}

SettingValue SettingValue::MakeExpandText(std::string_view t) {
  SettingValue v;
  v.type = SettingType::ExpandText;
  v.text = std::string(t);
  return v;
}

SettingValue SettingValue::MakeBinary(std::vector<uint8_t> b) {
  SettingValue v;
  v.type = SettingType::Binary;
  v.bytes = std::move(b);
  return v;
}

bool SettingValue::operator==(const SettingValue& o) const {
  if (type != o.type) return false;
  switch (type) {
    case SettingType::Number: return number == o.number;
    case SettingType::Binary: return bytes == o.bytes;
    default: return text == o.text;
  }
}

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
  return WriteValue(key, name, value, true);
}

int32_t FileSettingsStore::WriteLazily(std::string_view key, std::string_view name, const SettingValue& value) {
  return WriteValue(key, name, value, false);
}

int32_t FileSettingsStore::WriteValue(std::string_view key, std::string_view name, const SettingValue& value,
                                      bool sync) {
  auto file = KeyFile(key);
  if (!file) return kSettingsNotFound;
  if (KeyPathProblem(key)) return kSettingsAccessDenied;
  const int32_t status = ChangeKeyFile(
      *file,
      [&](ValueList& values) {
        for (auto& [n, v] : values) {
          if (SameName(n, name)) {
            v = value;
            return 0;
          }
        }
        values.emplace_back(std::string(name), value);
        return 0;
      },
      sync);
  if (status == kSettingsOk && !sync) {
    std::lock_guard<std::mutex> hold(lazy_mutex_);
    if (std::find(lazy_files_.begin(), lazy_files_.end(), *file) == lazy_files_.end()) lazy_files_.push_back(*file);
  }
  return status;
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

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether two statuses are of the same file with the same content as far as the file system tells.
bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

// Whether the file's last change is at least `settle` before `now`.
bool Settled(const struct stat& st, const timespec& now, std::chrono::nanoseconds settle) {
  const auto nanoseconds = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  return nanoseconds(now) - changed >= settle;
}

timespec RealTimeNow() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

CachedSettingsKey::CachedSettingsKey(std::shared_ptr<FileSettingsStore> store, std::string key,
                                     std::function<timespec()> clock, Watching watching)
    : store_(std::move(store)),
      key_(std::move(key)),
      clock_(clock ? std::move(clock) : RealTimeNow),
      watching_(watching),
      watchable_(watching == Watching::kWhenAble) {
  file_ = store_->KeyFile(key_);
}

CachedSettingsKey::~CachedSettingsKey() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
  if (held_fd_ >= 0) ::close(held_fd_);
}

bool CachedSettingsKey::WatchPath() {
  // The queue stays for the object's life (readers look at it outside the lock); the watches are new.
  if (watch_fd_ < 0) watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd_ < 0) return false;
  for (const auto& [watch, names] : watched_names_) ::inotify_rm_watch(watch_fd_, watch);
  watched_names_.clear();
  // The root and the folders below it down to the key file's: changes of their entries on the way (the
  // next folder, its parent key's file, the key file) and of their owners and modes.
  constexpr uint32_t kFolder = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  // The root's parents: the folder on the way taken away or put in place of another.
  constexpr uint32_t kParent = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  std::error_code error;
  std::filesystem::path root = std::filesystem::absolute(store_->Root(), error).lexically_normal();
  if (error) return false;
  if (!root.has_filename()) root = root.parent_path();
  // The key file, `depth` folders below the root.
  std::filesystem::path path = root;
  ptrdiff_t depth = -1;
  for (const auto& part : file_->lexically_relative(store_->Root())) {
    if (part.empty() || part == ".") continue;
    path /= part;
    ++depth;
  }
  for (std::filesystem::path folder = path.parent_path();; path = folder, folder = folder.parent_path(), --depth) {
    const int watch = ::inotify_add_watch(watch_fd_, folder.c_str(), depth >= 0 ? kFolder : kParent);
    if (watch < 0) return false;
    const std::string next = path.filename().string();
    auto& names = watched_names_[watch];
    names.push_back(next);
    if (depth >= 0) names.push_back(next + ".key");
    if (!folder.has_relative_path()) break;
  }
  return true;
}

bool CachedSettingsKey::WatchReported() {
  alignas(inotify_event) char events[4096];
  bool reported = false;
  for (;;) {
    const ssize_t n = ::read(watch_fd_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return reported;
    if (n <= 0) return true;
    for (ssize_t at = 0; at < n && !reported;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        reported = true;
        continue;
      }
      // Watches set up before the last do not matter, nor do other entries of a folder on the way.
      const auto names = watched_names_.find(event->wd);
      if (names == watched_names_.end()) continue;
      reported = event->len == 0 || (event->mask & IN_IGNORED) != 0 ||
                 std::find(names->second.begin(), names->second.end(), std::string_view(event->name)) !=
                     names->second.end();
    }
  }
}

ReadResult CachedSettingsKey::Read(std::string_view name) { return std::move(Read(std::span(&name, 1)).front()); }

std::vector<ReadResult> CachedSettingsKey::Read(std::span<const std::string_view> names) {
  std::vector<ReadResult> results(names.size());
  const auto from_store = [&] {
    for (size_t i = 0; i < names.size(); ++i) results[i] = store_->Read(key_, names[i]);
    return std::move(results);
  };
  if (!file_) return results;
  {
    std::unique_lock lock(mutex_);
    if (watched_) {
      // The queue is only looked at here; what it holds is read under the lock, so that a reader that
      // finds it emptied by another finds watched_ cleared too.
      pollfd queue = {watch_fd_, POLLIN, 0};
      lock.unlock();
      const bool quiet = ::poll(&queue, 1, 0) == 0;
      lock.lock();
      if (watched_ && (quiet || !WatchReported())) {
        // The watches vouch for the folders on the way and the entries in them; the stamp of the file that
        // was read (kept open) for what reached it by a way that passes no watched folder (a hard link
        // elsewhere).
        struct stat read_st {};
        if (trusted_ && held_ && ::fstat(held_fd_, &read_st) == 0 && SameStamp(*held_, read_st)) {
          for (size_t i = 0; i < names.size(); ++i) results[i] = FindValue(values_, names[i]);
          return results;
        }
      } else {
        watched_ = false;
      }
    }
  }
  if (SettingsRootProblem(store_->Root())) return from_store();
  struct stat now_st {};
  if (::lstat(file_->c_str(), &now_st) != 0) {
    if (errno == ENOENT) return results;  // no key file, or no folder: no key
    return from_store();
  }
  if (!S_ISREG(now_st.st_mode)) return from_store();

  std::lock_guard lock(mutex_);
  if (!held_ || !SameStamp(*held_, now_st) || !trusted_ || (watchable_ && !watched_)) {
    // Set up before the folders are looked at and the file is read: a change from here on is reported.
    const bool watched = watchable_ = watching_ == Watching::kWhenAble && WatchPath();
    // The folders are looked at again whenever the file is read again.
    if (store_->KeyPathProblem(key_)) {
      held_.reset();
      for (ReadResult& result : results) result.status = ReadStatus::Corrupt;
      return results;
    }
    const timespec before = clock_();
    FolderLock folder(file_->parent_path(), false);
    if (!folder.Held()) return results;
    ValueList values;
    struct stat opened {};
    ++loads_;
    if (held_fd_ >= 0) ::close(held_fd_);
    held_fd_ = -1;
    const LoadStatus status = LoadKeyFile(*file_, values, &opened, &held_fd_);
    held_.reset();
    if (status == LoadStatus::Missing) return results;
    if (status == LoadStatus::Corrupt) {
      for (ReadResult& result : results) result.status = ReadStatus::Corrupt;
      return results;
    }
    values_ = std::move(values);
    held_ = opened;
    watched_ = watched;
    // File times tick coarsely: a change in the tick of this read could leave the same stamp, so the copy
    // is checked against the file again until the file is older than that.
    trusted_ = Settled(opened, before, kSettleTime);
  }
  for (size_t i = 0; i < names.size(); ++i) results[i] = FindValue(values_, names[i]);
  return results;
}

uint64_t CachedSettingsKey::Loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

std::filesystem::path DefaultSettingsRoot() {
  const char* over = std::getenv(kSettingsRootVariable);
  if (over && *over) return over;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::filesystem::path(config) / "ferrow";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config" / "ferrow";
}

namespace {
std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<SettingsStore>& StoreSlot() {
  static std::shared_ptr<SettingsStore> slot;
  return slot;
}
}  // namespace

std::shared_ptr<SettingsStore> CurrentSettingsStore() {
  std::lock_guard<std::mutex> guard(StoreMutex());
  auto& slot = StoreSlot();
  if (!slot) slot = std::make_shared<FileSettingsStore>(DefaultSettingsRoot());
  return slot;
}

void SetCurrentSettingsStore(std::shared_ptr<SettingsStore> store) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  StoreSlot() = std::move(store);
}

ScopedSettingsStore::ScopedSettingsStore(std::shared_ptr<SettingsStore> store) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  previous_ = StoreSlot();
  StoreSlot() = std::move(store);
}

ScopedSettingsStore::~ScopedSettingsStore() { SetCurrentSettingsStore(std::move(previous_)); }

}  // namespace compat
