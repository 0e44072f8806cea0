/*
 * Turns printf-style messages into complete lines and sends them to one debug output. The
 * formatting functions build the line as one string, with the source place in front, and pass it
 * to DebugSink, which picks the destination at that moment: the installed hook, else standard
 * error if the environment asked for it, else nowhere.
 */
#include "orulib/base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "orulib/base/text.h"

namespace oru {
namespace {

std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool ConsoleWanted() {
  // Evaluated on the first call only, so a later change to the environment has no effect.
  static const bool wanted = [] {
    const char* value = std::getenv(kDeviceLogVariable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return wanted;
}

}  // namespace

void SetDebugSinkHookForTesting(std::function<void(const std::string&)> hook) { Hook() = std::move(hook); }

void DebugSink(const char* text) {
  // The hook or fputs may change errno, and callers may log between a failed call and their own
  // look at it.
  const int saved = errno;
  if (Hook()) {
    Hook()(text);
  } else if (ConsoleWanted()) {
    fputs(text, stderr);
  }
  errno = saved;
}

void DebugPrintf(const char* source, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringPrintf("%s(%d) : ", source, line) + StringPrintfV(format, args);
  va_end(args);
  DebugSink(text.c_str());
}

void LogSite::Printf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = StringPrintf("%s(%d) : ", source, line) + StringPrintfV(format, args);
  va_end(args);
  DebugSink(text.c_str());
}

void AssertFailed(const char* source, int line, const void* caller) {
  DebugPrintf(source, line, "ASSERTION FAILED, called by=%p\n", caller);
}

}  // namespace oru
