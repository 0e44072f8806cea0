// The objects a namespace folder hands out: its view and drop target (CreateViewObject), and for its
// items a context menu, a data object, a drop target or an icon extractor (GetUIObjectOf). They are
// made here, above the namespace, because each of them calls back into the folder.
#include <new>

#include "explorer/shell/commands/context_menu.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/dragdrop/drop_target.h"
#include "explorer/shell/namespace/extract_icon.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"

// Both objects made here stand for the folder itself, so they get its own list and no child item.
// Clearing the result first means that a caller sees null after a failure.
compat::HRESULT CShellFolder::CreateViewObject(compat::Hwnd, const compat::Guid& iid, void** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  if (iid == compat::kIidIDropTarget) {
    CDropTarget* target = new (std::nothrow) CDropTarget(own_);
    if (target == nullptr) return compat::kENotImpl;
    const compat::HRESULT result = target->QueryInterface(iid, out);
    // Gives up the reference held since creation. After a successful query the caller's reference
    // keeps the object alive; after a failed one this call destroys it. The same pattern ends each
    // branch in this file.
    target->Release();
    return result;
  }
  if (!(iid == compat::kIidIShellView)) return compat::kENotImpl;
  CShellView* view = new (std::nothrow) CShellView(this, own_);
  if (view == nullptr) return compat::kEOutOfMemory;
  const compat::HRESULT result = view->QueryInterface(iid, out);
  view->Release();
  return result;
}

// The menu and the data object receive the whole selection, while the drop target and the icon
// extractor use only the first item.
compat::HRESULT CShellFolder::GetUIObjectOf(compat::Hwnd, uint32_t count, const compat::ItemIdList** items,
                                            const compat::Guid& iid, uint32_t*, void** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  if (iid == compat::kIidIContextMenu) {
    CContextMenu* menu = nullptr;
    try {
      // A null item array is allowed here and treated as a count of 0, so the constructor is not
      // told of items that do not exist; the other branches refuse it.
      menu = new CContextMenu(this, items == nullptr ? 0 : count, items);
    } catch (const std::bad_alloc&) {
      return compat::kENoInterface;
    }
    const compat::HRESULT result = menu->QueryInterface(iid, out);
    menu->Release();
    return result;
  }
  if (iid == compat::kIidIDataObject) {
    if (items == nullptr || count == 0) return compat::kEInvalidArg;
    CDataObject* data = nullptr;
    // Catching bad_alloc covers the object's own memory as well as anything its constructor
    // allocates.
    try {
      data = new CDataObject(this, count, items);
    } catch (const std::bad_alloc&) {
      return compat::kENoInterface;
    }
    const compat::HRESULT result = data->QueryInterface(iid, out);
    data->Release();
    return result;
  }
  if (iid == compat::kIidIDropTarget) {
    if (items == nullptr || count == 0) return compat::kEInvalidArg;
    // The item is relative to this folder, so it is joined to the folder's own list to name the
    // target in full.
    compat::ItemIdList* joined = allocator_.Concatenate(own_, items[0]);
    if (joined == nullptr) return compat::kENoInterface;
    CDropTarget* target = new (std::nothrow) CDropTarget(joined);
    // The drop target has made its own copy by now. Freeing before the null test covers the failed
    // allocation too.
    allocator_.Free(joined);
    if (target == nullptr) return compat::kENoInterface;
    const compat::HRESULT result = target->QueryInterface(iid, out);
    target->Release();
    return result;
  }
  if (!(iid == compat::kIidIExtractIconA)) return compat::kENoInterface;
  if (items == nullptr || count == 0) return compat::kEInvalidArg;
  CExtractIcon* icon = new (std::nothrow) CExtractIcon(items[0]);
  if (icon == nullptr) return compat::kENoInterface;
  const compat::HRESULT result = icon->QueryInterface(iid, out);
  icon->Release();
  return result;
}
