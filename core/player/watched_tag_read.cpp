#include "core/player/watched_tag_read.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

// The read's result; a reader that throws has read nothing (the caller's thread must not end on it).
int ReadWatchedTag(WatchedRead& read) {
  try {
    return ReadTag(read.path, read.record, read.fillFromPath, read.alreadyFilled, read.readerResult);
  } catch (...) {
    return 0;
  }
}

void ReadTagThreadProc(std::shared_ptr<WatchedRead> read) { read->result.set_value(ReadWatchedTag(*read)); }

// The thread that serves the watched reads one after another, so that a transfer does not start a
// thread per file. It ends when it has had nothing to read for a while, and is retired when a read runs
// past its limit: it ends after that read, and the next read gets a new thread.
struct TagReaderThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<WatchedRead> next;
  bool busy = false;     // a read handed over has not ended
  bool retired = false;  // takes no more reads
};

constexpr std::chrono::seconds kTagReaderIdle{2};

std::mutex theTagReaderMutex;
// Never destroyed: a reader may still run when the process ends.
std::shared_ptr<TagReaderThread>& CurrentTagReader() {
  static auto* reader = new std::shared_ptr<TagReaderThread>;
  return *reader;
}

void TagReaderLoop(std::shared_ptr<TagReaderThread> reader) {
  std::unique_lock<std::mutex> lock(reader->mutex);
  for (;;) {
    reader->wake.wait_for(lock, kTagReaderIdle, [&] { return reader->next != nullptr || reader->retired; });
    if (reader->next == nullptr) {
      reader->retired = true;
      return;
    }
    std::shared_ptr<WatchedRead> read = std::move(reader->next);
    lock.unlock();
    const int result = ReadWatchedTag(*read);
    lock.lock();
    // Free before the caller hears of the end, so that its next read finds the thread idle.
    reader->busy = false;
    read->result.set_value(result);
    if (reader->retired) return;
  }
}

// Hands the read to the reader thread, started when there is none; a read that finds it busy (another
// thread's) gets a thread of its own. Throws std::system_error when no thread can be started.
std::shared_ptr<TagReaderThread> StartRead(const std::shared_ptr<WatchedRead>& read) {
  std::lock_guard<std::mutex> guard(theTagReaderMutex);
  std::shared_ptr<TagReaderThread>& current = CurrentTagReader();
  if (current) {
    std::lock_guard<std::mutex> hold(current->mutex);
    if (!current->retired && !current->busy) {
      current->next = read;
      current->busy = true;
      current->wake.notify_one();
      return current;
    }
    if (!current->retired) {
      std::thread(ReadTagThreadProc, read).detach();
      return nullptr;
    }
  }
  auto reader = std::make_shared<TagReaderThread>();
  reader->next = read;
  reader->busy = true;
  std::thread(TagReaderLoop, reader).detach();
  current = reader;
  return reader;
}

// A reader thread stuck in a read takes no more.
void RetireTagReader(const std::shared_ptr<TagReaderThread>& reader) {
  if (!reader) return;
  std::lock_guard<std::mutex> guard(theTagReaderMutex);
  {
    std::lock_guard<std::mutex> hold(reader->mutex);
    reader->retired = true;
  }
  if (CurrentTagReader() == reader) CurrentTagReader().reset();
}

// A read handed to a reader thread, and the time by which it must have ended.
struct StartedRead {
  std::shared_ptr<WatchedRead> read;
  std::shared_ptr<TagReaderThread> reader;
  std::future<int> done;
  std::chrono::steady_clock::time_point deadline;
  bool running = false;  // false: no thread could be started
};

StartedRead Start(std::shared_ptr<WatchedRead> read) {
  StartedRead started;
  {
    std::lock_guard<std::mutex> guard(theReadMutex);
    started.deadline = std::chrono::steady_clock::now() + theReadLimit;
  }
  started.done = read->result.get_future();
  try {
    started.reader = StartRead(read);
    started.running = true;
  } catch (const std::system_error&) {
    // No thread to read on: `running` stays false and Finish answers as for a read out of time.
  }
  started.read = std::move(read);
  return started;
}

// The started read's result and the filled record when it ends by its deadline, else 0 with `record`
// unchanged.
int Finish(StartedRead& started, _AUDIODATA& record) {
  if (!started.running) return 0;
  if (started.done.wait_until(started.deadline) != std::future_status::ready) {
    RetireTagReader(started.reader);
    return 0;
  }
  const int result = started.done.get();
  record = started.read->record;
  return result;
}

// Runs the read on the reader thread: its result and the filled record when it ends within the limit,
// else 0 with `record` unchanged.
int RunWatched(const std::shared_ptr<WatchedRead>& read, _AUDIODATA& record) {
  StartedRead started = Start(read);
  return Finish(started, record);
}

WatchedReadResult Outcome(int finished, const WatchedRead& read) {
  if (finished == 0) return WatchedReadResult::kTimedOut;
  return read.readerResult != 0 ? WatchedReadResult::kRead : WatchedReadResult::kReaderFailed;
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
  return Outcome(RunWatched(read, record), *read);
}

void TagReadAhead::Begin(const std::string& path) {
  auto read = std::make_shared<WatchedRead>();
  read->path = path;
  auto started = std::make_shared<StartedRead>(Start(std::move(read)));
  path_ = path;
  take_ = [started](_AUDIODATA& record) { return Outcome(Finish(*started, record), *started->read); };
}

WatchedReadResult TagReadAhead::Read(const std::string& path, _AUDIODATA& record) {
  const std::function<WatchedReadResult(_AUDIODATA&)> take = std::exchange(take_, nullptr);
  if (!take || path_ != path) return ReadTagWatched(path, record);
  return take(record);
}
