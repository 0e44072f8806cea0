/*
 * Ties theLiveObjectCount to each context menu's lifetime and answers queries for the two shell
 * interfaces.
 */
#include "explorer/frame/standins.h"

#include "explorer/frame/quorvix_app.h"

CContextMenu::CContextMenu() { theLiveObjectCount.fetch_add(1); }
CContextMenu::~CContextMenu() { theLiveObjectCount.fetch_sub(1); }
bool CContextMenu::Supports(const compat::Guid& iid) const {
  return AnyOf(iid, {&compat::kIidIContextMenu, &compat::kIidIShellExtInit});
}
