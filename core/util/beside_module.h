// Parts of the extension library that live in modules of their own beside it, loaded on first use.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>

// The entry `entry` of the module file `name` in the folder of the library (or program) that holds
// this code; the module stays loaded for the process. Null when the module or its entry is missing,
// which each call reports on standard error, naming the module's path and `unavailable` (what cannot
// be done without it). BesideModule below calls it once.
void* BesideModuleEntry(const std::string& name, const char* entry, const std::string& unavailable);

// What a module beside this library hands out: its entry `entry` is a function `T ()` (T a function
// or table pointer). The first Get() loads the module and calls the entry; later calls return the same
// value. Null when the module or its entry is missing, reported once on standard error. Any thread may
// call Get(). The strings must outlive the object; one is meant to be a static where it is used.
template <typename T>
class BesideModule {
  static_assert(std::is_pointer_v<T>, "a module hands out a function or a table");

 public:
  constexpr BesideModule(const char* name, const char* entry, const char* unavailable)
      : name_(name), entry_(entry), unavailable_(unavailable) {}
  BesideModule(const BesideModule&) = delete;
  BesideModule& operator=(const BesideModule&) = delete;

  T Get() {
    std::call_once(once_, [this] {
      using Entry = T (*)();
      const auto entry = reinterpret_cast<Entry>(BesideModuleEntry(name_, entry_, unavailable_));
      if (entry != nullptr) value_ = entry();
    });
    return value_;
  }

 private:
  const char* name_;
  const char* entry_;
  const char* unavailable_;
  std::once_flag once_;
  T value_ = nullptr;
};
