// Helpers of the skin tests: a skins folder in a private temporary folder, the SkinConfig over memory
// settings, and zipped skins written with minizip.
#pragma once

#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "manager/web/skins.h"
#include "tests/manager/web/web_test_util.h"

namespace skintest {

// Settings in memory, shared by the config's functions.
struct Settings {
  std::mutex mutex;
  std::map<std::string, std::string> values;
  bool key_exists = true;

  void Set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex);
    values[name] = value;
  }
  std::string Get(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

// A data folder with "skins" and a skin cache, and the config over them.
class SkinFixture {
 public:
  SkinFixture() : settings_(std::make_shared<Settings>()) {
    std::filesystem::create_directories(SkinsFolder());
    std::filesystem::create_directories(CacheFolder());
    settings_->Set("Gen_AppDataDir", dir_.Path());
    auto settings = settings_;
    config_.read_string = [settings](const std::string& name, std::string& value) {
      std::lock_guard lock(settings->mutex);
      if (!settings->key_exists) return 0;
      if (auto it = settings->values.find(name); it != settings->values.end()) value = it->second;
      return 1;
    };
    config_.write_string = [settings](const std::string& name, const std::string& value) { settings->Set(name, value); };
    std::string cache = CacheFolder() + "/";
    config_.cache_folder = [cache] { return cache; };
    config_.skin_extension = ".zsk";
  }

  const SkinConfig& Config() const { return config_; }
  Settings& Values() { return *settings_; }
  std::string SkinsFolder() const { return dir_.Path() + "/skins"; }
  std::string CacheFolder() const { return dir_.Path() + "/cache"; }
  const webtest::TempDir& Dir() const { return dir_; }

  // Writes a file of a folder skin, creating its folders.
  void WriteSkinFile(const std::string& skin, const std::string& relative, const std::string& text) const {
    std::filesystem::path path = std::filesystem::path(SkinsFolder()) / skin / relative;
    std::filesystem::create_directories(path.parent_path());
    webtest::WriteFile(path.string(), text);
  }

  // Writes a zipped skin with the given entries (name -> content).
  void WriteZipSkin(const std::string& file_name, const std::map<std::string, std::string>& entries) const {
    const std::string path = SkinsFolder() + "/" + file_name;
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) throw std::runtime_error("zipOpen failed");
    for (const auto& [name, content] : entries) {
      zip_fileinfo info{};
      if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
          zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) != ZIP_OK ||
          zipCloseFileInZip(zip) != ZIP_OK) {
        zipClose(zip, nullptr);
        throw std::runtime_error("zip write failed");
      }
    }
    zipClose(zip, nullptr);
  }

 private:
  webtest::TempDir dir_;
  std::shared_ptr<Settings> settings_;
  SkinConfig config_;
};

}  // namespace skintest
