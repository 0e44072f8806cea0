// Test isolation for the platform layer: every test case gets its own name prefix, so its objects,
// windows and runtime folder never meet those of a parallel test.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "compat/ipc/runtime_dir.h"

namespace compat_test {

// The variable that names a test run (scripts/test sets it): every prefix starts with it, so that the
// run can remove whatever its tests leave behind.
inline constexpr const char* kTestRunVariable = "FERROW_TEST_RUN";

// A fresh prefix for this process and call, after the run's name.
inline std::string UniquePrefix(const char* tag) {
  static std::atomic<int> counter{0};
  const char* run = std::getenv(kTestRunVariable);
  return std::string(run != nullptr ? run : "") + tag + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Sets FERROW_NAME_PREFIX for its life and removes the prefix's runtime folder at the end.
class ScopedPrefix {
 public:
  explicit ScopedPrefix(const char* tag) : prefix_(UniquePrefix(tag)) {
    ::setenv(compat::kNamePrefixVariable, prefix_.c_str(), 1);
  }
  ~ScopedPrefix() {
    try {
      std::error_code ignored;
      std::filesystem::remove_all(compat::RuntimeDir(), ignored);
    } catch (const std::exception&) {
    }
    ::unsetenv(compat::kNamePrefixVariable);
  }
  ScopedPrefix(const ScopedPrefix&) = delete;
  ScopedPrefix& operator=(const ScopedPrefix&) = delete;
  const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// Sets XDG_RUNTIME_DIR for its life (the processes started meanwhile inherit it), then restores it.
class ScopedRuntimeFolder {
 public:
  explicit ScopedRuntimeFolder(const std::string& folder) {
    if (const char* outer = std::getenv("XDG_RUNTIME_DIR")) saved_ = outer;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~ScopedRuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
  ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace compat_test
