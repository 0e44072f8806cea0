// A runtime for tests: created with injected ticks (no tick thread) and a settable high-resolution clock,
// standard output and the debug output captured, destroyed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "orulib/base/log.h"
#include "rplatform/platform.h"
#include "rplatform/shell.h"

namespace oru {

// Collects what the runtime prints to its standard output and the assertion reports.
class OutputCapture {
 public:
  OutputCapture() {
    SetShellOutputForTesting([this](std::string_view text) {
      std::lock_guard<std::mutex> hold(lock_);
      shell_.append(text);
    });
    SetDebugSinkHookForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock_);
      debug_ += line;
      if (line.find("ASSERTION FAILED") != std::string::npos) ++asserts_;
    });
  }
  ~OutputCapture() {
    SetShellOutputForTesting({});
    SetDebugSinkHookForTesting({});
  }

  // Standard output since the last call.
  std::string TakeShell() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    out.swap(shell_);
    return out;
  }
  std::string Debug() {
    std::lock_guard<std::mutex> hold(lock_);
    return debug_;
  }
  int Asserts() {
    std::lock_guard<std::mutex> hold(lock_);
    return asserts_;
  }

 private:
  std::mutex lock_;
  std::string shell_;
  std::string debug_;
  int asserts_ = 0;
};

// The records in the log's ring as one byte string (the ring is then empty) and the dropped count.
inline std::string TakeRingBytes(ISysLog* log, uint32_t* dropped = nullptr) {
  const uint8_t *first, *second;
  uint32_t first_length, second_length, zero, lost;
  log->TakeRing(&first, &first_length, &second, &second_length, &zero, &lost);
  if (dropped) *dropped = lost;
  std::string out(reinterpret_cast<const char*>(first), first_length);
  if (second) out.append(reinterpret_cast<const char*>(second), second_length);
  return out;
}

inline std::atomic<int64_t> g_fake_now{0};

inline RPlatformOptions ManualTickOptions() {
  RPlatformOptions options = DefaultPlatformOptions();
  options.os.clock.manual_ticks = true;
  options.os.clock.now = [] { return g_fake_now.load(); };
  options.os.grace_ms = 2000;
  return options;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_now = 0;
    platform_ = CreateRPlatform(Options());
    ASSERT_NE(platform_, nullptr);
  }
  void TearDown() override { DestroyRPlatform(); }
  virtual RPlatformOptions Options() { return ManualTickOptions(); }

  template <class T>
  T* Builtin(const char* name) {
    return dynamic_cast<T*>(platform_->AcquireInterface(name));
  }

  // Delivers a tick at high-resolution time `ms` milliseconds.
  static void TickAt(int64_t ms) {
    g_fake_now = ms * 1000000;
    InjectTick(ms * 1000000);
  }

  OutputCapture output_;
  IRPlatformImpl* platform_ = nullptr;
};

}  // namespace oru
