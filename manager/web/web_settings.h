// What the web server reads of the Manager's settings and edition. The Manager fills these from its
// settings store and edition record; tests and the benchmark server use the memory form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

// The edition's settings key as the web server sees it. Implementations are called from any thread.
class WebSettings {
 public:
  virtual ~WebSettings() = default;
  // Reads a 32-bit value; leaves `value` as it was when the value is missing. False when the key is missing.
  virtual bool ReadDword(const std::string& name, uint32_t& value) = 0;
  // Reads a text value; leaves `value` as it was when the value is missing. False when the key is missing.
  virtual bool ReadString(const std::string& name, std::string& value) = 0;
  // Reads several 32-bit values, values[i] for names[i], each left as it was when missing; a store that
  // can answers them all from one look at the key.
  virtual void ReadDwords(std::initializer_list<const char*> names, uint32_t* values) {
    for (const char* name : names) ReadDword(name, *values++);
  }
};

// A settings key kept in memory; thread-safe.
class MemoryWebSettings : public WebSettings {
 public:
  bool ReadDword(const std::string& name, uint32_t& value) override {
    std::lock_guard lock(mutex_);
    if (!key_exists_) return false;
    if (auto it = dwords_.find(name); it != dwords_.end()) value = it->second;
    return true;
  }
  bool ReadString(const std::string& name, std::string& value) override {
    std::lock_guard lock(mutex_);
    if (!key_exists_) return false;
    if (auto it = strings_.find(name); it != strings_.end()) value = it->second;
    return true;
  }
  void SetDword(const std::string& name, uint32_t value) {
    std::lock_guard lock(mutex_);
    dwords_[name] = value;
  }
  void SetString(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    strings_[name] = value;
  }
  void SetKeyExists(bool exists) {
    std::lock_guard lock(mutex_);
    key_exists_ = exists;
  }

 private:
  std::mutex mutex_;
  bool key_exists_ = true;
  std::map<std::string, uint32_t> dwords_;
  std::map<std::string, std::string> strings_;
};

// The names that the server's pages and headers carry (from the edition record and the program version).
struct WebIdentity {
  std::string manager_title = "Manager";  // EditionIdentity::ManagerTitle
  std::string server_title = "Server";    // EditionIdentity::ServerTitle
  std::string version = "1.0.0";          // GetOwnVersionString
};
