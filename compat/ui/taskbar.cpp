/*
 * Keeps the desktop geometry and the notification icons in one process-wide state instead of
 * asking the shell. Every access takes the state's mutex, but the geometry source and the icon
 * observer are copied out and called after its release. They can therefore call back into these
 * functions without deadlock.
 */
#include "compat/ui/taskbar.h"

#include <algorithm>
#include <mutex>

namespace compat {

namespace {

constexpr std::size_t kTipBytes = 63;

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutText(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back from the cut while it falls on a continuation byte. With 62 ASCII bytes, a two-byte
  // letter and limit 63, byte 63 is a continuation, so the cut moves to 62 and drops the whole
  // letter.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct TaskbarState {
  std::mutex mutex;
  DesktopGeometry geometry;
  std::vector<NotifyIconData> icons;
  std::function<void(int, const NotifyIconData&)> observer;
  std::function<std::optional<DesktopGeometry>()> source;
};

TaskbarState& TaskbarStateOf() {
  static TaskbarState state;
  return state;
}

}  // namespace

DesktopGeometry CurrentDesktopGeometry() {
  std::function<std::optional<DesktopGeometry>()> source;
  {
    std::lock_guard lock(TaskbarStateOf().mutex);
    source = TaskbarStateOf().source;
    if (!source) return TaskbarStateOf().geometry;
  }
  // A source that returns nothing falls back to the stored geometry, read under a new lock since
  // the source may have changed it.
  if (const std::optional<DesktopGeometry> read = source()) return *read;
  std::lock_guard lock(TaskbarStateOf().mutex);
  return TaskbarStateOf().geometry;
}

void SetDesktopGeometrySource(std::function<std::optional<DesktopGeometry>()> source) {
  std::lock_guard lock(TaskbarStateOf().mutex);
  TaskbarStateOf().source = std::move(source);
}

// Takes the widest strip between screen and work area as the taskbar. Screen 0,0,1920,1080 with
// work area 0,0,1920,1040 leaves 40 at the bottom, giving 0,1040,1920,1080. Equal widths are
// settled in the order bottom, top, right, left; no strip gives nullopt.
std::optional<ScreenRect> TaskbarBesideWorkArea(const ScreenRect& screen, const ScreenRect& work) {
  const int bottom = screen.bottom - work.bottom, top = work.top - screen.top;
  const int left = work.left - screen.left, right = screen.right - work.right;
  const int widest = std::max({bottom, top, left, right});
  if (widest <= 0) return std::nullopt;
  if (bottom == widest) return ScreenRect{screen.left, work.bottom, screen.right, screen.bottom};
  if (top == widest) return ScreenRect{screen.left, screen.top, screen.right, work.top};
  if (right == widest) return ScreenRect{work.right, screen.top, screen.right, screen.bottom};
  return ScreenRect{screen.left, screen.top, work.left, screen.bottom};
}

void SetDesktopGeometry(const DesktopGeometry& geometry) {
  std::lock_guard lock(TaskbarStateOf().mutex);
  TaskbarStateOf().geometry = geometry;
}

bool ShellNotifyIcon(int action, const NotifyIconData& data) {
  NotifyIconData icon = data;
  icon.tip = CutText(icon.tip, kTipBytes);
  std::function<void(int, const NotifyIconData&)> observer;
  {
    std::lock_guard lock(TaskbarStateOf().mutex);
    auto& icons = TaskbarStateOf().icons;
    // Window and id together identify an icon; the same id under another window is a different
    // icon.
    auto it = std::find_if(icons.begin(), icons.end(),
                           [&](const NotifyIconData& i) { return i.window == icon.window && i.id == icon.id; });
    switch (action) {
      case kNimAdd:
        if (it != icons.end()) return false;
        icons.push_back(icon);
        break;
      case kNimModify:
        // Modify replaces the whole record, so the caller must fill in the fields it wants kept.
        if (it == icons.end()) return false;
        *it = icon;
        break;
      case kNimDelete:
        if (it == icons.end()) return false;
        // The observer gets the icon as it was stored, since a delete needs only window and id
        // from the caller.
        icon = *it;
        icons.erase(it);
        break;
      default:
        return false;
    }
    observer = TaskbarStateOf().observer;
  }
  // Runs on a copy taken under the lock, so an observer just replaced may still get one last call.
  // Refused actions are not reported.
  if (observer) observer(action, icon);
  return true;
}

std::vector<NotifyIconData> NotifyAreaIcons(Hwnd window) {
  std::lock_guard lock(TaskbarStateOf().mutex);
  std::vector<NotifyIconData> out;
  for (const NotifyIconData& icon : TaskbarStateOf().icons) {
    if (window == kNoWindow || icon.window == window) out.push_back(icon);
  }
  return out;
}

void RestartNotifyArea() {
  std::lock_guard lock(TaskbarStateOf().mutex);
  // The observer is not told. Afterwards modify and delete return false until the owner adds its
  // icon again.
  TaskbarStateOf().icons.clear();
}

void SetNotifyAreaObserver(std::function<void(int action, const NotifyIconData&)> observer) {
  std::lock_guard lock(TaskbarStateOf().mutex);
  TaskbarStateOf().observer = std::move(observer);
}

}  // namespace compat
