// A small stand-in for the shell's context menu, until that part exists: a COM object that answers its
// interfaces and counts as a live object.
#pragma once


#include "compat/com/com.h"

class CContextMenu : public compat::RefCounted<compat::IUnknown> {
 public:
  CContextMenu();
  ~CContextMenu() override;

 protected:
  bool Supports(const compat::Guid& iid) const override;
};
