// How a conversion job reports to its owner: a function called on the job's worker thread.
#pragma once

#include <cstdint>

// Events of a job, with their parameters.
inline constexpr int kTranscodeStarted = 0;   // wParam 0, lParam the end of the range (100)
inline constexpr int kTranscodeProgress = 1;  // wParam the percent done, lParam 100
inline constexpr int kTranscodeDone = 2;      // wParam 100, lParam the final position (100)
inline constexpr int kTranscodeFailed = 3;    // wParam and lParam the job's (negative) error code

// (owner, event, wParam, lParam) -> 1. Called on the job's worker thread: it may only touch what its
// owner made safe to use from there.
using TranscodeEventFn = int (*)(void* owner, int event, int32_t wParam, int32_t lParam);
