/*
 * Packs the items dragged out of a device folder into an OLE data object and holds the helpers
 * with which drop targets read such objects. The constructor fixes the list of formats and joins
 * each item to the folder's own list; GetData builds the bytes of a format on request. File drops
 * are special: they are listed from the start but served only after CopyFilesForDrop has copied
 * the files to the computer. Enumeration runs on the object itself, so its position is state
 * shared by everyone who enumerates it.
 */
#include "explorer/shell/dragdrop/data_object.h"

#include <algorithm>

#include "compat/shell/clipboard.h"
#include "compat/shell/clipboard_formats.h"
#include "compat/shell/global_memory.h"
#include "compat/ui/ui_services.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "explorer/common/hand_off.h"
#include "explorer/common/selection_ids.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/session/transfer_commands.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/dragdrop/kernel_id_block.h"
#include "explorer/shell/namespace/shell_folder.h"

uint16_t KernelIdListFormat() {
  // Registered once, on the first call; the static keeps the number for later calls. The two
  // functions below work the same way.
  static const uint16_t format = compat::RegisterClipboardFormat("Ferrow Kernel ID List");
  return format;
}

uint16_t NoTransferToSelfFormat() {
  static const uint16_t format = compat::RegisterClipboardFormat("Ferrow No Transfer to Self");
  return format;
}

uint16_t DragNameFormat() {
  static const uint16_t format = compat::RegisterClipboardFormat("Ferrow Drag Item Name");
  return format;
}

namespace {

// Whether the process's transfer dialog was cancelled.
bool TransferCancelled() { return theTransferCommands.Cancelled != nullptr && theTransferCommands.Cancelled(); }

compat::FormatEtc Listed(uint16_t format) {
  compat::FormatEtc entry;
  entry.Format = format;
  return entry;
}

bool HasIdList() {
  KernelDevice& device = NamespaceDevice();
  return AskDevice(device, &KernelDevice::HasPlaylists) != 0 || AskDevice(device, &KernelDevice::HasTrackDatabase) != 0;
}

}  // namespace

CDataObject::CDataObject(CShellFolder* owner, uint32_t count, const compat::ItemIdList** items) : owner_(owner) {
  // Counted up in both constructors and down in the destructor; the two must stay balanced.
  theLiveObjectCount.fetch_add(1);
  if (owner_ != nullptr) owner_->AddRef();
  // This order is the order in which the formats are enumerated. The id list is added only if the
  // device has playlists or a track database.
  formats_ = {Listed(NoTransferToSelfFormat()), Listed(compat::kCfHDrop)};
  if (HasIdList()) formats_.push_back(Listed(KernelIdListFormat()));
  formats_.push_back(Listed(DragNameFormat()));
  const compat::ItemIdList* own = owner_ != nullptr ? owner_->OwnList() : nullptr;
  for (uint32_t i = 0; items != nullptr && i < count; ++i) {
    // A join that yields null is skipped, so items_ can be shorter than count. The joined lists
    // belong to this object and are freed with the same allocator.
    compat::ItemIdList* joined = allocator_.Concatenate(own, items[i]);
    if (joined != nullptr) items_.push_back(joined);
  }
  try {
    if (!items_.empty()) drag_name_ = CPidlLast(items_[0]).GetName();
  } catch (const CPidlException&) {
    // A malformed first item is dragged without a name.
  }
}

