// The list-view control with its window: notifications lent to the parent's procedure, display data
// asked and kept, row colours, the user's clicks, scrolling, the picture and column sizes a host reads;
// the toolbar control's window; the status bar model; the focus.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "compat/ui/list_view_control.h"
#include "compat/ui/status_bar.h"
#include "compat/ui/toolbar_control.h"
#include "compat/win/fake_window_system.h"
#include "compat/win/focus.h"
#include "compat/win/input.h"

namespace compat {
namespace {

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    windows_.RegisterClass("Parent", {});
    parent_ = windows_.CreateWindow("Parent", kNoWindow, [this](Hwnd, std::uint32_t message, std::uint32_t, std::int32_t lparam) {
      if (message != kWmNotify) return 0;
      last_ticket_ = lparam;
      NotifyHeader* header = LentNotify(lparam);
      if (header == nullptr) return -7;
      codes_.push_back(header->code);
      return Answer(*header);
    });
  }

  std::int32_t Answer(NotifyHeader& header) {
    if (header.code == kLvnGetDispInfoA) {
      auto& info = static_cast<ListDispInfo&>(header);
      const int asked = ++asked_[{info.item, info.subItem, info.mask}];
      if ((info.mask & kLvifText) != 0) {
        info.text = "r" + std::to_string(info.item) + "c" + std::to_string(info.subItem) + "#" + std::to_string(asked);
        if (info.subItem == 1) info.mask |= kLvifDiSetItem;
        if (info.subItem == 3) info.text = std::string(400, 'x');
      }
      if ((info.mask & kLvifImage) != 0) {
        info.image = 40 + info.item;
        info.mask |= kLvifDiSetItem;
      }
      return 0;
    }
    if (header.code == kNmCustomDraw) {
      auto& draw = static_cast<ListCustomDraw&>(header);
      if (draw.stage == kCddsPrePaint) return kCdrfNotifyItemDraw;
      if (draw.stage == kCddsItemPrePaint) {
        draw.textBackground = static_cast<std::uint32_t>(draw.data);
        return kCdrfNotifyPostPaint;
      }
      return 0;
    }
    if (header.code == kNmClick) clicked_.push_back(static_cast<ListNotify&>(header).item);
    return 5;
  }

  FakeWindowSystem windows_;
  ScopedWindowSystem scoped_{windows_};
  Hwnd parent_ = kNoWindow;
  std::int32_t last_ticket_ = 0;
  std::vector<int> codes_;
  std::vector<int> clicked_;
  std::map<std::tuple<int, int, std::uint32_t>, int> asked_;
};

TEST_F(ControlTest, NotificationsAreLentOnlyDuringTheSend) {
  ListViewControl list(parent_, 1001, kLvsReport);
  ASSERT_NE(list.Window(), kNoWindow);
  EXPECT_EQ(windows_.GetClassName(list.Window()), kListViewClass);
  EXPECT_EQ(windows_.GetParent(list.Window()), parent_);
  EXPECT_EQ(list.PressReturn(), 5);
  EXPECT_EQ(codes_, std::vector<int>{kNmReturn});
  EXPECT_EQ(LentNotify(last_ticket_), nullptr);  // taken back
  // A WM_NOTIFY that lends nothing (posted, forged, or from another process) finds no record.
  EXPECT_EQ(windows_.SendMessage(parent_, kWmNotify, 1001, 12345, WindowSystem::kInfinite).value, -7);
  windows_.PostMessage(parent_, kWmNotify, 1001, last_ticket_);
  windows_.PumpMessages();
  EXPECT_EQ(codes_.size(), 1u);
}

