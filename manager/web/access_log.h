// The HTML access log "httplog.html": one entry per logged request, handed over by the connection threads
// and written by the log's own thread (or appended by the caller), kept in the Manager's per-user state
// folder and rotated at a size limit keeping one old file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr uint64_t kAccessLogRotateBytes = 8u << 20;
// How long the log's thread gathers the entries posted after a write before it writes them.
inline constexpr std::chrono::milliseconds kAccessLogGatherTime{2};

// The log's path: $XDG_STATE_HOME (else ~/.local/state), then `folder_name`, then "httplog.html". The server
// and the web-access options page (View Log, Clear Log) both take it from here.
std::string AccessLogPath(const std::string& folder_name);
// The old file that rotation keeps beside the log ("httplog.1.html").
std::string RotatedAccessLogPath(const std::string& log_path);

// The page filter: "/" and stream URLs always; other URLs only when they contain ".htm", page logging is on
// and they do not contain "log.htm".
bool ShouldLogUrl(const std::string& url, bool log_pages);
// The path written for a URL: a stream URL's name part, any other URL up to its first "?".
std::string LoggedPath(const std::string& url);
// One entry: peer TAB "[ mm-dd-yy HH:MM:SS ]" TAB ["(user: name)" TAB] path "<br>" CR LF, local time. Text
// from outside is stripped of control characters and HTML-escaped.
std::string FormatAccessLogEntry(const std::string& peer, std::time_t time, const std::string& url,
                                 const std::string& user);

class AccessLog {
 public:
  explicit AccessLog(std::string path, uint64_t rotate_bytes = kAccessLogRotateBytes)
      : path_(std::move(path)), rotate_bytes_(rotate_bytes) {}
  // Writes what was posted, then ends the log's thread.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  const std::string& Path() const { return path_; }
  // Appends one entry, creating the folder (0700) and file (0600) when missing; moves the log to the old
  // file first when the entry would take it past the limit. False on any file error. The file stays open
  // between entries while it is still the one at the path. Thread-safe: while one thread writes, entries
  // of others wait in memory and that thread writes them, whole and in their order, with one append per
  // batch before it returns (those entries count as written).
  bool Append(const std::string& entry);
  // Hands one entry to the log's own thread (started on first use) and returns at once; entries are
  // written in the order they were posted, as Append writes them, at most kAccessLogGatherTime after
  // the thread's last write. A failure to write is not reported. Thread-safe.
  void Post(std::string entry);
  // Waits until every entry posted before the call is written (or failed). Thread-safe.
  void Flush();
  // Empties the log, drops the entries not yet written and deletes the old file. Thread-safe.
  bool Clear();

 private:
  // An open log file; closed when the last writer lets it go.
  struct OpenFile {
    OpenFile(int fd, dev_t device, ino_t inode);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
    const dev_t device;
    const ino_t inode;
  };

  // Writes the entries of `batch` (each ends at one of `ends`) to the file at the path, rotating where
  // the next entry would pass the limit. Only the thread that set writing_ calls it, outside the lock.
  bool WriteBatch(const std::string& batch, const std::vector<size_t>& ends);

  std::mutex mutex_;
  std::string path_;
  uint64_t rotate_bytes_;
  std::shared_ptr<const OpenFile> file_;  // the file at path_ when it was opened; the writer's
  bool writing_ = false;                  // a thread is writing: others leave their entries pending
  std::string pending_;                   // entries that wait for the writer
  std::vector<size_t> pending_ends_;      // the end of each pending entry in pending_

  // The log's own thread: waits for posted entries while no one writes, and writes them.
  void WriteThread();
  std::condition_variable changed_;       // an entry was posted, a writer finished, or the log ends
  std::thread writer_;
  bool ending_ = false;
  bool gathering_ = false;                // the log thread waits a moment for more entries after a write
  int flushing_ = 0;                      // Flush calls waiting
};
