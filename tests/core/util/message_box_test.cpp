/*
 * Checks the caption, flags and owner of message boxes against scripted answers and a fake window
 * system. The owner is a window remembered between calls, which may be destroyed meanwhile; the
 * tests follow which calls notice that and forget it.
 */
#include "core/util/message_box.h"

#include <gtest/gtest.h>

#include <memory>

#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"

using compat::Hwnd;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  // "pemdok" selects the Pemmet edition, whose explorer title is the expected caption. The owner
  // outlives a test, so it is cleared before and after.
  MessageBoxTest() {
    theEdition.InitFromPath("pemdok");
    SetMessageOwner(compat::kNoWindow);
  }
  ~MessageBoxTest() override { SetMessageOwner(compat::kNoWindow); }
  compat::FakeWindowSystem fake_;
  compat::ScopedWindowSystem scopedWindows_{fake_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
};

TEST_F(MessageBoxTest, BoxesCarryTheCaptionAndALiveOwner) {
  fake_.RegisterClass("Owner", {});
  Hwnd owner = fake_.CreateWindow("Owner", compat::kNoWindow);
  SetMessageOwner(owner);
  // One answer is queued for the first box; the second finds none and gets its default button.
  ui_->QueueAnswer(compat::kIdNo);
  EXPECT_EQ(ShowMessage("Delete it?", compat::kMbYesNo | compat::kMbIconQuestion), compat::kIdNo);
  EXPECT_EQ(ShowMessage("Done.", compat::kMbOk), compat::kIdOk);  // the default button
  EXPECT_EQ(GetMessageOwnerWnd(), owner);

  // The owner window goes: the topmost box does not look, the plain box forgets the owner.
  fake_.DestroyWindow(owner);
  // This order matters: box 2 still carries the destroyed owner, box 3 clears it, and so box 4,
  // topmost again, has none.
  ShowMessageTopmost("Top", compat::kMbIconInformation);
  ShowMessage("Unowned", compat::kMbOk);
  ShowMessageTopmost("Top again", compat::kMbOk);
  auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 5u);
  for (const auto& b : boxes) EXPECT_EQ(b.caption, "Pemmet Explorer");
  EXPECT_EQ(boxes[0].text, "Delete it?");
  EXPECT_EQ(boxes[0].flags, compat::kMbYesNo | compat::kMbIconQuestion);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[2].owner, owner);
  EXPECT_EQ(boxes[2].flags, compat::kMbIconInformation | compat::kMbTopmost);
  EXPECT_EQ(boxes[3].owner, compat::kNoWindow);
  EXPECT_EQ(boxes[4].owner, compat::kNoWindow);
  EXPECT_EQ(GetMessageOwnerWnd(), compat::kNoWindow);
}

TEST_F(MessageBoxTest, GetMessageOwnerDropsAStaleOwner) {
  fake_.RegisterClass("Owner", {});
  Hwnd owner = fake_.CreateWindow("Owner", compat::kNoWindow);
  SetMessageOwner(owner);
  EXPECT_EQ(GetMessageOwnerWnd(), owner);
  fake_.DestroyWindow(owner);
  EXPECT_EQ(GetMessageOwnerWnd(), compat::kNoWindow);
  // A topmost box uses the stored owner unchecked, so this shows that the getter cleared it and
  // did not just return none.
  ShowMessageTopmost("x", 0);
  EXPECT_EQ(ui_->MessageBoxes().back().owner, compat::kNoWindow);
}

}  // namespace
