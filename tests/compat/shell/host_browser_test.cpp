// The host browser: the frame's popups in a view's shared menu, menu commands and buttons sent to the
// view's window, the status bar and toolbar messages, toolbar items and the folders browsed to.

#include <gtest/gtest.h>

#include "compat/shell/host_browser.h"
#include "compat/win/fake_window_system.h"

namespace compat {
namespace {

// Runs a HostBrowser against a fake window system and one "View" window that answers menu commands
// in a recognisable way. The tests play the view's part: they merge menus, send status bar and
// toolbar messages and ask for folders, then read back what the browser kept. The fixture holds
// the browser's one reference from construction and gives it up in the destructor, whose body runs
// while the fake window system is still installed.
class HostBrowserTest : public ::testing::Test {
 protected:
  HostBrowserTest() {
    windows_.RegisterClass("View", {});
    // Answers a command with its id plus one, so 2012 comes back as 2013. That cannot be mistaken
    // for the 0 given to other messages or for the -1 of a command that was not sent.
    view_window_ = windows_.CreateWindow("View", kNoWindow, [](Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t) {
      return message == kWmCommand ? static_cast<std::int32_t>(wparam) + 1 : 0;
    });
  }
  ~HostBrowserTest() override { browser_->Release(); }

  // The result starts at -1, so a call that writes no answer stands out from the 0 and 1 the
  // messages return. The HRESULT is checked here as well; pass the expected one when a refusal is
  // wanted.
  std::intptr_t Control(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                        HRESULT expected = kSOk) {
    std::intptr_t result = -1;
    EXPECT_EQ(browser_->SendControlMsg(control, message, wparam, lparam, &result), expected);
    return result;
  }

