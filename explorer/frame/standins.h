// Small stand-ins for the shell's namespace folder and context menu and for the transfer dialog, until
// those parts exist: COM objects that answer their interfaces and count as live objects.
#pragma once

#include <cstdint>

#include "compat/com/com.h"

class CShellFolder : public compat::RefCounted<compat::IUnknown> {
 public:
  CShellFolder();
  ~CShellFolder() override;

 protected:
  bool Supports(const compat::Guid& iid) const override;
};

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
