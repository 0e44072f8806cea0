/*
 * Implements the shell view object that a browser hosts for one folder. CreateViewWindow takes a
 * reference to the browser, creates a window whose messages go to WindowProc, sizes it and adds
 * the toolbar buttons. UIActivate then merges the menus, sets up the status bar and fills the
 * rows, and DestroyViewWindow undoes this in reverse dependency order. Menus, toolbar and status
 * bar belong to the browser and are reached only through browser_, so the methods that use them do
 * nothing once it is null. activation_ records the current state and keeps repeated activations
 * from doing the work twice.
 */
#include "explorer/shell/view/shell_view.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "compat/shell/drag_drop.h"
#include "compat/win/focus.h"
#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/settings.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/view_resources.h"

namespace {

// A copy of a menu item for a merged menu: its type, command and text; its state cleared.
compat::MenuItem MergedItem(const compat::MenuItem& item) {
  // Only the separator bit is kept, so check and grey marks must be set again after merging. A
  // submenu is copied with its own flags unchanged.
  return compat::MenuItem{item.command, item.text, item.flags & compat::kMenuSeparator, item.submenu};
}

}  // namespace

CShellView::CShellView(CShellFolder* owner, const compat::ItemIdList* folder)
    : owner_(owner), spreadsheet_colour_(compat::Rgb(230, 230, 255)) {
  // Holds the folder object for as long as the view lives; the destructor gives the reference
  // back.
  if (owner_ != nullptr) owner_->AddRef();
  // The view works on its own copy of the id list, so it does not depend on how long the caller
  // keeps the original.
  folder_ = allocator_.Copy(folder);
  theLiveObjectCount.fetch_add(1);
}

CShellView::~CShellView() {
  // Goes first, because it still needs the list, the columns and the browser. Its steps are
  // guarded, so it does no harm when the window is already gone.
  DestroyViewWindow();
  merged_.reset();
  allocator_.Free(folder_);
  if (folder_drop_target_ != nullptr) folder_drop_target_->Release();
  if (view_drop_target_ != nullptr) view_drop_target_->Release();
  columns_.reset();
  inner_.reset();
  if (owner_ != nullptr) owner_->Release();
  theLiveObjectCount.fetch_sub(1);
}

void* CShellView::Find(const compat::Guid& iid) {
  // One pointer serves all three interfaces, since IShellView derives from the other two. No
  // reference is added here.
  if (iid == compat::kIidIUnknown || iid == compat::kIidIOleWindow || iid == compat::kIidIShellView) {
    return static_cast<compat::IShellView*>(this);
  }
  return nullptr;
}

compat::HRESULT CShellView::GetWindow(compat::Hwnd* out) {
  if (out == nullptr) return compat::kEPointer;
  *out = window_;
  return compat::kSOk;
}

compat::HRESULT CShellView::ContextSensitiveHelp(int32_t) { return compat::kENotImpl; }
compat::HRESULT CShellView::TranslateAccelerator(const compat::Msg*) { return compat::kENotImpl; }
compat::HRESULT CShellView::EnableModeless(int32_t) { return compat::kENotImpl; }
compat::HRESULT CShellView::Refresh() { return compat::kSOk; }
compat::HRESULT CShellView::AddPropertySheetPages(uint32_t, compat::AddPropertySheetPage, std::intptr_t) {
  return compat::kENotImpl;
}
compat::HRESULT CShellView::SelectItem(const compat::ItemIdList*, uint32_t) { return compat::kENotImpl; }

compat::HRESULT CShellView::GetItemObject(uint32_t, const compat::Guid&, void** out) {
  // Cleared so that a caller who overlooks the result does not use a stale pointer.
  if (out != nullptr) *out = nullptr;
  return compat::kENotImpl;
}

compat::HRESULT CShellView::GetCurrentInfo(compat::FolderSettings* out) {
  if (out == nullptr) return compat::kEPointer;
  *out = settings_;
  return compat::kSOk;
}

compat::HRESULT CShellView::SaveViewState() {
  // The layout is written only in details mode. DestroyViewWindow drops columns_, so this has to
  // be called before it for the user's widths and order to be kept.
  if (settings_.ViewMode == compat::kFvmDetails && columns_) {
    try {
      columns_->Save();
    } catch (const std::exception&) {
      // The widths saved last stay; the view closes all the same.
    }
  }
  return compat::kENotImpl;
}

