// The library's COM entry points and class factory. Each library file serves exactly one class id,
// chosen by its name (theEdition.ModuleTitle).
#pragma once

#include <optional>
#include <string_view>

#include "compat/com/com.h"
#include "core/util/library_class_ids.h"

class QuorvixClassFactory : public compat::RefCounted<compat::IClassFactory> {
 public:
  QuorvixClassFactory();   // live-object count + 1
  ~QuorvixClassFactory() override;  // live-object count - 1

  // IShellExtInit and IContextMenu: a context menu; any other interface: a namespace folder.
  compat::HRESULT CreateInstance(compat::IUnknown* outer, const compat::Guid& iid, void** out) override;
  compat::HRESULT LockServer(std::int32_t lock) override;

 protected:
  bool Supports(const compat::Guid& iid) const override;
};

// The exports' bodies (the shared library's C entry points call them). None throws.
compat::HRESULT GetClassObject(const compat::Guid& clsid, const compat::Guid& iid, void** out);
compat::HRESULT CanUnloadNow();