// Makes the object behind Clone: the enumeration position is carried over, while the item lists
// are copied deeply because each object frees its own.
CDataObject::CDataObject(const CDataObject& other)
    : compat::ComObject<compat::IDataObject, compat::IEnumFORMATETC>(),
      position_(other.position_.load()),
      formats_(other.formats_),
      owner_(other.owner_),
      drag_name_(other.drag_name_),
      copies_ready_(other.copies_ready_),
      copied_files_(other.copied_files_),
      too_many_(other.too_many_) {
  theLiveObjectCount.fetch_add(1);
  if (owner_ != nullptr) owner_->AddRef();
  for (const compat::ItemIdList* item : other.items_) {
    compat::ItemIdList* copy = allocator_.Copy(item);
    if (copy == nullptr) {
      // A constructor that throws never reaches its destructor, so the lists made so far, the
      // folder reference and the live count are undone by hand.
      for (compat::ItemIdList* made : items_) allocator_.Free(made);
      if (owner_ != nullptr) owner_->Release();
      theLiveObjectCount.fetch_sub(1);
      throw std::bad_alloc();
    }
    items_.push_back(copy);
  }
}

CDataObject::~CDataObject() {
  for (compat::ItemIdList* item : items_) allocator_.Free(item);
  if (owner_ != nullptr) owner_->Release();
  theLiveObjectCount.fetch_sub(1);
}

void* CDataObject::Find(const compat::Guid& iid) {
  // IUnknown is answered with the same pointer as IDataObject, because COM compares objects by
  // their IUnknown pointer.
  if (iid == compat::kIidIUnknown || iid == compat::kIidIDataObject) return static_cast<compat::IDataObject*>(this);
  if (iid == compat::kIidIEnumFORMATETC) return static_cast<compat::IEnumFORMATETC*>(this);
  return nullptr;
}

bool CDataObject::Lists(uint16_t format) const {
  for (const compat::FormatEtc& entry : formats_) {
    if (entry.Format == format) return true;
  }
  return false;
}

std::vector<KernelId> CDataObject::DraggedIds() const {
  CPidlList selection;
  for (const compat::ItemIdList* item : items_) selection.emplace_back(item);
  std::vector<KernelId> ids;
  if (selection.empty()) return ids;
  // The first item's kind decides for the whole drag: data files and folders give their own ids
  // directly, while other kinds go through CollectSelectedIds.
  const ItemKind first = selection.front().Kind();
  if (first == ItemKind::DataFile || first == ItemKind::DataFolder) {
    for (const CPidlLast& item : selection) ids.push_back(item.Id());
    return ids;
  }
  SortableKernelIdArray collected(&NamespaceDevice());
  CollectSelectedIds(selection, collected);
  return std::vector<KernelId>(collected.begin(), collected.end());
}

