#include "explorer/frame/standins.h"

#include "explorer/frame/quorvix_app.h"

CShellFolder::CShellFolder() { theLiveObjectCount.fetch_add(1); }
CShellFolder::~CShellFolder() { theLiveObjectCount.fetch_sub(1); }
bool CShellFolder::Supports(const compat::Guid& iid) const {
  return AnyOf(iid, {&compat::kIidIShellFolder, &compat::kIidIPersistFolder});
}

CContextMenu::CContextMenu() { theLiveObjectCount.fetch_add(1); }
CContextMenu::~CContextMenu() { theLiveObjectCount.fetch_sub(1); }
bool CContextMenu::Supports(const compat::Guid& iid) const {
  return AnyOf(iid, {&compat::kIidIContextMenu, &compat::kIidIShellExtInit});
}
