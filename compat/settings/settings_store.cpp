/*
 * Builds and compares setting values, picks the default settings folder and holds the process-wide
 * current store. The store sits in one slot guarded by a shared mutex and is created on first
 * request unless one was set before. Callers get their own shared_ptr, so a store stays alive for
 * them after it is replaced.
 */
#include "compat/settings/settings_store.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace compat {

SettingValue SettingValue::MakeNumber(uint32_t n) {
  SettingValue v;
  v.type = SettingType::Number;
  v.number = n;
  return v;
}

SettingValue SettingValue::MakeText(std::string_view t) {
  SettingValue v;
  v.type = SettingType::Text;
  v.text = std::string(t);
  return v;
}

SettingValue SettingValue::MakeExpandText(std::string_view t) {
  SettingValue v;
  v.type = SettingType::ExpandText;
  v.text = std::string(t);
  return v;
}

SettingValue SettingValue::MakeBinary(std::vector<uint8_t> b) {
  SettingValue v;
  v.type = SettingType::Binary;
  v.bytes = std::move(b);
  return v;
}

// Only the field belonging to the type is compared. Text and ExpandText share `text`, yet the same
// string under the two types is unequal.
bool SettingValue::operator==(const SettingValue& o) const {
  if (type != o.type) return false;
  switch (type) {
    case SettingType::Number: return number == o.number;
    case SettingType::Binary: return bytes == o.bytes;
    default: return text == o.text;
  }
}

std::filesystem::path DefaultSettingsRoot() {
  const char* over = std::getenv(kSettingsRootVariable);
  if (over && *over) return over;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored. With HOME=/home/u the fallback gives
  // /home/u/.config/ferrow.
  if (config && *config == '/') return std::filesystem::path(config) / "ferrow";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config" / "ferrow";
}

namespace {
std::shared_mutex& StoreMutex() {
  static std::shared_mutex m;
  return m;
}
std::shared_ptr<SettingsStore>& StoreSlot() {
  static std::shared_ptr<SettingsStore> slot;
  return slot;
}
}  // namespace

std::shared_ptr<SettingsStore> CurrentSettingsStore() {
  {
    // Asked on every request of the web server's threads at once: readers share the lock.
    std::shared_lock guard(StoreMutex());
    if (const auto& slot = StoreSlot()) return slot;
  }
  std::lock_guard guard(StoreMutex());
  auto& slot = StoreSlot();
  // Checked again because another thread may have filled the slot between the two locks.
  if (!slot) slot = std::make_shared<FileSettingsStore>(DefaultSettingsRoot());
  return slot;
}

void SetCurrentSettingsStore(std::shared_ptr<SettingsStore> store) {
  std::lock_guard guard(StoreMutex());
  StoreSlot() = std::move(store);
}

// Saves and replaces under one lock, so no other change slips between. Nested scopes must end in
// reverse order to restore the right store; a null previous store makes the next request create
// the default.
ScopedSettingsStore::ScopedSettingsStore(std::shared_ptr<SettingsStore> store) {
  std::lock_guard guard(StoreMutex());
  previous_ = StoreSlot();
  StoreSlot() = std::move(store);
}

ScopedSettingsStore::~ScopedSettingsStore() { SetCurrentSettingsStore(std::move(previous_)); }

}  // namespace compat
