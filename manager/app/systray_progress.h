// DlgSystrayProgress: the small window beside the taskbar's notification area that shows the progress
// of a connect or disconnect. Each driver keeps one; the device shows it through its progress monitor.
//
// Headless: a modeless dialog of template 180 (text 1019, progress bar 1028) that keeps whether it is
// shown and where it stands. It belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compat/ui/dialog.h"
#include "compat/ui/taskbar.h"

inline constexpr int kSystrayProgressTemplate = 180;
inline constexpr int kSystrayProgressText = 1019;
inline constexpr int kSystrayProgressBar = 1028;

// Where a window of `width` by `height` goes beside the taskbar: at the end where the notification
// area is, 2 pixels in from the screen edge along the bar. Without a taskbar: the bottom-right corner
// of the screen.
compat::ScreenRect PlaceBesideTaskbar(const std::optional<compat::ScreenRect>& taskbar, const compat::ScreenRect& screen, int width,
                                int height);

// The corner of the placed window `rect` that stays where it is when a front gives the window another
// size: the one at the taskbar's end (the bottom-right corner without a taskbar).
compat::Dialog::ScreenPlace CornerBesideTaskbar(const std::optional<compat::ScreenRect>& taskbar,
                                                const compat::ScreenRect& rect);

class DlgSystrayProgress : public compat::Dialog {
 public:
  // Created at once, hidden. The window is 160 by 60 pixels until moved.
  DlgSystrayProgress();
  ~DlgSystrayProgress() override { End(); }

  // Sets the text, places the window beside the taskbar (always on top), sets the bar's range to
  // 0..total, its step to 1 and its position to 0, and shows the window.
  void Begin(const std::string& text, int32_t total);
  // Advances the bar by its step (past the end it starts again, as a progress bar does).
  void Step() { StepIt(kSystrayProgressBar); }
  void SetPosition(int32_t position) { SetPos(kSystrayProgressBar, position); }
  // Hides the window.
  void End() { ShowWindow(false); }

  bool IsVisible() const { return WindowShown(); }
  std::string Text() const { return GetItemText(kSystrayProgressText); }
  int32_t Total() const;
  int32_t Position() const { return GetPos(kSystrayProgressBar); }
  const compat::ScreenRect& WindowRect() const { return rect_; }

 protected:
  bool OnInitDialog() override;

 private:
  compat::ScreenRect rect_{0, 0, 160, 60};
};