compat::HRESULT CShellView::CreateViewWindow(compat::IShellView*, const compat::FolderSettings* settings,
                                             compat::IShellBrowser* browser, const compat::Rect* rect,
                                             compat::Hwnd* out) {
  // A view has at most one window at a time; a second call is refused until DestroyViewWindow has
  // run.
  if (out == nullptr || browser == nullptr || window_ != compat::kNoWindow) return compat::kEInvalidArg;
  *out = compat::kNoWindow;
  compat::WindowSystem& windows = compat::TheWindowSystem();
  windows.RegisterClass(kNamespaceViewClass, {});  // once per process; false afterwards
  // The new reference is taken before the old one is released, so passing the same browser again
  // cannot drop its count to zero in between.
  browser->AddRef();
  if (browser_ != nullptr) browser_->Release();
  browser_ = browser;
  if (settings != nullptr) settings_ = *settings;
  browser_->GetWindow(&browser_window_);
  if (rect != nullptr) rect_ = *rect;
  // The window's procedure is the view's from the start (its user data, as WM_NCCREATE keeps it).
  const compat::Hwnd window = windows.CreateWindow(
      kNamespaceViewClass, browser_window_,
      [this](compat::Hwnd w, uint32_t message, uint32_t wparam, int32_t lparam) { return WindowProc(w, message, wparam, lparam); });
  if (window == compat::kNoWindow) return compat::kEFail;
  windows.SendMessage(window, kWmNcCreate, 0, 0, compat::WindowSystem::kInfinite);
  const compat::SendResult created = windows.SendMessage(window, compat::kWmCreate, 0, 0, compat::WindowSystem::kInfinite);
  // By the Win32 convention, -1 from WM_CREATE refuses the window. A message that gets no answer
  // is treated the same way.
  if (!created.Answered() || created.value == -1) {
    FreeRows();
    list_.reset();
    windows.DestroyWindow(window);
    window_ = compat::kNoWindow;
    return compat::kEFail;
  }
  const int width = rect_.Right - rect_.Left;
  const int height = rect_.Bottom - rect_.Top;
  // WM_SIZE carries the width in the low word and the height in the high word: 800 by 600 gives
  // 0x02580320. The masks keep an oversized or negative width from spilling into the height.
  windows.SendMessage(window, kWmSize, 0, static_cast<int32_t>((width & 0xFFFF) | ((height & 0xFFFF) << 16)),
                      compat::WindowSystem::kInfinite);
  AddToolbarButtons();
  *out = window;
  return compat::kSOk;
}

compat::HRESULT CShellView::DestroyViewWindow() {
  if (list_) {
    // Needs the list's window, so it comes before the list is destroyed.
    compat::RevokeDragDrop(list_->Window());
    FreeRows();
    // The column manager holds a plain pointer to the list and therefore goes first.
    columns_.reset();
    list_.reset();
  }
  // Deactivates while browser_ is still set, because OnActivate hands the merged menus back
  // through it.
  if (browser_ != nullptr) UIActivate(compat::kSvuiaDeactivate);
  if (window_ != compat::kNoWindow) {
    compat::TheWindowSystem().DestroyWindow(window_);
    window_ = compat::kNoWindow;
  }
  if (browser_ != nullptr) {
    compat::IShellBrowser* browser = browser_;
    // Cleared before the release, so a call that comes back into the view meanwhile finds no
    // browser.
    browser_ = nullptr;
    browser->Release();
  }
  return compat::kSOk;
}

compat::HRESULT CShellView::UIActivate(uint32_t state) {
  // An unchanged state costs nothing, but a change between two active states merges the menus and
  // fills the rows again.
  if (state == activation_) return compat::kSOk;
  OnActivate(state);
  if (state != compat::kSvuiaDeactivate && browser_ != nullptr) {
    std::intptr_t answer = 0;
    // Divides the status bar into three parts. This precedes UpdateStatusText, so that the parts
    // exist before texts are set.
    browser_->SendControlMsg(compat::kFcwStatus, compat::kSbSetParts, 3, reinterpret_cast<std::intptr_t>(kStatusPartEdges),
                             &answer);
    UpdateStatusText();
    Refill();
  }
  return compat::kSOk;
}

