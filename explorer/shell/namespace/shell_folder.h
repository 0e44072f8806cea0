// CShellFolder: the folder object of the namespace. One instance stands for the namespace root (the
// player; its own list is null) or for one folder below it (its own list is the child's item id
// relative to the parent). The class factory makes the root; BindToObject makes one per opened folder.
// The view and the objects of its items that it hands out are made in explorer/shell/folder_objects.cpp.
//
// The shell calls it on any of its threads; it keeps no lock of its own (children are built by the
// enumerator under the folder-building lock).
#pragma once

#include <cstdint>

#include "compat/shell/shell_interfaces.h"
#include "explorer/common/item_record.h"

// The longest display name, in 16-bit characters.
inline constexpr std::size_t kDisplayNameCapacity = 260;

class CShellFolder : public compat::ComObject<compat::IShellFolder, compat::IPersistFolder> {
 public:
  // `parent` (null for the root) is kept with a reference; `own` is copied.
  CShellFolder(CShellFolder* parent, const compat::ItemIdList* own);

  // IShellFolder.
  compat::HRESULT ParseDisplayName(compat::Hwnd owner, compat::IBindCtx* bind, const char16_t* name,
                                   uint32_t* eaten, compat::ItemIdList** out, uint32_t* attributes) override;
  compat::HRESULT EnumObjects(compat::Hwnd owner, uint32_t flags, compat::IEnumIDList** out) override;
  compat::HRESULT BindToObject(const compat::ItemIdList* item, compat::IBindCtx* bind, const compat::Guid& iid,
                               void** out) override;
  compat::HRESULT BindToStorage(const compat::ItemIdList* item, compat::IBindCtx* bind, const compat::Guid& iid,
                                void** out) override;
  compat::HRESULT CompareIDs(int32_t column, const compat::ItemIdList* first,
                             const compat::ItemIdList* second) override;
  compat::HRESULT CreateViewObject(compat::Hwnd owner, const compat::Guid& iid, void** out) override;
  compat::HRESULT GetAttributesOf(uint32_t count, const compat::ItemIdList** items, uint32_t* inOut) override;
  compat::HRESULT GetUIObjectOf(compat::Hwnd owner, uint32_t count, const compat::ItemIdList** items,
                                const compat::Guid& iid, uint32_t* reserved, void** out) override;
  compat::HRESULT GetDisplayNameOf(const compat::ItemIdList* item, uint32_t flags, compat::StrRet* out) override;
  compat::HRESULT SetNameOf(compat::Hwnd owner, const compat::ItemIdList* item, const char16_t* name, uint32_t flags,
                            compat::ItemIdList** out) override;

  // IPersistFolder.
  compat::HRESULT GetClassID(compat::Guid* out) override;
  compat::HRESULT Initialize(const compat::ItemIdList* absolute) override;

  // The folder's absolute list (null before Initialize) and its own list (null for the root).
  const compat::ItemIdList* AbsoluteList() const { return absolute_; }
  const compat::ItemIdList* OwnList() const { return own_; }
  CPidlAllocator& Allocator() { return allocator_; }

 protected:
  ~CShellFolder() override;
  void* Find(const compat::Guid& iid) override;

 private:
  CPidlAllocator allocator_;
  compat::ItemIdList* absolute_ = nullptr;
  compat::ItemIdList* own_ = nullptr;
  CShellFolder* parent_;
};

// The order of two items (CShellFolder::CompareIDs on their last items): negative when `first` sorts
// first, 0 when equal, positive otherwise. Unreadable items sort last.
int CompareItems(int32_t column, const compat::ItemIdList* first, const compat::ItemIdList* second);

// The attributes GetAttributesOf answers for one item list (null: the folder itself).
uint32_t ItemAttributes(const compat::ItemIdList* list);

// The display name of an item (kShgdnNormal: the full name under the Explorer title; kShgdnInFolder:
// the item's Name), cut to kDisplayNameCapacity 16-bit characters between whole characters.
std::u16string ItemDisplayName(const CPidlLast& item, uint32_t flags);
