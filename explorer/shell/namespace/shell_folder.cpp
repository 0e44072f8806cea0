/*
 * Implements a shell folder over item-id lists, with the free functions that order, name and
 * describe its items. A folder gets its own relative list when constructed and its absolute list
 * from Initialize; BindToObject does both for a child, appending the child's list to this folder's
 * absolute one. A child holds a reference to its parent, so the chain up to the root outlives it.
 * The item functions decode the last item through CPidlLast, and some of them ask the current
 * namespace device as well.
 */
#include "explorer/shell/namespace/shell_folder.h"

#include <new>

#include "compat/shell/strret.h"
#include "core/device/device_exception.h"
#include "core/device/id_ordering.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/utf8.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/enum_id_list.h"

namespace {

constexpr uint32_t kBaseAttributes = compat::kSfgaoBrowsable | compat::kSfgaoValidate;
constexpr uint32_t kFolderAttributes = compat::kSfgaoHasSubfolder | compat::kSfgaoFolder;

// Turns the exception of an undecodable list into false, so that CompareItems can still rank the
// item and ItemAttributes can fall back. Only CPidlException is absorbed; others reach the caller.
bool Read(CPidlLast& item, const compat::ItemIdList* list) {
  try {
    item = CPidlLast(list);
    return true;
  } catch (const CPidlException&) {
    return false;
  }
}

// Keeps an order within -1 to 1. The shell reads the result of CompareIDs from its low 16 bits as
// a signed number, so a raw difference of 65536 would look like equality.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Picks the action lines that CompareItems puts ahead of all other readable items, whatever the
// column. A new subkind missing here is ordered by its ordinal instead.
bool IsFirstAction(const CPidlLast& item) {
  if (item.Kind() != ItemKind::ActionLine) return false;
  switch (item.SubKind()) {
    case kActionAdvancedSearch:
    case kActionSimpleSearch:
    case kActionNewRulePlaylist:
    case kActionNewPlaylist:
    case kActionSyncOutlookDefault:
    case kActionSyncOutlookChosen:
    case kActionNewItem:
    case kActionNewItem2:
      return true;
    default:
      return false;
  }
}

bool IsRandomFill(const CPidlLast& item) {
  return item.Kind() == ItemKind::ActionLine && item.SubKind() == kActionRandomFill;
}

// Whether `folder` is the folder kind of the tree whose leaves are `file`.
bool FolderOfTree(ItemKind folder, ItemKind file) {
  return (folder == ItemKind::DataFolder && file == ItemKind::DataFile) ||
         (folder == ItemKind::NotesFolder && file == ItemKind::Note) ||
         (folder == ItemKind::ContactsFolder && file == ItemKind::Contact);
}

// The order of two items that the rules leave tied: by the id words, the id's name, then Name and Detail.
int TieBreak(const CPidlLast& a, const CPidlLast& b) {
  const KernelId first = a.Id(), second = b.Id();
  for (int k = 0; k < 4; ++k) {
    // Compared as unsigned words, so 0xFFFFFFFF sorts after 1 and not before it.
    const auto x = static_cast<uint32_t>(first.Id[k]), y = static_cast<uint32_t>(second.Id[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (const int c = utf8::Compare(first.NameView(), second.NameView()); c != 0) return Sign(c);
  if (const int c = utf8::Compare(a.GetName(), b.GetName()); c != 0) return Sign(c);
  return Sign(utf8::Compare(a.GetDetail(), b.GetDetail()));
}

// Step 6: two tracks by their records, when the device has a track database; std::nullopt otherwise.
std::optional<int> CompareTracks(int32_t column, const CPidlLast& a, const CPidlLast& b) {
  try {
    KernelDevice& device = NamespaceDevice();
    if (device.HasTrackDatabase() == 0) return std::nullopt;
    _AUDIODATA first, second;
    device.GetTrackInfo(a.Id(), first);
    device.GetTrackInfo(b.Id(), second);
    std::vector<uint16_t> columns;
    // A column outside 0 to 98 leaves the list empty. The check also comes before the narrowing,
    // which would turn -1 into 65535.
    if (column >= 0 && column < 99) columns.push_back(static_cast<uint16_t>(column));
    return CompareTracksByColumns(first, second, columns);
  } catch (const KernelDeviceException&) {
    return std::nullopt;  // ordered as other items are
  }
}

// A device failure counts as "not the root", so a full name can still be made; it then carries the
// "Data Files\" prefix.
bool IsDataRoot(const KernelId& id) {
  try {
    KernelId root;
    NamespaceDevice().GetDataRoot(root);
    return root == id;
  } catch (const KernelDeviceException&) {
    return false;
  }
}

// Gives the fixed level between the Explorer title and the item's own name; it is not built from
// the parent folders. The data root gets none, as it would otherwise appear beneath itself.
std::string NamePrefix(const CPidlLast& item) {
  switch (item.Kind()) {
    case ItemKind::TrackListFolder:
      switch (item.SubKind()) {
        case 5: return "Artists\\";
        case 6: return "Albums\\";
        case 7: return "Genres\\";
        default: return {};
      }
    case ItemKind::CategoryFolder:
      return item.SubKind() == 5 ? "Artists\\" : "";
    case ItemKind::PlaylistFolder:
      return "Playlists\\";
    case ItemKind::DataFolder:
      return IsDataRoot(item.Id()) ? "" : "Data Files\\";
    default:
      return {};
  }
}

// Tests the two low bytes of the flags apart, each against single values, so a combination of both
// purposes is refused. Bits above the low 16 are ignored.
bool ValidNameFlags(uint32_t flags) {
  const uint32_t purpose = flags & 0xFF00u, relation = flags & 0xFFu;
  return (purpose == 0 || purpose == compat::kShgdnForAddressBar || purpose == compat::kShgdnForParsing) &&
         (relation == compat::kShgdnNormal || relation == compat::kShgdnInFolder);
}

}  // namespace

// Runs a fixed series of rules in which the first that applies decides, so moving one changes the
// order of the view. Each rule that puts an item first or last has a mirrored answer for the
// swapped pair, which a sort depends on.
int CompareItems(int32_t column, const compat::ItemIdList* first, const compat::ItemIdList* second) {
  CPidlLast a, b;
  const bool readA = Read(a, first), readB = Read(b, second);
  if (!readA || !readB) return readA == readB ? 0 : (readA ? -1 : 1);
  const ItemKind kindA = a.Kind(), kindB = b.Kind();

  const bool firstA = IsFirstAction(a), firstB = IsFirstAction(b);
  if (firstA || firstB) return firstA && firstB ? TieBreak(a, b) : (firstA ? -1 : 1);

  // A folder and a leaf of one tree differ in kind, so without this step their ordinals would
  // decide and folders could end up among the files.
  if (FolderOfTree(kindA, kindB)) return -1;
  if (FolderOfTree(kindB, kindA)) return 1;

  if (kindA == kindB && (kindA == ItemKind::DataFile || kindA == ItemKind::Note || kindA == ItemKind::Contact)) {
    return Sign(CompareStringsNoCase(a.GetName(), b.GetName()));
  }
  if (kindA == kindB &&
      (kindA == ItemKind::DataFolder || kindA == ItemKind::NotesFolder || kindA == ItemKind::ContactsFolder)) {
    // Folders with exactly the same name may still be two folders, so their ids are compared
    // before they are called equal.
    if (a.GetName() == b.GetName()) return a.Id() == b.Id() ? 0 : TieBreak(a, b);
    return Sign(CompareStringsNoCase(a.GetName(), b.GetName()));
  }

  // Must stand before the ordinals, which could otherwise move the random fill line up among the
  // other items.
  const bool lastA = IsRandomFill(a), lastB = IsRandomFill(b);
  if (lastA || lastB) return lastA && lastB ? TieBreak(a, b) : (lastA ? 1 : -1);

  if (kindA == ItemKind::Track || kindA == ItemKind::IndexEntry) {
    // An order of 0 from the records is final; only std::nullopt (no track database, or a failed
    // device call) lets the ordinals decide.
    if (const std::optional<int> order = CompareTracks(column, a, b)) return Sign(*order);
  }

  const bool sameId = kindA == kindB && a.Id() == b.Id();
  // The ordinal is left out on purpose of this test: an item that merely moved within its folder
  // still compares as the same item.
  if (sameId && a.GetName() == b.GetName() && a.GetDetail() == b.GetDetail()) return 0;
  // Playlist folders are matched by name alone, so two with one name are equal even when their ids
  // or details differ.
  if (kindA == ItemKind::PlaylistFolder && kindB == ItemKind::PlaylistFolder && a.GetName() == b.GetName()) return 0;
  const int32_t ordinalA = a.Ordinal(), ordinalB = b.Ordinal();
  // The name or detail differs here, since full matches have returned above; TieBreak gives such a
  // pair a repeatable order.
  if (ordinalA == ordinalB && sameId) return TieBreak(a, b);
  // Compared and not subtracted, because the difference of two 32-bit ordinals can overflow.
  return ordinalA < ordinalB ? -1 : ordinalA > ordinalB ? 1 : 0;
}

uint32_t ItemAttributes(const compat::ItemIdList* list) {
  CPidlLast item;
  // A list that cannot be decoded gets the same flags as the root: a folder that has subfolders.
  if (!Read(item, list)) return kBaseAttributes | kFolderAttributes;
  switch (item.Kind()) {
    case ItemKind::Root:
      return kBaseAttributes | kFolderAttributes;
    case ItemKind::SegmentFolder:
    case ItemKind::TrackListFolder:
    case ItemKind::PlaylistFolder:
      // These are folders without the subfolder flag, which is what makes the shell offer to
      // expand a node in its tree.
      return kBaseAttributes | compat::kSfgaoFolder | compat::kSfgaoDropTarget;
    case ItemKind::FmTunerFolder:
    case ItemKind::DeviceInfoFolder:
    case ItemKind::UtilitiesFolder:
      return kBaseAttributes | compat::kSfgaoFolder;
    case ItemKind::CategoryFolder:
    case ItemKind::DataFolder:
    case ItemKind::NotesFolder:
    case ItemKind::ContactsFolder:
      return kBaseAttributes | kFolderAttributes | compat::kSfgaoDropTarget;
    default:
      return compat::kSfgaoValidate;
  }
}

// For an album folder (TrackListFolder, subkind 6) named Blue, the in-folder name is "Blue" and
// the normal name is the Explorer title followed by "\Albums\Blue". The limit is applied after the
// conversion to UTF-16, because it counts 16-bit units and not UTF-8 bytes.
std::u16string ItemDisplayName(const CPidlLast& item, uint32_t flags) {
  std::string text = item.GetName();
  if ((flags & 0xFFu) == compat::kShgdnNormal) text = theEdition.ExplorerTitle + "\\" + NamePrefix(item) + text;
  std::u16string wide = utf8::ToUtf16(text);
  if (wide.size() > kDisplayNameCapacity) {
    std::size_t cut = kDisplayNameCapacity;
    const auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    // Reading wide[cut] is in range because the text is longer than the limit. If units 259 and
    // 260 form a pair, the cut moves to 259 and the whole character goes, leaving no lone
    // surrogate.
    if (high(wide[cut - 1]) && low(wide[cut])) --cut;  // never split a pair
    wide.resize(cut);
  }
  return wide;
}

// The destructor does not run when a constructor throws, so the parent's reference and the live
// count are taken only after the copy is known to have worked. A null `own` is valid and marks the
// root.
CShellFolder::CShellFolder(CShellFolder* parent, const compat::ItemIdList* own)
    : own_(allocator_.Copy(own)), parent_(parent) {
  if (own != nullptr && own_ == nullptr) throw std::bad_alloc();
  if (parent_ != nullptr) parent_->AddRef();
  theLiveObjectCount.fetch_add(1);
}

// Releasing the parent can destroy it in turn, so closing the last folder of a chain may unwind it
// up to the root.
CShellFolder::~CShellFolder() {
  allocator_.Free(own_);
  allocator_.Free(absolute_);
  if (parent_ != nullptr) parent_->Release();
  theLiveObjectCount.fetch_sub(1);
}

// The two interfaces are separate bases with different addresses, hence a cast for each. IUnknown
// has to give the same pointer every time, since COM compares objects by it.
void* CShellFolder::Find(const compat::Guid& iid) {
  if (iid == compat::kIidIUnknown || iid == compat::kIidIShellFolder) return static_cast<compat::IShellFolder*>(this);
  if (iid == compat::kIidIPersistFolder) return static_cast<compat::IPersistFolder*>(this);
  return nullptr;
}

compat::HRESULT CShellFolder::ParseDisplayName(compat::Hwnd, compat::IBindCtx*, const char16_t*, uint32_t*,
                                               compat::ItemIdList** out, uint32_t*) {
  if (out != nullptr) *out = nullptr;
  return compat::kENotImpl;
}

// std::bad_alloc is caught ahead of std::exception, its base; in the other order a lack of memory
// would be reported as a general failure.
compat::HRESULT CShellFolder::EnumObjects(compat::Hwnd, uint32_t flags, compat::IEnumIDList** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  try {
    *out = new CEnumIDList(this, own_, flags);
    return compat::kSOk;
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
}

// Builds the child in two steps: construction with the relative list, then Initialize with the
// joined absolute list. The closing Release drops the reference held here, so success leaves the
// caller with the one from QueryInterface, and a failure on the way destroys the child.
compat::HRESULT CShellFolder::BindToObject(const compat::ItemIdList* item, compat::IBindCtx*, const compat::Guid& iid,
                                           void** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  if (!IsReadableItem(compat::LastItem(item))) return compat::kEInvalidArg;
  CShellFolder* folder = nullptr;
  try {
    folder = new CShellFolder(this, item);
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  }
  compat::ItemIdList* joined = allocator_.Concatenate(absolute_, item);
  compat::HRESULT result = joined == nullptr ? compat::kEOutOfMemory : folder->Initialize(joined);
  // Initialize keeps a copy of its own, so the joined list is freed whether or not it succeeded.
  allocator_.Free(joined);
  if (result == compat::kSOk) result = folder->QueryInterface(iid, out);
  folder->Release();
  return result;
}

compat::HRESULT CShellFolder::BindToStorage(const compat::ItemIdList*, compat::IBindCtx*, const compat::Guid&,
                                            void** out) {
  if (out != nullptr) *out = nullptr;
  return compat::kENotImpl;
}

compat::HRESULT CShellFolder::CompareIDs(int32_t column, const compat::ItemIdList* first,
                                         const compat::ItemIdList* second) {
  try {
    return CompareItems(column, first, second);
  } catch (const std::exception&) {
    return 1;
  }
}

compat::HRESULT CShellFolder::GetAttributesOf(uint32_t count, const compat::ItemIdList** items, uint32_t* inOut) {
  if (inOut == nullptr) return compat::kEInvalidArg;
  *inOut = items == nullptr || count == 0 ? kBaseAttributes | kFolderAttributes : ItemAttributes(items[0]);
  return compat::kSOk;
}

compat::HRESULT CShellFolder::GetDisplayNameOf(const compat::ItemIdList* item, uint32_t flags, compat::StrRet* out) {
  if (out == nullptr || compat::LastItem(item) == nullptr) return compat::kEInvalidArg;
  if (!ValidNameFlags(flags)) return compat::kEInvalidArg;
  try {
    return compat::MakeWideStrRet(allocator_.Malloc(), ItemDisplayName(CPidlLast(item), flags), out);
  } catch (const CPidlException&) {
    return compat::kEInvalidArg;
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
}

compat::HRESULT CShellFolder::SetNameOf(compat::Hwnd, const compat::ItemIdList*, const char16_t*, uint32_t,
                                        compat::ItemIdList** out) {
  if (out != nullptr) *out = nullptr;
  return compat::kENotImpl;
}

// The class id follows the edition's module title. A title with no known class fails silently,
// whereas an exception is also shown to the user.
compat::HRESULT CShellFolder::GetClassID(compat::Guid* out) {
  if (out == nullptr) return compat::kEInvalidArg;
  try {
    const std::optional<compat::Guid> id = ClassIdForLibrary(theEdition.ModuleTitle);
    if (!id) return compat::kEFail;
    *out = *id;
    return compat::kSOk;
  } catch (const std::exception& error) {
    ShowKernelError("Could not fetch Class ID.", error);
    return compat::kEFail;
  }
}

// May be called again to replace the list. The old list is freed before the new one is copied, so
// `absolute` must not be this folder's own AbsoluteList(). Null clears the list and counts as
// success.
compat::HRESULT CShellFolder::Initialize(const compat::ItemIdList* absolute) {
  allocator_.Free(absolute_);
  absolute_ = allocator_.Copy(absolute);
  return absolute != nullptr && absolute_ == nullptr ? compat::kEOutOfMemory : compat::kSOk;
}
