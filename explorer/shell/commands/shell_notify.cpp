/*
 * Tells the shell about changed folders, runs the commands on the active queue and deletes whole
 * folder trees from the device. The data, notes and contacts trees share one recursive walk,
 * DeleteTree, which reaches the device through a table of member functions for the tree in
 * question. The notifications take item id lists and work on the shell's view alone, without
 * changing anything on the device.
 */
#include "explorer/shell/commands/shell_notify.h"

#include <exception>
#include <vector>

#include "compat/shell/change_notify.h"
#include "compat/shell/shell_types.h"
#include "core/util/explorer_refresh.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/item_record.h"
#include "explorer/session/namespace_device.h"
#include "explorer/shell/namespace/folder_builder.h"

namespace {

// Says that the arguments are item id lists and, as with the Windows shell's flag of this kind,
// that the call returns only once the notification has been delivered.
constexpr uint32_t kFlush = compat::kShcnfIdList | compat::kShcnfFlush;

// The device operations of one tree.
struct TreeOperations {
  // Signatures are the same across the three trees, which is what lets one walk serve them all.
  // The delete operations answer 0 when the item is gone.
  int32_t (KernelDevice::*first)(const KernelId&, KernelId&);
  int32_t (KernelDevice::*next)(const KernelId&, KernelId&);
  int32_t (KernelDevice::*isFolder)(const KernelId&);
  std::string (KernelDevice::*name)(const KernelId&);
  int32_t (KernelDevice::*deleteLeaf)(const KernelId&);
  int32_t (KernelDevice::*deleteFolder)(const KernelId&);
};

constexpr TreeOperations kDataTree{&KernelDevice::FirstDataItem, &KernelDevice::NextDataItem, &KernelDevice::IsDataFolder,
                                   &KernelDevice::GetDataItemName, &KernelDevice::DeleteDataFile,
                                   &KernelDevice::DeleteDataFolder};
constexpr TreeOperations kNotesTree{&KernelDevice::FirstNote, &KernelDevice::NextNote, &KernelDevice::IsNoteFolder,
                                    &KernelDevice::GetNoteName, &KernelDevice::DeleteNote,
                                    &KernelDevice::DeleteNoteFolder};
constexpr TreeOperations kContactsTree{&KernelDevice::FirstContact, &KernelDevice::NextContact,
                                       &KernelDevice::IsContactFolder, &KernelDevice::GetContactName,
                                       &KernelDevice::DeleteContact, &KernelDevice::DeleteContactFolder};

// The number of items the player refused to delete (a refused item keeps its folder).
int DeleteTree(const TreeOperations& ops, const KernelId& folder, CDeleteDialog& dialog) {
  int refused = 0;
  KernelDevice& device = NamespaceDevice();
  // The children are gathered before any is deleted, because both the deletions and the recursive
  // calls, which start walks of their own on the same device, would come in the middle of this
  // one.
  std::vector<KernelId> children;
  KernelId child;
  for (int32_t more = (device.*ops.first)(folder, child); more != 0; more = (device.*ops.next)(folder, child)) {
    children.push_back(child);
  }
  for (const KernelId& id : children) {
    dialog.Step();
    if ((device.*ops.isFolder)(id) != 0) {
      refused += DeleteTree(ops, id, dialog);
    } else {
      dialog.SetText((device.*ops.name)(id));
      if ((device.*ops.deleteLeaf)(id) != 0) ++refused;
    }
  }
  // Comes last, when the contents have been dealt with. Refusals add up on the way out: if a file
  // in B is refused and so B and its parent A are refused as well, the answer for A is 3.
  if ((device.*ops.deleteFolder)(folder) != 0) ++refused;
  return refused;
}

void RunQueueCommand(int32_t (KernelDevice::*operation)(), const char* failure) {
  try {
    (NamespaceDevice().*operation)();
  } catch (const std::exception& error) {
    ShowKernelError(failure, error);
    return;
  }
  RefreshExplorerViews();
}

}  // namespace

void NotifyFolderUpdated(const compat::ItemIdList* absolute) {
  // A null list is passed over, so callers can hand on the result of RootFolderList untested.
  if (absolute != nullptr) compat::ShellChangeNotify(compat::kShcneUpdateDir, kFlush, absolute, nullptr);
}

void NotifyItemRemoved(const compat::ItemIdList* folder, const compat::ItemIdList* child) {
  CPidlAllocator allocator;
  // The shell needs the absolute list, so the child is appended to its folder; the joined list
  // belongs to this function and is freed after the call.
  compat::ItemIdList* joined = allocator.Concatenate(folder, child);
  if (joined == nullptr) throw CPidlException();
  compat::ShellChangeNotify(compat::kShcneRmDir, kFlush, joined, nullptr);
  allocator.Free(joined);
}

void RefreshRootFolders() {
  for (RootFolder folder : {RootFolder::Playlists, RootFolder::DataFiles, RootFolder::Albums, RootFolder::Artists,
                            RootFolder::Genres}) {
    const compat::ItemIdList* list = RootFolderList(folder);
    if (list == nullptr) continue;
    // Reported as removed and then as made, so that the shell drops the folder and takes it up
    // afresh; in the other order it would end up removed.
    compat::ShellChangeNotify(compat::kShcneRmDir, kFlush, list, nullptr);
    compat::ShellChangeNotify(compat::kShcneMkDir, kFlush, list, nullptr);
  }
}

void ClearActiveQueue() { RunQueueCommand(&KernelDevice::ClearQueue, "Could not clear the active queue."); }

void ShuffleActiveQueue() { RunQueueCommand(&KernelDevice::ShuffleQueue, "Could not shuffle the active queue."); }

// The answer is the number of refusals, 0 when the folder and all its contents are gone; device
// exceptions go to the caller.
int DeleteDataFolderTree(const KernelId& folder, CDeleteDialog& dialog) { return DeleteTree(kDataTree, folder, dialog); }
int DeleteNotesFolderTree(const KernelId& folder, CDeleteDialog& dialog) { return DeleteTree(kNotesTree, folder, dialog); }
int DeleteContactsFolderTree(const KernelId& folder, CDeleteDialog& dialog) {
  return DeleteTree(kContactsTree, folder, dialog);
}