TEST_F(ControlTest, DisplayDataIsAskedAndKeptWhenTheParentSaysSo) {
  ListViewControl list(parent_, 1001, kLvsReport);
  ListViewModel& model = list.Model();
  for (int row = 0; row < 2; ++row) {
    ListItem item;
    item.callbackText = true;
    item.callbackImage = true;
    item.data = 0x102030 + row;
    model.InsertItem(row, item);
  }
  model.InsertItem(2, ListItem{{"own"}, false, 3, 0, 0});
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#1");
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#1");  // kept
  EXPECT_EQ(list.DisplayText(0, 2), "r0c2#1");
  EXPECT_EQ(list.DisplayText(0, 2), "r0c2#2");  // asked again
  EXPECT_EQ(list.DisplayText(1, 3).size(), 259u);  // cut to the buffer
  EXPECT_EQ(list.DisplayText(2, 0), "own");
  EXPECT_EQ(list.DisplayImage(1), 41);
  EXPECT_EQ(list.DisplayImage(1), 41);
  EXPECT_EQ((asked_[{1, 0, kLvifImage}]), 1);
  EXPECT_EQ(list.DisplayImage(2), 3);
  // Deleting the rows forgets what was kept.
  model.DeleteAllItems();
  ListItem again;
  again.callbackText = true;
  model.InsertItem(0, again);
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#2");
  // Row colours come from the parent's custom draw.
  model.SetItemData(0, 0x00FF00);
  EXPECT_EQ(list.RowBackground(0), 0x00FF00u);
  EXPECT_EQ(list.RowBackground(5), kClrDefault);
}

TEST_F(ControlTest, ClicksSelectRowsAndScrollingKeepsARowInSight) {
  ListViewControl list(parent_, 1001, kLvsReport);
  for (int row = 0; row < 10; ++row) list.Model().InsertItem(row, ListItem{{"row"}, false, -1, row, 0});
  list.Click(3);
  list.Click(5, true);
  EXPECT_EQ(list.Model().SelectedItems(), (std::vector<int>{3, 5}));
  EXPECT_EQ(list.Model().ItemState(3, kItemFocused), kItemFocused);
  list.Click(5, true);
  EXPECT_EQ(list.Model().SelectedItems(), (std::vector<int>{3}));
  list.Click(-1);
  EXPECT_TRUE(list.Model().SelectedItems().empty());
  EXPECT_EQ(clicked_, (std::vector<int>{3, 5, 5, -1}));
  EXPECT_EQ(list.HeaderClick(2), 5);
  EXPECT_EQ(codes_.back(), kHdnItemClickA);

  list.Move(0, 0, 300, 20 + 3 * 17);
  EXPECT_EQ(list.RowsPerPage(), 3);
  list.EnsureVisible(7);
  EXPECT_EQ(list.TopIndex(), 5);
  list.EnsureVisible(6);
  EXPECT_EQ(list.TopIndex(), 5);
  list.EnsureVisible(2);
  EXPECT_EQ(list.TopIndex(), 2);
  list.EnsureVisible(10);  // no such row
  EXPECT_EQ(list.TopIndex(), 2);
  list.Model().InsertColumn(0, ListColumn{"Name", 50});
  list.Model().SetItemText(4, 0, "a\xC3\xA9z");  // three characters
  list.AutoSizeColumn(0);
  EXPECT_EQ(list.Model().Column(0)->width, 3 * 7 + 12);
}

