// Opening rows, dragging rows out of the view, reordering rows of a playlist, the Active Queue or a
// memory segment inside the list, and the view's own drop target of data-folder views.
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "compat/shell/drag_drop.h"
#include "compat/shell/shell_malloc.h"
#include "compat/win/focus.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/player_answer.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/tool_commands.h"
#include "explorer/shell/commands/copy_commands.h"
#include "explorer/shell/commands/item_commands.h"
#include "explorer/shell/commands/playlist_commands.h"
#include "explorer/shell/commands/queue_commands.h"
#include "explorer/shell/commands/search.h"
#include "explorer/shell/commands/tag_commands.h"
#include "explorer/shell/dragdrop/data_object.h"
#include "explorer/shell/dragdrop/drop_source.h"
#include "explorer/shell/dragdrop/drop_target.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"

namespace {

// A row kind without a name of its own that opens its detail as a link.
constexpr int32_t kLinkRowKind = 0x2009;


// Kinds whose first row a drag out never starts with.
bool DragRefused(const CPidlLast& item) {
  // OnBeginDrag asks this about the first dragged row and no other, so the rows behind it do not
  // affect the answer.
  switch (item.Kind()) {
    case ItemKind::Root:
    case ItemKind::SegmentFolder:
    case ItemKind::CategoryFolder:
    case ItemKind::FmTunerFolder:
    case ItemKind::FmPreset:
      return true;
    case ItemKind::TrackListFolder:
      return item.SubKind() == 2 || item.SubKind() == 4;
    default:
      return false;
  }
}

}  // namespace

const compat::ItemIdList* CShellView::OwnerList() const { return owner_ != nullptr ? owner_->AbsoluteList() : nullptr; }

// Gives null for a missing list or a row out of range, including the -1 of a failed hit test. The
// item still belongs to the row, so the pointer must not be used after FreeRows or Refill.
const compat::ItemIdList* CShellView::RowItem(int row) const {
  return list_ && row >= 0 && row < list_->Model().ItemCount()
             ? reinterpret_cast<const compat::ItemIdList*>(list_->Model().ItemData(row))
             : nullptr;
}

// The first selected row alone decides what happens: a link or notice opens its detail, an action
// line runs its command, and a kind without a case of its own is browsed into as a folder.
void CShellView::OpenSelectedItem() {
  if (!list_) return;
  const std::vector<int> selected = list_->Model().SelectedItems();
  if (selected.empty() || RowItem(selected.front()) == nullptr) return;
  try {
    const CPidlLast row(RowItem(selected.front()));
    // This kind has no enumerator to serve as a case label, so it is compared as a number before
    // the switch.
    if (static_cast<int32_t>(row.Kind()) == kLinkRowKind) {
      ShellOpenDocument(row.GetDetail());
      return;
    }
    switch (row.Kind()) {
      case ItemKind::Track:
      case ItemKind::PlaylistEntry:
      case ItemKind::QueueEntry:
      case ItemKind::Note:
      case ItemKind::Contact:
        // Unlike the other cases, this one acts on the whole selection, which RunDefaultAction
        // collects again by itself.
        RunDefaultAction();
        return;
      case ItemKind::HelpLink:
      case ItemKind::NoticeLine:
        ShellOpenDocument(row.GetDetail());
        return;
      case ItemKind::UtilityItem:
        // The tool commands are function pointers that may be unset; the row then does nothing.
        if (theToolCommands.RunUtility != nullptr) theToolCommands.RunUtility(GetMessageOwnerWnd(), row.SubKind());
        return;
      case ItemKind::ActionLine:
        RunActionLine(row);
        return;
      default:
        // The item is relative to the folder shown, which is why the browser is told to resolve it
        // from there.
        if (browser_ != nullptr) browser_->BrowseObject(row.Item(), compat::kSbspRelative);
        return;
    }
  } catch (const std::exception&) {
    // An unreadable row or a failed device call ends the opening silently.
  }
}

