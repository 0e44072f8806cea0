/*
 * Loading and move assignment both hand the new handle to Reset, which closes the previous one.
 */
#include "core/util/auto_library.h"

#include <dlfcn.h>

AutoLibrary& AutoLibrary::operator=(AutoLibrary&& other) noexcept {
  // Without this check a self-move would null the handle without closing it.
  if (this != &other) {
    Reset(other.handle_);
    other.handle_ = nullptr;
  }
  return *this;
}

AutoLibrary::~AutoLibrary() { Reset(); }

bool AutoLibrary::Load(const std::string& name) {
  // A failed dlopen passes null, leaving the holder empty.
  Reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
  return handle_ != nullptr;
}

void* AutoLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void AutoLibrary::Reset(void* handle) {
  if (handle_ != nullptr && handle_ != handle) ::dlclose(handle_);
  handle_ = handle;
}
