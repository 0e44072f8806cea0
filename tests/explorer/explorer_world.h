// A private world for tests of the extension's transfer and tag code: a temporary folder holding the
// working folder ($XDG_CACHE_HOME) and a settings store with the edition's key, restored afterwards.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"

namespace explorer_test {

// The steps of these tests take milliseconds: one that takes longer than this hangs, however busy the
// machine. Time limits of reads and writes that must end well are set to it.
inline constexpr std::chrono::minutes kFarTooLate{2};

class World {
 public:
  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "explorer-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "cache");
    std::filesystem::create_directories(root_ / "settings");
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) savedCache_ = cache;
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    store_ = std::make_shared<compat::FileSettingsStore>(root_ / "settings");
    scoped_.emplace(store_);
    theEdition.InitFromPath("pemmetcb.so");
    store_->CreateKey(theEdition.RegistryRoot);
  }
  ~World() {
    scoped_.reset();
    if (savedCache_) {
      ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  compat::FileSettingsStore& Store() { return *store_; }
  void SetNumber(const std::string& name, uint32_t value) {
    store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeNumber(value));
  }
  void SetText(const std::string& name, const std::string& value) {
    store_->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(value));
  }

  // The whole content of a file ("" when missing).
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> savedCache_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  std::optional<compat::ScopedSettingsStore> scoped_;
};

}  // namespace explorer_test
