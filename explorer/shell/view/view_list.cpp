// The list view of the shell view: its creation with the window, layout, view modes, row colours, and
// filling, refilling and clearing the rows.
#include <exception>
#include <mutex>

#include "compat/shell/drag_drop.h"
#include "compat/win/focus.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/shell_view.h"
#include "explorer/shell/view/view_resources.h"

namespace {

// The list style of a view mode.
uint32_t ModeStyle(uint32_t mode) {
  // A mode outside the four cases, such as an unexpected registry value, gives plain icons without
  // auto-arrange, while OnCreate still keeps the raw value in ViewMode.
  switch (mode) {
    case compat::kFvmIcon: return compat::kLvsIcon | compat::kLvsAutoArrange;
    case compat::kFvmSmallIcon: return compat::kLvsSmallIcon | compat::kLvsAutoArrange;
    case compat::kFvmList: return compat::kLvsList | compat::kLvsAutoArrange;
    case compat::kFvmDetails: return compat::kLvsReport | compat::kLvsAutoArrange;
    default: return compat::kLvsIcon;
  }
}

bool IsDataKind(ItemKind kind) { return kind == ItemKind::DataFolder || kind == ItemKind::DataFile; }

bool IsMessageKind(ItemKind kind) {
  return kind == ItemKind::MessageLine || kind == ItemKind::MessageTitle || kind == ItemKind::HelpLink ||
         kind == ItemKind::NoticeLine;
}

// The address of the edition's background picture in this library.
std::string BackgroundAddress() {
  // The address of a static object lies inside the module that holds this code, so it tells
  // ModuleFileName which library to name.
  static const int marker = 0;
  return "res://" + ModuleFileName(&marker) + "/#381/#" + std::to_string(BackgroundPicture(theEdition.Kind));
}

}  // namespace

// Builds the view in a fixed order: view mode, inner toolbar, list, columns, drop target, then
// colours and grid lines. The steps after the list need its window. A folder of unknown kind still
// gets a list, in details mode with a background picture, but no drop registration. Returning -1
// makes the creation of the window fail.
int32_t CShellView::OnCreate() {
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  const bool known = FolderKind(kind, subKind);
  uint32_t mode = compat::kFvmDetails;
  if (known && (kind == ItemKind::TrackListFolder || kind == ItemKind::CategoryFolder)) {
    ReadRegistryDword("Gen_AudioViewMode", mode);
  } else if (known && IsDataKind(kind)) {
    ReadRegistryDword("Gen_DataViewMode", mode);
  }
  settings_.ViewMode = mode;

  if (known) {
    // The && keeps the device from being asked for any kind but a category folder.
    const bool database =
        kind == ItemKind::CategoryFolder && AskDevice(NamespaceDevice(), &KernelDevice::HasTrackDatabase) != 0;
    const std::vector<InnerButton> buttons = InnerButtons(kind, subKind, database);
    if (!buttons.empty()) {
      inner_ = std::make_unique<compat::ToolbarControl>(window_, kInnerToolbarId);
      for (const InnerButton& b : buttons) {
        inner_->Model().AddButton(compat::ToolbarButton{b.command, b.image, InnerToolbarTexts()[b.text], compat::kBtnsAutoSize,
                                                compat::kButtonEnabled});
      }
    }
  }

  list_ = std::make_unique<compat::ListViewControl>(window_, kListViewId,
                                                    compat::kWsChild | compat::kWsVisible | compat::kLvsShareImageLists |
                                                        ModeStyle(mode));
  // list_ is emptied on failure because the other methods take a non-null list_ to mean that there
  // is a list to work on.
  if (list_->Window() == compat::kNoWindow) {
    list_.reset();
    return -1;
  }
  CreateColumnSet();

  void* target = nullptr;
  if (owner_ != nullptr && owner_->CreateViewObject(list_->Window(), compat::kIidIDropTarget, &target) == compat::kSOk) {
    folder_drop_target_ = static_cast<compat::IDropTarget*>(target);
  }
  try {
    NamespaceDevice().AddListenerWindow(window_);
  } catch (const std::exception&) {
    // No Manager: the view shows no now-playing text.
  }
  // background_ does more than record the picture: OnCustomDraw then leaves the text background
  // clear instead of striping rows, and the grid lines below are skipped.
  if (!known || kind == ItemKind::DeviceInfoFolder || kind == ItemKind::UtilitiesFolder) {
    list_->SetBackgroundImage(BackgroundAddress());
    background_ = true;
  }
  // A data folder registers the view's own target, because a drop there may belong to the
  // subfolder row under the pointer. The other known kinds hand the whole list to the folder's
  // target.
  if (known && kind != ItemKind::DataFolder && folder_drop_target_ != nullptr) {
    compat::RegisterDragDrop(list_->Window(), folder_drop_target_);
  } else if (known && kind == ItemKind::DataFolder) {
    if (view_drop_target_ == nullptr) view_drop_target_ = new CViewDropTarget(this);
    compat::RegisterDragDrop(list_->Window(), view_drop_target_);
  }
  spreadsheet_ = 1;
  spreadsheet_colour_ = compat::Rgb(230, 230, 255);
  ReadRegistryDword("Gen_SpreadsheetColor", spreadsheet_colour_);
  uint32_t fullRow = 1;
  ReadRegistryDword("Gen_EnableFullRowSelect", fullRow);
  if (fullRow != 0) list_->SetExtendedStyle(compat::kLvsExFullRowSelect, compat::kLvsExFullRowSelect);
  // Category folders get neither grid lines here nor stripes in OnCustomDraw, so the two tests
  // must stay in step.
  if (!background_ && known) {
    ReadRegistryDword("Gen_EnableSpreadsheetView", spreadsheet_);
    if (spreadsheet_ != 0 && kind != ItemKind::CategoryFolder) {
      list_->SetExtendedStyle(compat::kLvsExGridLines, compat::kLvsExGridLines);
    }
  }
  if (browser_ != nullptr) {
    std::intptr_t answer = 0;
    browser_->SendControlMsg(compat::kFcwStatus, compat::kWmShowWindow, 1, 0, &answer);
  }
  return 0;
}

