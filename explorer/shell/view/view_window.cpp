// The view window's procedure: window messages, the list's notifications, commands, the now-playing
// message and the view commands posted by other windows.
#include <exception>

#include "compat/win/focus.h"
#include "core/device/kernel_device.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "explorer/shell/namespace/folder_builder.h"
#include "explorer/shell/view/shell_view.h"
#include "explorer/shell/view/view_messages.h"
#include "explorer/shell/view/view_resources.h"

namespace {

inline constexpr uint32_t kWmAppCommand = 0x0319;
inline constexpr int32_t kViewCommandBack = 4050;
inline constexpr int32_t kViewCommandOpen = 3015;

}  // namespace

// Calls every handler inside one try block, so that a standard exception becomes the answer 0 and
// does not pass into the window system. Messages not listed are answered with 0 too.
int32_t CShellView::WindowProc(compat::Hwnd window, uint32_t message, uint32_t wparam, int32_t lparam) {
  try {
    switch (message) {
      case kWmNcCreate:
        // This message comes before the create message, so OnCreate already finds the handle set.
        // The answer 1 lets the creation go on; 0 would end it.
        window_ = window;
        SetMessageOwner(window);
        return 1;
      case compat::kWmCreate:
        return OnCreate();
      case kWmSize:
        // The low word is the width and the high word the height: 0x01E00280 gives 640 and 480.
        return OnSize(lparam & 0xFFFF, (lparam >> 16) & 0xFFFF);
      case compat::kWmSetFocus:
        OnSetFocus();
        return 0;
      case compat::kWmNotify: {
        compat::NotifyHeader* header = compat::LentNotify(lparam);
        return header != nullptr ? OnNotify(*header) : 0;
      }
      case compat::kWmCommand:
        // Only the low word holds the command; the high word tells where it came from and is
        // dropped.
        return OnCommand(static_cast<int>(wparam & 0xFFFF));
      case compat::kWmMouseMove:
        return OnReorderMouseMove(lparam);
      case compat::kWmLButtonUp:
        return OnReorderDrop();
      case compat::kWmKeyDown:
        return OnReorderKeyDown(static_cast<int>(wparam));
      case kViewTakesReorderMessage:
        return ReorderFolder() ? 1 : 0;
      case kViewKeepsOrderMessage:
        return FolderOrdersRows() ? 1 : 0;
      case compat::kWmContextMenu:
        return OnContextMenu();
      case kWmAppCommand:
        return OnAppCommand(lparam);
      case kKernelStatusMessage:
        return OnNowPlaying(wparam, lparam);
      case KernelRefreshViewMessage:
        OnViewCommand(lparam);
        return 0;
      default:
        return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

void CShellView::OnSetFocus() {
  if (browser_ != nullptr) browser_->OnViewWindowActive(this);
  OnActivate(compat::kSvuiaActivateFocus);
}

// The code decides which structure the header really begins, so each cast is valid only under its
// own case.
int32_t CShellView::OnNotify(compat::NotifyHeader& header) {
  switch (header.code) {
    case compat::kTtnNeedTextA:
      static_cast<compat::ToolTipText&>(header).text = ButtonText(header.id);
      return 0;
    case compat::kHdnItemClickA:
      sort_column_ = static_cast<compat::ListNotify&>(header).item;
      // Every header click turns the direction round, also a click on another column, and it must
      // happen before SortList, which reads it.
      sort_direction_ = -sort_direction_;
      SortList();
      return 0;
    case compat::kLvnGetDispInfoA: {
      auto& info = static_cast<compat::ListDispInfo&>(header);
      OnGetDispInfo(info);
      return 0;
    }
    case compat::kNmCustomDraw:
      return OnCustomDraw(static_cast<compat::ListCustomDraw&>(header));
    case compat::kNmDblClk:
    case compat::kNmReturn:
      OpenSelectedItem();
      return 0;
    case compat::kLvnBeginDrag:
      OnBeginDrag();
      return 0;
    case compat::kLvnKeyDown:
      OnListKeyDown(static_cast<compat::ListNotify&>(header).key);
      return 0;
    case compat::kNmClick:
      // Done once in the life of the view. The key is sent, not posted, so the list has handled it
      // before the selection is summed up below.
      if (!first_click_done_ && list_) {
        compat::SetFocus(window_);
        compat::SetFocus(list_->Window());
        compat::TheWindowSystem().SendMessage(list_->Window(), compat::kWmKeyDown, compat::kVkLeft, 0,
                                              compat::WindowSystem::kInfinite);
        first_click_done_ = true;
      }
      UpdateSelectionStatus();
      return 0;
    default:
      return 0;
  }
}

// Runs the commands that arrive through KernelRefreshViewMessage. Both refresh commands refill the
// view in the same way, and unknown numbers are ignored.
void CShellView::OnViewCommand(int32_t command) {
  switch (command) {
    case kViewCommandRefresh:
    case kViewCommandRefreshAfterTransfer:
      Refill();
      break;
    case kViewCommandOpen:
      OpenSelectedItem();
      break;
    case kViewCommandClear:
      // The player was disconnected: what the view showed is gone, and a host that lists the folder
      // for its outcome says so instead of an empty folder.
      ClearList();
      FailLastListing("The player was disconnected while the folder was shown.\n");
      break;
    case kViewCommandBack:
      if (browser_ != nullptr) browser_->BrowseObject(nullptr, compat::kSbspNavigateBack);
      // With the navigate-back flag the browser uses its own history, so no item list is passed.
      break;
    default:
      break;
  }
}

void CShellView::SelectAll() {
  if (!list_) return;
  compat::ListViewModel& model = list_->Model();
  // The mask limits the change to the selected bit, so a row's other states, such as the focus,
  // stay. The status is updated once after the loop, not for each row.
  for (int row = 0; row < model.ItemCount(); ++row) model.SetItemState(row, compat::kItemSelected, compat::kItemSelected);
  UpdateSelectionStatus();
}

void CShellView::InvertSelection() {
  if (!list_) return;
  compat::ListViewModel& model = list_->Model();
  for (int row = 0; row < model.ItemCount(); ++row) {
    // The exclusive-or flips just the selected bit. If all rows were selected, none is afterwards,
    // and the status returns to the folder's summary.
    model.SetItemState(row, model.ItemState(row, compat::kItemSelected) ^ compat::kItemSelected, compat::kItemSelected);
  }
  UpdateSelectionStatus();
}
