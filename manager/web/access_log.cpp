/*
 * Builds the lines of the HTML access log and puts them on disk. An entry arrives either through
 * Append, which writes on the calling thread, or through Post, which leaves it to a background
 * thread. Both share pending_ and pending_ends_ under mutex_, and writing_ marks the one thread
 * that may run WriteBatch and touch file_. That thread does its disk work without the mutex, so
 * others only pause to add text in memory. WriteBatch checks the path anew before each write, so
 * an outside move or delete is noticed.
 */
#include "manager/web/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "compat/base/file_io.h"
#include "manager/web/text_escaping.h"

namespace {

// Creates the folder and its missing parents with mode 0700.
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st{};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = folder.find_last_of('/');
  // mkdir makes one level only, so parents come first: for "/a/b" this recurses on "/a", whose
  // slash at index 0 ends the recursion.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  // EEXIST counts as success because someone else may create the folder between the stat and this
  // call.
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string AccessLogPath(const std::string& folder_name) {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute value is taken; an empty or relative one falls back to HOME.
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/state";
  }
  return base + "/" + folder_name + "/httplog.html";
}

std::string RotatedAccessLogPath(const std::string& log_path) {
  const std::string suffix = ".html";
  if (log_path.size() >= suffix.size() && log_path.compare(log_path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return log_path.substr(0, log_path.size() - suffix.size()) + ".1.html";
  }
  return log_path + ".1";
}

bool ShouldLogUrl(const std::string& url, bool log_pages) {
  if (url == "/" || url.find("/stream/") != std::string::npos) return true;
  return url.find(".htm") != std::string::npos && log_pages && url.find("log.htm") == std::string::npos;
}

std::string LoggedPath(const std::string& url) {
  if (url.find("/stream/") != std::string::npos) {
    // The 8 is the length of "/stream/": "/stream/12/song.mp3" leaves "12/song.mp3", and the part
    // after the next slash is "song.mp3".
    std::string rest = url.size() > 8 ? url.substr(8) : std::string();
    size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  }
  return url.substr(0, url.find('?'));
}

std::string FormatAccessLogEntry(const std::string& peer, std::time_t time, const std::string& url,
                                 const std::string& user) {
  std::tm tm{};
  // A time that cannot be converted still gives an entry, stamped "[ 01-00-00 00:00:00 ]".
  if (localtime_r(&time, &tm) == nullptr) tm = std::tm{};
  char stamp[64];
  // tm_year counts from 1900, so 124 prints as 24; adding 100 keeps earlier years from going
  // negative (-1 prints as 99).
  std::snprintf(stamp, sizeof stamp, "[ %02d-%02d-%02d %02d:%02d:%02d ]", tm.tm_mon + 1, tm.tm_mday,
                ((tm.tm_year % 100) + 100) % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string entry = EscapeHtmlText(StripControlCharacters(peer));
  entry += '\t';
  entry += stamp;
  entry += '\t';
  if (!user.empty()) entry += "(user: " + EscapeHtmlText(StripControlCharacters(user)) + ")\t";
  entry += EscapeHtmlText(StripControlCharacters(LoggedPath(url)));
  entry += "<br>\r\n";
  return entry;
}

AccessLog::OpenFile::OpenFile(int fd, dev_t device, ino_t inode) : fd(fd), device(device), inode(inode) {}

AccessLog::OpenFile::~OpenFile() { close(fd); }

bool AccessLog::Append(const std::string& entry) {
  std::string batch;
  std::vector<size_t> ends;
  {
    std::lock_guard lock(mutex_);
    // This test shares the lock with the writer's last look at pending_, so an entry left here is
    // seen before that writer stops.
    if (writing_) {
      pending_ += entry;
      pending_ends_.push_back(pending_.size());
      return true;
    }
    writing_ = true;
  }
  batch = entry;
  ends.push_back(batch.size());
  // The result covers the caller's own entry; failures of the later batches are not returned.
  const bool written = WriteBatch(batch, ends);
  // The entries that came meanwhile, until none is left.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        writing_ = false;
        changed_.notify_all();
        return written;
      }
      // The swap takes the waiting entries in one step; the clear below then drops the batch
      // already written, which the swap left in pending_.
      batch.swap(pending_);
      ends.swap(pending_ends_);
      pending_.clear();
      pending_ends_.clear();
    }
    WriteBatch(batch, ends);
  }
}