// Needs list_ to exist, since both the column set and the image lists are tied to it. A call for
// an existing view replaces the old column set.
void CShellView::CreateColumnSet() {
  first_click_done_ = false;
  columns_ = std::make_unique<ListColumnSet>();
  columns_->Init(folder_, list_.get());
  list_->SetImageLists(&theIconIndexCache.Small, &theIconIndexCache.Large);
}

int32_t CShellView::OnSize(int width, int height) {
  if (!list_) return 0;
  // The list starts one pixel below the toolbar and gives up the same amount of height, so its
  // lower edge stays at the bottom of the window.
  if (inner_) {
    list_->Move(0, kInnerToolbarHeight + 1, width, height - kInnerToolbarHeight - 1);
  } else {
    list_->Move(0, 0, width, height);
  }
  return 0;
}

void CShellView::SetViewMode(int choice) {
  static constexpr struct {
    uint32_t style;
    uint32_t mode;
  } kChoices[] = {{compat::kLvsIcon, compat::kFvmIcon},
                  {compat::kLvsReport, compat::kFvmDetails},
                  {compat::kLvsSmallIcon, compat::kFvmSmallIcon},
                  {compat::kLvsList, compat::kFvmList}};
  if (choice < 0 || choice > 3) return;
  // Clearing the type bits first matters because the four types share one bit field; the other
  // styles, such as auto-arrange, stay as they were.
  if (list_) list_->SetStyle((list_->Style() & ~compat::kLvsTypeMask) | kChoices[choice].style);
  settings_.ViewMode = kChoices[choice].mode;
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  // FolderKind must run first, as it fills in the kind that IsDataKind reads.
  const bool data = FolderKind(kind, subKind) && IsDataKind(kind);
  // Every folder that is not a data folder writes the audio value, so a choice made among contacts
  // also sets the mode of the next track list.
  WriteRegistryDword(data ? "Gen_DataViewMode" : "Gen_AudioViewMode", settings_.ViewMode);
}

// Works by stages: the answer to the first asks for a call per row, the call before a row sets its
// colours and asks for one after it, and that last call adds the insertion line.
int32_t CShellView::OnCustomDraw(compat::ListCustomDraw& draw) {
  if (draw.stage == compat::kCddsPrePaint) return compat::kCdrfNotifyItemDraw;
  // hovered_ keeps its last row after a drop, so the capture test is what stops the line from
  // being drawn once the drag has ended.
  if (draw.stage == compat::kCddsItemPostPaint) {
    // A reorder drag's insertion line, on the row it would go before.
    if (draw.item >= 0 && draw.item == hovered_ && compat::GetCapture() == window_) draw.topLine = compat::Rgb(0, 0, 255);
    return 0;
  }
  if (draw.stage != compat::kCddsItemPrePaint) return 0;
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  const bool known = FolderKind(kind, subKind);
  if (background_) {
    draw.textBackground = compat::kClrNone;
  } else if (spreadsheet_ != 0 && !(known && kind == ItemKind::CategoryFolder) && draw.item % 2 == 0) {
    draw.textBackground = spreadsheet_colour_;
  }
  // This comes after the striping so that green wins on even rows too. SubKind 4 is the list that
  // MoveDraggedRows reorders as the queue.
  if (known && kind == ItemKind::TrackListFolder && subKind == 4 && draw.data != 0) {
    try {
      if (CPidlLast(reinterpret_cast<const compat::ItemIdList*>(draw.data)).Number(4) == 0) {
        draw.textBackground = compat::Rgb(128, 255, 128);
      }
    } catch (const CPidlException&) {
      // A malformed row keeps the plain background.
    }
  }
  return compat::kCdrfNotifyPostPaint;
}

