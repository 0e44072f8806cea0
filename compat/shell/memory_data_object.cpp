/*
 * Serves in-memory bytes through IDataObject and collects them back from a data object.
 * CreateMemoryDataObject merges repeated formats and puts the result in a shared constant vector.
 * The data object and its enumerators each hold a share of that vector, so an enumerator stays
 * usable after the object is released. RenderDataObject goes the other way: it walks an
 * enumerator, asks for each format as global memory and copies the bytes out.
 */
#include "compat/shell/memory_data_object.h"

#include <algorithm>
#include <memory>
#include <new>

#include "compat/shell/global_memory.h"

namespace compat {
namespace {

// Used both for the formats listed and for the requests made, with no target device and an index
// of -1 for the whole content.
FormatEtc GlobalFormat(std::uint16_t format) { return FormatEtc{format, nullptr, kDvAspectContent, -1, kTymedHGlobal}; }

class FormatEnumerator final : public RefCounted<IEnumFORMATETC> {
 public:
  FormatEnumerator(std::shared_ptr<const std::vector<ClipboardEntry>> entries, std::size_t position)
      : entries_(std::move(entries)), position_(position) {}

  HRESULT Next(std::uint32_t count, FormatEtc* out, std::uint32_t* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    // `fetched` may be null only for a count of at most 1, where the result alone tells how many
    // were given.
    if (out == nullptr || (count > 1 && fetched == nullptr)) return kEInvalidArg;
    std::uint32_t given = 0;
    while (given < count && position_ < entries_->size()) out[given++] = GlobalFormat((*entries_)[position_++].format);
    if (fetched != nullptr) *fetched = given;
    // With three formats and position 2, Next(5) gives one entry, sets `fetched` to 1 and returns
    // kSFalse.
    return given == count ? kSOk : kSFalse;
  }
  HRESULT Skip(std::uint32_t count) override {
    const std::size_t left = entries_->size() - position_;
    // Clamped to what is left, so the position never passes the end and the subtraction above
    // cannot wrap. Skip(5) with two left moves to the end and returns kSFalse.
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? kSOk : kSFalse;
  }
  HRESULT Reset() override {
    position_ = 0;
    return kSOk;
  }
  // The copy starts at the current position and then moves independently; only the entries are
  // shared.
  HRESULT Clone(IEnumFORMATETC** out) override {
    if (out == nullptr) return kEInvalidArg;
    *out = new (std::nothrow) FormatEnumerator(entries_, position_);
    return *out == nullptr ? kEOutOfMemory : kSOk;
  }

 protected:
  bool Supports(const Guid& iid) const override { return iid == kIidIEnumFORMATETC; }

 private:
  std::shared_ptr<const std::vector<ClipboardEntry>> entries_;
  std::size_t position_;
};

class MemoryDataObject final : public RefCounted<IDataObject> {
 public:
  explicit MemoryDataObject(std::shared_ptr<const std::vector<ClipboardEntry>> entries) : entries_(std::move(entries)) {}