bool AccessLog::WriteBatch(const std::string& batch, const std::vector<size_t>& ends) {
  size_t from = 0;  // the first byte of the entries still to write
  size_t next = 0;  // the index of their first entry
  while (next < ends.size()) {
    struct stat st{};
    const bool present = lstat(path_.c_str(), &st) == 0;
    // Moved, deleted or replaced since it was opened: the entries go to the file now at the path.
    if (file_ && (!present || st.st_dev != file_->device || st.st_ino != file_->inode)) file_.reset();
    if (!present && !MakeFolders(FolderOf(path_))) return false;
    uint64_t size = present && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // An empty file is not rotated, so an entry longer than the limit still gets written. The
    // rename replaces the previous old file.
    if (size > 0 && size + (ends[next] - from) > rotate_bytes_) {
      file_.reset();
      if (std::rename(path_.c_str(), RotatedAccessLogPath(path_).c_str()) != 0) return false;
      size = 0;
    }
    if (!file_) {
      const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return false;
      struct stat opened{};
      // Asking the descriptor, not the path, records the identity of the file really opened, even
      // if the path changed meanwhile.
      if (fstat(fd, &opened) != 0) {
        close(fd);
        return false;
      }
      file_ = std::make_shared<const OpenFile>(fd, opened.st_dev, opened.st_ino);
    }
    // The entries that keep the file within the limit (the first one always goes).
    size_t to = ends[next++];
    while (next < ends.size() && size + (ends[next] - from) <= rotate_bytes_) to = ends[next++];
    // One appending write: a reader never sees part of an entry.
    if (!compat::WriteAll(file_->fd, std::string_view(batch).substr(from, to - from))) return false;
    from = to;
  }
  return true;
}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void AccessLog::Post(std::string entry) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (!writer_.joinable()) writer_ = std::thread([this] { WriteThread(); });
    // A writer at work, or the log thread while it gathers entries, takes the entry with its next
    // batch; an idle log thread is woken.
    wake = !writing_ && !gathering_ && pending_.empty();
    pending_ += entry;
    pending_ends_.push_back(pending_.size());
  }
  if (wake) changed_.notify_all();
}

void AccessLog::Flush() {
  std::unique_lock lock(mutex_);
  // The log thread stops gathering.
  ++flushing_;
  changed_.notify_all();
  // Without a log thread nothing was ever posted, so there is nothing to wait for.
  changed_.wait(lock, [this] { return (pending_.empty() && !writing_) || !writer_.joinable(); });
  --flushing_;
}

void AccessLog::WriteThread() {
  std::string batch;
  std::vector<size_t> ends;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || (!pending_.empty() && !writing_); });
    if (pending_.empty() || writing_) {
      // The thread leaves only with pending_ empty, so entries posted before the end are still
      // written.
      if (ending_ && !writing_) return;
      continue;
    }
    writing_ = true;
    batch.clear();
    ends.clear();
    batch.swap(pending_);
    ends.swap(pending_ends_);
    lock.unlock();
    WriteBatch(batch, ends);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
    // Entries that follow soon are gathered for a moment and written together, so that a busy server's
    // connections do not wake this thread for each one.
    gathering_ = true;
    // Signals for newly posted entries do not end this pause; only the end of the log or a waiting
    // Flush does.
    changed_.wait_for(lock, kAccessLogGatherTime, [this] { return ending_ || flushing_ > 0; });
    gathering_ = false;
  }
}

bool AccessLog::Clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  pending_ends_.clear();
  if (!MakeFolders(FolderOf(path_))) return false;
  // Truncating keeps the same inode, so a writer's open file_ stays valid and its appends go on
  // from the new end.
  int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  std::string old = RotatedAccessLogPath(path_);
  return std::remove(old.c_str()) == 0 || errno == ENOENT;
}