// Appends the folder's children without removing what is there, so a caller that wants a fresh
// list must run FreeRows first, as Refill does.
void CShellView::FillList() {
  if (!list_) return;
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  const bool known = FolderKind(kind, subKind);
  {
    // The lock is recursive, so a call made on this thread while the rows are being filled can
    // take it again.
    std::lock_guard<std::recursive_mutex> hold(theViewLock);
    compat::IEnumIDList* children = nullptr;
    if (owner_ != nullptr &&
        owner_->EnumObjects(window_, compat::kShcontfFolders | compat::kShcontfNonFolders, &children) == compat::kSOk &&
        children != nullptr) {
      list_->SetRedraw(false);
      compat::ListViewModel& model = list_->Model();
      bool sizeFirstColumn = false;
      compat::ItemIdList* child = nullptr;
      uint32_t fetched = 0;
      bool first = true;
      // Each child's memory passes to its row as row data and is given back in FreeRows.
      while (children->Next(1, &child, &fetched) == compat::kSOk && child != nullptr) {
        if (first) {
          first = false;
          try {
            // The first child decides for the whole list: a message row turns off the saving of
            // column widths and has the first column sized to its content.
            if (IsMessageKind(CPidlLast(child).Kind())) {
              if (columns_) columns_->DisableSaving();
              sizeFirstColumn = true;
            }
          } catch (const CPidlException&) {
            // A malformed first child is no message row.
          }
        }
        compat::ListItem row;
        row.callbackText = true;
        row.callbackImage = true;
        row.data = reinterpret_cast<std::intptr_t>(child);
        model.InsertItem(model.ItemCount(), std::move(row));
        // Clearing the pointer lets the loop condition end the loop if Next reports success
        // without delivering an item.
        child = nullptr;
      }
      children->Release();
      if (sizeFirstColumn) list_->AutoSizeColumn(0);
      SortList();
      list_->SetRedraw(true);
      UpdateStatusText();
      UpdateSelectionStatus();
    }
  }
  if (known && kind == ItemKind::PlaylistFolder) {
    uint32_t width = 0;
    ReadRegistryDword("JB_PlaylistFirstColumnWidth", width);
    // The width is in the low 16 bits: 0x000100C8 gives 200.
    if (width != 0) list_->Model().SetColumnWidth(0, static_cast<int>(width & 0xFFFF));
  }
}

// The ids must be freed before the rows go, because the row data holds the pointers to them.
// Pointers obtained from RowItem are dead afterwards.
void CShellView::FreeRows() {
  if (!list_) return;
  compat::ListViewModel& model = list_->Model();
  for (int row = 0; row < model.ItemCount(); ++row) {
    allocator_.Free(reinterpret_cast<const compat::ItemIdList*>(model.ItemData(row)));
  }
  model.DeleteAllItems();
}

void CShellView::Refill() {
  if (!list_) return;
  const int count = list_->Model().ItemCount();
  // Taken before the rows go, to keep the scroll position. With top row 10, 20 rows a page and 100
  // rows, it is min(29, 98) = 29; with top row 80 it is min(99, 98) = 98.
  const int keep = std::min(list_->TopIndex() + list_->RowsPerPage() - 1, count - 2);
  FreeRows();
  FillList();
  list_->EnsureVisible(keep);
  // last_acted_ is a row number and not an item, so after a refill it selects whatever now stands
  // in that row. A negative value means no row.
  if (last_acted_ >= 0) {
    compat::SetFocus(window_);
    compat::SetFocus(list_->Window());
    const uint32_t both = compat::kItemSelected | compat::kItemFocused;
    list_->Model().SetItemState(last_acted_, both, both);
    list_->EnsureVisible(last_acted_);
    compat::TheWindowSystem().SendMessage(list_->Window(), compat::kWmKeyDown, compat::kVkLeft, 0,
                                          compat::WindowSystem::kInfinite);
  }
}

void CShellView::ClearList() { FreeRows(); }
