// Writing a track record's tags into its file on a worker thread, waiting for it at most a time limit.
//
// Each watched write has its own copy of the record and its own completion, so a worker that runs
// past the limit never touches its caller's record and never ends a later write's wait. Until such a
// late worker ends it still holds the file: TagWriteHolds tells callers not to upload or delete it,
// and DeleteWhenTagWriteEnds hands the deletion to the last worker holding the file.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/device/audio_data.h"

// The tag writer the watchdog runs: (record, write-both flag) -> 1 written, 0 failed. The tag
// writers install theirs; without one a watched write does nothing and answers 0.
using TagWriteFunction = std::function<int(const _AUDIODATA& record, int writeBoth)>;
void SetTagWriteFunction(TagWriteFunction function);  // thread-safe

// The default limit of a watched write.
inline constexpr std::chrono::milliseconds kWatchedWriteLimit{5000};
// Replaces the limit (tests); a zero or negative value restores kWatchedWriteLimit.
void SetWatchedWriteLimit(std::chrono::milliseconds limit);

// Runs the tag writer on the record's file (FileName) on a worker thread. Returns the writer's result
// when it ends within the limit, else 0 (the worker runs on and its result is dropped).
int WriteTagWithTimeout(const _AUDIODATA& record, int writeBoth);

// Whether a watched write (on time or late) still runs on `path` (compared lexically normalised).
bool TagWriteHolds(const std::string& path);

// Deletes the file now when no watched write holds it, else when the last one holding it ends.
void DeleteWhenTagWriteEnds(const std::string& path);
