// "IRDebug": reports of failed assertions and unhandled exceptions, written to the system log under the log
// name "assert" (bits 1, file destination) by the reporting thread "RAssertHandler" while the reporter
// waits, then handed to an installed handler. A report made while another is in progress (also from the
// handler) is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "rplatform/interfaces.h"
#include "rplatform/os/sync.h"

namespace oru {

class IRDebugImpl : public IRDebug {
 public:
  static constexpr uint32_t kAssertEvent = 0xA00001;
  static constexpr uint32_t kExceptionEvent = 0xA00002;

  explicit IRDebugImpl(IRPlatform* platform);
  // Stops and joins the reporting thread.
  ~IRDebugImpl() override;

  // Starts "RAssertHandler"; false when that fails.
  bool Start();

  void ReportAssert(const char* condition, const char* file, int32_t line) override;
  Handler SetHandler(Handler handler) override;
  // Does nothing.
  void DebuggerBreak() override {}
  // 0x80000002 for a null buffer or size 0, otherwise 0x80000005: no backtrace is available.
  int32_t GetBacktrace(char* buffer, uint32_t size) override;

 private:
  static void ReportingLoop(uintptr_t self);
  void Report();

  IRPlatform* platform_;
  ORThreadImpl* thread_ = nullptr;
  std::mutex lock_;  // the report lock
  WEvent request_;
  WEvent done_;
  std::atomic<bool> busy_{false};
  bool quit_ = false;
  uint8_t handler_result_ = 0;
  Handler handler_ = nullptr;
  // The report in progress.
  const char* condition_ = nullptr;
  const char* file_ = nullptr;
  int32_t line_ = 0;
  ORThreadImpl* reporter_ = nullptr;
  char backtrace_[2048] = {};
};

}  // namespace oru
