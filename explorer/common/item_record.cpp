/*
 * Checks shell items before they are read as records, and reads their fields by byte copy. A
 * reference takes an item through Attach, which runs the full check once; the getters then rely on
 * it and copy from fixed offsets. The allocator wrapper passes its one IMalloc to the list
 * functions, so the lists it makes are to be freed through the same allocator. The sort at the end
 * works on such references.
 */
#include "explorer/common/item_record.h"

#include <cstring>

#include "compat/shell/shell_malloc.h"
#include "core/util/safe_sort.h"

namespace {

constexpr char kSignature[5] = {'Q', 'R', 'V', 'X', 0};

// Whether a NUL lies in the first `bytes` bytes at `offset` of the item.
bool Terminated(const uint8_t* item, std::size_t offset, std::size_t bytes) {
  return std::memchr(item + offset, 0, bytes) != nullptr;
}

}  // namespace

bool IsReadableItem(const compat::ItemIdList* item) {
  // The size comes first: it proves that the signature and the text fields below lie inside the
  // item before a byte of them is read.
  if (compat::FirstItemSize(item) < kItemRecordSize) return false;
  const uint8_t* bytes = compat::ItemBytes(item);
  if (std::memcmp(bytes + offsetof(ItemRecord, Signature), kSignature, sizeof kSignature) != 0) return false;
  constexpr std::size_t track = offsetof(ItemRecord, Track);
  // Each row is an offset and the number of bytes searched for the NUL, one more than the longest
  // text. Name has 258 bytes but 257 are searched, so a text of 257 bytes is refused though its
  // NUL would still fit.
  constexpr std::size_t kTexts[][2] = {
      {offsetof(ItemRecord, Id) + offsetof(KernelId, Name), KernelId::kNameCapacity + 1},
      {offsetof(ItemRecord, Name), kItemTextBytes + 1},
      {offsetof(ItemRecord, Detail), kItemTextBytes + 1},
      {track + offsetof(_AUDIODATA, FileName), FixedPath::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Artist), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Album), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Title), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Genre), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Comment), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Composer), FixedText::kCapacity + 1},
      {track + offsetof(_AUDIODATA, Grouping), FixedText::kCapacity + 1},
  };
  for (const auto& text : kTexts) {
    if (!Terminated(bytes, text[0], text[1])) return false;
  }
  return true;
}

const compat::ItemIdList* GetLastItemId(const compat::ItemIdList* list) { return compat::LastItem(list); }

CPidlAllocator::CPidlAllocator() { compat::ShellGetMalloc(&malloc_); }
CPidlAllocator::~CPidlAllocator() { malloc_->Release(); }

void CPidlAllocator::Free(const compat::ItemIdList* list) {
  malloc_->Free(const_cast<compat::ItemIdList*>(list));
}

std::size_t CPidlAllocator::GetSize(const compat::ItemIdList* list) const { return compat::ItemIdListSize(list); }

compat::ItemIdList* CPidlAllocator::Copy(const compat::ItemIdList* list) { return compat::CloneItemIdList(*malloc_, list); }

compat::ItemIdList* CPidlAllocator::Concatenate(const compat::ItemIdList* first, const compat::ItemIdList* second) {
  return compat::ConcatItemIdLists(*malloc_, first, second);
}

CPidlLast::CPidlLast(const compat::ItemIdList* list, int) { Attach(compat::LastItem(list)); }

void CPidlLast::Attach(const compat::ItemIdList* item) {
  // Throws before item_ changes, so a failed call leaves the earlier reference in place.
  if (item == nullptr || !IsReadableItem(item)) throw CPidlException();
  item_ = item;
}

// Needs offset plus the size of T to stay within the record, whose full size Attach has checked. T
// must be trivially copyable, as its bytes are overwritten directly.
template <typename T>
T CPidlLast::Read(std::size_t offset) const {
  if (item_ == nullptr) throw CPidlException();
  T value;
  std::memcpy(static_cast<void*>(&value), compat::ItemBytes(item_) + offset, sizeof value);
  return value;
}

ItemKind CPidlLast::Kind() const { return static_cast<ItemKind>(Read<int32_t>(offsetof(ItemRecord, Kind))); }
KernelId CPidlLast::Id() const { return Read<KernelId>(offsetof(ItemRecord, Id)); }
// Takes the first four bytes of the id, which are Id[0] as long as that array opens KernelId.
int32_t CPidlLast::SubKind() const { return Read<int32_t>(offsetof(ItemRecord, Id)); }
int32_t CPidlLast::Ordinal() const { return Read<int32_t>(offsetof(ItemRecord, Ordinal)); }
int32_t CPidlLast::ItemClass() const { return Read<int32_t>(offsetof(ItemRecord, ItemClass)); }
_AUDIODATA CPidlLast::Track() const { return Read<_AUDIODATA>(offsetof(ItemRecord, Track)); }
ItemRecord CPidlLast::Record() const { return Read<ItemRecord>(0); }

int32_t CPidlLast::Number(int which) const {
  if (which < 1 || which > 4) return 0;
  // The four numbers lie next to each other from 3296, so which = 3 reads at 3296 + 4 * 2 = 3304.
  return Read<int32_t>(offsetof(ItemRecord, Number1) + 4 * static_cast<std::size_t>(which - 1));
}

std::string CPidlLast::GetName() const {
  if (item_ == nullptr) throw CPidlException();
  const char* text = reinterpret_cast<const char*>(compat::ItemBytes(item_)) + offsetof(ItemRecord, Name);
  return std::string(text, ::strnlen(text, kItemTextBytes + 1));
}

std::string CPidlLast::GetDetail() const {
  if (item_ == nullptr) throw CPidlException();
  const char* text = reinterpret_cast<const char*>(compat::ItemBytes(item_)) + offsetof(ItemRecord, Detail);
  return std::string(text, ::strnlen(text, kItemTextBytes + 1));
}

// With direction -1, words 5 and 9 give 1, so 9 sorts first; as unsigned, a stored -1 counts as
// 4294967295 and is the greatest.
int CompareSelectedIds(const CPidlLast& a, const CPidlLast& b, int direction) {
  const auto first = static_cast<uint32_t>(a.SubKind());
  const auto second = static_cast<uint32_t>(b.SubKind());
  if (first > second) return direction;
  if (first < second) return -direction;
  return 0;
}

void SortSelectedIds(CPidlList& list, int direction) {
  SafeSort(list.begin(), list.end(),
           [direction](const CPidlLast& a, const CPidlLast& b) { return CompareSelectedIds(a, b, direction) < 0; });
}
