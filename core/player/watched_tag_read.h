// Reading a file's tag into a track record on a worker thread, waiting for it at most a time limit.
//
// Each watched read has its own copy of the record and its own completion: a worker that is still
// running after the time-out writes only into its copy, and never ends the wait of a later read. Reads
// one after another share one worker; a read that runs past its limit keeps its worker to itself.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/device/audio_data.h"

// The tag services the read uses (the tag readers install theirs). Without them, ReadTagForFile
// reads nothing (0) and the other two do nothing.
struct TagReadFunctions {
  std::function<int(const std::string& path, _AUDIODATA& record)> readTagForFile;
  std::function<void(_AUDIODATA& record)> trimTrackTextFields;
  std::function<void(const std::string& path, _AUDIODATA& record)> tagsFromPath;
};
void SetTagReadFunctions(TagReadFunctions functions);  // thread-safe; empty members read nothing

// The default limit of a watched read.
inline constexpr std::chrono::milliseconds kWatchedReadLimit{5000};
// Replaces the limit (tests); a zero or negative value restores kWatchedReadLimit.
void SetWatchedReadLimit(std::chrono::milliseconds limit);

// Fills the record from the tag unless `alreadyFilled`, trims it, and when artist or title is still
// empty and `fillFromPath` is set, fills them from the path and trims again. Returns 1.
int ReadTagForTransfer(const std::string& path, _AUDIODATA& record, int fillFromPath, int alreadyFilled);

// How a watched read ended.
enum class WatchedReadResult { kRead, kReaderFailed, kTimedOut };
// ReadTagWithTimeout without filling from the path that tells a reader that found no tag (the record
// then holds what the reader left) from a read that ran out of time (record unchanged).
WatchedReadResult ReadTagWatched(const std::string& path, _AUDIODATA& record);

// A watched read begun before its record is wanted, so that a transfer reads the next file's tag while
// the player takes the one before. The limit runs from the read's start. A read begun and never taken
// runs to its end on its own.
class TagReadAhead {
 public:
  // Begins reading the tag of `path` into an empty record, in place of a read begun before.
  void Begin(const std::string& path);
  // ReadTagWatched of `path` into an empty `record`: the read begun for `path` when it is the one begun
  // last, else a read now.
  WatchedReadResult Read(const std::string& path, _AUDIODATA& record);

 private:
  std::string path_;
  // Takes the read begun for path_; empty when none is.
  std::function<WatchedReadResult(_AUDIODATA& record)> take_;
};

// ReadTagForTransfer on a worker thread: 1 and the filled record when it ends within the limit, else
// 0 with `record` unchanged (the worker runs on and its result is dropped).
int ReadTagWithTimeout(const std::string& path, _AUDIODATA& record, int fillFromPath, int alreadyFilled);
