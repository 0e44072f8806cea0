/*
 * Walks, measures, joins and copies item-id lists by their size words alone. FirstItemSize reads
 * one word and NextItem steps over one item; the loops that find the last item, count, measure or
 * describe repeat the two until they read a size of 0. The walks carry no length limit, so a list
 * must end with its terminator. New lists come from the allocator the caller passes, while
 * OwnedItemIdList frees through ShellMalloc.
 */
#include "compat/shell/item_id_list.h"

#include <cstring>

namespace compat {

std::uint16_t FirstItemSize(const ItemIdList* list) {
  if (list == nullptr) return 0;
  std::uint8_t size[2];
  std::memcpy(size, ItemBytes(list), 2);
  // Built byte by byte, so 0x34 0x12 gives 0x1234 on a host of either byte order.
  return static_cast<std::uint16_t>(size[0] | (size[1] << 8));
}

const ItemIdList* NextItem(const ItemIdList* list) {
  const std::uint16_t size = FirstItemSize(list);
  return size == 0 ? nullptr : AsItemIdList(ItemBytes(list) + size);
}

const ItemIdList* LastItem(const ItemIdList* list) {
  if (FirstItemSize(list) == 0) return nullptr;
  const ItemIdList* last = list;
  // With sizes 10, 20, 0, `last` moves to the item of 20 and stays there, because the list after
  // it starts with the terminator.
  for (const ItemIdList* next = NextItem(list); FirstItemSize(next) != 0; next = NextItem(next)) last = next;
  return last;
}

std::size_t ItemCount(const ItemIdList* list) {
  std::size_t count = 0;
  for (; FirstItemSize(list) != 0; list = NextItem(list)) ++count;
  return count;
}

std::size_t ItemIdListSize(const ItemIdList* list) {
  if (list == nullptr) return 0;
  // Starts at the terminator's own two bytes: items of 10 and 20 give 32, an empty list gives 2.
  std::size_t size = 2;
  for (; FirstItemSize(list) != 0; list = NextItem(list)) size += FirstItemSize(list);
  return size;
}

std::vector<std::uint8_t> ItemIdListBytes(const ItemIdList* list) {
  const std::uint8_t* bytes = ItemBytes(list);
  return list == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(bytes, bytes + ItemIdListSize(list));
}

ItemIdList* CloneItemIdList(IMalloc& malloc, const ItemIdList* list) {
  // A null second list adds no bytes, so joining with it is a plain copy.
  return ConcatItemIdLists(malloc, list, nullptr);
}

ItemIdList* ConcatItemIdLists(IMalloc& malloc, const ItemIdList* first, const ItemIdList* second) {
  if (first == nullptr && second == nullptr) return nullptr;
  // Each list without its terminator, then one terminator.
  const std::size_t firstBytes = first == nullptr ? 0 : ItemIdListSize(first) - 2;
  const std::size_t secondBytes = second == nullptr ? 0 : ItemIdListSize(second) - 2;
  // Lists of 32 and 12 bytes need 30 + 10 + 2 = 42.
  auto* joined = static_cast<std::uint8_t*>(malloc.Alloc(firstBytes + secondBytes + 2));
  if (joined == nullptr) return nullptr;
  if (firstBytes != 0) std::memcpy(joined, ItemBytes(first), firstBytes);
  if (secondBytes != 0) std::memcpy(joined + firstBytes, ItemBytes(second), secondBytes);
  joined[firstBytes + secondBytes] = 0;
  joined[firstBytes + secondBytes + 1] = 0;
  return AsItemIdList(joined);
}

ItemIdList* ItemIdListFromBytes(IMalloc& malloc, const std::vector<std::uint8_t>& bytes) {
  auto* list = static_cast<std::uint8_t*>(malloc.Alloc(bytes.size()));
  if (list == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(list, bytes.data(), bytes.size());
  return AsItemIdList(list);
}

OwnedItemIdList& OwnedItemIdList::operator=(OwnedItemIdList&& other) noexcept {
  if (this != &other) {
    // Without the self-check above, moving a list onto itself would free it and then keep the dead
    // pointer.
    ShellMalloc().Free(list_);
    list_ = other.Release();
  }
  return *this;
}

OwnedItemIdList::~OwnedItemIdList() { ShellMalloc().Free(list_); }

ItemIdList* OwnedItemIdList::Release() {
  ItemIdList* list = list_;
  list_ = nullptr;
  return list;
}

std::string DescribeItemIdList(const ItemIdList* list) {
  if (list == nullptr) return "null";
  std::string text = "[";
  for (; FirstItemSize(list) != 0; list = NextItem(list)) {
    if (text.size() > 1) text += ' ';
    text += std::to_string(FirstItemSize(list));
  }
  return text + "]";
}

}  // namespace compat
