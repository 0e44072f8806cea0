// Item-id lists: the shell's names of objects below a folder.
//
// A list is a byte string of items, each starting with its own 16-bit little-endian size `cb` (the size
// included), ended by a size of 0 (the two-byte terminator). An empty list is the terminator alone and
// names the folder itself; a null list names nothing. A list is walked by the sizes alone; the bytes of
// an item beyond its size word belong to whoever made it. Lists handed between shell objects live in
// the shell allocator's memory (compat/shell/shell_malloc.h); the receiver of a new list frees it.
//
// ItemIdList is never defined: it only types pointers to such byte strings. Reading never assumes an
// alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/shell/shell_malloc.h"

namespace compat {

struct ItemIdList;

// The list that starts at `bytes`.
inline const ItemIdList* AsItemIdList(const void* bytes) { return static_cast<const ItemIdList*>(bytes); }
inline ItemIdList* AsItemIdList(void* bytes) { return static_cast<ItemIdList*>(bytes); }
inline const std::uint8_t* ItemBytes(const ItemIdList* list) { return reinterpret_cast<const std::uint8_t*>(list); }

// The size word of the list's first item (0 for a null or empty list).
std::uint16_t FirstItemSize(const ItemIdList* list);
// The list after its first item; null for a null or empty list.
const ItemIdList* NextItem(const ItemIdList* list);
// The last item of the list (a one-item list ending at the terminator); null for a null or empty list.
const ItemIdList* LastItem(const ItemIdList* list);
// The number of items; 0 for a null or empty list.
std::size_t ItemCount(const ItemIdList* list);
// The byte size of the list: the sum of the item sizes plus 2 for the terminator; 0 for null.
std::size_t ItemIdListSize(const ItemIdList* list);
// The list's bytes, terminator included; empty for null.
std::vector<std::uint8_t> ItemIdListBytes(const ItemIdList* list);

// A new list in `malloc`'s memory with the same bytes; null for null, or when the allocation fails.
ItemIdList* CloneItemIdList(IMalloc& malloc, const ItemIdList* list);
// A new list with the items of `first` followed by those of `second`; a copy of the other when one is
// null; null when both are, or when the allocation fails.
ItemIdList* ConcatItemIdLists(IMalloc& malloc, const ItemIdList* first, const ItemIdList* second);
// A new block holding exactly `bytes` (the caller includes the terminator); null when the allocation
// fails.
ItemIdList* ItemIdListFromBytes(IMalloc& malloc, const std::vector<std::uint8_t>& bytes);

// Owns one list in the process-wide allocator (ShellMalloc) and frees it at the end.
class OwnedItemIdList {
 public:
  OwnedItemIdList() = default;
  explicit OwnedItemIdList(ItemIdList* list) : list_(list) {}
  OwnedItemIdList(OwnedItemIdList&& other) noexcept : list_(other.Release()) {}
  OwnedItemIdList& operator=(OwnedItemIdList&& other) noexcept;
  OwnedItemIdList(const OwnedItemIdList&) = delete;
  OwnedItemIdList& operator=(const OwnedItemIdList&) = delete;
  ~OwnedItemIdList();

  ItemIdList* Get() const { return list_; }
  ItemIdList* Release();

 private:
  ItemIdList* list_ = nullptr;
};

// One line that names a list for logs: the item sizes, for example "[3312 3312]", "[]" or "null".
std::string DescribeItemIdList(const ItemIdList* list);

}  // namespace compat
