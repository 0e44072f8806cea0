// CDataObject: the items a user drags out of a device folder, as the shell's data object. It offers the
// no-transfer-to-self marker (listed, never served), CF_HDROP (copies of the device files, once made for
// a drop), the KernelId list (when the device has playlists or a track database) and the name of the
// first dragged item (a private format, read by the drop that creates a playlist from it). It is also
// its own format enumerator: every enumeration shares the object's position.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/shell_interfaces.h"
#include "explorer/common/item_record.h"

class CShellFolder;

// The registered formats of the drag and drop (the first two are registered when the library loads).
uint16_t KernelIdListFormat();
uint16_t NoTransferToSelfFormat();
uint16_t DragNameFormat();

// The most items a drop on an ordinary folder copies; more set the too-many flag and copy nothing.
inline constexpr std::size_t kMostItemsCopiedForDrop = 10;

class CDataObject : public compat::ComObject<compat::IDataObject, compat::IEnumFORMATETC> {
 public:
  // `owner` is kept with a reference; each entry of `items` is joined to the owner's own list.
  CDataObject(CShellFolder* owner, uint32_t count, const compat::ItemIdList** items);

  // IDataObject.
  compat::HRESULT GetData(const compat::FormatEtc* format, compat::StgMedium* medium) override;
  compat::HRESULT GetDataHere(const compat::FormatEtc* format, compat::StgMedium* medium) override;
  compat::HRESULT QueryGetData(const compat::FormatEtc* format) override;
  compat::HRESULT GetCanonicalFormatEtc(const compat::FormatEtc* in, compat::FormatEtc* out) override;
  compat::HRESULT SetData(const compat::FormatEtc* format, compat::StgMedium* medium, int32_t release) override;
  compat::HRESULT EnumFormatEtc(uint32_t direction, compat::IEnumFORMATETC** out) override;
  compat::HRESULT DAdvise(const compat::FormatEtc* format, uint32_t flags, compat::IUnknown* sink,
                          uint32_t* connection) override;
  compat::HRESULT DUnadvise(uint32_t connection) override;
  compat::HRESULT EnumDAdvise(compat::IUnknown** out) override;

  // IEnumFORMATETC.
  compat::HRESULT Next(uint32_t count, compat::FormatEtc* out, uint32_t* fetched) override;
  compat::HRESULT Skip(uint32_t count) override;
  compat::HRESULT Reset() override;
  compat::HRESULT Clone(compat::IEnumFORMATETC** out) override;

  // At the release of a drag over a target that is not one of the extension's own: copies the dragged
  // device files to the computer for CF_HDROP (more than kMostItemsCopiedForDrop: none, TooMany set).
  void CopyFilesForDrop();

  bool TooMany() const { return too_many_; }
  bool CopiesReady() const { return copies_ready_; }
  const std::vector<std::string>& CopiedFiles() const { return copied_files_; }
  // The dragged items in order, each the owner's own list joined with the item.
  const std::vector<compat::ItemIdList*>& Items() const { return items_; }

 protected:
  ~CDataObject() override;
  void* Find(const compat::Guid& iid) override;

 private:
  CDataObject(const CDataObject& other);
  // The ids the KernelId list carries.
  std::vector<KernelId> DraggedIds() const;
  bool Lists(uint16_t format) const;

  std::atomic<uint32_t> position_{0};
  std::vector<compat::FormatEtc> formats_;
  CShellFolder* owner_;
  CPidlAllocator allocator_;
  std::vector<compat::ItemIdList*> items_;
  std::string drag_name_;  // the first item's display name; empty when it cannot be read
  bool copies_ready_ = false;
  std::vector<std::string> copied_files_;
  bool too_many_ = false;
};

// Whether the data object serves (GetData) or lists (format enumeration) the format.
bool OffersFormat(compat::IDataObject* data, uint16_t format);
// The bytes the data object serves in the format; std::nullopt when it serves none.
std::optional<std::vector<uint8_t>> ServedBytes(compat::IDataObject* data, uint16_t format);
// The files of the data object's file drop (CF_HDROP); std::nullopt when it serves no readable one.
std::optional<std::vector<std::string>> DroppedFiles(compat::IDataObject* data);
// The name the data object's first dragged item had; `fallback` for data of another source.
std::string DragItemName(compat::IDataObject* data, const std::string& fallback);
