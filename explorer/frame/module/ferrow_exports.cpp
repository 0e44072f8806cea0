// The extension library's exported functions.
#include "compat/com/com.h"
#include "explorer/frame/class_factory.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/transfer/send_to_entry.h"

// The Send-To entry the launcher programs call: `paths` one path or several each in double quotes,
// `launcher` the launcher's own path. Returns when the transfer dialog has been closed. Exported under
// this C++ name and, for callers that look it up by a plain name, as "DoFerrow".
__attribute__((visibility("default"))) void DoFerrow(const char* paths, const char* launcher) {
  RunSendTo(paths != nullptr ? paths : "", launcher != nullptr ? launcher : "", theKernelClient, theTransferDialog);
}

extern "C" {

__attribute__((visibility("default"))) void DoFerrowByName(const char* paths, const char* launcher) __asm__("DoFerrow");
void DoFerrowByName(const char* paths, const char* launcher) { DoFerrow(paths, launcher); }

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