void CShellView::OnActivate(uint32_t state) {
  uint32_t autoFocus = 0;
  ReadRegistryDword("Gen_Acc_RightPaneAutoFocus", autoFocus);
  if (autoFocus != 0) {
    // The list is focused second and so ends up with the focus when there is one. This stands
    // ahead of the state test, so a direct call with an unchanged state moves the focus as well.
    compat::SetFocus(window_);
    if (list_) compat::SetFocus(list_->Window());
  }
  if (state == activation_) return;
  if (activation_ != compat::kSvuiaDeactivate && merged_) {
    if (browser_ != nullptr) {
      // The frame lets go of the menu first, then the browser removes its own items from it, and
      // only then is the menu destroyed. Another order would leave the browser with a menu that no
      // longer exists.
      browser_->SetMenuSB(nullptr, nullptr, compat::kNoWindow);
      browser_->RemoveMenusSB(merged_.get());
    }
    merged_.reset();
    activation_ = compat::kSvuiaDeactivate;
  }
  if (state != compat::kSvuiaDeactivate) MergeMenus();
  UpdateToolbarChecks();
  // Stored last, since the steps above compare against the state being left.
  activation_ = state;
}

void CShellView::MergeMenus() {
  merged_.reset();
  if (browser_ == nullptr) return;
  merged_ = std::make_unique<compat::Menu>();
  compat::MenuGroupWidths widths;
  // The browser puts its standard menus in first; the View and Edit popups searched for below come
  // from there, and one that is missing is skipped.
  browser_->InsertMenusSB(merged_.get(), &widths);
  if (compat::MenuItem* view = merged_->FindPopup(compat::kFcidmMenuView)) {
    auto& items = view->submenu;
    auto options = std::find_if(items.begin(), items.end(),
                                [](const compat::MenuItem& item) { return item.command == compat::kFcidmMenuViewSepOptions; });
    if (options != items.end()) {
      std::vector<compat::MenuItem> added{compat::MenuItem{0, {}, compat::kMenuSeparator, {}}};
      const compat::Menu popup = ViewMenu(122);
      for (const compat::MenuItem& item : popup.Items()) added.push_back(MergedItem(item));
      // Inserted in a single call, because an insertion into the vector invalidates `options`.
      items.insert(options, added.begin(), added.end());
    }
  }
  if (compat::MenuItem* edit = merged_->FindPopup(compat::kFcidmMenuEdit)) {
    auto& items = edit->submenu;
    // The separator goes in first and the items are then placed ahead of it in order: with items A
    // and B the menu starts A, B, separator.
    items.insert(items.begin(), compat::MenuItem{0, {}, compat::kMenuSeparator, {}});
    std::size_t position = 0;
    const compat::Menu popup = ViewMenu(121);
    for (const compat::MenuItem& item : popup.Items()) {
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(position++), MergedItem(item));
    }
  }
  const bool selected = list_ && !list_->Model().SelectedItems().empty();
  // Must follow the merge, as MergedItem drops the grey state.
  merged_->Enable(kCmdProperties, selected);
  browser_->SetMenuSB(merged_.get(), nullptr, window_);
}

void CShellView::UpdateMenuStates() {
  if (!merged_ || browser_ == nullptr) return;
  const compat::MenuItem* properties = merged_->Find(kCmdProperties);
  const bool selected = list_ && !list_->Model().SelectedItems().empty();
  // Compares "not greyed" with "something is selected" and stops when they agree, so the browser
  // gets the menu again only when Properties really changes.
  if (properties == nullptr || ((properties->flags & compat::kMenuGrayed) == 0) == selected) return;
  merged_->Enable(kCmdProperties, selected);
  browser_->SetMenuSB(merged_.get(), nullptr, window_);
}

void CShellView::CheckButton(int command, bool checked) {
  if (browser_ == nullptr) return;
  std::intptr_t answer = 0;
  browser_->SendControlMsg(compat::kFcwToolbar, compat::kTbCheckButton, static_cast<std::uintptr_t>(command), checked ? 1 : 0,
                           &answer);
}

void CShellView::UpdateToolbarChecks() {
  switch (settings_.ViewMode) {
    case compat::kFvmIcon: CheckButton(kCmdLargeIcons, true); break;
    case compat::kFvmSmallIcon: CheckButton(kCmdSmallIcons, true); break;
    case compat::kFvmList: CheckButton(kCmdList, true); break;
    default: CheckButton(kCmdDetails, true); break;
  }
  if (folder_ == nullptr) return;
  try {
    KernelDevice& device = NamespaceDevice();
    // Mute and pause are asked only of a device that can play. If GetPause fails, the mute mark
    // set just before it stays.
    if (device.CanPlayOnDevice() == 0) return;
    CheckButton(kCmdMute, device.GetMute() != 0);
    CheckButton(kCmdPause, device.GetPause() != 0);
  } catch (const std::exception&) {
    // The marks keep their state.
  }
}

