// Small stand-ins for the shell's context menu and for the transfer dialog, until those parts exist: a
// COM object that answers its interfaces and counts as a live object.
#pragma once

#include <cstdint>

#include "compat/com/com.h"

class CContextMenu : public compat::RefCounted<compat::IUnknown> {
 public:
  CContextMenu();
  ~CContextMenu() override;

 protected:
  bool Supports(const compat::Guid& iid) const override;
};

class CTransferDialog {
 public:
  int32_t StopRequested = 0;
};