// A host that holds only the list's window reads the rows through list messages and works it with the
// mouse and keys; a window holding the capture gets the mouse instead.
TEST_F(ControlTest, TheWindowAnswersListMessagesMouseAndKeys) {
  ListViewControl list(parent_, 1001, kLvsReport);
  list.Model().InsertColumn(0, ListColumn{"Name", 50});
  list.Model().InsertColumn(1, ListColumn{"Size", 40, kColumnRight});
  for (int row = 0; row < 4; ++row)
    list.Model().InsertItem(row, ListItem{{"row" + std::to_string(row), "s"}, false, -1, 100 + row, 0});
  list.Move(0, 0, 300, 300);
  const Hwnd window = list.Window();
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetItemCount, 0, 0, WindowSystem::kInfinite).value, 4);
  ListItemText text;
  text.subItem = 1;
  EXPECT_EQ(SendWithRecord(window, kLvmGetItemTextA, 2, text), 1);
  EXPECT_EQ(text.text, "s");
  text.subItem = 0;
  EXPECT_EQ(SendWithRecord(window, kLvmGetItemTextA, 9, text), 0);  // no such row
  EXPECT_EQ(SendWithRecord(window, kLvmGetColumnA, 1, text), 1);
  EXPECT_EQ(text.text, "Size");
  EXPECT_EQ(text.width, 40);
  EXPECT_EQ(text.format, kColumnRight);
  EXPECT_EQ(SendWithRecord(window, kLvmGetColumnA, 2, text), 0);
  // A row's data is the owner's item, whatever its texts show; the view type is the style's.
  ListItemData data;
  EXPECT_EQ(SendWithRecord(window, kLvmGetItemA, 3, data), 1);
  EXPECT_EQ(data.data, 103);
  EXPECT_EQ(SendWithRecord(window, kLvmGetItemA, 4, data), 0);
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetView, 0, 0, WindowSystem::kInfinite).value, static_cast<std::int32_t>(kLvsReport));
  list.SetStyle(kLvsList);
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetView, 0, 0, WindowSystem::kInfinite).value, static_cast<std::int32_t>(kLvsList));
  list.SetStyle(kLvsReport);
  ListColumnOrder order;
  EXPECT_EQ(SendWithRecord(window, kLvmGetColumnOrderArray, 0, order), 1);
  EXPECT_EQ(order.order, (std::vector<int>{0, 1}));
  // A lent ticket that is not this send's finds no record.
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetItemTextA, 0, 4242, WindowSystem::kInfinite).value, 0);

  ListItemRect rect;
  EXPECT_EQ(SendWithRecord(window, kLvmGetItemRect, 2, rect), 1);
  EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<int>{0, 20 + 2 * 17, 90, 20 + 3 * 17}));
  const auto send = [&](std::uint32_t message, std::uint32_t wparam, int x, int y) {
    return windows_.SendMessage(window, message, wparam, PointParam(x, y), WindowSystem::kInfinite).value;
  };
  send(kWmLButtonDown, kMkLeftButton, 5, rect.top + 1);
  send(kWmLButtonDown, kMkLeftButton | kMkControlKey, 5, 20 + 3 * 17 + 1);
  EXPECT_EQ(list.Model().SelectedItems(), (std::vector<int>{2, 3}));
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetNextItem, static_cast<std::uint32_t>(-1), kItemSelected,
                                 WindowSystem::kInfinite).value, 2);
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetNextItem, 2, kItemSelected, WindowSystem::kInfinite).value, 3);
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetNextItem, 3, kItemSelected, WindowSystem::kInfinite).value, -1);
  EXPECT_EQ(windows_.SendMessage(window, kLvmGetItemState, 2, kItemSelected | kItemFocused, WindowSystem::kInfinite).value,
            static_cast<std::int32_t>(kItemSelected | kItemFocused));
  codes_.clear();
  send(kWmMouseMove, kMkLeftButton, 8, 20 + 3 * 17 + 2);  // the drag of the pressed row begins once
  send(kWmMouseMove, kMkLeftButton, 9, 20 + 3 * 17 + 2);
  send(kWmLButtonUp, 0, 9, 20 + 3 * 17 + 2);
  send(kWmMouseMove, kMkLeftButton, 9, 20 + 3 * 17 + 2);  // no press: no drag
  send(kWmLButtonDblClk, kMkLeftButton, 5, 20 + 1);
  windows_.SendMessage(window, kWmKeyDown, kVkReturn, 0, WindowSystem::kInfinite);
  windows_.SendMessage(window, kWmKeyDown, kVkEscape, 0, WindowSystem::kInfinite);
  EXPECT_EQ(codes_, (std::vector<int>{kLvnBeginDrag, kNmClick, kNmDblClk, kLvnKeyDown, kNmReturn, kLvnKeyDown}));
  // Alt+Enter is a key of the parent's only: no Return.
  codes_.clear();
  SetKeyDown(kVkMenu, true);
  windows_.SendMessage(window, kWmKeyDown, kVkReturn, 0, WindowSystem::kInfinite);
  SetKeyDown(kVkMenu, false);
  EXPECT_EQ(codes_, std::vector<int>{kLvnKeyDown});

  // While the parent holds the capture the mouse goes to it, in its co-ordinates.
  list.Move(10, 30, 200, 200);
  std::vector<std::int32_t> captured;
  windows_.RegisterClass("Holder", {});
  const Hwnd holder = windows_.CreateWindow("Holder", kNoWindow, [&](Hwnd, std::uint32_t message, std::uint32_t, std::int32_t lparam) {
    if (message == kWmMouseMove) captured.push_back(lparam);
    return 3;
  });
  EXPECT_EQ(SetCapture(holder), kNoWindow);
  EXPECT_EQ(GetCapture(), holder);
  EXPECT_EQ(send(kWmMouseMove, 0, 4, 5), 3);
  EXPECT_EQ(captured, std::vector<std::int32_t>{PointParam(14, 35)});
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(send(kWmMouseMove, 0, 4, 5), 0);
  EXPECT_EQ(captured.size(), 1u);
  SetCapture(holder);
  windows_.DestroyWindow(holder);
  EXPECT_EQ(GetCapture(), kNoWindow);  // gone with its window
}

