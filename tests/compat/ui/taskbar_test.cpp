// The headless notification area (Shell_NotifyIcon's add, modify and delete rules, tips, restarts,
// the observer) and registered window messages.
#include "compat/ui/taskbar.h"

#include <gtest/gtest.h>

namespace compat {
namespace {

TEST(TaskbarTest, NotifyIconsFollowTheShellsRules) {
  RestartNotifyArea();
  std::vector<std::pair<int, std::uint32_t>> seen;
  SetNotifyAreaObserver([&](int action, const NotifyIconData& icon) { seen.emplace_back(action, icon.id); });
  const NotifyIconData a{7, 1, 101, 201, "A"};
  const NotifyIconData b{7, 2, 101, 202, "B"};
  const NotifyIconData other{8, 1, 101, 203, "other window"};
  EXPECT_FALSE(ShellNotifyIcon(kNimModify, a));  // modify adds nothing
  EXPECT_TRUE(ShellNotifyIcon(kNimAdd, a));
  EXPECT_FALSE(ShellNotifyIcon(kNimAdd, a));
  EXPECT_TRUE(ShellNotifyIcon(kNimAdd, b));
  EXPECT_TRUE(ShellNotifyIcon(kNimAdd, other));
  NotifyIconData changed = a;
  changed.icon = 199;
  changed.tip = std::string(60, 'x') + "\xC3\xA9\xC3\xA9";  // 64 bytes: cut before the second "é"
  EXPECT_TRUE(ShellNotifyIcon(kNimModify, changed));
  const std::vector<NotifyIconData> mine = NotifyAreaIcons(7);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].icon, 199);
  EXPECT_EQ(mine[0].tip, std::string(60, 'x') + "\xC3\xA9");
  EXPECT_EQ(NotifyAreaIcons().size(), 3u);
  EXPECT_TRUE(ShellNotifyIcon(kNimDelete, NotifyIconData{7, 2, 0, 0, {}}));
  EXPECT_FALSE(ShellNotifyIcon(kNimDelete, NotifyIconData{7, 2, 0, 0, {}}));
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{
                      {kNimAdd, 1}, {kNimAdd, 2}, {kNimAdd, 1}, {kNimModify, 1}, {kNimDelete, 2}}));
  RestartNotifyArea();
  EXPECT_TRUE(NotifyAreaIcons().empty());
  SetNotifyAreaObserver(nullptr);
}

// The taskbar of a desktop is the panel beside its work area: the widest strip along one edge.
TEST(TaskbarTest, ThePanelBesideTheWorkAreaIsTheTaskbar) {
  const compat::ScreenRect screen{0, 0, 1280, 800};
  struct Case {
    compat::ScreenRect work;
    std::optional<compat::ScreenRect> taskbar;
  };
  const Case cases[] = {
      {{0, 0, 1280, 760}, compat::ScreenRect{0, 760, 1280, 800}},
      {{0, 30, 1280, 800}, compat::ScreenRect{0, 0, 1280, 30}},
      {{64, 0, 1280, 800}, compat::ScreenRect{0, 0, 64, 800}},
      {{0, 0, 1200, 800}, compat::ScreenRect{1200, 0, 1280, 800}},
      {{0, 24, 1280, 760}, compat::ScreenRect{0, 760, 1280, 800}},  // a top bar and a wider bottom one
      {{0, 0, 1280, 800}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compat::TaskbarBesideWorkArea(screen, c.work), c.taskbar) << c.work.top;
  // A source's reading is the geometry while it has one; without, the geometry set.
  std::optional<compat::DesktopGeometry> read;
  compat::SetDesktopGeometrySource([&read] { return read; });
  EXPECT_EQ(compat::CurrentDesktopGeometry().screen, (compat::ScreenRect{0, 0, 1920, 1080}));
  read = compat::DesktopGeometry{screen, std::nullopt};
  EXPECT_EQ(compat::CurrentDesktopGeometry().screen, screen);
  EXPECT_FALSE(compat::CurrentDesktopGeometry().taskbar);
  compat::SetDesktopGeometrySource(nullptr);
  EXPECT_EQ(compat::CurrentDesktopGeometry().screen, (compat::ScreenRect{0, 0, 1920, 1080}));
}

TEST(TaskbarTest, RegisteredMessagesAreTheSameEverywhereAndInTheirRange) {
  const std::uint32_t message = RegisterWindowMessage("TaskbarCreated");
  EXPECT_EQ(message, RegisterWindowMessage("taskbarcreated"));
  for (const char* name : {"TaskbarCreated", "", "a", "Ferrow Kernel ID List"}) {
    EXPECT_GE(RegisterWindowMessage(name), 0xC000u) << name;
    EXPECT_LE(RegisterWindowMessage(name), 0xFFFFu) << name;
  }
  EXPECT_NE(message, RegisterWindowMessage("TaskbarButtonCreated"));
}

}  // namespace
}  // namespace compat