  HRESULT GetData(const FormatEtc* format, StgMedium* medium) override {
    if (format == nullptr || medium == nullptr) return kEInvalidArg;
    *medium = StgMedium{};
    const ClipboardEntry* entry = Find(format->Format);
    if (entry == nullptr) return kDvEFormatEtc;
    // Tymed is a bit mask: a request that names several media is served as long as global memory
    // is among them.
    if ((format->Tymed & kTymedHGlobal) == 0) return kDvETymed;
    medium->Global = GlobalFromBytes(entry->bytes);
    if (medium->Global == nullptr) return kEOutOfMemory;
    // Set only once the block exists, so a failed allocation does not leave a medium that claims
    // to hold memory.
    medium->Tymed = kTymedHGlobal;
    return kSOk;
  }
  HRESULT GetDataHere(const FormatEtc*, StgMedium*) override { return kENotImpl; }
  HRESULT QueryGetData(const FormatEtc* format) override {
    if (format == nullptr) return kEInvalidArg;
    if (Find(format->Format) == nullptr) return kDvEFormatEtc;
    if ((format->Aspect & kDvAspectContent) == 0) return kDvEDvAspect;
    return (format->Tymed & kTymedHGlobal) == 0 ? kDvETymed : kSOk;
  }
  HRESULT GetCanonicalFormatEtc(const FormatEtc*, FormatEtc* out) override {
    if (out == nullptr) return kEInvalidArg;
    out->TargetDevice = nullptr;
    return kDataSSameFormatEtc;
  }
  HRESULT SetData(const FormatEtc*, StgMedium*, std::int32_t) override { return kENotImpl; }
  HRESULT EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** out) override {
    if (out == nullptr) return kEInvalidArg;
    *out = nullptr;
    // Only formats to read are listed, in line with SetData being unsupported.
    if (direction != kDataDirGet) return kENotImpl;
    *out = new (std::nothrow) FormatEnumerator(entries_, 0);
    return *out == nullptr ? kEOutOfMemory : kSOk;
  }
  HRESULT DAdvise(const FormatEtc*, std::uint32_t, IUnknown*, std::uint32_t*) override { return kOleEAdviseNotSupported; }
  HRESULT DUnadvise(std::uint32_t) override { return kOleEAdviseNotSupported; }
  HRESULT EnumDAdvise(IUnknown**) override { return kOleEAdviseNotSupported; }

 protected:
  bool Supports(const Guid& iid) const override { return iid == kIidIDataObject; }

 private:
  const ClipboardEntry* Find(std::uint16_t format) const {
    for (const ClipboardEntry& entry : *entries_) {
      // The first match is the only one, because CreateMemoryDataObject has already merged
      // repeated formats.
      if (entry.format == format) return &entry;
    }
    return nullptr;
  }

  std::shared_ptr<const std::vector<ClipboardEntry>> entries_;
};

}  // namespace

IDataObject* CreateMemoryDataObject(std::vector<ClipboardEntry> entries) {
  // Growing the list, sharing it and creating the object can each throw; the catch turns this into
  // a null result.
  try {
    std::vector<ClipboardEntry> unique;
    for (ClipboardEntry& entry : entries) {
      bool replaced = false;
      for (ClipboardEntry& kept : unique) {
        if (kept.format == entry.format) {
          // The later bytes take the earlier place: formats A, B, A become A with the third
          // entry's bytes, then B.
          kept.bytes = std::move(entry.bytes);
          replaced = true;
        }
      }
      if (!replaced) unique.push_back(std::move(entry));
    }
    return new MemoryDataObject(std::make_shared<const std::vector<ClipboardEntry>>(std::move(unique)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::vector<ClipboardEntry> RenderDataObject(IDataObject* data) {
  std::vector<ClipboardEntry> entries;
  if (data == nullptr) return entries;
  IEnumFORMATETC* formats = nullptr;
  if (data->EnumFormatEtc(kDataDirGet, &formats) != kSOk || formats == nullptr) return entries;
  FormatEtc format;
  std::uint32_t fetched = 0;
  // Asks for one format at a time and stops at the first result other than kSOk, whether that is
  // the end or an error.
  while (formats->Next(1, &format, &fetched) == kSOk && fetched == 1) {
    if ((format.Tymed & kTymedHGlobal) == 0) continue;
    FormatEtc asked = GlobalFormat(format.Format);
    StgMedium medium;
    // A format that is listed but cannot be delivered is skipped, and the walk goes on with the
    // next.
    if (data->GetData(&asked, &medium) != kSOk) continue;
    if (medium.Tymed == kTymedHGlobal) entries.push_back(ClipboardEntry{format.Format, GlobalBytes(medium.Global)});
    // After a successful GetData the medium belongs to this function, so it is released even when
    // it is of another kind and its bytes were not taken.
    ReleaseStgMedium(&medium);
  }
  formats->Release();
  return entries;
}

}  // namespace compat