// What a host that holds only the window reads of a list beyond its rows: the background picture's
// address, and which columns are sized to their widest text.
TEST_F(ControlTest, TheWindowTellsTheBackgroundPictureAndTheColumnsSizedToTheirText) {
  ListViewControl list(parent_, 1001, kWsChild | kLvsReport);
  list.Model().InsertColumn(0, ListColumn{"Name", 50});
  list.Model().InsertColumn(1, ListColumn{"Size", 40, kColumnRight});
  ListItemText picture;
  EXPECT_EQ(SendWithRecord(list.Window(), kLvmGetBkImageA, 0, picture), 0);
  list.SetBackgroundImage("res://lib.so/#381/#532");
  EXPECT_EQ(SendWithRecord(list.Window(), kLvmGetBkImageA, 0, picture), 1);
  EXPECT_EQ(picture.text, "res://lib.so/#381/#532");
  list.AutoSizeColumn(0);
  ListItemText column;
  ASSERT_EQ(SendWithRecord(list.Window(), kLvmGetColumnA, 0, column), 1);
  EXPECT_TRUE(column.fitted);
  ASSERT_EQ(SendWithRecord(list.Window(), kLvmGetColumnA, 1, column), 1);
  EXPECT_FALSE(column.fitted);
  // Another width set later is no longer the text's.
  list.Model().SetColumnWidth(0, 80);
  ASSERT_EQ(SendWithRecord(list.Window(), kLvmGetColumnA, 0, column), 1);
  EXPECT_FALSE(column.fitted);
  EXPECT_EQ(column.width, 80);
}

// Columns removed and added (a view that shows or hides one builds them anew): the texts the parent
// gave to keep move with their columns, a new column's are asked for, and none is read from a column
// that went.
TEST_F(ControlTest, KeptTextsFollowTheirColumnsAsColumnsGoAndCome) {
  ListViewControl list(parent_, 1001, kLvsReport);
  ListViewModel& model = list.Model();
  for (int c = 0; c < 3; ++c) model.InsertColumn(c, ListColumn{"C" + std::to_string(c), 50});
  ListItem row;
  row.callbackText = true;
  model.InsertItem(0, row);
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#1");  // kept
  model.DeleteColumn(0);
  EXPECT_EQ(list.DisplayText(0, 0), "r0c1#1");  // moved along with its column
  model.InsertColumn(0, ListColumn{"New", 50});
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#1");
  EXPECT_EQ(list.DisplayText(0, 0), "r0c0#1");  // the new column's asked
  for (int c = model.ColumnCount(); c-- > 0;) model.DeleteColumn(c);
  for (int c = 0; c < 4; ++c) model.InsertColumn(c, ListColumn{"D" + std::to_string(c), 50});
  EXPECT_EQ(list.DisplayText(0, 1), "r0c1#2");
  EXPECT_EQ(list.DisplayText(0, 2), "r0c2#1");
}

