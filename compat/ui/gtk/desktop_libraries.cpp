#include "compat/ui/gtk/desktop_libraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace compat::desktop {

namespace {

// Each brings the libraries it is linked with (GDK, GLib, GIO, ATK, cairo, ...). Global: GTK's own
// modules (input methods, the accessibility bridge) find them.
constexpr const char* kDesktopLibraryFiles[] = {"libgtk-3.so.0", "libayatana-appindicator3.so.1", "libnotify.so.4"};

}  // namespace

bool LoadDesktopLibraries() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    for (const char* file : kDesktopLibraryFiles) {
      if (::dlopen(file, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        const char* error = ::dlerror();
        std::cerr << "cannot load " << file << ": " << (error != nullptr ? error : "unknown error")
                  << " (the windows stay on the console)" << std::endl;
        return;
      }
    }
    loaded = true;
  });
  return loaded;
}

void* DesktopFunction(const char* name) {
  void* address = ::dlsym(RTLD_DEFAULT, name);
  if (address == nullptr) {
    std::cerr << "the desktop libraries have no " << name << std::endl;
    std::abort();
  }
  return address;
}

}  // namespace compat::desktop
