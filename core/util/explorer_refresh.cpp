/*
 * Posts a view command to the namespace views and F5 key messages to the folder trees of Explorer
 * frames. The public functions differ only in the command they pass: three go through Refresh,
 * which does both steps, while PostViewCommandToExplorers sends the command alone. Nothing is
 * remembered between calls; the windows are looked up each time, and without a matching frame
 * nothing is posted.
 */
#include "core/util/explorer_refresh.h"

#include <string>
#include <vector>

namespace {

// The Explorer frame windows: top-level windows of either frame class.
std::vector<compat::Hwnd> ExplorerFrames(compat::WindowSystem& ws) {
  std::vector<compat::Hwnd> frames;
  for (compat::Hwnd w : ws.EnumTopLevelWindows()) {
    std::string cls = ws.GetClassName(w);
    if (cls == kExplorerFrameClass || cls == kExplorerFrameClass2) frames.push_back(w);
  }
  return frames;
}

// The command goes only to windows of class `cls` below a frame; a window of that class elsewhere
// on the desktop is not reached.
void PostToDescendants(compat::WindowSystem& ws, const char* cls, std::uint32_t message, std::uint32_t wparam,
                       std::int32_t lparam) {
  for (compat::Hwnd frame : ExplorerFrames(ws)) {
    for (compat::Hwnd w : ws.EnumChildWindows(frame, cls)) ws.PostMessage(w, message, wparam, lparam);
  }
}

void Refresh(std::int32_t command) {
  PostViewCommandToExplorers(command);
  auto& ws = compat::TheWindowSystem();
  constexpr std::int32_t kKeyDownF5 = 0x003F0001;                             // repeat 1, scan code 0x3F
  // Adds bits 30 and 31 to the key-down value: 0x003F0001 becomes 0xC03F0001. That exceeds the
  // int32_t range, hence the unsigned literal and the cast.
  constexpr std::int32_t kKeyUpF5 = static_cast<std::int32_t>(0xC03F0001u);  // with previous state, released
  // The frames are enumerated again here, so this list can differ from the one the command was
  // posted to.
  for (compat::Hwnd frame : ExplorerFrames(ws)) {
    for (compat::Hwnd tree : ws.EnumChildWindows(frame, kFolderTreeClass)) {
      ws.PostMessage(tree, compat::kWmKeyDown, compat::kVkF5, kKeyDownF5);
      ws.PostMessage(tree, compat::kWmKeyUp, compat::kVkF5, kKeyUpF5);
    }
  }
}

}  // namespace

void PostViewCommandToExplorers(std::int32_t command) {
  PostToDescendants(compat::TheWindowSystem(), kNamespaceViewClass, KernelRefreshViewMessage, 0, command);
}

void RefreshExplorerViews() { Refresh(kViewCommandRefresh); }

void RefreshExplorerViewsAfterTransfer() { Refresh(kViewCommandRefreshAfterTransfer); }

void ClearExplorerViews() { Refresh(kViewCommandClear); }