// Where the column headings stand in the parent, for a host that right-clicks them: none outside the
// report view.
TEST_F(ControlTest, TheWindowTellsWhereItsHeadingsStand) {
  ListViewControl list(parent_, 1001, kWsChild | kLvsReport);
  list.Move(0, 27, 800, 400);
  ListItemRect place;
  ASSERT_EQ(SendWithRecord(list.Window(), kLvmGetHeaderPlace, 0, place), 1);
  EXPECT_EQ((std::vector<int>{place.left, place.top, place.right, place.bottom}),
            (std::vector<int>{0, 27, 800, 27 + list.Model().headerHeight}));
  list.SetStyle(kWsChild | kLvsIcon);
  EXPECT_EQ(SendWithRecord(list.Window(), kLvmGetHeaderPlace, 0, place), 0);
}

// A heading dragged to another place moves its column only while the list lets its headings be
// dragged; a heading's edge dragged sets the column's width. Both as a host that holds only the window
// sends them.
TEST_F(ControlTest, HeadingsMoveTheirColumnsOnlyWhereTheListLetsThem) {
  ListViewControl list(parent_, 1001, kWsChild | kLvsReport);
  for (int c = 0; c < 4; ++c) list.Model().InsertColumn(c, ListColumn{"C" + std::to_string(c), 50});
  const auto send = [&](std::uint32_t message, int column, int value) {
    return windows_.SendMessage(list.Window(), message, static_cast<std::uint32_t>(column), value, WindowSystem::kInfinite)
        .value;
  };
  EXPECT_EQ(send(kLvmDragHeader, 3, 0), 0);
  EXPECT_EQ(list.Model().ColumnOrder(), (std::vector<int>{0, 1, 2, 3}));
  list.SetExtendedStyle(kLvsExHeaderDragDrop, kLvsExHeaderDragDrop);
  EXPECT_EQ(send(kLvmDragHeader, 3, 1), 1);
  EXPECT_EQ(list.Model().ColumnOrder(), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_TRUE(list.DragHeader(0, 3));
  EXPECT_EQ(list.Model().ColumnOrder(), (std::vector<int>{3, 1, 2, 0}));
  for (const auto& [column, position] : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {1, 4}, {1, -1}}) {
    EXPECT_FALSE(list.DragHeader(column, position)) << column << " to " << position;
  }
  EXPECT_EQ(list.Model().ColumnOrder(), (std::vector<int>{3, 1, 2, 0}));

  list.Model().SetColumnWidth(2, 80, true);
  EXPECT_EQ(send(kLvmSetColumnWidth, 2, 120), 1);
  EXPECT_EQ(list.Model().Column(2)->width, 120);
  EXPECT_FALSE(list.Model().Column(2)->fitted);  // the user's width, no longer its text's
  EXPECT_EQ(send(kLvmSetColumnWidth, 4, 120), 0);
  // The edge dragged marks the width as the person's, as a host reads it; a width the view sets
  // itself (its defaults, a fit to the texts) is not.
  ListItemText heading;
  SendWithRecord(list.Window(), kLvmGetColumnA, 2, heading);
  EXPECT_TRUE(heading.sized);
  list.Model().SetColumnWidth(2, 90);
  SendWithRecord(list.Window(), kLvmGetColumnA, 2, heading);
  EXPECT_FALSE(heading.sized);
  EXPECT_EQ(heading.width, 90);
}

