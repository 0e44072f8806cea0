#include "compat/settings/cached_settings_key.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "compat/settings/key_file.h"

namespace compat {

using key_file::FindValue;
using key_file::FolderLock;
using key_file::LoadKeyFile;
using key_file::LoadStatus;
using key_file::ValueList;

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
  const auto vouched = [&] {
    // The watches vouch for the folders on the way and the entries in them; the stamp of the file that
    // was read (kept open) for what reached it by a way that passes no watched folder (a hard link
    // elsewhere).
    struct stat read_st {};
    return trusted_ && held_ && ::fstat(held_fd_, &read_st) == 0 && SameStamp(*held_, read_st);
  };
  // The values read last (under the lock, shared or not).
  const auto held_values = [&] {
    for (size_t i = 0; i < names.size(); ++i) results[i] = FindValue(values_, names[i]);
    return std::move(results);
  };
  {
    // Readers share the lock while the watches report nothing: the usual answer.
    std::shared_lock lock(mutex_);
    pollfd queue = {watch_fd_, POLLIN, 0};
    if (watched_ && ::poll(&queue, 1, 0) == 0 && vouched()) return held_values();
  }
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
        if (vouched()) return held_values();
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
  return held_values();
}

uint64_t CachedSettingsKey::Loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace compat
