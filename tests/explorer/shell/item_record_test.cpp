// The byte layout of ItemRecord, the item-id helpers and the check that refuses unreadable ids.

#include <gtest/gtest.h>

#include <cstring>

#include "explorer/common/item_record.h"
#include "namespace_harness.h"

namespace {

using shell_test::NamespaceTest;

// Each test makes its items through the fixture's Item helper, so the bytes come from a real
// CEnumIDList rather than a hand-built struct. ListBytes flattens a list into a vector, which the
// tests compare with literal offsets, damage in place, or hand back as a list to CPidlLast. Lists
// from Item free themselves through their owner, while those from CPidlAllocator are raw pointers
// that the test must free.
class ItemRecordTest : public NamespaceTest {};

std::vector<uint8_t> ListBytes(const compat::ItemIdList* list) { return compat::ItemIdListBytes(list); }

// Reads a T at a byte offset in the host's byte order. There is no bounds check, so the caller
// must know that offset plus sizeof(T) fits in the vector.
template <typename T>
T At(const std::vector<uint8_t>& bytes, std::size_t offset) {
  T value;
  // Copying avoids casting a byte pointer to T, which would break the aliasing rules and could be
  // misaligned.
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST_F(ItemRecordTest, GoldenBytesOfAnInformationRow) {
  const auto item = Item(ItemKind::InfoRow, KernelId(0x11223344, 2, 3, 4, "id"), 7, "Model", 99, "Zen X");
  const std::vector<uint8_t> bytes = ListBytes(item.Get());
  // 3312 bytes of item plus the two-byte terminator. This is an ASSERT because the fixed offsets
  // below would read past a shorter vector.
  ASSERT_EQ(bytes.size(), 3314u);
  // The first two bytes are the item's size, low byte first: 0x0CF0 is 3312, so the size leaves
  // out the list's terminator.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
            (std::vector<uint8_t>{0xF0, 0x0C, 'Q', 'R', 'V', 'X', 0, 0, 0x06, 0x20, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 16), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  // The numbers of the KernelId sit four bytes apart from offset 12, so the fourth one, 4, lands
  // at 24.
  EXPECT_EQ(At<int32_t>(bytes, 24), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[28])), "id");
  EXPECT_EQ(At<int32_t>(bytes, 288), 7);        // Ordinal
  EXPECT_EQ(At<int32_t>(bytes, 292), 0);        // ItemClass of an information row
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[296])), "Model");
  EXPECT_EQ(At<int32_t>(bytes, 556), 0);        // Name's capacity word stays 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[560])), "Zen X");
  EXPECT_EQ(At<int32_t>(bytes, 820), 0);
  for (std::size_t k = 824; k < 3296; ++k) ASSERT_EQ(bytes[k], 0) << k;  // no track copy
  // Item was given 99 as the number, so a zero here shows that the value was dropped, not merely
  // left unset.
  EXPECT_EQ(At<int32_t>(bytes, 3308), 0);       // an information row takes no number
  EXPECT_EQ(At<uint16_t>(bytes, 3312), 0);      // the list's terminator
  EXPECT_TRUE(device_.calls.empty());           // nothing asked of the device
}

TEST_F(ItemRecordTest, EveryKindStartsWithTheSameEightBytes) {
  for (ItemKind kind : {ItemKind::SegmentFolder, ItemKind::TrackListFolder, ItemKind::CategoryFolder, ItemKind::Track,
                        ItemKind::DataFile, ItemKind::MessageLine, ItemKind::UtilityItem, ItemKind::Contact}) {
    const std::vector<uint8_t> bytes = ListBytes(Item(kind, KernelId(1)).Get());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0xF0, 0x0C, 0x51, 0x52, 0x56, 0x58, 0, 0}));
  }
}

TEST_F(ItemRecordTest, LongTextsAreCutAtACharacterBoundary) {
  const std::string ascii(300, 'a');
  // With single-byte characters the cut falls exactly at 256 bytes.
  EXPECT_EQ(CPidlLast(Item(ItemKind::MessageLine, KernelId(), 0, ascii).Get()).GetName(), ascii.substr(0, 256));
  // 255 bytes, then a two-byte character that would end at byte 257: it is left out whole.
  const std::string crossing = std::string(255, 'b') + "\xC3\xA9" + "tail";
  const auto item = Item(ItemKind::InfoRow, KernelId(), 0, crossing, 0, crossing);
  EXPECT_EQ(CPidlLast(item.Get()).GetName(), std::string(255, 'b'));
  EXPECT_EQ(CPidlLast(item.Get()).GetDetail(), std::string(255, 'b'));
}

TEST_F(ItemRecordTest, AllocatorSizesCopiesAndJoins) {
  CPidlAllocator allocator;
  const auto item = Item(ItemKind::HelpLink, KernelId(3));
  EXPECT_EQ(allocator.GetSize(item.Get()), 3314u);
  EXPECT_EQ(allocator.GetSize(nullptr), 0u);
  compat::ItemIdList* copy = allocator.Copy(item.Get());
  EXPECT_EQ(ListBytes(copy), ListBytes(item.Get()));
  compat::ItemIdList* joined = allocator.Concatenate(item.Get(), copy);
  // The join keeps one terminator, not two: 3312 + 3312 + 2 = 6626 bytes.
  EXPECT_EQ(allocator.GetSize(joined), 3312u * 2 + 2);
  // The second item starts right where the first one's 3312 bytes end.
  EXPECT_EQ(compat::ItemBytes(GetLastItemId(joined)), compat::ItemBytes(joined) + 3312);
  compat::ItemIdList* alone = allocator.Concatenate(nullptr, item.Get());
  EXPECT_EQ(ListBytes(alone), ListBytes(item.Get()));
  EXPECT_EQ(allocator.Concatenate(nullptr, nullptr), nullptr);
  EXPECT_EQ(allocator.Copy(nullptr), nullptr);
  // Concatenate leaves its inputs alone and returns a list of its own, so each of the three is
  // freed once. The item itself belongs to its OwnedItemIdList.
  for (compat::ItemIdList* list : {copy, joined, alone}) allocator.Free(list);
}

