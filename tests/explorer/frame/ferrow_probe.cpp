// Loads library files into one process, then writes what each one's exports answer to a result file:
//   ferrow_probe [--global] <result file> <library.so> <class id text>... [<library.so> <class id text>...]
// Every library is loaded first (RTLD_LOCAL, or RTLD_GLOBAL with --global), then asked in order. Per
// library the lines are "load <0|1>", then per class id "<hr of DllGetClassObject for IClassFactory>",
// then "unload <hr of DllCanUnloadNow>" and "register <hr> <hr>". The libraries stay loaded until the
// process ends.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compat/com/com.h"

using GetClassObjectFn = compat::HRESULT (*)(const compat::Guid*, const compat::Guid*, void**);
using NoArgFn = compat::HRESULT (*)();

namespace {

struct Library {
  std::string path;
  std::vector<std::string> class_ids;
  void* handle = nullptr;
};

// Returns false when an export is missing.
bool Ask(const Library& library, std::ostream& out) {
  out << "load " << (library.handle != nullptr ? 1 : 0) << "\n";
  if (library.handle == nullptr) return true;
  auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(library.handle, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<NoArgFn>(::dlsym(library.handle, "DllCanUnloadNow"));
  auto reg = reinterpret_cast<NoArgFn>(::dlsym(library.handle, "DllRegisterServer"));
  auto unreg = reinterpret_cast<NoArgFn>(::dlsym(library.handle, "DllUnregisterServer"));
  if (get == nullptr || can_unload == nullptr || reg == nullptr || unreg == nullptr) return false;
  char hex[16];
  for (const std::string& text : library.class_ids) {
    const auto clsid = compat::GuidFromString(text);
    void* object = nullptr;
    const compat::HRESULT hr = clsid ? get(&*clsid, &compat::kIidIClassFactory, &object) : compat::kEInvalidArg;
    if (object != nullptr) static_cast<compat::IUnknown*>(object)->Release();
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(hr));
    out << hex << "\n";
  }
  out << "unload " << can_unload() << "\n";
  out << "register " << reg() << " " << unreg() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int mode = RTLD_NOW | RTLD_LOCAL;
  if (first < argc && std::strcmp(argv[first], "--global") == 0) {
    mode = RTLD_NOW | RTLD_GLOBAL;
    ++first;
  }
  if (argc - first < 2) return 2;
  std::ofstream out(argv[first]);
  std::vector<Library> libraries;
  for (int i = first + 1; i < argc; ++i) {
    if (argv[i][0] == '{') {
      if (libraries.empty()) return 2;
      libraries.back().class_ids.push_back(argv[i]);
    } else {
      libraries.push_back(Library{argv[i], {}, nullptr});
    }
  }
  for (Library& library : libraries) library.handle = ::dlopen(library.path.c_str(), mode);
  for (const Library& library : libraries) {
    if (!Ask(library, out)) return 3;
  }
  return 0;
}