void CShellView::AddToolbarButtons() {
  if (browser_ == nullptr) return;
  browser_->SetToolbarItems(nullptr, 0, compat::kFctAddToFront);
  std::intptr_t images = 0;
  std::intptr_t hot = 0;
  browser_->SendControlMsg(compat::kFcwToolbar, compat::kTbGetHotImageList, 0, 0, &hot);
  browser_->SendControlMsg(compat::kFcwToolbar, compat::kTbGetImageList, 0, 0, &images);
  auto* imageList = reinterpret_cast<compat::ImageList*>(images);
  const auto* hotList = reinterpret_cast<const compat::ImageList*>(hot);
  // Brings the normal list down to the length of the hot list before new images are appended: with
  // 60 normal and 45 hot images, 15 are cut. A shorter normal list is left alone.
  if (imageList != nullptr && hotList != nullptr && imageList->Count() > hotList->Count()) {
    imageList->Truncate(hotList->Count());
  }
  auto addBitmap = [&](std::uintptr_t instance, std::uintptr_t id, int count) {
    const compat::TbAddBitmap bitmap{instance, id};
    std::intptr_t first = 0;
    browser_->SendControlMsg(compat::kFcwToolbar, compat::kTbAddBitmap, static_cast<std::uintptr_t>(count),
                             reinterpret_cast<std::intptr_t>(&bitmap), &first);
    // The toolbar answers with the index of the first image added, which serves as the base for
    // that bitmap's images.
    return static_cast<int32_t>(first);
  };
  const int32_t standard = addBitmap(compat::kHinstCommCtrl, compat::kIdbStdSmallColor, compat::kStdBitmapImages);
  addBitmap(compat::kHinstCommCtrl, compat::kIdbViewSmallColor, compat::kViewBitmapImages);
  const int32_t own = addBitmap(0, kViewButtonBitmap, kViewButtonImages);

  // The four device questions are asked once here, not again for each row that depends on them.
  const bool database = AskDevice(NamespaceDevice(), &KernelDevice::HasTrackDatabase) != 0;
  const bool segments = AskDevice(NamespaceDevice(), &KernelDevice::HasMemorySegments) != 0;
  const bool play = AskDevice(NamespaceDevice(), &KernelDevice::CanPlayOnDevice) != 0;
  const bool playlists = AskDevice(NamespaceDevice(), &KernelDevice::HasPlaylists) != 0;
  std::vector<compat::TbButton> buttons;
  for (const ToolbarRow& row : ViewToolbarRows()) {
    bool shown = true;
    switch (row.condition) {
      case ButtonCondition::kAlways: break;
      case ButtonCondition::kTrackDatabaseAndEdition: shown = database && theEdition.Kind != 0; break;
      case ButtonCondition::kMemorySegments: shown = segments; break;
      case ButtonCondition::kPlayOnDevice: shown = play; break;
      case ButtonCondition::kTrackDatabase: shown = database; break;
      case ButtonCondition::kPlaylists: shown = playlists; break;
    }
    if (!shown) continue;
    compat::TbButton button;
    button.State = compat::kTbstateEnabled;
    // Command 0 marks a separator row.
    if (row.command == 0) {
      button.Image = standard;
      button.Style = compat::kBtnsSep;
    } else {
      // Row images count from the start of the view's own bitmap: with a base of 30, image 4
      // becomes 34.
      button.Image = own + row.image;
      button.Command = row.command;
      button.Style = row.command == kCmdOptions ? compat::kBtnsShowText : compat::kBtnsButton;
    }
    buttons.push_back(button);
  }
  browser_->SetToolbarItems(buttons.data(), static_cast<uint32_t>(buttons.size()), compat::kFctAddToFront);
}

bool CShellView::FolderKind(ItemKind& kind, int32_t& subKind) const {
  try {
    // Reading the id list can throw, and then the outputs may be unset, so callers must check the
    // result before using them.
    const CPidlLast last(folder_);
    kind = last.Kind();
    subKind = last.SubKind();
    return true;
  } catch (const CPidlException&) {
    return false;
  }
}

void CShellView::SetStatusText(int part, const std::string& text) {
  if (browser_ == nullptr) return;
  std::intptr_t answer = 0;
  // The text is passed as a bare pointer into the caller's string, which is guaranteed to live
  // only for the duration of this call.
  browser_->SendControlMsg(compat::kFcwStatus, compat::kSbSetTextA, static_cast<std::uintptr_t>(part),
                           reinterpret_cast<std::intptr_t>(text.c_str()), &answer);
}

int32_t CShellView::PressInnerButton(int command) {
  if (!inner_ || window_ == compat::kNoWindow) return 0;
  // Negative results become 0, the same value as for a missing inner_ or window, so callers see no
  // separate error.
  return std::max(inner_->Click(command), 0);
}
