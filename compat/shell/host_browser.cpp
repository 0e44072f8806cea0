#include "compat/shell/host_browser.h"

#include "compat/ui/list_view_control.h"
#include "compat/ui/notify.h"
#include "compat/win/input.h"

namespace compat {

namespace {

// The frame's own popups, as Explorer puts them into a view's shared menu.
struct FramePopup {
  int command;
  const char* text;
  std::vector<MenuItem> items;
};

std::vector<FramePopup> FramePopups() {
  return {
      {kFcidmMenuFile, "&File", {{kFrameClose, "&Close", 0, {}}}},
      {kFcidmMenuEdit, "&Edit", {{kFrameUndo, "&Undo", 0, {}}}},
      {kFcidmMenuView,
       "&View",
       {{kFrameStatusBar, "Status &Bar", 0, {}},
        {kFcidmMenuViewSepOptions, {}, kMenuSeparator, {}},
        {kFrameRefresh, "&Refresh", 0, {}}}},
      {kFcidmMenuTools, "&Tools", {{kFrameFolderOptions, "Folder &Options...", 0, {}}}},
      {kFcidmMenuHelp, "&Help", {{kFrameAbout, "&About", 0, {}}}},
  };
}

// The picture names of a bitmap's images.
std::string BitmapName(const TbAddBitmap& bitmap) {
  if (bitmap.Instance == kHinstCommCtrl) {
    if (bitmap.Id == kIdbStdSmallColor) return "std small";
    if (bitmap.Id == kIdbViewSmallColor) return "view small";
  }
  return "bitmap " + std::to_string(bitmap.Id);
}

}  // namespace

HostBrowser::HostBrowser(const std::string& frameClass) {
  WindowSystem& windows = TheWindowSystem();
  windows.RegisterClass(frameClass, {});  // false once registered: the class is there either way
  frame_ = windows.CreateWindow(frameClass, kNoWindow, [](Hwnd, std::uint32_t, std::uint32_t, std::int32_t) { return 0; });
}

HostBrowser::~HostBrowser() {
  // A view that still holds this browser keeps it alive; one left here was destroyed by its owner.
  if (view_ != nullptr) view_->Release();
  if (active_ != nullptr) active_->Release();
  if (frame_ != kNoWindow) TheWindowSystem().DestroyWindow(frame_);
}

void* HostBrowser::Find(const Guid& iid) {
  if (iid == kIidIUnknown || iid == kIidIOleWindow || iid == kIidIShellBrowser) return static_cast<IShellBrowser*>(this);
  return nullptr;
}

HRESULT HostBrowser::GetWindow(Hwnd* out) {
  if (out == nullptr) return kEPointer;
  *out = frame_;
  return kSOk;
}

HRESULT HostBrowser::ContextSensitiveHelp(std::int32_t) { return kENotImpl; }

HRESULT HostBrowser::InsertMenusSB(Menu* shared, MenuGroupWidths* widths) {
  if (shared == nullptr) return kEInvalidArg;
  for (FramePopup& popup : FramePopups()) {
    Menu items;
    for (MenuItem& item : popup.items) items.Insert(items.Count(), std::move(item));
    shared->AppendPopup(popup.text, std::move(items), popup.command);
  }
  if (widths != nullptr) {
    *widths = MenuGroupWidths{};
    widths->Width[0] = 2;  // File, Edit
    widths->Width[2] = 2;  // View, Tools
    widths->Width[4] = 1;  // Help
  }
  return kSOk;
}

HRESULT HostBrowser::SetMenuSB(Menu* shared, void*, Hwnd activeObject) {
  shared_ = shared;
  menu_window_ = shared != nullptr ? activeObject : kNoWindow;
  return kSOk;
}

HRESULT HostBrowser::RemoveMenusSB(Menu* shared) {
  if (shared == nullptr) return kEInvalidArg;
  for (const FramePopup& popup : FramePopups()) shared->RemovePopup(popup.command);
  if (shared == shared_) {
    shared_ = nullptr;
    menu_window_ = kNoWindow;
  }
  return kSOk;
}

HRESULT HostBrowser::SetStatusTextSB(const char16_t*) { return kSOk; }

HRESULT HostBrowser::EnableModelessSB(std::int32_t) { return kSOk; }

HRESULT HostBrowser::TranslateAcceleratorSB(const Msg*, std::uint16_t) { return kSFalse; }

HRESULT HostBrowser::BrowseObject(const ItemIdList* list, std::uint32_t flags) {
  browsed_.push_back(Browse{ItemIdListBytes(list), flags});
  return browse_handler_ ? browse_handler_(list, flags) : kSOk;
}

HRESULT HostBrowser::GetViewStateStream(std::uint32_t, IUnknown** out) {
  if (out != nullptr) *out = nullptr;
  return kENotImpl;
}

HRESULT HostBrowser::GetControlWindow(std::uint32_t, Hwnd* out) {
  if (out != nullptr) *out = kNoWindow;
  return kENotImpl;
}

HRESULT HostBrowser::SendControlMsg(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam, std::intptr_t* result) {
  std::intptr_t answer = 0;
  if (control == kFcwStatus) {
    if (message == kSbSetParts) {
      const auto* edges = reinterpret_cast<const std::int32_t*>(lparam);
      if (edges == nullptr || wparam == 0 || wparam > 256) return kEInvalidArg;
      answer = status_.SetParts(std::vector<int>(edges, edges + wparam)) ? 1 : 0;
    } else if (message == kSbSetTextA) {
      const char* text = reinterpret_cast<const char*>(lparam);
      answer = status_.SetText(static_cast<int>(wparam & 0xFF), text != nullptr ? text : "") ? 1 : 0;
    } else if (message == kWmShowWindow) {
      status_.Show(wparam != 0);
    } else {
      return kEInvalidArg;
    }
  } else if (control == kFcwToolbar) {
    if (message == kTbCheckButton) {
      answer = buttons_.Check(static_cast<int>(wparam), lparam != 0) ? 1 : 0;
    } else if (message == kTbGetImageList) {
      answer = reinterpret_cast<std::intptr_t>(&images_);
    } else if (message == kTbGetHotImageList) {
      answer = reinterpret_cast<std::intptr_t>(&hot_images_);
    } else if (message == kTbAddBitmap) {
      const auto* bitmap = reinterpret_cast<const TbAddBitmap*>(lparam);
      if (bitmap == nullptr || wparam > 1024) return kEInvalidArg;
      answer = images_.Count();
      const std::string name = BitmapName(*bitmap);
      for (std::uintptr_t k = 0; k < wparam; ++k) images_.Add(Icon{name + " cell " + std::to_string(k), 16});
    } else {
      return kEInvalidArg;
    }
  } else {
    return kEInvalidArg;
  }
  if (result != nullptr) *result = answer;
  return kSOk;
}

HRESULT HostBrowser::QueryActiveShellView(IShellView** out) {
  if (out == nullptr) return kEPointer;
  *out = view_ != nullptr ? view_ : active_;
  if (*out == nullptr) return kEFail;
  (*out)->AddRef();
  return kSOk;
}

HRESULT HostBrowser::OnViewWindowActive(IShellView* view) {
  if (view != nullptr) view->AddRef();
  if (active_ != nullptr) active_->Release();
  active_ = view;
  return kSOk;
}

HRESULT HostBrowser::SetToolbarItems(const TbButton* buttons, std::uint32_t count, std::uint32_t) {
  if (buttons == nullptr && count != 0) return kEInvalidArg;
  Toolbar replaced;
  for (std::uint32_t k = 0; k < count; ++k) {
    const TbButton& b = buttons[k];
    if ((b.Style & kBtnsSep) != 0) {
      replaced.AddSeparator();
      continue;
    }
    replaced.AddButton(ToolbarButton{b.Command, b.Image, {}, b.Style, b.State});
  }
  buttons_ = std::move(replaced);
  return kSOk;
}

HRESULT HostBrowser::ShowView(IShellView* view, const FolderSettings& settings, const Rect& rect) {
  if (view == nullptr) return kEInvalidArg;
  CloseView();
  Hwnd window = kNoWindow;
  const HRESULT result = view->CreateViewWindow(nullptr, &settings, this, &rect, &window);
  if (result < 0) return result;
  view->AddRef();
  view_ = view;
  view_window_ = window;
  view_rect_ = rect;
  return result;
}

void HostBrowser::CloseView() {
  if (view_ == nullptr) return;
  IShellView* view = view_;
  view_ = nullptr;
  view_window_ = kNoWindow;
  view->SaveViewState();
  view->DestroyViewWindow();
  const bool bar = status_.Visible();
  status_ = StatusBarModel();
  status_.Show(bar);
  if (view == active_) {
    active_ = nullptr;
    view->Release();
  }
  view->Release();
}

std::vector<std::string> HostBrowser::MenuLines() const {
  return shared_ != nullptr ? shared_->Lines() : std::vector<std::string>();
}

std::int32_t HostBrowser::ChooseMenuCommand(int command) {
  if (shared_ == nullptr || !shared_->Pickable(command)) return -1;
  const SendResult sent =
      TheWindowSystem().SendMessage(menu_window_, kWmCommand, static_cast<std::uint32_t>(command), 0, WindowSystem::kInfinite);
  return sent.Answered() ? sent.value : -1;
}

std::int32_t HostBrowser::PressButton(int command) {
  if (view_window_ == kNoWindow || buttons_.Press(command) == 0) return -1;
  const SendResult sent = TheWindowSystem().SendMessage(view_window_, kWmCommand, static_cast<std::uint32_t>(command), 0,
                                                         WindowSystem::kInfinite);
  return sent.Answered() ? sent.value : -1;
}

std::int32_t HostBrowser::RightClickView(int x, int y) {
  if (view_window_ == kNoWindow) return -1;
  SetCursorPos({view_rect_.Left + x, view_rect_.Top + y});
  const SendResult sent = TheWindowSystem().SendMessage(view_window_, kWmContextMenu, static_cast<std::uint32_t>(view_window_),
                                                         0, WindowSystem::kInfinite);
  return sent.Answered() ? sent.value : -1;
}

std::string HostBrowser::ToolTip(int command) {
  if (view_window_ == kNoWindow) return {};
  ToolTipText tip;
  tip.id = command;
  tip.code = kTtnNeedTextA;
  SendNotify(view_window_, tip);
  return tip.text;
}

}  // namespace compat
