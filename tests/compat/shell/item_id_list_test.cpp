// Item-id lists walked by their sizes, the shell allocator, and wide names in STRRET records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "compat/shell/shell_malloc.h"
#include "compat/shell/strret.h"

namespace {

using compat::ItemIdList;

// A list of items of the given sizes (each filled with its index), terminator included.
std::vector<uint8_t> Items(std::initializer_list<uint16_t> sizes) {
  std::vector<uint8_t> bytes;
  uint8_t fill = 1;
  for (uint16_t size : sizes) {
    // The size goes in low byte first and includes its own two bytes: 3312 is stored as F0 0C and
    // followed by 3310 fill bytes. Sizes below 2 must not be passed, since size - 2 would turn
    // into a huge count.
    bytes.push_back(static_cast<uint8_t>(size & 0xFF));
    bytes.push_back(static_cast<uint8_t>(size >> 8));
    bytes.insert(bytes.end(), size - 2, fill++);
  }
  // A zero size ends the list, so a list without items is just these two bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// An allocator that refuses every block.
class RefusingMalloc : public compat::RefCounted<compat::IMalloc> {
 public:
  void* Alloc(std::size_t) override { return nullptr; }
  void* Realloc(void*, std::size_t) override { return nullptr; }
  void Free(void*) override {}
  // SIZE_MAX is minus one as an unsigned size, the answer for a block that is not known.
  std::size_t GetSize(void*) override { return SIZE_MAX; }
  std::int32_t DidAlloc(void*) override { return 0; }
  void HeapMinimize() override {}

 protected:
  bool Supports(const compat::Guid& iid) const override { return iid == compat::kIidIMalloc; }
};

TEST(ItemIdList, WalksBySizesToTheLastItem) {
  // The 5 in the middle puts the last item at offset 3317, so code that reads a size as an aligned
  // 16-bit value would be caught here.
  const std::vector<uint8_t> bytes = Items({3312, 5, 3312});
  const ItemIdList* list = compat::AsItemIdList(bytes.data());
  EXPECT_EQ(compat::ItemCount(list), 3u);
  EXPECT_EQ(compat::ItemIdListSize(list), 3312u + 5 + 3312 + 2);
  EXPECT_EQ(compat::ItemBytes(compat::LastItem(list)), bytes.data() + 3312 + 5);  // odd offset: no alignment needed
  EXPECT_EQ(compat::FirstItemSize(compat::NextItem(list)), 5);
  EXPECT_EQ(compat::DescribeItemIdList(list), "[3312 5 3312]");

  const std::vector<uint8_t> empty = Items({});
  // Null and a list of only a terminator look the same to the walking functions. They differ in
  // size, 0 against 2 bytes, and in their description.
  for (const ItemIdList* none : {static_cast<const ItemIdList*>(nullptr), compat::AsItemIdList(empty.data())}) {
    EXPECT_EQ(compat::LastItem(none), nullptr);
    EXPECT_EQ(compat::NextItem(none), nullptr);
    EXPECT_EQ(compat::ItemCount(none), 0u);
  }
  EXPECT_EQ(compat::ItemIdListSize(nullptr), 0u);
  EXPECT_EQ(compat::ItemIdListSize(compat::AsItemIdList(empty.data())), 2u);
  EXPECT_EQ(compat::DescribeItemIdList(nullptr), "null");
  EXPECT_EQ(compat::DescribeItemIdList(compat::AsItemIdList(empty.data())), "[]");
}

TEST(ItemIdList, CloneAndConcatenateWithNullAndEmptyLists) {
  compat::IMalloc& malloc = compat::ShellMalloc();
  // The shell allocator is shared by the whole process, so live blocks are compared with this
  // starting count and not with zero.
  const std::size_t before = compat::LiveBlocks(malloc);
  const std::vector<uint8_t> a = Items({4, 6}), b = Items({8}), empty = Items({});
  const ItemIdList* listA = compat::AsItemIdList(a.data());
  const ItemIdList* listB = compat::AsItemIdList(b.data());

  compat::OwnedItemIdList joined(compat::ConcatItemIdLists(malloc, listA, listB));
  std::vector<uint8_t> expected(a.begin(), a.end() - 2);  // a without its terminator, then b
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(compat::ItemIdListBytes(joined.Get()), expected);
  compat::OwnedItemIdList onlyB(compat::ConcatItemIdLists(malloc, nullptr, listB));
  EXPECT_EQ(compat::ItemIdListBytes(onlyB.Get()), b);
  compat::OwnedItemIdList copyA(compat::CloneItemIdList(malloc, listA));
  EXPECT_EQ(compat::ItemIdListBytes(copyA.Get()), a);
  // An empty first list adds nothing: its terminator is dropped as any first list's is, and the
  // result equals the second list.
  compat::OwnedItemIdList withEmpty(compat::ConcatItemIdLists(malloc, compat::AsItemIdList(empty.data()), listA));
  EXPECT_EQ(compat::ItemIdListBytes(withEmpty.Get()), a);
  EXPECT_EQ(compat::ConcatItemIdLists(malloc, nullptr, nullptr), nullptr);
  EXPECT_EQ(compat::CloneItemIdList(malloc, nullptr), nullptr);
  // Four lists are held by their owners at this point. The two null results took no block.
  EXPECT_EQ(compat::LiveBlocks(malloc), before + 4);

  // Reference counted, so it is given up with Release and not deleted. A clone that gets no memory
  // must answer null and not write to it.
  RefusingMalloc* refusing = new RefusingMalloc;
  EXPECT_EQ(compat::CloneItemIdList(*refusing, listA), nullptr);
  refusing->Release();
}

TEST(ShellMalloc, KnowsItsBlocksAndCanBeReplaced) {
  compat::IMalloc* heap = compat::CreateHeapMalloc();
  void* block = heap->Alloc(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap->GetSize(block), 10u);
  EXPECT_EQ(heap->DidAlloc(block), 1);
  int local = 0;
  EXPECT_EQ(heap->DidAlloc(&local), 0);
  heap->Free(&local);  // a foreign pointer is never freed
  // The block may move, so the old pointer is replaced by the result. The live count stays at one,
  // which shows that the old block is not left behind.
  block = heap->Realloc(block, 4000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap->GetSize(block), 4000u);
  EXPECT_EQ(compat::LiveBlocks(*heap), 1u);
  heap->Free(block);
  EXPECT_EQ(compat::LiveBlocks(*heap), 0u);

  {
    compat::ScopedShellMalloc scoped(heap);
    compat::IMalloc* got = nullptr;
    ASSERT_EQ(compat::ShellGetMalloc(&got), compat::kSOk);
    EXPECT_EQ(got, heap);
    // ShellGetMalloc hands out a reference of its own, to be released apart from the one the test
    // holds from CreateHeapMalloc.
    got->Release();
  }
  // The replacement ends with the scope above, which must close before the heap's last reference
  // is released.
  EXPECT_NE(&compat::ShellMalloc(), heap);
  heap->Release();
}

// Blocks of every size around the pooled range (a view's item-id lists are about 3.3 KB each), many at once
// over several slabs, freed in an order of their own and taken again: each block is its own, of its size.
TEST(ShellMalloc, ManyBlocksOfAViewsSizesStayApartAndAllGoBack) {
  compat::IMalloc* heap = compat::CreateHeapMalloc();
  // The neighbours 2047 and 2048, and 16384 and 16385, try sizes one byte apart; 3314 is an item
  // of 3312 bytes with its two-byte terminator.
  for (const std::size_t size : {std::size_t{2047}, std::size_t{2048}, std::size_t{3314}, std::size_t{16384},
                                 std::size_t{16385}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t*> blocks;
    const auto fill = [&](std::size_t k) {
      blocks[k] = static_cast<uint8_t*>(heap->Alloc(size));
      ASSERT_NE(blocks[k], nullptr);
      // Fills the whole block with a value from its index. Blocks next to each other in order get
      // different values, so one that overlaps another shows up in the comparison below.
      std::memset(blocks[k], static_cast<int>(k % 251), size);
    };
    // For 2048 bytes this is 3072 + 3 = 3075 blocks.
    const std::size_t count = 6 * 1024 * 1024 / size + 3;  // more than two slabs' worth
    blocks.resize(count);
    for (std::size_t k = 0; k < count; ++k) fill(k);
    // Frees every third block and takes it again with the same fill, so that reused room lies
    // between blocks still in use, whose bytes must not change.
    for (std::size_t k = 0; k < count; k += 3) heap->Free(blocks[k]);
    for (std::size_t k = 0; k < count; k += 3) fill(k);
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(heap->GetSize(blocks[k]), size);
      EXPECT_EQ(heap->DidAlloc(blocks[k]), 1);
      const std::vector<uint8_t> expected(size, static_cast<uint8_t>(k % 251));
      ASSERT_EQ(std::memcmp(blocks[k], expected.data(), size), 0) << "block " << k;
    }
    EXPECT_EQ(compat::LiveBlocks(*heap), count);
    // Counts down from count - 1 to 0. The test comes before the decrement takes effect, so the
    // unsigned index does not wrap inside the loop.
    for (std::size_t k = count; k-- > 0;) heap->Free(blocks[k]);
    EXPECT_EQ(compat::LiveBlocks(*heap), 0u);
    EXPECT_EQ(heap->DidAlloc(blocks[0]), 0);
    heap->Free(blocks[0]);  // freed already: ignored
  }
  heap->Release();
}

TEST(ShellMalloc, ReallocKeepsTheBytesAcrossThePooledSizes) {
  compat::IMalloc* heap = compat::CreateHeapMalloc();
  struct Case {
    std::size_t from;
    std::size_t to;
  };
  // The pairs shrink and grow 3314 bytes by a little, and cross to and from much larger and much
  // smaller blocks, where the bytes may have to be copied to another place.
  for (const Case c : {Case{3314, 2500}, Case{3314, 9000}, Case{3314, 40000}, Case{40000, 3314}, Case{100, 3314},
                       Case{3314, 10}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    auto* block = static_cast<uint8_t*>(heap->Alloc(c.from));
    ASSERT_NE(block, nullptr);
    // The pattern is cut to a byte, so index 37 gives 259 and is stored as 3. It repeats only
    // after 256 bytes, so shifted content is noticed.
    for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<uint8_t>(i * 7);
    auto* moved = static_cast<uint8_t*>(heap->Realloc(block, c.to));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(heap->GetSize(moved), c.to);
    for (std::size_t i = 0; i < std::min(c.from, c.to); ++i) ASSERT_EQ(moved[i], static_cast<uint8_t>(i * 7)) << i;
    std::memset(moved, 1, c.to);  // the whole new size is the caller's
    heap->Free(moved);
    EXPECT_EQ(compat::LiveBlocks(*heap), 0u);
  }
  heap->Release();
}

TEST(StrRet, WideNamesGoThroughTheAllocator) {
  compat::IMalloc& malloc = compat::ShellMalloc();
  const std::size_t before = compat::LiveBlocks(malloc);
  compat::StrRet name;
  // The note lies outside the basic plane and takes two UTF-16 units, so this also checks that
  // surrogate pairs survive the copy.
  ASSERT_EQ(compat::MakeWideStrRet(malloc, u"Caf\u00e9 \U0001F3B5", &name), compat::kSOk);
  EXPECT_EQ(name.Type, compat::kStrRetWide);
  EXPECT_EQ(compat::LiveBlocks(malloc), before + 1);
  // Taking the name frees its block and sets the record back to the text type, so the record no
  // longer refers to freed memory.
  EXPECT_EQ(compat::TakeWideStrRet(malloc, name), u"Caf\u00e9 \U0001F3B5");
  EXPECT_EQ(compat::LiveBlocks(malloc), before);
  EXPECT_EQ(name.Type, compat::kStrRetText);

  compat::StrRet text;
  std::strcpy(text.Text, "narrow");
  EXPECT_EQ(compat::TakeWideStrRet(malloc, text), u"");  // only wide names are read
  RefusingMalloc* refusing = new RefusingMalloc;
  compat::StrRet untouched;
  // A failed allocation is reported and leaves the caller's record as it was.
  EXPECT_EQ(compat::MakeWideStrRet(*refusing, u"x", &untouched), compat::kEOutOfMemory);
  EXPECT_EQ(untouched.Type, compat::kStrRetText);
  EXPECT_EQ(compat::MakeWideStrRet(malloc, u"x", nullptr), compat::kEInvalidArg);
  refusing->Release();
}

}  // namespace
