/*
 * Keeps a focus window and a capture window per thread, and drops a handle only when it is next
 * read and its window no longer exists.
 */
#include "compat/win/focus.h"

namespace compat {

namespace {

thread_local Hwnd theFocus = kNoWindow;
thread_local Hwnd theCapture = kNoWindow;

}  // namespace

Hwnd SetFocus(Hwnd window) {
  WindowSystem& windows = TheWindowSystem();
  const Hwnd old = GetFocus();
  if (window == old) return old;
  if (window != kNoWindow && !windows.IsWindow(window)) return old;
  // Stored before either message goes out, so a handler that calls GetFocus sees the new window.
  theFocus = window;
  if (old != kNoWindow) windows.SendMessage(old, kWmKillFocus, window, 0, WindowSystem::kInfinite);
  if (window != kNoWindow) windows.SendMessage(window, kWmSetFocus, old, 0, WindowSystem::kInfinite);
  return old;
}

Hwnd GetFocus() {
  if (theFocus != kNoWindow && !TheWindowSystem().IsWindow(theFocus)) theFocus = kNoWindow;
  return theFocus;
}

Hwnd SetCapture(Hwnd window) {
  const Hwnd old = GetCapture();
  // kNoWindow or a dead handle leaves the capture as it was.
  if (window != kNoWindow && TheWindowSystem().IsWindow(window)) theCapture = window;
  return old;
}

bool ReleaseCapture() {
  theCapture = kNoWindow;
  return true;
}

Hwnd GetCapture() {
  if (theCapture != kNoWindow && !TheWindowSystem().IsWindow(theCapture)) theCapture = kNoWindow;
  return theCapture;
}

}  // namespace compat
