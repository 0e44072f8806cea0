// Diagnostics of the Oru library: the log of failures that matter, the report of a broken internal
// invariant, and the trace points (which write nothing).
//
// Log lines begin with "<source>(<line>) : ". The log never carries record contents, descriptors or
// preference texts. It is the debug output, which reaches a program's console only when the environment
// asks for it (FERROW_DEVICE_LOG=1): a user's console shows the programs' own words. Every function here
// may be called from any thread; lines are not serialised.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace oru {

// The environment variable that sends the debug output to standard error: set to 1 (anything but empty
// or 0), read once per process.
inline constexpr const char* kDeviceLogVariable = "FERROW_DEVICE_LOG";

// Writes `text` to the debug output (the hook installed for tests, else standard error when
// kDeviceLogVariable asks for it, else nowhere); keeps errno.
void DebugSink(const char* text);

// Writes "<source>(<line>) : " and the formatted message to DebugSink.
void DebugPrintf(const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The place a log line is attributed to.
struct LogSite {
  const char* source;
  int line;
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// Reports a broken invariant: "ASSERTION FAILED, called by=%p". It returns; the caller then ends its
// operation with a failure result. The process is never ended from here.
void AssertFailed(const char* source, int line, const void* caller);

// Trace points: nothing is written and nothing relies on them.
inline void OruTrace(const char* /*format*/, ...) {}

// Replaces the debug output for tests (an empty function restores standard error). Not for concurrent use
// with DebugSink.
void SetDebugSinkHookForTesting(std::function<void(const std::string&)> hook);

}  // namespace oru

// Checks `cond`; on failure reports it at this place and returns `result` from the calling function.
#define ORU_CHECK_OR_RETURN(cond, result)                                                      \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      ::oru::AssertFailed(__FILE__, __LINE__, __builtin_return_address(0));                    \
      return (result);                                                                         \
    }                                                                                          \
  } while (0)
