/*
 * Looks up one symbol in a module that sits in the same folder as the binary holding this code.
 * ModuleFileName gives the folder, dlopen the handle and dlsym the address; either failure ends in
 * one line on standard error and null.
 */
#include "core/util/beside_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>

#include "core/util/edition.h"

namespace {

const char kBesideModuleAnchor = 0;

}  // namespace

void* BesideModuleEntry(const std::string& name, const char* entry, const std::string& unavailable) {
  const std::string self = ModuleFileName(&kBesideModuleAnchor);
  const std::filesystem::path path = std::filesystem::path(self).parent_path() / name;
  std::string problem;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so the text is fetched once and kept; a second call would
    // return null.
    const char* error = ::dlerror();
    problem = "cannot load " + path.string() + ": " + (error != nullptr ? error : "unknown error");
  } else if (void* found = ::dlsym(handle, entry)) {
    return found;
  } else {
    problem = path.string() + " has no " + entry;
  }
  std::cerr << problem << " (" << unavailable << ")" << std::endl;
  return nullptr;
}
