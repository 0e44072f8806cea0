// The progress window beside the tray: placement beside the taskbar on each edge (and without one),
// the bar's range and steps, and hiding.
#include "manager/app/systray_progress.h"

#include <gtest/gtest.h>

#include "manager/app/kernel_driver.h"

namespace {

// Places a 160 by 60 window for each taskbar position. The window touches the bar's inner edge and
// stays 2 pixels short of the bar's right or bottom end: for the bottom bar, right is 1920 - 2 =
// 1918, left 1918 - 160 = 1758, and top 1040 - 60 = 980.
TEST(SystrayProgressTest, PlacementBesideTheTaskbar) {
  const compat::ScreenRect screen{0, 0, 1920, 1080};
  struct Case {
    const char* where;
    std::optional<compat::ScreenRect> taskbar;
    compat::ScreenRect expected;
  };
  // The square bar is treated like one on the right edge: the window ends at the bar's left, 0, so
  // its left is -160 and is not clamped to the screen. With no taskbar the window fills the
  // screen's bottom right corner without the 2 pixel gap.
  const std::vector<Case> cases = {
      {"bottom", compat::ScreenRect{0, 1040, 1920, 1080}, {1758, 980, 1918, 1040}},
      {"right", compat::ScreenRect{1860, 0, 1920, 1080}, {1700, 1018, 1860, 1078}},
      {"left", compat::ScreenRect{0, 0, 60, 1080}, {60, 1018, 220, 1078}},
      {"top", compat::ScreenRect{0, 0, 1920, 40}, {1758, 40, 1918, 100}},
      {"square", compat::ScreenRect{0, 0, 500, 500}, {-160, 438, 0, 498}},
      {"none", std::nullopt, {1760, 1020, 1920, 1080}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceBesideTaskbar(c.taskbar, screen, 160, 60), c.expected) << c.where;
  }
}

// A front whose window has another size keeps the corner at the taskbar's end where the model put it.
TEST(SystrayProgressTest, TheCornerBesideTheTaskbarsEndStays) {
  using Corner = compat::Dialog::ScreenPlace::Corner;
  const compat::ScreenRect screen{0, 0, 1920, 1080};
  struct Case {
    const char* where;
    std::optional<compat::ScreenRect> taskbar;
    compat::Dialog::ScreenPlace expected;
  };
  const std::vector<Case> cases = {
      {"bottom", compat::ScreenRect{0, 1040, 1920, 1080}, {1918, 1040, Corner::kBottomRight}},
      {"right", compat::ScreenRect{1860, 0, 1920, 1080}, {1860, 1078, Corner::kBottomRight}},
      {"left", compat::ScreenRect{0, 0, 60, 1080}, {60, 1078, Corner::kBottomLeft}},
      {"top", compat::ScreenRect{0, 0, 1920, 40}, {1918, 40, Corner::kTopRight}},
      {"none", std::nullopt, {1920, 1080, Corner::kBottomRight}},
  };
  for (const Case& c : cases) {
    // The expected point is a corner of the rectangle that PlaceBesideTaskbar returns, so both
    // functions must agree on which edge the bar occupies.
    EXPECT_EQ(CornerBesideTaskbar(c.taskbar, PlaceBesideTaskbar(c.taskbar, screen, 160, 60)), c.expected) << c.where;
  }
  // Begin reads the geometry the desktop gives, and places the window by it.
  compat::SetDesktopGeometrySource([] {
    return std::optional<compat::DesktopGeometry>({{0, 0, 1280, 800}, compat::ScreenRect{0, 760, 1280, 800}});
  });
  DlgSystrayProgress progress;
  progress.Begin("Connecting...", 10);
  // The right side is 1280 - 2 = 1278 and the bottom is the bar's top, 760; taking off 160 and 60
  // gives 1118 and 700.
  EXPECT_EQ(progress.WindowRect(), (compat::ScreenRect{1118, 700, 1278, 760}));
  EXPECT_EQ(progress.WindowPlace(), (compat::Dialog::ScreenPlace{1278, 760, Corner::kBottomRight}));
  // The source outlives the dialog, so it is cleared for later tests. EXPECT failures do not
  // return early, so this line is still reached.
  compat::SetDesktopGeometrySource(nullptr);
}

TEST(SystrayProgressTest, BeginPlacesShowsAndFillsTheBar) {
  compat::SetDesktopGeometry({{0, 0, 1920, 1080}, compat::ScreenRect{1860, 0, 1920, 1080}});
  DlgSystrayProgress progress;
  EXPECT_FALSE(progress.IsVisible());
  EXPECT_EQ(progress.Text(), "Connecting...");
  progress.Begin("Disconnecting...", 100);
  EXPECT_TRUE(progress.IsVisible());
  EXPECT_EQ(progress.Text(), "Disconnecting...");
  EXPECT_EQ(progress.WindowRect(), (compat::ScreenRect{1700, 1018, 1860, 1078}));
  EXPECT_EQ(progress.Total(), 100);
  // Each step adds one, so 100 steps exactly fill a total of 100.
  for (int i = 0; i < 100; ++i) progress.Step();
  EXPECT_EQ(progress.Position(), 100);
  // The position may also move backwards.
  progress.SetPosition(40);
  EXPECT_EQ(progress.Position(), 40);
  // A second Begin while shown starts again.
  progress.Begin("Connecting...", 5);
  EXPECT_EQ(progress.Position(), 0);
  EXPECT_EQ(progress.Total(), 5);
  progress.End();
  EXPECT_FALSE(progress.IsVisible());
  compat::SetDesktopGeometry({});
}

}  // namespace
