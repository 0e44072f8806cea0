#include "core/player/watched_tag_write.h"

#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex theWriteMutex;
TagWriteFunction& StoredFunction() {
  static TagWriteFunction function;
  return function;
}
std::chrono::milliseconds theWriteLimit = kWatchedWriteLimit;
// The paths running writers hold, with their count, and the ones to delete when released. Never
// destroyed: a writer left behind at its limit may still release its path while the process ends.
std::map<std::string, int>& HeldPaths() {
  static auto* held = new std::map<std::string, int>;
  return *held;
}
std::set<std::string>& PendingDeletes() {
  static auto* pending = new std::set<std::string>;
  return *pending;
}

// The state of one watched write, shared by the caller and its worker.
struct WatchedWrite {
  _AUDIODATA record;
  int writeBoth = 0;
  TagWriteFunction writer;
  std::promise<int> result;
};

// The key of a path in the held set: "a//b" and "a/./b" name the same file as "a/b".
std::string Key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

void Hold(const std::string& path) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  ++HeldPaths()[Key(path)];
}

// Drops one hold; the last one deletes the file when a deletion waits for it.
void Release(const std::string& path) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  const std::string key = Key(path);
  auto it = HeldPaths().find(key);
  if (it == HeldPaths().end() || --it->second > 0) return;
  HeldPaths().erase(it);
  if (PendingDeletes().erase(key) != 0) ::unlink(key.c_str());
}

void WriteTagThreadProc(std::shared_ptr<WatchedWrite> write) {
  const std::string path = write->record.FileName.str();
  int result = 0;
  try {
    result = write->writer(write->record, write->writeBoth);
  } catch (...) {
    result = 0;
  }
  // The file is free before the caller hears of the result.
  Release(path);
  write->result.set_value(result);
}

}  // namespace

void SetTagWriteFunction(TagWriteFunction function) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  StoredFunction() = std::move(function);
}

void SetWatchedWriteLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  theWriteLimit = limit.count() > 0 ? limit : kWatchedWriteLimit;
}

int WriteTagWithTimeout(const _AUDIODATA& record, int writeBoth) {
  auto write = std::make_shared<WatchedWrite>();
  write->record = record;
  write->writeBoth = writeBoth;
  std::chrono::milliseconds limit;
  {
    std::lock_guard<std::mutex> guard(theWriteMutex);
    write->writer = StoredFunction();
    limit = theWriteLimit;
  }
  if (!write->writer) return 0;
  const std::string path = record.FileName.str();
  std::future<int> done = write->result.get_future();
  Hold(path);
  try {
    std::thread(WriteTagThreadProc, write).detach();
  } catch (const std::system_error&) {
    Release(path);
    return 0;
  }
  if (done.wait_for(limit) != std::future_status::ready) return 0;
  return done.get();
}

bool TagWriteHolds(const std::string& path) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  return HeldPaths().count(Key(path)) != 0;
}

void DeleteWhenTagWriteEnds(const std::string& path) {
  std::lock_guard<std::mutex> guard(theWriteMutex);
  const std::string key = Key(path);
  if (HeldPaths().count(key) != 0) {
    PendingDeletes().insert(key);
  } else {
    ::unlink(path.c_str());
  }
}
