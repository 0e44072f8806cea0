// Item icons: CExtractIcon gives the shell the icon of one item, and the item image lists behind it.
//
// The two item image lists (small 16, large 32 pixels) start with the extension's 36 pictures (cells of
// bitmaps 508 and 503), made on first use; icons of file types are asked of the shell's file-type table
// once per type (large, then small) and appended to both lists, with a process-wide cache from the
// type's key (the name's extension with its point, plus "lnk" for playlist entries) to the position.
// Lists and cache are shared by every thread under theIconIndexCache.Lock.
#pragma once

#include <cstdint>
#include <string>

#include "compat/shell/shell_interfaces.h"
#include "explorer/common/item_record.h"

inline constexpr int32_t kItemPictureCount = 36;
inline constexpr int32_t kLockedTrackPicture = 18;

// The small and large pictures at a position of the item image lists (empty icons outside them).
compat::Icon SmallItemPicture(int32_t position);
compat::Icon LargeItemPicture(int32_t position);

// The position of a file type's pictures: from the cache, or asked of the file-type table and appended
// (the cache then keeps it). -1 when the table gives no icon. `name` is the file name whose type is
// asked, `key` its cache key.
int32_t FileTypePicture(const std::string& key, const std::string& name, bool link);
// The cached position of a key, -1 when the key is not cached.
int32_t CachedFileTypePicture(const std::string& key);

class CExtractIcon : public compat::RefCounted<compat::IExtractIconA> {
 public:
  // Holds a copy of `list`; the icon is that of its last item.
  explicit CExtractIcon(const compat::ItemIdList* list);
  ~CExtractIcon() override;

  compat::HRESULT GetIconLocation(uint32_t flags, char* file, uint32_t size, int32_t* index,
                                  uint32_t* outFlags) override;
  compat::HRESULT Extract(const char* file, uint32_t index, compat::Icon* large, compat::Icon* small,
                          uint32_t sizes) override;

 protected:
  bool Supports(const compat::Guid& iid) const override;

 private:
  CPidlAllocator allocator_;
  compat::ItemIdList* list_;
};
