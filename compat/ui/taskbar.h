// The headless taskbar: where it lies on the screen (for windows placed beside it) and the icons of
// its notification area, changed as Shell_NotifyIcon changes them.
//
// One process-wide taskbar. Its geometry defaults to a 1920 by 1080 screen with a 40-pixel bar along
// the bottom edge; tests and hosts set their own, or none. Every function is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compat/win/window_system.h"

namespace compat {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct DesktopGeometry {
  ScreenRect screen{0, 0, 1920, 1080};
  std::optional<ScreenRect> taskbar = ScreenRect{0, 1040, 1920, 1080};  // none: no taskbar
};

// The desktop's geometry: the source's reading while a source is set and has one, else the geometry
// last set.
DesktopGeometry CurrentDesktopGeometry();
void SetDesktopGeometry(const DesktopGeometry& geometry);
// Where the real screen is read (the desktop front sets it): called by CurrentDesktopGeometry, on any
// thread, without a lock held; std::nullopt when it cannot tell (the set geometry serves). Null removes it.
void SetDesktopGeometrySource(std::function<std::optional<DesktopGeometry>()> source);
// The taskbar of a screen whose work area is `work`: the widest strip of the screen outside the work
// area along one edge (a panel); none when the work area is the whole screen.
std::optional<ScreenRect> TaskbarBesideWorkArea(const ScreenRect& screen, const ScreenRect& work);

// Shell_NotifyIcon's actions.
inline constexpr int kNimAdd = 0;
inline constexpr int kNimModify = 1;
inline constexpr int kNimDelete = 2;

// One icon of the notification area, known by its window and id.
struct NotifyIconData {
  Hwnd window = kNoWindow;
  std::uint32_t id = 0;
  std::uint32_t callbackMessage = 0;
  std::int32_t icon = 0;  // the icon resource shown
  std::string tip;        // at most 63 bytes
  bool operator==(const NotifyIconData&) const = default;
};

// Adds, modifies or deletes an icon as Shell_NotifyIcon does: adding an icon that is there, or
// modifying or deleting one that is not, fails (false) and changes nothing. A tip over 63 bytes is
// cut at a character boundary.
bool ShellNotifyIcon(int action, const NotifyIconData& data);
// The icons in the order they were added; of one window when `window` is given.
std::vector<NotifyIconData> NotifyAreaIcons(Hwnd window = kNoWindow);
// The taskbar was made again (Explorer restarted): the area is empty. The windows that want their
// icons back listen for the registered message "TaskbarCreated".
void RestartNotifyArea();
// Called after every change that took place, with the action and the icon (a host prints them).
// Null removes the observer. It runs on the changing thread with no lock held.
void SetNotifyAreaObserver(std::function<void(int action, const NotifyIconData&)> observer);

}  // namespace compat
