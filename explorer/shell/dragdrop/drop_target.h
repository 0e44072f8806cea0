// CDropTarget: the drop target of one device folder item. Files from the computer (CF_HDROP) go to the
// device's launcher; KernelId lists dragged from device folders queue tracks, create or fill playlists
// or retag tracks, by the folder that receives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/shell/shell_interfaces.h"
#include "explorer/common/item_record.h"

class CDropTarget : public compat::ComObject<compat::IDropTarget> {
 public:
  // `target` is copied: the owner folder's own list joined with the item (null: the namespace root).
  explicit CDropTarget(const compat::ItemIdList* target);

  compat::HRESULT DragEnter(compat::IDataObject* data, uint32_t keyState, compat::Point point, uint32_t* effect) override;
  compat::HRESULT DragOver(uint32_t keyState, compat::Point point, uint32_t* effect) override;
  compat::HRESULT DragLeave() override;
  compat::HRESULT Drop(compat::IDataObject* data, uint32_t keyState, compat::Point point, uint32_t* effect) override;

  bool Accepting() const { return accept_; }

 protected:
  ~CDropTarget() override;
  void* Find(const compat::Guid& iid) override;

 private:
  // Each returns whether the drop was carried out.
  bool DropFiles(compat::IDataObject* data, const CPidlLast* target);
  bool DropKernelIds(compat::IDataObject* data, const CPidlLast& target);

  CPidlAllocator allocator_;
  compat::ItemIdList* target_;
  bool accept_ = false;
};

// The drop actions, with the dropped ids; each reports to the user and returns whether it succeeded.
bool QueueByDrop(const std::vector<KernelId>& ids);
// `field` "artist", "album" or "genre" set to `value` on every id, after the user agrees.
bool RetagByDrop(const std::vector<KernelId>& ids, const std::string& field, const std::string& value);
bool CreatePlaylistByDrop(const std::vector<KernelId>& ids, std::string name);
bool AddToPlaylistByDrop(const KernelId& playlist, const std::vector<KernelId>& ids);
// No device operation moves a data item: refused with a message.
bool MoveDataItemsByDrop(const KernelId& folder, const std::vector<KernelId>& ids);

// The name of a playlist made from a drop whose data does not name its first item.
inline constexpr const char* kDefaultDropPlaylistName = "New Playlist";
