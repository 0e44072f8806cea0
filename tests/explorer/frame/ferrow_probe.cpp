// Loads a library file and writes what its exports answer, one line each, to a result file:
//   ferrow_probe <library.so> <result file> <class id text>...
// Lines: "load <0|1>", then per class id "<hr of DllGetClassObject for IClassFactory>", then
// "unload <hr of DllCanUnloadNow>" and "register <hr> <hr>".
#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "compat/com/com.h"

using GetClassObjectFn = compat::HRESULT (*)(const compat::Guid*, const compat::Guid*, void**);
using NoArgFn = compat::HRESULT (*)();

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ofstream out(argv[2]);
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  out << "load " << (library != nullptr ? 1 : 0) << "\n";
  if (library == nullptr) return 0;
  auto get = reinterpret_cast<GetClassObjectFn>(::dlsym(library, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<NoArgFn>(::dlsym(library, "DllCanUnloadNow"));
  auto reg = reinterpret_cast<NoArgFn>(::dlsym(library, "DllRegisterServer"));
  auto unreg = reinterpret_cast<NoArgFn>(::dlsym(library, "DllUnregisterServer"));
  if (get == nullptr || can_unload == nullptr || reg == nullptr || unreg == nullptr) return 3;
  char hex[16];
  for (int i = 3; i < argc; ++i) {
    const auto clsid = compat::GuidFromString(argv[i]);
    void* object = nullptr;
    const compat::HRESULT hr = clsid ? get(&*clsid, &compat::kIidIClassFactory, &object) : compat::kEInvalidArg;
    if (object != nullptr) static_cast<compat::IUnknown*>(object)->Release();
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(hr));
    out << hex << "\n";
  }
  out << "unload " << can_unload() << "\n";
  out << "register " << reg() << " " << unreg() << "\n";
  return 0;
}
