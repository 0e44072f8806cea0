// CEnumIDList: the enumerator of a folder's children. It builds every child at construction (the folder
// builder, BuildItems) and then only hands out copies. It keeps each child packed (its runs of zero
// bytes as counts: a track's record is mostly unused text space), so a big folder is held once in full,
// by whoever receives the copies. AddItem is the one place that makes an
// ItemRecord: it fills the item's class, numbers, detail and track copy by its kind, asking the device
// (NamespaceDevice) where the kind needs it.
//
// One enumerator is used by one thread at a time; it takes no lock (building runs under the
// folder-building lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/shell/shell_interfaces.h"
#include "core/device/audio_data.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

class CShellFolder;

class CEnumIDList : public compat::RefCounted<compat::IEnumIDList> {
 public:
  // Builds the children of the folder whose own list is `own` (null: the namespace root) with the
  // kShcontf... flags. `folder` is used during the construction only.
  CEnumIDList(CShellFolder* folder, const compat::ItemIdList* own, uint32_t flags);
  // An enumerator without children, to which AddItem adds.
  explicit CEnumIDList(uint32_t flags);
  ~CEnumIDList() override;

  compat::HRESULT Next(uint32_t count, compat::ItemIdList** out, uint32_t* fetched) override;
  compat::HRESULT Skip(uint32_t count) override;
  compat::HRESULT Reset() override;
  compat::HRESULT Clone(compat::IEnumIDList** out) override;

  // Makes one item and appends it; returns it (owned by the enumerator, valid until the next AddItem).
  // `number` is stored where the kind takes a given number; for a Track or an IndexEntry, `track` (when
  // not null) is the record already in hand, used instead of asking the device when it has a track
  // database. Device failures pass to the caller as exceptions; nothing is added then.
  const compat::ItemIdList* AddItem(ItemKind kind, const KernelId& id, int32_t ordinal, std::string_view name,
                                    int32_t number, std::string_view detail, const _AUDIODATA* track = nullptr);

  uint32_t Flags() const { return flags_; }
  bool WantsFolders() const { return (flags_ & compat::kShcontfFolders) != 0; }
  bool WantsNonFolders() const { return (flags_ & compat::kShcontfNonFolders) != 0; }
  std::size_t Count() const { return places_.size(); }

 protected:
  bool Supports(const compat::Guid& iid) const override;

 private:
  // The folder builder: adds the children of the folder whose own list is `own`.
  void BuildItems(const compat::ItemIdList* own);

  // A new copy of the item `index`, or null when no memory could be had.
  compat::ItemIdList* Unpack(std::size_t index);

  CPidlAllocator allocator_;
  // Where an item lies packed: its block, its start there and its length.
  struct Place {
    std::size_t block;
    std::size_t at;
    std::size_t size;
  };
  std::vector<std::vector<uint8_t>> blocks_;  // the items packed, one after another in blocks
  std::vector<Place> places_;                 // each item's place, in order
  std::vector<uint8_t> packing_;              // the item AddItem packs, before it joins a block
  std::vector<uint8_t> made_;                 // the item AddItem made last, in full
  std::size_t current_ = 0;
  CShellFolder* folder_ = nullptr;
  uint32_t flags_;
  int32_t device_opened_ = 0;
  std::optional<std::string> track_format_;  // the track caption's format, read at the first track
};

// The caption of a track with a track database: the text value "JB_TrackDisplayFormat" (default
// "%A - %L - %N - %T") with %A artist, %L album, %N track number ("%02d"), %T title, %C the audio type's
// extension, %Y year ("%04d") and %G genre replaced in that order, each on the text the previous one
// made.
std::string FormatTrackDisplayName(const _AUDIODATA& track);
// The same with the format given; TrackDisplayFormat() reads it (the default when the value is empty).
std::string FormatTrackDisplayName(const _AUDIODATA& track, const std::string& format);
std::string TrackDisplayFormat();
