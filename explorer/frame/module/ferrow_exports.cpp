// The extension library's exported COM functions.
#include "compat/com/com.h"
#include "explorer/frame/class_factory.h"

extern "C" {

__attribute__((visibility("default"))) compat::HRESULT DllGetClassObject(const compat::Guid* clsid,
                                                                         const compat::Guid* iid, void** out) {
  if (clsid == nullptr || iid == nullptr) {
    if (out != nullptr) *out = nullptr;
    return compat::kEPointer;
  }
  return GetClassObject(*clsid, *iid, out);
}

__attribute__((visibility("default"))) compat::HRESULT DllCanUnloadNow() { return CanUnloadNow(); }

__attribute__((visibility("default"))) compat::HRESULT DllRegisterServer() { return compat::kSOk; }

__attribute__((visibility("default"))) compat::HRESULT DllUnregisterServer() { return compat::kSOk; }

}  // extern "C"
