#include "core/player/watched_tag_read.h"

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::mutex theReadMutex;
// Made on first use: a library's load code may install its readers before this file's own
// initialisation would run.
TagReadFunctions& StoredFunctions() {
  static TagReadFunctions functions;
  return functions;
}
std::chrono::milliseconds theReadLimit = kWatchedReadLimit;

TagReadFunctions Functions() {
  std::lock_guard<std::mutex> guard(theReadMutex);
  return StoredFunctions();
}

// The state of one watched read, shared by the caller and its worker.
struct WatchedRead {
  std::string path;
  _AUDIODATA record;
  int fillFromPath = 0;
  int alreadyFilled = 0;
  int readerResult = 1;
  std::promise<int> result;
};

// ReadTagForTransfer, keeping what the reader answered in `readerResult`.
int ReadTag(const std::string& path, _AUDIODATA& record, int fillFromPath, int alreadyFilled, int& readerResult) {
  const TagReadFunctions functions = Functions();
  auto trim = [&] {
    if (functions.trimTrackTextFields) functions.trimTrackTextFields(record);
  };
  if (alreadyFilled == 0) {
    readerResult = functions.readTagForFile ? functions.readTagForFile(path, record) : 0;
    trim();
  }
  if ((record.Artist.empty() || record.Title.empty()) && fillFromPath != 0) {
    if (functions.tagsFromPath) functions.tagsFromPath(path, record);
    trim();
  }
  return 1;
}

void ReadTagThreadProc(std::shared_ptr<WatchedRead> read) {
  int result = 0;
  try {
    result = ReadTag(read->path, read->record, read->fillFromPath, read->alreadyFilled, read->readerResult);
  } catch (...) {
    result = 0;
  }
  read->result.set_value(result);
}

// Runs the read on a worker thread: its result and the filled record when it ends within the limit,
// else 0 with `record` unchanged.
int RunWatched(const std::shared_ptr<WatchedRead>& read, _AUDIODATA& record) {
  std::chrono::milliseconds limit;
  {
    std::lock_guard<std::mutex> guard(theReadMutex);
    limit = theReadLimit;
  }
  std::future<int> done = read->result.get_future();
  try {
    std::thread(ReadTagThreadProc, read).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  if (done.wait_for(limit) != std::future_status::ready) return 0;
  const int result = done.get();
  record = read->record;
  return result;
}

}  // namespace

void SetTagReadFunctions(TagReadFunctions functions) {
  std::lock_guard<std::mutex> guard(theReadMutex);
  StoredFunctions() = std::move(functions);
}

void SetWatchedReadLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> guard(theReadMutex);
  theReadLimit = limit.count() > 0 ? limit : kWatchedReadLimit;
}

int ReadTagForTransfer(const std::string& path, _AUDIODATA& record, int fillFromPath, int alreadyFilled) {
  int readerResult = 1;
  return ReadTag(path, record, fillFromPath, alreadyFilled, readerResult);
}

int ReadTagWithTimeout(const std::string& path, _AUDIODATA& record, int fillFromPath, int alreadyFilled) {
  auto read = std::make_shared<WatchedRead>();
  read->path = path;
  read->record = record;
  read->fillFromPath = fillFromPath;
  read->alreadyFilled = alreadyFilled;
  return RunWatched(read, record);
}

WatchedReadResult ReadTagWatched(const std::string& path, _AUDIODATA& record) {
  auto read = std::make_shared<WatchedRead>();
  read->path = path;
  read->record = record;
  if (RunWatched(read, record) == 0) return WatchedReadResult::kTimedOut;
  return read->readerResult != 0 ? WatchedReadResult::kRead : WatchedReadResult::kReaderFailed;
}
