// The web server's view of the Manager's own settings and edition: the WebSettings that read the
// edition's settings key, the titles and version for the pages and headers, and the access log's place.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compat/settings/cached_settings_key.h"
#include "compat/settings/settings_store.h"
#include "manager/web/web_settings.h"

// Reads the edition's settings key of the process's settings store with the rules of the settings
// functions (ReadRegistryDword, ReadRegistryString). A key in files is held in memory and read again when
// its file changed (compat::CachedSettingsKey), so a change on disk applies to the next read. Thread-safe.
class EditionWebSettings : public WebSettings {
 public:
  bool ReadDword(const std::string& name, uint32_t& value) override;
  bool ReadString(const std::string& name, std::string& value) override;
  void ReadDwords(std::initializer_list<const char*> names, uint32_t* values) override;

 private:
  std::vector<compat::ReadResult> Read(std::span<const std::string_view> names);

  std::shared_mutex mutex_;
  std::shared_ptr<compat::SettingsStore> store_;      // the store `key_` was made for
  std::shared_ptr<compat::CachedSettingsKey> key_;  // null: the store keeps no files
};

// ManagerTitle and ServerTitle of theEdition and the program's version.
WebIdentity EditionWebIdentity();

// The access log of theEdition's Manager (AccessLogPath of its product name).
std::string EditionAccessLogPath();

// Sets the icon Explorer shows for a namespace class: opens or creates the per-user class key
// "Software\Classes\CLSID\<class id>\DefaultIcon", keeps its default value up to the first ",", appends
// "," and the index, turns doubled backslashes into single ones and writes it back. Failures are silent.
// Runs on the user-interface thread.
void RegisterDefaultIcon(const std::string& class_id, int index);
