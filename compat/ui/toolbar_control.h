// A toolbar control with a window: the buttons of a Toolbar (menu.h) as a child window of class
// "ToolbarWindow32". A pressed button sends WM_COMMAND with its command (lParam the toolbar's window)
// to the parent, as a click on it does.
//
// The window answers these messages, so that a host that holds only the window (another module's
// control) can read and press its buttons. Records go lent (SendWithRecord).
//   TB_BUTTONCOUNT                            the number of buttons, separators included
//   TB_GETBUTTON  wParam index, ToolbarButtonRecord   the button (its tooltip: the button's text);
//                                             0 for no such button
//   TB_CLICKCOMMAND  wParam command           this control's own: the button of that command pressed
//                                             as a click presses it; the parent's answer, -1 when the
//                                             button cannot be pressed (none, grey or hidden)
//
// The control and its window belong to the thread that made it.
#pragma once

#include <cstdint>

#include "compat/ui/menu.h"
#include "compat/ui/notify.h"
#include "compat/win/window_system.h"

namespace compat {

inline constexpr const char* kToolbarClass = "ToolbarWindow32";
inline constexpr std::uint32_t kTbGetButton = 0x0417;
inline constexpr std::uint32_t kTbButtonCount = 0x0418;
inline constexpr std::uint32_t kTbClickCommand = 0x04F0;

struct ToolbarButtonRecord : NotifyHeader {
  ToolbarButton button;
};

class ToolbarControl {
 public:
  // Makes the control's window as a child of `parent`; Window() is kNoWindow when that failed.
  ToolbarControl(Hwnd parent, int id);
  // Destroys the window.
  ~ToolbarControl();
  ToolbarControl(const ToolbarControl&) = delete;
  ToolbarControl& operator=(const ToolbarControl&) = delete;

  Hwnd Window() const { return window_; }
  int Id() const { return id_; }
  Toolbar& Model() { return model_; }
  const Toolbar& Model() const { return model_; }

  // The user presses the button of `command`: the parent's answer to its WM_COMMAND, -1 when the
  // button cannot be pressed.
  std::int32_t Click(int command);

 private:
  std::int32_t OnMessage(std::uint32_t message, std::uint32_t wparam, std::int32_t lparam);

  Hwnd parent_;
  int id_;
  Hwnd window_ = kNoWindow;
  Toolbar model_;
};

}  // namespace compat
