// One library loaded at run time (dlopen), closed with its holder.
#pragma once

#include <string>

// Holds one dlopen handle; the destructor closes it. Move-only.
class AutoLibrary {
 public:
  AutoLibrary() = default;
  explicit AutoLibrary(void* handle) : handle_(handle) {}
  AutoLibrary(AutoLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  AutoLibrary& operator=(AutoLibrary&& other) noexcept;
  AutoLibrary(const AutoLibrary&) = delete;
  AutoLibrary& operator=(const AutoLibrary&) = delete;
  ~AutoLibrary();

  // Loads a library by path or name (the one held before is closed); false when it cannot be loaded.
  bool Load(const std::string& name);
  // The address of a symbol of the held library, or null.
  void* Symbol(const char* name) const;
  void* Handle() const { return handle_; }
  void Reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};
