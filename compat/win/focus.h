// The keyboard focus of the calling thread's windows: one window per thread, moved by SetFocus, which
// tells the window that loses it (WM_KILLFOCUS, wParam the new one) and the one that gets it
// (WM_SETFOCUS, wParam the old one), as the window system does on Windows. Likewise the mouse capture:
// the one window of the thread that gets the mouse while a button is held.
#pragma once

#include "compat/win/window_system.h"

namespace compat {

inline constexpr std::uint32_t kWmSetFocus = 0x0007;
inline constexpr std::uint32_t kWmKillFocus = 0x0008;

// Gives the focus to `window` (kNoWindow: to none) and returns the window that had it. Nothing is
// sent when the window has the focus already or is no window of the window system (the focus stays).
Hwnd SetFocus(Hwnd window);
// The window with the calling thread's focus, kNoWindow when none (or when it is gone).
Hwnd GetFocus();

// Gives the mouse capture to `window` (a window of the window system) and returns the window that had
// it; ReleaseCapture gives it up. GetCapture: the capturing window, kNoWindow when none or gone.
Hwnd SetCapture(Hwnd window);
bool ReleaseCapture();
Hwnd GetCapture();

}  // namespace compat
