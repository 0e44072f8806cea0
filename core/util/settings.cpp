/*
 * Reads and writes typed values under theEdition.RegistryRoot, or SharedRegistryRoot for shared
 * texts, through the store that compat::CurrentSettingsStore returns. A reader fetches a
 * ReadResult and copies the value out only when its type, and for texts and binaries its size,
 * fits. The readers' int result tells only whether the key exists, so a caller presets its
 * variable to recognise a missing value. Writers wrap their data in a SettingValue and, except for
 * the text writer, pass on the store's status.
 */
#include "core/util/settings.h"

#include <cstring>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"

namespace {

// Counts the terminating zero: a text of 1023 bytes is accepted, one of 1024 is not.
constexpr size_t kStringBufferBytes = 1024;

compat::ReadResult ReadValue(const std::string& key, std::string_view name) {
  return compat::CurrentSettingsStore()->Read(key, name);
}

// 1 when the key exists (a damaged key file still counts as an existing key).
int KeyOpened(const compat::ReadResult& r) { return r.status == compat::ReadStatus::KeyMissing ? 0 : 1; }

// A null pointer gives an empty binary value, whatever `count` says.
compat::SettingValue BinaryValue(const void* bytes, uint32_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> data;
  if (p != nullptr) data.assign(p, p + count);
  return compat::SettingValue::MakeBinary(std::move(data));
}

}  // namespace

void WriteRegistryString(std::string_view name, std::string_view text) {
  compat::CurrentSettingsStore()->Write(theEdition.RegistryRoot, name, compat::SettingValue::MakeText(text));
}

int32_t WriteRegistryDword(std::string_view name, uint32_t value) {
  return compat::CurrentSettingsStore()->Write(theEdition.RegistryRoot, name,
                                               compat::SettingValue::MakeNumber(value));
}

// A missing value or one of another type leaves `value` alone, yet the result is still 1 when the
// key exists.
int TakeRegistryDword(const compat::ReadResult& r, uint32_t& value) {
  if (r.status == compat::ReadStatus::Found && r.value.type == compat::SettingType::Number) value = r.value.number;
  return KeyOpened(r);
}

int TakeRegistryString(const compat::ReadResult& r, std::string& text) {
  // The size test takes the whole stored length, so bytes after an embedded zero count too,
  // although they are not copied.
  if (r.status == compat::ReadStatus::Found &&
      (r.value.type == compat::SettingType::Text || r.value.type == compat::SettingType::ExpandText) &&
      r.value.text.size() + 1 <= kStringBufferBytes) {
    // The caller sees the text up to its first zero, as through a terminated buffer.
    text.assign(r.value.text.c_str());
  }
  return KeyOpened(r);
}

int ReadRegistryDword(std::string_view name, uint32_t& value) {
  return TakeRegistryDword(ReadValue(theEdition.RegistryRoot, name), value);
}

// Passes the caller's number through as the same 32 bits, so a default such as -1 survives a
// missing value and a stored 0xFFFFFFFF reads as -1.
int ReadRegistryDword(std::string_view name, int32_t& value) {
  uint32_t v = static_cast<uint32_t>(value);
  int opened = ReadRegistryDword(name, v);
  value = static_cast<int32_t>(v);
  return opened;
}

uint32_t RegistryDwordOr(std::string_view name, uint32_t fallback) {
  uint32_t value = fallback;
  ReadRegistryDword(name, value);
  return value;
}

int32_t WriteRegistryBinary(std::string_view name, const void* bytes, uint32_t count) {
  return compat::CurrentSettingsStore()->Write(theEdition.RegistryRoot, name, BinaryValue(bytes, count));
}

int32_t WriteRegistryBinaries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& values, bool lazily) {
  std::vector<std::pair<std::string, compat::SettingValue>> settings;
  settings.reserve(values.size());
  for (const auto& [name, bytes] : values) settings.emplace_back(name, compat::SettingValue::MakeBinary(bytes));
  return compat::CurrentSettingsStore()->WriteValues(theEdition.RegistryRoot, settings, lazily);
}

int32_t SyncRegistryWrites() { return compat::CurrentSettingsStore()->SyncLazyWrites(); }

int ReadRegistryBinary(std::string_view name, void* buffer, uint32_t& count) {
  auto r = ReadValue(theEdition.RegistryRoot, name);
  // A null buffer is accepted only for an empty value, which needs no copy.
  if (r.status == compat::ReadStatus::Found && r.value.type == compat::SettingType::Binary &&
      r.value.bytes.size() <= count && (buffer != nullptr || r.value.bytes.empty())) {
    if (!r.value.bytes.empty()) std::memcpy(buffer, r.value.bytes.data(), r.value.bytes.size());
    count = static_cast<uint32_t>(r.value.bytes.size());
  } else {
    // An empty stored value also ends with a count of 0, so the count alone does not tell it from
    // a missing, mistyped or oversized one.
    count = 0;
  }
  return KeyOpened(r);
}

void DeleteRegistryValue(std::string_view name) {
  compat::CurrentSettingsStore()->Delete(theEdition.RegistryRoot, name);
}

// Only exactly 1 selects the shared key; any other number reads the edition key.
int ReadRegistryString(std::string_view name, std::string& text, int shared) {
  return TakeRegistryString(ReadValue(shared == 1 ? theEdition.SharedRegistryRoot : theEdition.RegistryRoot, name),
                            text);
}

int ReadSharedRegistryString(std::string_view name, std::string& text) { return ReadRegistryString(name, text, 1); }

std::string RegistryText(std::string_view name) {
  std::string text;
  ReadRegistryString(name, text);
  return text;
}

int EffectiveWebPort(std::string_view valueName, int defaultPort) {
  // Starting at 0, which is out of range, sends a missing value to the default just like a stored
  // 70000.
  uint32_t port = 0;
  ReadRegistryDword(valueName, port);
  return (port >= 1 && port <= 65535) ? static_cast<int>(port) : defaultPort;
}