  FakeWindowSystem windows_;
  // Must stay after windows_ and before browser_: members are built in this order, so the browser
  // is created with the fake system already in place.
  ScopedWindowSystem scoped_{windows_};
  Hwnd view_window_ = kNoWindow;
  HostBrowser* browser_ = new HostBrowser("CabinetWClass");
};

TEST_F(HostBrowserTest, SharedMenuHoldsTheFramePopupsUntilTheyAreRemoved) {
  Hwnd frame = kNoWindow;
  EXPECT_EQ(browser_->GetWindow(&frame), kSOk);
  EXPECT_EQ(windows_.GetClassName(frame), "CabinetWClass");
  Menu shared;
  MenuGroupWidths widths;
  EXPECT_EQ(browser_->InsertMenusSB(&shared, &widths), kSOk);
  // In OLE's menu layout the elements 0, 2 and 4 count the container's popups and the odd ones
  // belong to the view.
  EXPECT_EQ(widths.Width[0] + widths.Width[2] + widths.Width[4], 5);
  ASSERT_NE(shared.FindPopup(kFcidmMenuView), nullptr);
  // Puts a command of the view into a popup of the frame. With "&Own" below, both places a view
  // can add commands to are covered, and both must reach view_window_.
  shared.FindPopup(kFcidmMenuEdit)->submenu.insert(shared.FindPopup(kFcidmMenuEdit)->submenu.begin(),
                                                   MenuItem{2012, "Copy", 0, {}});
  shared.AppendPopup("&Own", [] {
    Menu own;
    own.Append(77, "Mine");
    return own;
  }());
  EXPECT_EQ(browser_->SetMenuSB(&shared, nullptr, view_window_), kSOk);
  EXPECT_EQ(browser_->MenuLines().front(), "&File");
  EXPECT_EQ(browser_->ChooseMenuCommand(2012), 2013);
  EXPECT_EQ(browser_->ChooseMenuCommand(77), 78);
  EXPECT_EQ(browser_->ChooseMenuCommand(4711), -1);  // not in the menu
  // Removal takes the frame's popups whole, so "Copy" goes with Edit and just the view's own popup
  // stays.
  EXPECT_EQ(browser_->RemoveMenusSB(&shared), kSOk);
  EXPECT_EQ(shared.Lines(), (std::vector<std::string>{"&Own", "  Mine"}));
  EXPECT_EQ(browser_->SharedMenu(), nullptr);
  // Command 77 is still in the local menu, but the browser no longer holds that menu, so nothing
  // is sent.
  EXPECT_EQ(browser_->ChooseMenuCommand(77), -1);
}

TEST_F(HostBrowserTest, StatusAndToolbarMessages) {
  const std::int32_t edges[3] = {300, 500, -1};
  EXPECT_EQ(Control(kFcwStatus, kSbSetParts, 3, reinterpret_cast<std::intptr_t>(edges)), 1);
  EXPECT_EQ(Control(kFcwStatus, kSbSetTextA, 2, reinterpret_cast<std::intptr_t>("two")), 1);
  // Three parts have the indexes 0 to 2. Index 3 is answered with 0 while the call itself still
  // succeeds.
  EXPECT_EQ(Control(kFcwStatus, kSbSetTextA, 3, reinterpret_cast<std::intptr_t>("none")), 0);
  Control(kFcwStatus, kWmShowWindow, 1, 0);
  EXPECT_EQ(browser_->Status().Parts(), (std::vector<int>{300, 500, -1}));
  EXPECT_EQ(browser_->Status().Text(2), "two");
  EXPECT_TRUE(browser_->Status().Visible());
  // No parts at all, an unknown message and a control other than the status bar or toolbar each
  // fail as calls, unlike the bad index above.
  Control(kFcwStatus, kSbSetParts, 0, reinterpret_cast<std::intptr_t>(edges), kEInvalidArg);
  Control(kFcwStatus, 0x9999, 0, 0, kEInvalidArg);
  Control(kFcwTree, kSbSetTextA, 0, 0, kEInvalidArg);

  // Bitmaps go after the images there are; their first index is the answer.
  browser_->ToolbarImages().Add(Icon{"frame", 16});
  const TbAddBitmap standard{kHinstCommCtrl, kIdbStdSmallColor};
  const TbAddBitmap own{0, 529};
  // One image is there already, so the 15 new cells take indexes 1 to 15 and the next bitmap
  // starts at 16.
  EXPECT_EQ(Control(kFcwToolbar, kTbAddBitmap, 15, reinterpret_cast<std::intptr_t>(&standard)), 1);
  EXPECT_EQ(Control(kFcwToolbar, kTbAddBitmap, 20, reinterpret_cast<std::intptr_t>(&own)), 16);
  EXPECT_EQ(browser_->ToolbarImages().Get(16).Picture, "bitmap 529 cell 0");
  EXPECT_EQ(Control(kFcwToolbar, kTbGetImageList, 0, 0), reinterpret_cast<std::intptr_t>(&browser_->ToolbarImages()));

  const TbButton buttons[] = {{16, 2605, kTbstateEnabled, kBtnsShowText, 0, 0},
                              {1, 0, kTbstateEnabled, kBtnsSep, 0, 0},
                              {17, 2606, kTbstateEnabled, kBtnsButton, 0, 0}};
  EXPECT_EQ(browser_->SetToolbarItems(buttons, 3, kFctAddToFront), kSOk);
  // The button is found by its command id in wparam, not by its position; 2606 is the button at
  // index 2.
  EXPECT_EQ(Control(kFcwToolbar, kTbCheckButton, 2606, 1), 1);
  EXPECT_EQ(Control(kFcwToolbar, kTbCheckButton, 2021, 1), 0);  // no such button
  ASSERT_EQ(browser_->Buttons().Count(), 3);
  EXPECT_EQ(browser_->Buttons().Buttons()[1].style, kButtonStyleSeparator);
  EXPECT_EQ(browser_->Buttons().Buttons()[2].state, kButtonEnabled | kButtonChecked);
  // Null with a count of zero clears the toolbar, whereas null with a count of two is refused.
  EXPECT_EQ(browser_->SetToolbarItems(nullptr, 0, kFctAddToFront), kSOk);
  EXPECT_EQ(browser_->Buttons().Count(), 0);
  EXPECT_EQ(browser_->SetToolbarItems(nullptr, 2, kFctAddToFront), kEInvalidArg);
}

TEST_F(HostBrowserTest, BrowsingIsRecordedAndHandedToTheHost) {
  std::uint32_t handled = 0;
  browser_->SetBrowseHandler([&](const ItemIdList*, std::uint32_t flags) {
    handled = flags;
    // An unusual success code, so that seeing it returned by BrowseObject proves the handler's own
    // answer is passed on.
    return kSFalse;
  });
  // One item: its size 4 as two bytes, low byte first and counting themselves, then two bytes of
  // content. The zero size at the end closes the list and is recorded with it.
  const std::uint8_t bytes[] = {4, 0, 'A', 'B', 0, 0};
  EXPECT_EQ(browser_->BrowseObject(AsItemIdList(bytes), kSbspSameBrowser), kSFalse);
  EXPECT_EQ(browser_->BrowseObject(nullptr, kSbspNavigateBack), kSFalse);
  ASSERT_EQ(browser_->Browsed().size(), 2u);
  EXPECT_EQ(browser_->Browsed()[0].list, (std::vector<std::uint8_t>{4, 0, 'A', 'B', 0, 0}));
  // A null list is still recorded, as an entry without bytes.
  EXPECT_TRUE(browser_->Browsed()[1].list.empty());
  EXPECT_EQ(handled, kSbspNavigateBack);
  IShellView* view = nullptr;
  EXPECT_EQ(browser_->QueryActiveShellView(&view), kEFail);
  EXPECT_EQ(browser_->PressButton(2605), -1);  // no view shown
}

}  // namespace
}  // namespace compat
