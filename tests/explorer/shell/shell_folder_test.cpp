// The namespace folder: interfaces, attributes, display names, the order of two items and binding.

#include <gtest/gtest.h>

#include "compat/shell/strret.h"
#include "core/util/utf8.h"
#include "explorer/frame/class_factory.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "namespace_harness.h"

namespace {

using compat::ItemIdList;
using shell_test::NamespaceTest;

// GoogleTest builds a new fixture object for each test, so each test starts with its own root_
// holding one reference. The destructor gives that reference back while the NamespaceTest part
// still exists, because a derived destructor body runs before the base is torn down.
class ShellFolder : public NamespaceTest {
 protected:
  ~ShellFolder() override { root_->Release(); }

  // Takes the StrRet over as wide text and converts it to UTF-8, so that results compare with
  // plain literals. The text is converted even when the call fails, and a refused request is
  // expected to give "". Without a result pointer the HRESULT is dropped, so a caller that cares
  // about the answer must pass one.
  std::string Name(const ItemIdList* item, uint32_t flags, compat::HRESULT* result = nullptr) {
    compat::StrRet name;
    const compat::HRESULT answer = root_->GetDisplayNameOf(item, flags, &name);
    if (result != nullptr) *result = answer;
    return utf8::FromUtf16(compat::TakeWideStrRet(compat::ShellMalloc(), name));
  }
  uint32_t Attributes(const ItemIdList* item) {
    // The filler would show a combination: ANDed with 0x29000000 it would leave only 0x08000000.
    uint32_t attributes = 0xDEADBEEF;  // overwritten, never combined
    EXPECT_EQ(root_->GetAttributesOf(1, &item, &attributes), compat::kSOk);
    return attributes;
  }

