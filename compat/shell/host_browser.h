// HostBrowser: the frame that hosts a shell view, as Explorer would be one: a top-level frame window,
// the IShellBrowser a view talks to, and the models of what the view asks of the frame: its buttons on
// the frame's toolbar (with their checks and images), the status bar's parts and texts, the shared menu
// with the frame's popups, the folders it browses to and the active view. Hosts and tests show a view
// in it and act as the user: choose a menu command, press a button, read a tooltip.
//
// The browser and the view it shows belong to the thread that made the browser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/shell/shell_interfaces.h"
#include "compat/ui/image_list.h"
#include "compat/ui/menu.h"
#include "compat/ui/status_bar.h"

namespace compat {

// The commands of the frame's own menu items (a host carries them out; the view does not).
inline constexpr int kFrameClose = 0xA021;
inline constexpr int kFrameUndo = 0xA022;
inline constexpr int kFrameStatusBar = 0xA102;
inline constexpr int kFrameFolderOptions = 0xA123;
inline constexpr int kFrameAbout = 0xA200;
inline constexpr int kFrameRefresh = 0xA220;

class HostBrowser : public ComObject<IShellBrowser> {
 public:
  // Makes the frame window, of the class `frameClass` (registered when this process has not yet).
  explicit HostBrowser(const std::string& frameClass);

  // IOleWindow.
  HRESULT GetWindow(Hwnd* out) override;
  HRESULT ContextSensitiveHelp(std::int32_t enter) override;
  // IShellBrowser.
  HRESULT InsertMenusSB(Menu* shared, MenuGroupWidths* widths) override;
  HRESULT SetMenuSB(Menu* shared, void* oleMenu, Hwnd activeObject) override;
  HRESULT RemoveMenusSB(Menu* shared) override;
  HRESULT SetStatusTextSB(const char16_t* text) override;
  HRESULT EnableModelessSB(std::int32_t enable) override;
  HRESULT TranslateAcceleratorSB(const Msg* message, std::uint16_t id) override;
  HRESULT BrowseObject(const ItemIdList* list, std::uint32_t flags) override;
  HRESULT GetViewStateStream(std::uint32_t mode, IUnknown** out) override;
  HRESULT GetControlWindow(std::uint32_t control, Hwnd* out) override;
  HRESULT SendControlMsg(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                         std::intptr_t* result) override;
  HRESULT QueryActiveShellView(IShellView** out) override;
  HRESULT OnViewWindowActive(IShellView* view) override;
  HRESULT SetToolbarItems(const TbButton* buttons, std::uint32_t count, std::uint32_t flags) override;

  Hwnd Frame() const { return frame_; }

  // Shows a view as Explorer does: keeps it (one reference) and calls its CreateViewWindow with this
  // browser, the settings and the rectangle. Returns the view's answer; on failure nothing is kept.
  HRESULT ShowView(IShellView* view, const FolderSettings& settings = {}, const Rect& rect = {0, 0, 800, 600});
  // Leaves the shown view as Explorer does: SaveViewState, DestroyViewWindow and the reference given up;
  // the status bar's texts go with it.
  void CloseView();
  IShellView* View() const { return view_; }
  Hwnd ViewWindow() const { return view_window_; }

  // What the views asked.
  const Toolbar& Buttons() const { return buttons_; }
  ImageList& ToolbarImages() { return images_; }
  ImageList& HotImages() { return hot_images_; }
  const StatusBarModel& Status() const { return status_; }
  // The shown shared menu, null when the frame shows its own; and where its commands go.
  const Menu* SharedMenu() const { return shared_; }
  Hwnd MenuCommandWindow() const { return menu_window_; }
  // The lines of the shared menu (Menu::Lines), empty when none is shown.
  std::vector<std::string> MenuLines() const;
  struct Browse {
    std::vector<std::uint8_t> list;  // the list's bytes, terminator included; empty for none
    std::uint32_t flags = 0;
  };
  const std::vector<Browse>& Browsed() const { return browsed_; }
  // The view that last said its window is active, null when none.
  IShellView* ActiveView() const { return active_; }
  // Called by BrowseObject after it is recorded (a host goes to the folder); its answer is returned.
  void SetBrowseHandler(std::function<HRESULT(const ItemIdList*, std::uint32_t)> handler) {
    browse_handler_ = std::move(handler);
  }

  // The user's acts. A command of the shown shared menu goes as WM_COMMAND to its window; a pressed
  // toolbar button (enabled) to the shown view's window. Each returns the window's answer, or -1 when
  // the command cannot be chosen.
  std::int32_t ChooseMenuCommand(int command);
  std::int32_t PressButton(int command);
  // The tooltip the shown view gives for a button (TTN_NEEDTEXTA to its window).
  std::string ToolTip(int command);
  // A right click at a point of the shown view's window (its client co-ordinates): the pointer there,
  // then WM_CONTEXTMENU to the view's window, whose answer is returned; -1 without a view.
  std::int32_t RightClickView(int x, int y);

 protected:
  ~HostBrowser() override;
  void* Find(const Guid& iid) override;

 private:
  Hwnd frame_ = kNoWindow;
  Toolbar buttons_;
  ImageList images_{16};
  ImageList hot_images_{16};
  StatusBarModel status_;
  Menu* shared_ = nullptr;
  Hwnd menu_window_ = kNoWindow;
  std::vector<Browse> browsed_;
  IShellView* active_ = nullptr;
  IShellView* view_ = nullptr;
  Hwnd view_window_ = kNoWindow;
  Rect view_rect_;  // where the shown view's window stands in the frame
  std::function<HRESULT(const ItemIdList*, std::uint32_t)> browse_handler_;
};

}  // namespace compat