compat::HRESULT CDataObject::GetData(const compat::FormatEtc* format, compat::StgMedium* medium) {
  if (format == nullptr || medium == nullptr) return compat::kEInvalidArg;
  // With no release object set, the receiver owns the block and frees it through ReleaseStgMedium.
  medium->ReleaseObject = nullptr;
  if ((format->Tymed & compat::kTymedHGlobal) == 0 || !Lists(format->Format)) return compat::kDvEFormatEtc;
  std::vector<uint8_t> bytes;
  try {
    if (format->Format == KernelIdListFormat()) {
      // A folder without an item of its own (the root) has nothing a device id list can stand for.
      if (owner_ == nullptr || owner_->OwnList() == nullptr || !HasIdList()) return compat::kDvEFormatEtc;
      bytes = MakeKernelIdBlock(DraggedIds());
    } else if (format->Format == compat::kCfHDrop) {
      // Until the copies are made, or if the transfer was cancelled or gave no files, a request
      // for the file drop is refused although the format is listed.
      if (!copies_ready_ || TransferCancelled() || copied_files_.empty()) return compat::kDvEFormatEtc;
      bytes = compat::MakeDropFiles(copied_files_);
    } else if (format->Format == DragNameFormat()) {
      // The name travels with a closing zero byte: "Jazz" becomes five bytes, and an unreadable
      // name becomes a single zero, which DragItemName turns into its fallback.
      bytes.assign(drag_name_.begin(), drag_name_.end());
      bytes.push_back(0);
    } else {
      return compat::kDvEFormatEtc;  // the marker carries no data
    }
  } catch (const CPidlException&) {
    // An item id that cannot be read counts as a format that is not available; other exceptions
    // become a general failure.
    return compat::kDvEFormatEtc;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
  compat::HGlobal block = compat::GlobalFromBytes(bytes);
  if (block == nullptr) return compat::kEOutOfMemory;
  medium->Tymed = compat::kTymedHGlobal;
  medium->Global = block;
  return compat::kSOk;
}

compat::HRESULT CDataObject::GetDataHere(const compat::FormatEtc* format, compat::StgMedium* medium) {
  return format != nullptr && medium != nullptr ? compat::kENotImpl : compat::kEInvalidArg;
}

compat::HRESULT CDataObject::QueryGetData(const compat::FormatEtc* format) {
  if (format == nullptr) return compat::kSFalse;
  if ((format->Aspect & compat::kDvAspectContent) == 0) return compat::kDvEDvAspect;
  // The marker is refused here although it is listed, so it can be found only by enumeration. A
  // file drop is accepted even before its copies exist.
  if (format->Format == NoTransferToSelfFormat() || !Lists(format->Format)) return compat::kDvEFormatEtc;
  if ((format->Tymed & compat::kTymedHGlobal) == 0) return compat::kDvETymed;
  return compat::kSOk;
}

compat::HRESULT CDataObject::GetCanonicalFormatEtc(const compat::FormatEtc*, compat::FormatEtc* out) {
  if (out == nullptr) return compat::kEInvalidArg;
  out->TargetDevice = nullptr;
  return compat::kDataSSameFormatEtc;
}

compat::HRESULT CDataObject::SetData(const compat::FormatEtc*, compat::StgMedium*, int32_t) { return compat::kENotImpl; }

compat::HRESULT CDataObject::EnumFormatEtc(uint32_t direction, compat::IEnumFORMATETC** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  if (direction != compat::kDataDirGet) return compat::kOleSUseReg;
  // The object hands itself out as the enumerator, so the caller gets a reference to release. The
  // position is not reset: a caller that wants the full list calls Reset first.
  AddRef();
  *out = this;
  return compat::kSOk;
}

compat::HRESULT CDataObject::DAdvise(const compat::FormatEtc*, uint32_t, compat::IUnknown*, uint32_t*) {
  return compat::kOleEAdviseNotSupported;
}
compat::HRESULT CDataObject::DUnadvise(uint32_t) { return compat::kOleEAdviseNotSupported; }
compat::HRESULT CDataObject::EnumDAdvise(compat::IUnknown**) { return compat::kOleEAdviseNotSupported; }

compat::HRESULT CDataObject::Next(uint32_t count, compat::FormatEtc* out, uint32_t* fetched) {
  if (fetched != nullptr) *fetched = 0;
  if (out == nullptr) return compat::kEInvalidArg;
  // Copies what is left and reports a short answer with kSFalse. With four formats, position 3 and
  // count 2, one entry is copied and fetched is 1.
  uint32_t copied = 0;
  while (copied < count && position_ < formats_.size()) out[copied++] = formats_[position_++];
  if (fetched != nullptr) *fetched = copied;
  return copied == count ? compat::kSOk : compat::kSFalse;
}

compat::HRESULT CDataObject::Skip(uint32_t count) {
  // The sum is made in 64 bits so that a large count cannot wrap. A skip past the end leaves the
  // position unchanged: position 3 plus 2 exceeds four formats.
  if (static_cast<uint64_t>(position_) + count > formats_.size()) return compat::kSFalse;
  position_ += count;
  return compat::kSOk;
}

compat::HRESULT CDataObject::Reset() {
  position_ = 0;
  return compat::kSOk;
}

compat::HRESULT CDataObject::Clone(compat::IEnumFORMATETC** out) {
  if (out == nullptr) return compat::kEInvalidArg;
  *out = nullptr;
  CDataObject* clone = nullptr;
  try {
    clone = new CDataObject(*this);
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  }
  const compat::HRESULT result = clone->QueryInterface(compat::kIidIEnumFORMATETC, reinterpret_cast<void**>(out));
  // QueryInterface took a reference for the caller, so the creating one is dropped here. Had the
  // query failed, this would destroy the clone.
  clone->Release();
  return result;
}

void CDataObject::CopyFilesForDrop() {
  // Paths from an earlier run are dropped first, so the list holds only this run's copies.
  copied_files_.clear();
  if (items_.empty() || owner_ == nullptr || owner_->OwnList() == nullptr) {
    ShowMessage("Did not find any files to transfer to PC.", compat::kMbIconInformation);
    return;
  }
  try {
    CPidlList selection;
    for (const compat::ItemIdList* item : items_) selection.emplace_back(item);
    // Ten items are still copied; eleven set the flag and leave the list empty, so GetData serves
    // no file drop.
    if (selection.size() > kMostItemsCopiedForDrop) {
      too_many_ = true;
      return;
    }
    const std::string folder = MakeCleanTempFolder("tx2pc");
    copies_ready_ = CopyToPc(owner_->OwnList(), selection, folder, copied_files_);
  } catch (const std::exception&) {
    // A failure is not shown here; the cleared flag makes GetData refuse the file drop.
    copies_ready_ = false;
  }
}

bool OffersFormat(compat::IDataObject* data, uint16_t format) {
  if (data == nullptr) return false;
  compat::FormatEtc asked;
  asked.Format = format;
  // The direct question comes first because it is cheap. Formats that are listed but refused, like
  // the no-transfer marker, need the enumeration below.
  if (data->QueryGetData(&asked) == compat::kSOk) return true;
  compat::IEnumFORMATETC* formats = nullptr;
  if (data->EnumFormatEtc(compat::kDataDirGet, &formats) != compat::kSOk || formats == nullptr) return false;
  bool listed = false;
  // The enumerator may be the data object itself, with its position left at the end by an earlier
  // caller; without the reset, formats could be missed.
  formats->Reset();
  compat::FormatEtc entry;
  uint32_t fetched = 0;
  while (!listed && formats->Next(1, &entry, &fetched) == compat::kSOk && fetched == 1) listed = entry.Format == format;
  formats->Release();
  return listed;
}

std::optional<std::vector<uint8_t>> ServedBytes(compat::IDataObject* data, uint16_t format) {
  if (data == nullptr) return std::nullopt;
  compat::FormatEtc asked;
  asked.Format = format;
  compat::StgMedium medium;
  if (data->GetData(&asked, &medium) != compat::kSOk || medium.Global == nullptr) {
    // The medium is released on this path too, since a source may have answered with something
    // other than a global memory block.
    compat::ReleaseStgMedium(&medium);
    return std::nullopt;
  }
  // The bytes are copied out before the release, which may free the block.
  std::vector<uint8_t> bytes = compat::GlobalBytes(medium.Global);
  compat::ReleaseStgMedium(&medium);
  return bytes;
}

std::optional<std::vector<std::string>> DroppedFiles(compat::IDataObject* data) {
  const std::optional<std::vector<uint8_t>> block = ServedBytes(data, compat::kCfHDrop);
  // A missing file drop and one that cannot be parsed both give std::nullopt.
  return block ? compat::ReadDropFiles(*block) : std::nullopt;
}

std::string DragItemName(compat::IDataObject* data, const std::string& fallback) {
  if (data == nullptr) return fallback;
  compat::FormatEtc asked;
  asked.Format = DragNameFormat();
  compat::StgMedium medium;
  if (data->GetData(&asked, &medium) != compat::kSOk) return fallback;
  const std::vector<uint8_t> bytes = compat::GlobalBytes(medium.Global);
  compat::ReleaseStgMedium(&medium);
  // The name ends at the first zero byte, or at the end of the block if there is none, so padding
  // after the zero is ignored.
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  std::string name(bytes.begin(), end);
  return name.empty() ? fallback : name;
}
