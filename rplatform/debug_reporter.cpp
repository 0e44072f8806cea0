/*
 * Passes a report from the failing thread to a dedicated thread, which logs it and runs the
 * installed handler. The reporter fills the shared report fields under lock_, sets request_ and
 * waits on done_, so the two threads take turns on those fields. Start must succeed first, since
 * otherwise nothing answers the request. The destructor ends the loop through the same exchange,
 * with quit_ set.
 */
#include "rplatform/debug_reporter.h"

#include <cstring>

#include "rplatform/log_shorthands.h"
#include "rplatform/status.h"
#include "rplatform/thread_object.h"

namespace oru {
namespace {

const char* OrElse(const char* text, const char* fallback) { return text && *text ? text : fallback; }

}  // namespace

IRDebugImpl::IRDebugImpl(IRPlatform* platform) : platform_(platform) {}

bool IRDebugImpl::Start() {
  thread_ = platform_ ? platform_->NewThread() : nullptr;
  if (!thread_) return false;
  // The 512-byte stack of the design is raised to the registry's floor.
  return thread_->StartThread(ReportingLoop, reinterpret_cast<uintptr_t>(this), 512, 1, 1, "RAssertHandler") == 0;
}

IRDebugImpl::~IRDebugImpl() {
  if (!thread_) return;
  if (thread_->GetState() != ORThreadImpl::kNoThread) {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    request_.Set();
    done_.Wait(0);
    done_.Reset();
  }
  thread_->Join();
  platform_->DeleteThread(thread_);
}

void IRDebugImpl::ReportAssert(const char* condition, const char* file, int32_t line) {
  // Tested before the lock: a handler that itself reports runs while the first reporter holds
  // lock_, and would otherwise wait for it forever.
  if (busy_.load()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (busy_.exchange(true)) return;
  // Only pointers are kept; they stay valid because the caller is held here until done_ is set.
  condition_ = condition;
  file_ = file;
  line_ = line;
  handler_result_ = 0;
  reporter_ = platform_->GetCurrentThread();
  backtrace_[0] = '\0';
  request_.Set();
  done_.Wait(0);
  done_.Reset();
  if (handler_result_) DebuggerBreak();
  busy_.store(false);
}

IRDebug::Handler IRDebugImpl::SetHandler(Handler handler) {
  // ReportAssert holds lock_ until the handler has returned, so a handler must not call this.
  std::lock_guard<std::mutex> hold(lock_);
  Handler previous = handler_;
  handler_ = handler;
  return previous;
}

int32_t IRDebugImpl::GetBacktrace(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kRStatusInvalidArgument;
  return kRStatusNotAvailable;
}

void IRDebugImpl::ReportingLoop(uintptr_t self) {
  auto* debug = reinterpret_cast<IRDebugImpl*>(self);
  for (;;) {
    debug->request_.Wait(0);
    debug->request_.Reset();
    if (debug->quit_) {
      debug->done_.Set();
      return;
    }
    debug->Report();
    debug->done_.Set();
  }
}

void IRDebugImpl::Report() {
  const std::string name = reporter_ ? reporter_->GetThreadName() : std::string();
  const char* thread = OrElse(name.c_str(), "???");
  const char* backtrace = OrElse(backtrace_, "<none>");
  // Compares the 18-character prefix only, so more text may follow; file_ is then logged as the
  // exception's data.
  if (condition_ && std::strncmp(condition_, "UnhandledException", 18) == 0) {
    RLog("assert", 1, kLogToFile, kExceptionEvent, "Unhandled Exception- Thread %s, Data: %s, Backtrace: %s", thread,
         OrElse(file_, "<none>"), backtrace);
  } else {
    RLog("assert", 1, kLogToFile, kAssertEvent,
         "Assert Failed- Thread: %s, Condition: %s, File: %s, Line: %d, Backtrace: %s", thread,
         OrElse(condition_, "???"), OrElse(file_, "???"), line_, backtrace);
  }
  if (handler_) handler_result_ = handler_(condition_, backtrace_, file_, line_);
}

}  // namespace oru
