/*
 * Shows a small progress window at the taskbar's end. Begin reads the desktop anew, computes the
 * rectangle with PlaceBesideTaskbar and passes the corner to be kept to PlaceWindow, so the window
 * follows a taskbar that has moved between two operations.
 */
#include "manager/app/systray_progress.h"

namespace {

compat::DialogTemplate ProgressTemplate() {
  using compat::ControlClass;
  return {kSystrayProgressTemplate,
          "",
          {
              {kSystrayProgressText, ControlClass::kStatic, "Connecting...", 0},
              {compat::kIdStatic, ControlClass::kImage, "", 0},  // the program's icon 128
              {kSystrayProgressBar, ControlClass::kProgress, "", 0},
          }};
}

}  // namespace

// The side is found by comparing the bar's own edges, which fits a screen that starts at 0,0. For
// a 160 by 60 window, a bottom bar {0, 1040, 1920, 1080} has T > L and gives {1758, 980, 1918,
// 1040}; a left bar {0, 0, 40, 1080} has B > R and gives {40, 1018, 200, 1078}.
compat::ScreenRect PlaceBesideTaskbar(const std::optional<compat::ScreenRect>& taskbar, const compat::ScreenRect& screen, int w,
                                int h) {
  if (!taskbar) return {screen.right - w, screen.bottom - h, screen.right, screen.bottom};
  const int L = taskbar->left, T = taskbar->top, R = taskbar->right, B = taskbar->bottom;
  if (T == L) {
    if (B > R) return {R, B - 2 - h, R + w, B - 2};  // left edge
    if (B < R) return {R - 2 - w, B, R - 2, B + h};  // top edge
    return {L - w, B - 2 - h, L, B - 2};              // square
  }
  if (T > L) return {R - 2 - w, T - h, R - 2, T};  // bottom edge
  return {L - w, B - 2 - h, L, B - 2};              // right edge
}

// The side tests must match those of PlaceBesideTaskbar, or a resized window would grow over the
// bar.
compat::Dialog::ScreenPlace CornerBesideTaskbar(const std::optional<compat::ScreenRect>& taskbar,
                                                const compat::ScreenRect& rect) {
  using Corner = compat::Dialog::ScreenPlace::Corner;
  const auto at = [](int x, int y, Corner corner) { return compat::Dialog::ScreenPlace{x, y, corner}; };
  if (!taskbar) return at(rect.right, rect.bottom, Corner::kBottomRight);
  const int L = taskbar->left, T = taskbar->top, R = taskbar->right, B = taskbar->bottom;
  if (T == L && B > R) return at(rect.left, rect.bottom, Corner::kBottomLeft);  // left edge
  if (T == L && B < R) return at(rect.right, rect.top, Corner::kTopRight);     // top edge
  return at(rect.right, rect.bottom, Corner::kBottomRight);                    // bottom or right edge, square
}

DlgSystrayProgress::DlgSystrayProgress() : compat::Dialog(ProgressTemplate()) { Create(); }

bool DlgSystrayProgress::OnInitDialog() {
  // Hidden before a front sees it: no window shows until Begin.
  ShowWindow(false);
  return compat::Dialog::OnInitDialog();
}

void DlgSystrayProgress::Begin(const std::string& text, int32_t total) {
  SetItemText(kSystrayProgressText, text);
  const compat::DesktopGeometry desktop = compat::CurrentDesktopGeometry();
  // The size is taken from the old rectangle, so only the position changes.
  rect_ = PlaceBesideTaskbar(desktop.taskbar, desktop.screen, rect_.Width(), rect_.Height());
  // A front whose window has another size keeps the corner that lies beside the taskbar's end.
  PlaceWindow(CornerBesideTaskbar(desktop.taskbar, rect_));
  SetRange(kSystrayProgressBar, 0, total);
  GetControl(kSystrayProgressBar)->step = 1;
  SetPos(kSystrayProgressBar, 0);
  // Shown last, so the text and bar of an earlier operation do not appear.
  ShowWindow(true);
}

int32_t DlgSystrayProgress::Total() const { return GetControl(kSystrayProgressBar)->rangeMax; }
