/*
 * Hands out the library's COM objects in two stages: GetClassObject checks the start-up state and
 * the class id and returns a factory, and the factory's CreateInstance builds a context menu or a
 * folder. Each factory adds one to theLiveObjectCount while it exists, and CanUnloadNow answers
 * from that count.
 */
#include "explorer/frame/class_factory.h"

#include <new>
#include <string>

#include "core/util/edition.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/shell/commands/context_menu.h"
#include "explorer/shell/namespace/shell_folder.h"

QuorvixClassFactory::QuorvixClassFactory() { theLiveObjectCount.fetch_add(1); }
QuorvixClassFactory::~QuorvixClassFactory() { theLiveObjectCount.fetch_sub(1); }

bool QuorvixClassFactory::Supports(const compat::Guid& iid) const { return iid == compat::kIidIClassFactory; }

compat::HRESULT QuorvixClassFactory::CreateInstance(compat::IUnknown* outer, const compat::Guid& iid, void** out) {
  if (out == nullptr) return compat::kEPointer;
  *out = nullptr;
  if (outer != nullptr) return compat::kClassENoAggregation;
  compat::IUnknown* object = nullptr;
  // Exceptions become result codes here, because a COM caller cannot be expected to catch them.
  try {
    if (iid == compat::kIidIShellExtInit || iid == compat::kIidIContextMenu) {
      object = static_cast<compat::IContextMenu*>(new CContextMenu(nullptr, 0, nullptr));
    } else {
      object = static_cast<compat::IShellFolder*>(new CShellFolder(nullptr, nullptr));
    }
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
  // QueryInterface gives the caller a reference of its own, so Release then drops only the one
  // from creation. If the interface is refused, that was the last reference and the object goes
  // away.
  const compat::HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

compat::HRESULT QuorvixClassFactory::LockServer(std::int32_t) { return compat::kENotImpl; }

compat::HRESULT GetClassObject(const compat::Guid& clsid, const compat::Guid& iid, void** out) {
  if (out == nullptr) return compat::kEPointer;
  *out = nullptr;
  try {
    if (!theApp.Started) return compat::kClassEClassNotAvailable;
    const std::optional<compat::Guid> own = ClassIdForLibrary(theEdition.ModuleTitle);
    // A library name without a class id is refused just like a class id that belongs to another
    // library.
    if (!own || !(*own == clsid)) return compat::kClassEClassNotAvailable;
    auto* factory = new QuorvixClassFactory();
    const compat::HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kClassEClassNotAvailable;
  }
}

compat::HRESULT CanUnloadNow() { return theLiveObjectCount.load() == 0 ? compat::kSOk : compat::kSFalse; }