TEST_F(ItemRecordTest, NullEmptyShortAndForeignIdsAreRefused) {
  // A zero size word is the terminator, so this is a valid list that holds no item.
  const uint8_t empty[2] = {0, 0};
  EXPECT_THROW(CPidlLast(nullptr), CPidlException);
  EXPECT_THROW(CPidlLast(compat::AsItemIdList(empty)), CPidlException);
  EXPECT_EQ(GetLastItemId(compat::AsItemIdList(empty)), nullptr);
  EXPECT_EQ(GetLastItemId(nullptr), nullptr);
  CPidlLast unattached;
  EXPECT_THROW(unattached.Attach(nullptr), CPidlException);

  const std::vector<uint8_t> good = ListBytes(Item(ItemKind::Track, KernelId(5)).Get());
  // The undamaged bytes must pass first, or the throws below would prove nothing about the damage.
  EXPECT_NO_THROW(CPidlLast(compat::AsItemIdList(good.data())));
  // A damage at each place the check looks at.
  struct Damage {
    const char* what;
    std::size_t offset;
    std::size_t length;
    uint8_t value;
  };
  const std::size_t track = offsetof(ItemRecord, Track);
  // Lowering the first byte from 0xF0 to 0xEF makes the size 3311, one short of a full record. The
  // text rows overwrite a field's whole text space and its terminator, 257 bytes or 261 for the
  // file name, so no zero is left inside it.
  const Damage damages[] = {
      {"short size", 0, 1, 0xEF},
      {"signature", 3, 1, 'r'},
      {"signature terminator", 6, 1, 'Z'},
      {"id name", 28, 257, 'n'},
      {"Name", 296, 257, 'n'},
      {"Detail", 560, 257, 'd'},
      {"file name", track + offsetof(_AUDIODATA, FileName), 261, 'f'},
      {"artist", track + offsetof(_AUDIODATA, Artist), 257, 'a'},
      {"album", track + offsetof(_AUDIODATA, Album), 257, 'a'},
      {"title", track + offsetof(_AUDIODATA, Title), 257, 't'},
      {"genre", track + offsetof(_AUDIODATA, Genre), 257, 'g'},
      {"comment", track + offsetof(_AUDIODATA, Comment), 257, 'c'},
      {"composer", track + offsetof(_AUDIODATA, Composer), 257, 'c'},
      {"grouping", track + offsetof(_AUDIODATA, Grouping), 257, 'g'},
  };
  for (const Damage& damage : damages) {
    // A fresh copy for each row keeps damages from adding up, so every throw is due to one row
    // alone.
    std::vector<uint8_t> bytes = good;
    std::memset(bytes.data() + damage.offset, damage.value, damage.length);
    // Taken after the damage, so a check that repaired or cut the text in place would show up as a
    // difference.
    const std::vector<uint8_t> before = bytes;
    EXPECT_THROW(CPidlLast(compat::AsItemIdList(bytes.data())), CPidlException) << damage.what;
    EXPECT_EQ(bytes, before) << damage.what;  // the check never writes
  }
  // A text that fills its field but the last byte is still read: 256 bytes and the terminator pass.
  std::vector<uint8_t> full = good;
  std::memset(full.data() + 296, 'n', 256);
  EXPECT_EQ(CPidlLast(compat::AsItemIdList(full.data())).GetName().size(), 256u);
}

TEST_F(ItemRecordTest, LastItemOfALongerListAndTheSelectionSort) {
  CPidlAllocator allocator;
  std::vector<compat::OwnedItemIdList> items;
  // Each word goes in both as the first id number and as the ordinal. The repeated 5 gives the
  // sort a tie, and -1 tells signed from unsigned order.
  for (int32_t word : {5, -1, 70000, 5, 0}) items.push_back(Item(ItemKind::Track, KernelId(word), word));
  compat::ItemIdList* joined = allocator.Concatenate(items[0].Get(), items[1].Get());
  // SubKind gives the second item's -1, not the first one's 5, so CPidlLast reads the end of the
  // list.
  EXPECT_EQ(CPidlLast(joined).SubKind(), -1);
  allocator.Free(joined);

  CPidlList selection;
  for (const auto& item : items) selection.emplace_back(item.Get());
  // A direction of -1 sorts from largest to smallest, and 1 the other way round.
  SortSelectedIds(selection, -1);
  std::vector<int32_t> words;
  for (const CPidlLast& item : selection) words.push_back(item.SubKind());
  EXPECT_EQ(words, (std::vector<int32_t>{-1, 70000, 5, 5, 0}));  // unsigned: -1 is the largest
  SortSelectedIds(selection, 1);
  words.clear();
  for (const CPidlLast& item : selection) words.push_back(item.SubKind());
  EXPECT_EQ(words, (std::vector<int32_t>{0, 5, 5, 70000, -1}));
  // After the ascending sort, positions 1 and 2 hold the two 5s, which must compare as equal.
  EXPECT_EQ(CompareSelectedIds(selection[1], selection[2], 1), 0);
}

}  // namespace