// Chooses the command by the row's SubKind, and an unknown one does nothing. Exceptions are left
// to the catch in OpenSelectedItem, so another caller would need a handler of its own.
void CShellView::RunActionLine(const CPidlLast& row) {
  CPidlList folder;
  // An empty id list has no last item, and the list passed to CreateNoteOrContact then stays
  // empty.
  if (folder_ != nullptr && compat::LastItem(folder_) != nullptr) folder.emplace_back(folder_);
  switch (row.SubKind()) {
    case kActionSimpleSearch:
      // The explorers are told to refresh only if the search dialog reports success, so a false
      // answer leaves the views alone.
      if (DoSimpleSearch()) PostViewCommandToExplorers(kViewCommandRefresh);
      return;
    case kActionAdvancedSearch:
      if (DoAdvancedSearch()) PostViewCommandToExplorers(kViewCommandRefresh);
      return;
    case kActionNewPlaylist: {
      std::string name = "type name here";
      CreatePlaylist(true, name, {}, true);
      return;
    }
    case kActionNewRulePlaylist:
      CreateVornList();
      return;
    case kActionSyncOutlookDefault:
      if (theToolCommands.SyncContactsFromDefaultFolder != nullptr) theToolCommands.SyncContactsFromDefaultFolder();
      return;
    case kActionSyncOutlookChosen:
      if (theToolCommands.SyncContactsFromChosenFolder != nullptr) theToolCommands.SyncContactsFromChosenFolder();
      return;
    case kActionNewItem:
    case kActionNewItem2:
      CreateNoteOrContact(OwnerList(), folder);
      return;
    case kActionRandomFill:
      if (theToolCommands.RunRandomFill != nullptr) theToolCommands.RunRandomFill(GetMessageOwnerWnd());
      return;
    case kActionOpenNotice:
      OpenNotice(row.GetDetail());
      return;
    case kActionSetupWizard:
      NamespaceDevice().RunSetupWizard(1);
      RefreshExplorerViews();
      RefreshExplorerViews();
      return;
    default:
      return;
  }
}

void CShellView::OpenNotice(const std::string& text) {
  // Only a folder or a document is opened: a notice's text never starts a program.
  std::error_code error;
  const std::filesystem::path path(text);
  // The error_code forms do not throw, so text that is no path at all ends as two false answers
  // and is shown as a message.
  const bool folder = std::filesystem::is_directory(path, error);
  // A file the user may execute is shown as text: mode 0644 opens, mode 0755 does not. Folders
  // skip the test because their execute bit means search permission.
  const bool document = !folder && std::filesystem::is_regular_file(path, error) && ::access(text.c_str(), X_OK) != 0;
  if (!text.empty() && (folder || document)) {
    ShellOpenDocument(text);
  } else {
    Inform(text);
  }
}

void CShellView::RunDefaultAction() {
  if (!list_ || list_->Model().SelectedItems().empty()) {
    Inform("No files are selected.");
    return;
  }
  try {
    const CPidlList selection = SelectedItems(true);
    uint32_t action = 0;
    ReadRegistryDword("Gen_TrackDefaultAction", action);
    const ItemKind first = selection.front().Kind();
    // Contacts and notes are edited whatever the setting says. The first item's kind decides this
    // for the whole selection.
    if (first == ItemKind::Contact || first == ItemKind::Note) action = 0;
    switch (action) {
      case 1: PlaySelection(OwnerList(), selection); break;
      case 2: PlaySelectionOnDevice(OwnerList(), selection); break;
      case 3: QueueSelection(OwnerList(), selection); break;
      // Value 0 and numbers without a case both lead here, so editing is the fallback for an
      // unexpected registry value.
      default: EditSelectedItem(OwnerList(), selection); break;
    }
  } catch (const std::exception&) {
    // The commands report device failures themselves; a malformed selection opens nothing.
  }
}