  // Owned through its reference count, so it is ended by Release and not by delete.
  CShellFolder* root_ = new CShellFolder(nullptr, nullptr);
};

const KernelId kDataRoot = RecordingDevice::OutId(131);  // what the recording device's GetDataRoot gives

TEST_F(ShellFolder, InterfacesAndLiveObjects) {
  // Only differences from this count are checked, because the fixture's own root_ is already
  // alive.
  const uint32_t live = theLiveObjectCount.load();
  CShellFolder* folder = new CShellFolder(nullptr, nullptr);
  EXPECT_EQ(theLiveObjectCount.load(), live + 1);
  void* shell = nullptr;
  void* persist = nullptr;
  void* unknown = nullptr;
  ASSERT_EQ(folder->QueryInterface(compat::kIidIShellFolder, &shell), compat::kSOk);
  ASSERT_EQ(folder->QueryInterface(compat::kIidIPersistFolder, &persist), compat::kSOk);
  ASSERT_EQ(folder->QueryInterface(compat::kIidIUnknown, &unknown), compat::kSOk);
  // IUnknown must be answered with the same pointer as IShellFolder, since COM clients compare it
  // for identity. IPersistFolder is another base of the object and so has another address.
  EXPECT_EQ(shell, unknown);
  EXPECT_NE(shell, persist);
  // A non-null start value shows that a refused QueryInterface clears the out pointer.
  void* view = reinterpret_cast<void*>(1);
  EXPECT_EQ(folder->QueryInterface(compat::kIidIShellView, &view), compat::kENoInterface);
  EXPECT_EQ(view, nullptr);
  // The persist interface's reference counting is the folder's.
  auto* asPersist = static_cast<compat::IPersistFolder*>(persist);
  // One reference from new and three from QueryInterface make four, so this release leaves three.
  // The two below leave one, and the folder's own release ends the object.
  EXPECT_EQ(asPersist->Release(), 3u);
  static_cast<compat::IShellFolder*>(shell)->Release();
  static_cast<compat::IShellFolder*>(unknown)->Release();
  EXPECT_EQ(folder->Release(), 0u);
  EXPECT_EQ(theLiveObjectCount.load(), live);
}

TEST_F(ShellFolder, AttributesByKind) {
  struct Row {
    ItemKind kind;
    uint32_t attributes;
  };
  // All kinds carry 0x01000000, and Root and the folder kinds add 0x28000000. The top bit
  // 0x80000000 is set only for Root, CategoryFolder, DataFolder, NotesFolder and ContactsFolder.
  // The bit 0x100 is missing from Root and from the tuner, device information and utilities
  // folders.
  const Row rows[] = {
      {ItemKind::Root, 0xA9000000},           {ItemKind::SegmentFolder, 0x29000100},
      {ItemKind::TrackListFolder, 0x29000100}, {ItemKind::PlaylistFolder, 0x29000100},
      {ItemKind::FmTunerFolder, 0x29000000},   {ItemKind::DeviceInfoFolder, 0x29000000},
      {ItemKind::UtilitiesFolder, 0x29000000}, {ItemKind::CategoryFolder, 0xA9000100},
      {ItemKind::DataFolder, 0xA9000100},      {ItemKind::NotesFolder, 0xA9000100},
      {ItemKind::ContactsFolder, 0xA9000100},  {ItemKind::DataFile, 0x01000000},
      {ItemKind::Track, 0x01000000},           {ItemKind::MessageLine, 0x01000000},
      {ItemKind::UtilityItem, 0x01000000},     {ItemKind::FmPreset, 0x01000000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Attributes(Item(row.kind, KernelId(1)).Get()), row.attributes) << static_cast<int>(row.kind);
  }
  uint32_t attributes = 0;
  // With no items the question is about the folder itself, which answers like the Root row. An
  // empty list and a null entry below give the same value.
  EXPECT_EQ(root_->GetAttributesOf(0, nullptr, &attributes), compat::kSOk);
  EXPECT_EQ(attributes, 0xA9000000u);
  // An item list ends with a two-byte zero size, so these two bytes alone are a list without
  // items.
  const uint8_t empty[2] = {0, 0};
  EXPECT_EQ(Attributes(compat::AsItemIdList(empty)), 0xA9000000u);
  EXPECT_EQ(Attributes(nullptr), 0xA9000000u);
}

TEST_F(ShellFolder, DisplayNames) {
  const std::string title = theEdition.ExplorerTitle + "\\";
  struct Row {
    ItemKind kind;
    KernelId id;
    const char* name;
    uint32_t flags;
    std::string expected;
  };
  // For track lists and categories the id picks the middle part: 5, 6 and 7 lie under Artists,
  // Albums and Genres, while 1 and 2 stand directly under the title. A data folder gets "Data
  // Files\" unless its id is the device's data root. kShgdnInFolder drops the whole prefix, even
  // together with kShgdnForParsing. The track has an empty item name, so its text is put together
  // from the device's record: artist, album, two-digit number and title.
  const std::vector<Row> rows = {
      {ItemKind::TrackListFolder, KernelId(5), "Ann", compat::kShgdnNormal, title + "Artists\\Ann"},
      {ItemKind::TrackListFolder, KernelId(6), "Best", compat::kShgdnForParsing, title + "Albums\\Best"},
      {ItemKind::TrackListFolder, KernelId(7), "Pop", compat::kShgdnForAddressBar, title + "Genres\\Pop"},
      {ItemKind::TrackListFolder, KernelId(1), "Audio Tracks", compat::kShgdnNormal, title + "Audio Tracks"},
      {ItemKind::CategoryFolder, KernelId(5), "Ann", compat::kShgdnNormal, title + "Artists\\Ann"},
      {ItemKind::CategoryFolder, KernelId(2), "Artists", compat::kShgdnNormal, title + "Artists"},
      {ItemKind::PlaylistFolder, KernelId(40), "Mix", compat::kShgdnNormal, title + "Playlists\\Mix"},
      {ItemKind::DataFolder, kDataRoot, "Data Files", compat::kShgdnNormal, title + "Data Files"},
      {ItemKind::DataFolder, KernelId(12), "docs", compat::kShgdnNormal, title + "Data Files\\docs"},
      {ItemKind::DataFolder, KernelId(12), "docs", compat::kShgdnInFolder, "docs"},
      {ItemKind::Track, KernelId(5), "", compat::kShgdnInFolder | compat::kShgdnForParsing, " -  - 00 - title-out"},
  };
  for (const Row& row : rows) {
    compat::HRESULT result = 0;
    EXPECT_EQ(Name(Item(row.kind, row.id, 0, row.name).Get(), row.flags, &result), row.expected) << row.expected;
    EXPECT_EQ(result, compat::kSOk);
  }
  const auto item = Item(ItemKind::InfoRow, KernelId(), 0, "Model");
  // The item is a valid one, so the refusal comes from the flags alone.
  for (uint32_t flags : {compat::kShgdnForEditing, 0x2u, 0xC000u, 0x2000u}) {
    compat::HRESULT result = 0;
    EXPECT_EQ(Name(item.Get(), flags, &result), "");
    EXPECT_EQ(result, compat::kEInvalidArg) << flags;
  }
  compat::StrRet name;
  const uint8_t empty[2] = {0, 0};
  EXPECT_EQ(root_->GetDisplayNameOf(compat::AsItemIdList(empty), 0, &name), compat::kEInvalidArg);
  EXPECT_EQ(root_->GetDisplayNameOf(item.Get(), 0, nullptr), compat::kEInvalidArg);

  // A data root that cannot be asked for: the prefix stays.
  device_.hook = [](const std::string& op) {
    if (op == "GetDataRoot") throw KernelDeviceException(1, "Device", "gone");
  };
  // Without the root's id the item is treated like any other data folder, so the name doubles,
  // where the table above gave a single "Data Files". The exception must not leave
  // GetDisplayNameOf.
  EXPECT_EQ(Name(Item(ItemKind::DataFolder, kDataRoot, 0, "Data Files").Get(), 0), title + "Data Files\\Data Files");
}

TEST_F(ShellFolder, LongDisplayNamesAreCutBetweenCharacters) {
  // A title of 250 characters under the prefix: cut at 260 16-bit units; a pair that would be split
  // (U+1F3B5 is two units) is left out whole.
  std::string name(259 - theEdition.ExplorerTitle.size() - 1 - 10, 'a');
  name += "\xF0\x9F\x8E\xB5" + std::string(40, 'z');
  const std::string shown = Name(Item(ItemKind::PlaylistFolder, KernelId(40), 0, name).Get(), 0);
  const std::u16string wide = utf8::ToUtf16(shown);
  EXPECT_EQ(wide.size(), 259u);
  EXPECT_EQ(shown.back(), 'a');
  // 120 + 120 + 16 = 256 units. Flag 1 adds no prefix, so the name stays under the limit and comes
  // back uncut.
  std::string fits(120, 'b');
  EXPECT_EQ(utf8::ToUtf16(Name(Item(ItemKind::InfoRow, KernelId(), 0, fits + fits + "cccccccccccccccc").Get(), 1)).size(),
            256u);
}

TEST_F(ShellFolder, OrderOfTwoItems) {
  struct Side {
    ItemKind kind;
    KernelId id;
    int32_t ordinal;
    const char* name;
    const char* detail;
  };
  struct Row {
    const char* what;
    Side a, b;
    int expected;  // -1, 0 or 1; the reverse order gives the opposite
  };
  // The other fields often point the opposite way, so that only the named rule can give the
  // result. In "folder before file" the folder has the larger id, ordinal and name and still comes
  // first. Equal names tie for files, contacts and playlists even when ids and ordinals differ,
  // while data folders go on to compare ids. The random fill line comes last although its ordinal
  // 0 is below 9.
  const Row rows[] = {
      {"search line first", {ItemKind::ActionLine, KernelId(2055), 0, "Search", ""}, {ItemKind::Track, KernelId(1), -5, "", ""}, -1},
      {"two first lines: by id", {ItemKind::ActionLine, KernelId(2055), 9, "", ""}, {ItemKind::ActionLine, KernelId(2071), 0, "", ""}, -1},
      {"folder before file", {ItemKind::DataFolder, KernelId(9), 9, "zz", ""}, {ItemKind::DataFile, KernelId(1), 1, "aa", ""}, -1},
      {"notes folder before note", {ItemKind::NotesFolder, KernelId(9), 0, "z", ""}, {ItemKind::Note, KernelId(1), 0, "a", ""}, -1},
      {"files by name, case-blind", {ItemKind::DataFile, KernelId(1), 1, "A", ""}, {ItemKind::DataFile, KernelId(2), 0, "b", ""}, -1},
      {"files of the same name", {ItemKind::Contact, KernelId(1), 1, "Bo", ""}, {ItemKind::Contact, KernelId(2), 0, "bo", ""}, 0},
      {"folders by name", {ItemKind::DataFolder, KernelId(1), 5, "a", ""}, {ItemKind::DataFolder, KernelId(2), 0, "B", ""}, -1},
      {"folders, same name, same id", {ItemKind::DataFolder, KernelId(1), 5, "a", ""}, {ItemKind::DataFolder, KernelId(1), 0, "a", ""}, 0},
      {"folders, same name: by id", {ItemKind::DataFolder, KernelId(1), 5, "a", ""}, {ItemKind::DataFolder, KernelId(2), 0, "a", ""}, -1},
      {"random fill last", {ItemKind::ActionLine, KernelId(2099), 0, "", ""}, {ItemKind::UtilitiesFolder, KernelId(), 9, "", ""}, 1},
      {"two random fill lines", {ItemKind::ActionLine, KernelId(2099), 0, "a", ""}, {ItemKind::ActionLine, KernelId(2099), 0, "b", ""}, -1},
      {"same item", {ItemKind::InfoRow, KernelId(), 3, "Model", "X"}, {ItemKind::InfoRow, KernelId(), 3, "Model", "X"}, 0},
      {"playlists of one name", {ItemKind::PlaylistFolder, KernelId(40), 2, "Mix", ""}, {ItemKind::PlaylistFolder, KernelId(41), 3, "Mix", ""}, 0},
      {"same ordinal and id: by texts", {ItemKind::InfoRow, KernelId(), 3, "Model", "X"}, {ItemKind::InfoRow, KernelId(), 3, "Owner", "X"}, -1},
      {"by ordinal", {ItemKind::InfoRow, KernelId(), -3, "b", ""}, {ItemKind::MessageLine, KernelId(), 2, "a", ""}, -1},
      {"equal ordinals, other kinds", {ItemKind::InfoRow, KernelId(), 2, "b", ""}, {ItemKind::MessageLine, KernelId(), 2, "a", ""}, 0},
  };
  for (const Row& row : rows) {
    const auto a = Item(row.a.kind, row.a.id, row.a.ordinal, row.a.name, 0, row.a.detail);
    const auto b = Item(row.b.kind, row.b.id, row.b.ordinal, row.b.name, 0, row.b.detail);
    // Only the sign counts here, so the size of a non-zero answer may change freely.
    const auto sign = [](compat::HRESULT value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
    EXPECT_EQ(sign(root_->CompareIDs(0, a.Get(), b.Get())), row.expected) << row.what;
    // A sort needs the swapped call to give the opposite sign, and a tie must be a tie both ways.
    EXPECT_EQ(sign(root_->CompareIDs(0, b.Get(), a.Get())), -row.expected) << row.what << " (reversed)";
  }
  const uint8_t empty[2] = {0, 0};
  const auto line = Item(ItemKind::MessageLine, KernelId());
  // A missing item sorts after a real one, and null and an empty list count as equal.
  EXPECT_EQ(root_->CompareIDs(0, compat::AsItemIdList(empty), line.Get()), 1);
  EXPECT_EQ(root_->CompareIDs(0, line.Get(), nullptr), -1);
  EXPECT_EQ(root_->CompareIDs(0, nullptr, compat::AsItemIdList(empty)), 0);
}

// Track records by id for the track comparison.
class TrackDevice : public RecordingDevice {
 public:
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    // The base call comes first because it records the call and runs the hook, which may throw.
    // The record is then reset, so that nothing the base filled in reaches the comparison.
    RecordingDevice::GetTrackInfo(id, record);
    record = _AUDIODATA();
    // Artist and title order the two tracks in opposite ways, so the sign of a comparison tells
    // which column was used first.
    record.Artist.Assign(id.Id[0] == 1 ? "Zed" : "Abe");
    record.Title.Assign(id.Id[0] == 1 ? "Alpha" : "Omega");
    return 1;
  }
};

TEST_F(ShellFolder, TracksCompareByTheirRecordsFetchedEachTime) {
  // Declared before the scope object, so that the device outlives it.
  TrackDevice tracks;
  ScopedNamespaceDevice scoped(tracks);
  const auto one = Item(ItemKind::Track, KernelId(1), 1);
  const auto two = Item(ItemKind::Track, KernelId(2), 2);
  // Drops calls made while the items were built, so that only fetches by CompareIDs are counted.
  tracks.calls.clear();
  EXPECT_GT(root_->CompareIDs(0, one.Get(), two.Get()), 0);   // artist: Zed after Abe
  EXPECT_LT(root_->CompareIDs(3, one.Get(), two.Get()), 0);   // title first: Alpha before Omega
  EXPECT_GT(root_->CompareIDs(120, one.Get(), two.Get()), 0); // no such column: every column in order
  int fetches = 0;
  for (const auto& call : tracks.calls) fetches += call.name == "GetTrackInfo";
  // Three comparisons with two records each; a record kept between calls would lower the count.
  EXPECT_EQ(fetches, 6);
  // A failed fetch orders the tracks by their ordinals.
  tracks.hook = [](const std::string& op) {
    if (op == "GetTrackInfo") throw KernelDeviceException(1, "Device", "gone");
  };
  // Ordinal 1 comes before 2, the reverse of the artist order above, so the fallback shows in the
  // sign.
  EXPECT_LT(root_->CompareIDs(0, one.Get(), two.Get()), 0);
}

TEST_F(ShellFolder, BindGivesAFolderWhoseAbsoluteListIsParentPlusChild) {
  const auto parentItem = Item(ItemKind::CategoryFolder, KernelId(2), 9, "Artists");
  ASSERT_EQ(root_->Initialize(parentItem.Get()), compat::kSOk);
  const auto child = Item(ItemKind::CategoryFolder, KernelId(5), 1, "Ann", 3, "Ann");
  void* out = nullptr;
  ASSERT_EQ(root_->BindToObject(child.Get(), nullptr, compat::kIidIShellFolder, &out), compat::kSOk);
  // The void pointer holds an IShellFolder, so it must be cast to that type first. Only the second
  // cast may adjust the address to the whole object.
  auto* bound = static_cast<CShellFolder*>(static_cast<compat::IShellFolder*>(out));
  std::vector<uint8_t> expected = compat::ItemIdListBytes(parentItem.Get());
  // Removes the parent's two-byte terminator. If it stayed, a walk through the joined list would
  // stop before the child. The child's own terminator closes the result.
  expected.resize(expected.size() - 2);
  const std::vector<uint8_t> childBytes = compat::ItemIdListBytes(child.Get());
  expected.insert(expected.end(), childBytes.begin(), childBytes.end());
  EXPECT_EQ(compat::ItemIdListBytes(bound->AbsoluteList()), expected);
  EXPECT_EQ(compat::ItemIdListBytes(bound->OwnList()), childBytes);
  EXPECT_EQ(CPidlLast(bound->AbsoluteList()).GetName(), "Ann");
  bound->Release();

  ASSERT_EQ(root_->BindToObject(child.Get(), nullptr, compat::kIidIPersistFolder, &out), compat::kSOk);
  static_cast<compat::IPersistFolder*>(out)->Release();

  std::vector<uint8_t> shortItem = childBytes;
  // The item's size is stored low byte first, so 0x10 and 0x0C give 0x0C10, or 3088 bytes. The new
  // terminator stands right behind that size, which keeps the list well formed and leaves the
  // short record as the only reason to refuse it.
  shortItem[0] = 0x10;  // 3312 - 0xE0: too short for a record
  shortItem[1] = 0x0C;
  shortItem.resize(0x0C10 + 2);
  shortItem[0x0C10] = shortItem[0x0C11] = 0;
  std::vector<uint8_t> foreign = childBytes;
  // The first byte after the size field. The length stays right, so the item is refused for its
  // content.
  foreign[2] = 'X';
  const uint8_t empty[2] = {0, 0};
  for (const uint8_t* refused : {static_cast<const uint8_t*>(shortItem.data()), static_cast<const uint8_t*>(foreign.data()), empty}) {
    // Set again in each pass, because the refusal before it has left null here.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(root_->BindToObject(compat::AsItemIdList(refused), nullptr, compat::kIidIShellFolder, &out),
              compat::kEInvalidArg);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ShellFolder, ObjectsItMakesAndThoseItDoesNot) {
  compat::IEnumIDList* children = nullptr;
  ASSERT_EQ(root_->EnumObjects(compat::kNoWindow, compat::kShcontfFolders, &children), compat::kSOk);
  ASSERT_NE(children, nullptr);
  children->Release();

  const auto item = Item(ItemKind::DataFile, KernelId(3), 3, "a.txt");
  const ItemIdList* items[] = {item.Get()};
  void* out = nullptr;
  ASSERT_EQ(root_->GetUIObjectOf(compat::kNoWindow, 1, items, compat::kIidIExtractIconA, nullptr, &out), compat::kSOk);
  static_cast<compat::IExtractIconA*>(out)->Release();
  out = reinterpret_cast<void*>(1);
  // An interface the folder does not offer for items gives kENoInterface, while CreateViewObject
  // below answers kENotImpl for a context menu. Both must clear the out pointer.
  EXPECT_EQ(root_->GetUIObjectOf(compat::kNoWindow, 1, items, compat::kIidIShellFolder, nullptr, &out),
            compat::kENoInterface);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(root_->CreateViewObject(compat::kNoWindow, compat::kIidIContextMenu, &out), compat::kENotImpl);
  EXPECT_EQ(out, nullptr);
  // The out pointers are null, so the refusal must come without writing through them.
  EXPECT_EQ(root_->ParseDisplayName(compat::kNoWindow, nullptr, u"x", nullptr, nullptr, nullptr), compat::kENotImpl);
  EXPECT_EQ(root_->SetNameOf(compat::kNoWindow, item.Get(), u"x", 0, nullptr), compat::kENotImpl);
}

TEST_F(ShellFolder, ClassIdOfTheLibraryName) {
  compat::Guid id;
  ASSERT_EQ(root_->GetClassID(&id), compat::kSOk);
  EXPECT_EQ(id, *ClassIdForLibrary("pemmetcb"));
  // Changes the process-wide edition and not the folder. The same object now fails, so GetClassID
  // must look the library name up at each call.
  theEdition.InitFromPath("/usr/lib/ferrow/notalibrary.so");
  EXPECT_EQ(root_->GetClassID(&id), compat::kEFail);
  // An unknown library name is reported by the return code alone, without a message box.
  EXPECT_TRUE(ui_->MessageBoxes().empty());
}

}  // namespace