// A toolbar with a window: its buttons read by a host that holds only the window, and a button pressed
// as a click presses it: WM_COMMAND with its command to the parent; a grey or hidden one not.
TEST_F(ControlTest, TheToolbarsWindowTellsItsButtonsAndPressesThem) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> commands;
  windows_.RegisterClass("Owner", {});
  const Hwnd owner = windows_.CreateWindow("Owner", kNoWindow, [&](Hwnd, std::uint32_t message, std::uint32_t wparam,
                                                                   std::int32_t lparam) {
    if (message == kWmCommand) commands.emplace_back(wparam, lparam);
    return message == kWmCommand ? 9 : 0;
  });
  ToolbarControl bar(owner, 1);
  bar.Model().AddButton(ToolbarButton{3045, 17, "New Playlist"});
  bar.Model().AddSeparator();
  bar.Model().AddButton(ToolbarButton{4030, 13, "Backup Playlists"});
  bar.Model().AddButton(ToolbarButton{4040, 13, "Restore Playlist", kButtonStyleButton, 0});
  EXPECT_EQ(windows_.GetClassName(bar.Window()), kToolbarClass);
  EXPECT_EQ(windows_.EnumChildWindows(owner, kToolbarClass), std::vector<Hwnd>{bar.Window()});
  EXPECT_EQ(windows_.SendMessage(bar.Window(), kTbButtonCount, 0, 0, WindowSystem::kInfinite).value, 4);
  ToolbarButtonRecord record;
  ASSERT_EQ(SendWithRecord(bar.Window(), kTbGetButton, 2, record), 1);
  EXPECT_EQ(record.button.command, 4030);
  EXPECT_EQ(record.button.image, 13);
  EXPECT_EQ(record.button.tooltip, "Backup Playlists");
  EXPECT_EQ(SendWithRecord(bar.Window(), kTbGetButton, 4, record), 0);
  EXPECT_EQ(windows_.SendMessage(bar.Window(), kTbClickCommand, 3045, 0, WindowSystem::kInfinite).value, 9);
  EXPECT_EQ(bar.Click(4040), -1);  // grey
  EXPECT_EQ(bar.Click(9999), -1);  // none
  bar.Model().Hide(4030, true);
  EXPECT_EQ(bar.Click(4030), -1);
  EXPECT_EQ(commands, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                          {3045, static_cast<std::int32_t>(bar.Window())}}));
}

TEST_F(ControlTest, RightClickSelectsAnUnselectedRowAndAsksForTheContextMenu) {
  int menus = 0;
  Hwnd from = kNoWindow;
  const Hwnd parent = windows_.CreateWindow("Parent", kNoWindow, [&](Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t) {
    if (message == kWmContextMenu) {
      ++menus;
      from = wparam;
      return 9;
    }
    return 0;
  });
  ListViewControl list(parent, 1001, kLvsReport);
  for (int row = 0; row < 4; ++row) list.Model().InsertItem(row, ListItem{{"row"}, false, -1, row, 0});
  list.Click(1);
  list.Click(2, true);
  EXPECT_EQ(list.RightClick(2), 9);  // a selected row keeps the selection
  EXPECT_EQ(list.Model().SelectedItems(), (std::vector<int>{1, 2}));
  list.RightClick(3);  // an unselected one becomes the only one
  EXPECT_EQ(list.Model().SelectedItems(), std::vector<int>{3});
  list.RightClick(-1);  // empty space keeps it
  EXPECT_EQ(list.Model().SelectedItems(), std::vector<int>{3});
  EXPECT_EQ(menus, 3);
  EXPECT_EQ(from, list.Window());
}

TEST(Input, CursorAndKeysPerThread) {
  SetCursorPos({12, 34});
  SetKeyDown(kVkControl, true);
  SetKeyDown(300, true);  // ignored
  EXPECT_EQ(GetCursorPos().x, 12);
  EXPECT_TRUE(IsKeyDown(kVkControl));
  EXPECT_FALSE(IsKeyDown(300));
  std::thread([] {
    EXPECT_FALSE(IsKeyDown(kVkControl));
    EXPECT_EQ(GetCursorPos().y, 0);
  }).join();
  ReleaseAllKeys();
  EXPECT_FALSE(IsKeyDown(kVkControl));
}