// Decides whether a drag moves rows inside the list or carries them out of it. For a memory
// segment the device is asked, and a failed call counts as no.
bool CShellView::ReorderFolder() const {
  ItemKind kind;
  int32_t subKind = 0;
  // kind has no value until FolderKind succeeds, so this test must come before any reading of it.
  if (!FolderKind(kind, subKind)) return false;
  if (kind == ItemKind::PlaylistFolder) return true;
  if (kind == ItemKind::TrackListFolder) return subKind == 4;
  if (kind != ItemKind::SegmentFolder) return false;
  try {
    return NamespaceDevice().Flag3110() != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Starts one of two drags. In a folder that can be reordered it marks the rows and captures the
// mouse, and the OnReorder methods do the rest. Elsewhere it runs a drag-and-drop transfer that
// does not return until the drag is over.
void CShellView::OnBeginDrag() {
  if (!list_) return;
  const std::vector<int> selected = list_->Model().SelectedItems();
  if (selected.empty()) return;
  ItemKind kind;
  int32_t subKind = 0;
  const bool known = FolderKind(kind, subKind);
  if (known && ReorderFolder()) {
    // Playlists alone move several rows at once; MoveQueueItem, for example, takes a single row.
    if (selected.size() >= 2 && kind != ItemKind::PlaylistFolder) {
      Inform("You can only reorder one track at a time.");
      return;
    }
    first_dragged_ = selected.front();
    dragged_count_ = static_cast<int>(selected.size());
    // -1 means that no row has been pointed at yet, and OnReorderDrop moves nothing while it
    // stands.
    hovered_ = -1;
    // The dragged rows are kept as a block, a first row and a count: first 3 and count 2 mark rows
    // 3 and 4.
    for (int row = first_dragged_; row < first_dragged_ + dragged_count_; ++row) {
      list_->Model().SetItemState(row, compat::kItemDropHilited, compat::kItemDropHilited);
    }
    // The capture is also the sign that a reorder is running: the move, drop and key handlers and
    // the insertion line all test for it.
    compat::SetCapture(window_);
    return;
  }
  std::vector<const compat::ItemIdList*> items;
  for (const int row : selected) {
    if (RowItem(row) != nullptr) items.push_back(RowItem(row));
  }
  try {
    if (items.empty() || DragRefused(CPidlLast(items.front()))) return;
  } catch (const CPidlException&) {
    return;
  }
  if (owner_ == nullptr) return;
  void* object = nullptr;
  if (owner_->GetUIObjectOf(window_, static_cast<uint32_t>(items.size()), items.data(), compat::kIidIDataObject, nullptr,
                            &object) != compat::kSOk) {
    return;
  }
  // The void pointer holds an IDataObject, so it must go through that type before the step down to
  // CDataObject, or the address could be wrong.
  auto* data = static_cast<CDataObject*>(static_cast<compat::IDataObject*>(object));
  auto* source = new CDropSource(data);
  DragOverOwnTarget = 0;
  uint32_t effect = compat::kDropEffectNone;
  compat::DoDragDrop(data, source, compat::kDropEffectMove | compat::kDropEffectCopy, &effect);
  // CViewDropTarget::DragEnter sets this flag, and that class clears it itself only in DragLeave,
  // so it is reset here for a drag that ended in a drop.
  DragOverOwnTarget = 0;
  // Can be asked only now, since the data object learns during the drag whether there was too much
  // to transfer.
  if (data->TooMany()) {
    CPidlList dragged;
    try {
      // The first malformed item ends the loop: if the second of three is malformed, the first
      // alone is copied.
      for (const compat::ItemIdList* item : items) dragged.emplace_back(item);
    } catch (const CPidlException&) {
      // The ids of a malformed item are left out of what was dragged.
    }
    if (!dragged.empty()) {
      Inform(
          "For large transfers, next time please right-click on your tracks and\nuse the 'Copy to Computer' function.  "
          "It is more efficient than\nthe normal Windows drag and drop process.\n\nClick OK to choose a destination "
          "folder to complete this transfer.");
      ChooseFolderAndCopyToPc(OwnerList(), dragged);
    } else {
      Inform("No items were selected.");
    }
  }
  source->Release();
  data->Release();
}

// Tracks the row under the pointer by height alone. The x is a fixed spot inside the row, so the
// drag keeps its target when the mouse strays sideways. In playlists and segments the width of
// column 1 is added: a width of 40 gives x = 55.
int32_t CShellView::OnReorderMouseMove(int32_t lparam) {
  if (!list_ || compat::GetCapture() != window_) return 0;
  ItemKind kind;
  int32_t subKind = 0;
  int x = 15;
  if (FolderKind(kind, subKind) && (kind == ItemKind::PlaylistFolder || kind == ItemKind::SegmentFolder)) {
    const compat::ListColumn* number = list_->Model().Column(1);
    if (number != nullptr) x += number->width;
  }
  // With the mouse captured, y can lie above the window, so the high word is read as signed:
  // 0xFFF6 is -10 and not 65526.
  const int y = static_cast<int16_t>((lparam >> 16) & 0xFFFF) - list_->Y();  // the list's place taken off
  hovered_ = list_->HitTest(x, y);
  return 0;
}

int32_t CShellView::OnReorderDrop() {
  if (!list_ || compat::GetCapture() != window_) return 0;
  // Ends the drag before any message box opens, so the box does not have to compete with this
  // window for the mouse.
  compat::ReleaseCapture();
  for (int row = first_dragged_; row < first_dragged_ + dragged_count_; ++row) {
    list_->Model().SetItemState(row, 0, compat::kItemDropHilited);
  }
  if (hovered_ < 0) {
    Inform("You cannot drag past the last item in the list.");
    return 0;
  }
  list_->Model().SetItemState(hovered_, 0, compat::kItemDropHilited);
  // Rows go in before the hovered one, so the block itself and the row right after it leave the
  // order as it is. With first 3 and count 2, rows 3, 4 and 5 change nothing; row 2 or 6 does.
  const bool moves = hovered_ < first_dragged_ || hovered_ >= first_dragged_ + dragged_count_ + 1;
  try {
    if (moves && MoveDraggedRows()) {
      Refill();
      // The other views of the player, in this program or another, show the new order too.
      RefreshExplorerViews();
      return 0;
    }
  } catch (const std::exception& error) {
    ShowKernelError("Could not move the item.", error);
    return 0;
  }
  Inform(dragged_count_ < 2 ? "Item was not moved." : "Items were not moved.");
  return 0;
}

// Answers whether the list has to be refilled. Row numbers go to the device as positions, which
// needs the list to show the device's own order. Exceptions reach OnReorderDrop, which reports
// them.
bool CShellView::MoveDraggedRows() {
  ItemKind kind;
  int32_t subKind = 0;
  if (!FolderKind(kind, subKind)) return false;
  KernelDevice& device = NamespaceDevice();
  if (kind == ItemKind::PlaylistFolder) {
    // A refusal is told here; the view shows the order the player kept.
    const int32_t answer = device.MovePlaylistTracks(CPidlLast(folder_).Id(), first_dragged_, hovered_, dragged_count_);
    PlayerTook(answer, dragged_count_ < 2 ? "Could not move the item." : "Could not move the items.");
    device.CommitChanges();
    return true;
  }
  if (kind == ItemKind::TrackListFolder && subKind == 4) {
    device.MoveQueueItem(first_dragged_, hovered_);
    return true;
  }
  return false;  // a memory segment has no move of its own
}

int32_t CShellView::OnReorderKeyDown(int key) {
  if (key != compat::kVkEscape || !list_ || compat::GetCapture() != window_) return 0;
  // Giving up the capture is what cancels the move, because OnReorderDrop ignores a button release
  // without it.
  compat::ReleaseCapture();
  if (first_dragged_ >= 0) list_->Model().SetItemState(first_dragged_, 0, compat::kItemDropHilited);
  return 0;
}

CViewDropTarget::CViewDropTarget(CShellView* view) : view_(view) {}

// The cast fixes which base address goes into the void pointer; the receiver must cast it back to
// the same interface.
void* CViewDropTarget::Find(const compat::Guid& iid) {
  if (iid == compat::kIidIUnknown || iid == compat::kIidIDropTarget) return static_cast<compat::IDropTarget*>(this);
  return nullptr;
}

// Moves the mark from the old row to the new one, so at most one row is lit by a call. -1 removes
// the mark.
void CViewDropTarget::Highlight(int row) {
  compat::ListViewControl* list = view_->List();
  if (list == nullptr) return;
  if (hovered_ >= 0) list->Model().SetItemState(hovered_, 0, compat::kItemDropHilited);
  hovered_ = row;
  if (hovered_ >= 0) list->Model().SetItemState(hovered_, compat::kItemDropHilited, compat::kItemDropHilited);
}

compat::HRESULT CViewDropTarget::DragEnter(compat::IDataObject* data, uint32_t, compat::Point, uint32_t* effect) {
  if (effect == nullptr) return compat::kEInvalidArg;
  *effect = compat::kDropEffectNone;
  // Data without this format keeps the effect at none, yet the call still succeeds, as a refusal
  // is told through the effect and not the result.
  if (OffersFormat(data, KernelIdListFormat())) {
    *effect = compat::kDropEffectCopy;
    DragOverOwnTarget = 1;
  }
  return compat::kSOk;
}

compat::HRESULT CViewDropTarget::DragOver(uint32_t, compat::Point point, uint32_t* effect) {
  if (effect == nullptr) return compat::kEInvalidArg;
  const int row = view_->List() != nullptr ? view_->List()->HitTest(point.X, point.Y) : -1;
  if (row >= 0) Highlight(row);
  hovered_ = row;
  *effect = compat::kDropEffectCopy;
  return compat::kSOk;
}

compat::HRESULT CViewDropTarget::DragLeave() {
  Highlight(-1);
  DragOverOwnTarget = 0;
  return compat::kSOk;
}

compat::HRESULT CViewDropTarget::Drop(compat::IDataObject* data, uint32_t keyState, compat::Point point, uint32_t* effect) {
  // Must be read before Highlight(-1), which resets hovered_. The row last hovered is the target;
  // the drop point is not tested again.
  const int row = hovered_;
  Highlight(-1);
  const compat::ItemIdList* item = view_->RowItem(row);
  bool dataFolder = false;
  if (item != nullptr) {
    // Checked first because CPidlLast throws on a malformed item, and there is no handler here to
    // keep the exception from the drag-and-drop caller.
    if (!IsReadableItem(compat::LastItem(item))) {
      if (effect != nullptr) *effect = compat::kDropEffectNone;
      return compat::kSOk;
    }
    dataFolder = CPidlLast(item).Kind() == ItemKind::DataFolder;
  }
  // Empty space and rows that are not data folders mean the folder being shown, so its own target
  // takes the drop.
  if (!dataFolder) {
    compat::IDropTarget* folder = view_->FolderDropTarget();
    if (folder == nullptr) {
      if (effect != nullptr) *effect = compat::kDropEffectNone;
      return compat::kSOk;
    }
    return folder->Drop(data, keyState, point, effect);
  }
  CPidlAllocator allocator;
  // The row's item is relative, so it is joined to the folder's list to name the subfolder in
  // full.
  compat::ItemIdList* joined = allocator.Concatenate(view_->FolderList(), item);
  auto* target = new CDropTarget(joined);
  allocator.Free(joined);
  uint32_t entered = effect != nullptr ? *effect : compat::kDropEffectCopy;
  // A drop target expects DragEnter before Drop, and this one was created after the drag began.
  // The local copy keeps the answer to DragEnter from changing the caller's effect.
  target->DragEnter(data, keyState, point, &entered);
  const compat::HRESULT result = target->Drop(data, keyState, point, effect);
  target->Release();
  return result;
}
