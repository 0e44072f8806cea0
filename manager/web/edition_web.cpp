/*
 * Ties the web server to theEdition: setting reads go to the key theEdition.RegistryRoot of the
 * current settings store and come back as raw results, which the TakeRegistry functions turn into
 * values. Reads share one cached key, guarded by a shared mutex and made again when the store or
 * the root changes. The remaining functions supply titles, version and log path, and write a
 * class's icon value.
 */
#include "manager/web/edition_web.h"

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "manager/web/access_log.h"
#include "manager/web/text_escaping.h"

namespace core {
// The module's version text from the build.
const char* BuildVersionText();
}  // namespace core

std::vector<compat::ReadResult> EditionWebSettings::Read(std::span<const std::string_view> names) {
  std::shared_ptr<compat::SettingsStore> store = compat::CurrentSettingsStore();
  std::shared_ptr<compat::CachedSettingsKey> key;
  {
    std::shared_lock lock(mutex_);
    // Copying the shared_ptr keeps the cached key alive after the lock is released, even if
    // another thread replaces key_ meanwhile.
    if (store == store_ && key_ && key_->Key() == theEdition.RegistryRoot) key = key_;
  }
  if (!key) {
    std::lock_guard lock(mutex_);
    // Tested again under the exclusive lock, since another thread may have made the key between
    // the two locks. A null key_ with an unchanged store stays null: that store is already known
    // to keep no files.
    if (store != store_ || (key_ && key_->Key() != theEdition.RegistryRoot)) {
      store_ = store;
      auto files = std::dynamic_pointer_cast<compat::FileSettingsStore>(store);
      key_ = files ? std::make_shared<compat::CachedSettingsKey>(files, theEdition.RegistryRoot) : nullptr;
    }
    key = key_;
  }
  if (key) return key->Read(names);
  std::vector<compat::ReadResult> results;
  for (std::string_view name : names) results.push_back(store->Read(theEdition.RegistryRoot, name));
  return results;
}

bool EditionWebSettings::ReadDword(const std::string& name, uint32_t& value) {
  const std::string_view names[] = {name};
  return TakeRegistryDword(Read(names).front(), value) != 0;
}

bool EditionWebSettings::ReadString(const std::string& name, std::string& value) {
  const std::string_view names[] = {name};
  return TakeRegistryString(Read(names).front(), value) != 0;
}

// `values` needs room for one number per name, in the same order. Which names were found is not
// reported, so HttpServer::ReadSettings zeroes the array first.
void EditionWebSettings::ReadDwords(std::initializer_list<const char*> names, uint32_t* values) {
  const std::vector<std::string_view> list(names.begin(), names.end());
  const std::vector<compat::ReadResult> results = Read(list);
  for (size_t i = 0; i < results.size(); ++i) TakeRegistryDword(results[i], values[i]);
}

WebIdentity EditionWebIdentity() {
  WebIdentity identity;
  identity.manager_title = theEdition.ManagerTitle;
  identity.server_title = theEdition.ServerTitle;
  identity.version = core::BuildVersionText();
  return identity;
}

std::string EditionAccessLogPath() { return AccessLogPath(theEdition.ProductName); }

void RegisterDefaultIcon(const std::string& class_id, int index) {
  auto store = compat::CurrentSettingsStore();
  const std::string key = "Software\\Classes\\CLSID\\" + class_id + "\\DefaultIcon";
  if (store->CreateKey(key) != compat::kSettingsOk) return;
  std::string current;
  compat::ReadResult read = store->Read(key, "");
  if (read.status == compat::ReadStatus::Found &&
      (read.value.type == compat::SettingType::Text || read.value.type == compat::SettingType::ExpandText) &&
      read.value.text.size() < 260) {
    current = read.value.text;
  }
  // With index 5, "a.dll,3" keeps "a.dll" and becomes "a.dll,5".
  size_t comma = current.find(',');
  std::string kept = comma == std::string::npos ? std::string() : current.substr(0, comma);
  std::string value = ReplaceAll(kept + "," + std::to_string(index), "\\\\", "\\");
  store->Write(key, "", compat::SettingValue::MakeText(value));
}