// Sorting is stable for a valid order, at every size around the merge's run lengths; an inconsistent
// order leaves each item once.
TEST(ListViewModelSort, StableForAValidOrderAndSafeForAnInconsistentOne) {
  for (const int count : {0, 1, 2, 3, 7, 8, 9, 100, 1025}) {
    ListViewModel model;
    std::vector<std::intptr_t> expected;
    for (int k = 0; k < count; ++k) {
      const std::intptr_t data = (k * 37 % 11) * 10000 + k;  // key, then the position it was inserted at
      model.InsertItem(k, ListItem{{}, true, 0, data, kItemUnchecked});
      expected.push_back(data);
    }
    const auto byKey = [](std::intptr_t a, std::intptr_t b) { return static_cast<int>(a / 10000 - b / 10000); };
    std::stable_sort(expected.begin(), expected.end(), [&](std::intptr_t a, std::intptr_t b) { return byKey(a, b) < 0; });
    model.SortItems(byKey);
    std::vector<std::intptr_t> got;
    for (int k = 0; k < model.ItemCount(); ++k) got.push_back(model.ItemData(k));
    EXPECT_EQ(got, expected) << count << " items";

    std::mt19937 random(static_cast<unsigned>(count));
    model.SortItems([&](std::intptr_t, std::intptr_t) { return static_cast<int>(random() % 3) - 1; });
    got.clear();
    for (int k = 0; k < model.ItemCount(); ++k) got.push_back(model.ItemData(k));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << count << " items, inconsistent order";
  }
}

TEST(StatusBarModel, PartsKeepTheTextsOfThePartsThatRemain) {
  StatusBarModel bar;
  EXPECT_EQ(bar.Parts(), std::vector<int>{-1});
  EXPECT_TRUE(bar.SetText(0, "zero"));
  EXPECT_FALSE(bar.SetText(1, "one"));
  EXPECT_TRUE(bar.SetParts({300, 500, -1}));
  EXPECT_TRUE(bar.SetText(2, "two"));
  EXPECT_EQ(bar.Text(0), "zero");
  EXPECT_FALSE(bar.SetParts(std::vector<int>(257, -1)));
  EXPECT_FALSE(bar.SetParts({}));
  EXPECT_TRUE(bar.SetParts({-1}));
  EXPECT_EQ(bar.Text(2), "");
  EXPECT_FALSE(bar.Visible());
}

TEST(Focus, MovesTellBothWindowsOnce) {
  FakeWindowSystem windows;
  ScopedWindowSystem scoped(windows);
  windows.RegisterClass("W", {});
  const Hwnd a = windows.CreateWindow("W", kNoWindow, [](Hwnd, std::uint32_t, std::uint32_t, std::int32_t) { return 0; });
  const Hwnd b = windows.CreateWindow("W", kNoWindow, [](Hwnd, std::uint32_t, std::uint32_t, std::int32_t) { return 0; });
  SetFocus(kNoWindow);
  windows.ClearRecords();
  EXPECT_EQ(SetFocus(a), kNoWindow);
  EXPECT_EQ(SetFocus(a), a);  // already there: nothing sent
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(SetFocus(999), b);  // no window: the focus stays
  using R = FakeWindowSystem::Record;
  const auto sent = FakeWindowSystem::Kind::kSent;
  EXPECT_EQ(windows.Records(), (std::vector<R>{{sent, a, kWmSetFocus, 0, 0}, {sent, a, kWmKillFocus, b, 0},
                                               {sent, b, kWmSetFocus, a, 0}}));
  windows.DestroyWindow(b);
  EXPECT_EQ(GetFocus(), kNoWindow);
}

}  // namespace
}  // namespace compat
