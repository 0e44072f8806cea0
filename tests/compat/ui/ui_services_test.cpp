#include "compat/ui/ui_services.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace compat;

TEST(UiServices, DefaultButtons) {
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {kMbOk, kIdOk},
      {kMbOk | kMbDefButton2, kIdOk},  // no second button
      {kMbOkCancel, kIdOk},
      {kMbYesNo | kMbIconQuestion, kIdYes},
      {kMbYesNo | kMbDefButton2, kIdNo},
      {kMbYesNoCancel | kMbDefButton3, kIdCancel},
      {kMbAbortRetryIgnore | kMbDefButton2, kIdRetry},
      {kMbRetryCancel | kMbDefButton2, kIdCancel},
      {0xE, kIdOk},  // unknown type: one OK button
  };
  for (const auto& [flags, answer] : cases) EXPECT_EQ(DefaultMessageBoxAnswer(flags), answer) << flags;
}

TEST(UiServices, ScriptedServicesRecordAndAnswer) {
  ScriptedUiServices ui;
  ui.QueueAnswer(kIdCancel);
  ui.QueueFolder("/music");
  ui.QueueColour(0x00FF00u);
  EXPECT_EQ(ui.MessageBox("t", "c", kMbOkCancel, 7), kIdCancel);
  EXPECT_EQ(ui.MessageBox("t2", "c", kMbYesNo | kMbDefButton2, 0), kIdNo);
  EXPECT_EQ(ui.PickFolder("Choose", "/home", 7), std::optional<std::string>("/music"));
  EXPECT_EQ(ui.PickFolder("Choose", "/home", 7), std::nullopt);
  EXPECT_EQ(ui.PickFile(true, "Save", "Text|*.txt|", "a.txt", 0), std::nullopt);
  EXPECT_EQ(ui.ChooseColour(0, 0), std::optional<std::uint32_t>(0x00FF00u));
  EXPECT_EQ(ui.Calls().size(), 6u);
  ASSERT_EQ(ui.MessageBoxes().size(), 2u);
  EXPECT_EQ(ui.MessageBoxes()[0].owner, 7u);
  EXPECT_EQ(ui.Calls()[4].flags, 1u);  // a save picker
}

TEST(UiServices, ConsoleReadsAnswersWhenInteractive) {
  std::istringstream in("maybe\nn\n\nRetry\nc\n/srv/x\n\nzz\n00ff00\n");
  std::ostringstream out;
  ConsoleUiServices ui(in, out, true);
  EXPECT_EQ(ui.MessageBox("Delete?", "Pemmet Explorer", kMbYesNo, 0), kIdNo);  // "maybe" asked again
  EXPECT_EQ(ui.MessageBox("Again?", "Pemmet Explorer", kMbYesNo | kMbDefButton2, 0), kIdNo);  // empty: default
  EXPECT_EQ(ui.MessageBox("Failed", "X", kMbRetryCancel, 0), kIdRetry);
  EXPECT_EQ(ui.MessageBox("Failed", "X", kMbRetryCancel, 0), kIdCancel);
  EXPECT_EQ(ui.PickFolder("Folder", "/home", 0), std::optional<std::string>("/srv/x"));
  EXPECT_EQ(ui.PickFolder("Folder", "/home", 0), std::optional<std::string>("/home"));
  EXPECT_EQ(ui.ChooseColour(5, 0), std::nullopt);
  EXPECT_EQ(ui.ChooseColour(5, 0), std::optional<std::uint32_t>(0x00FF00u));
  EXPECT_EQ(ui.MessageBox("End", "X", kMbYesNo, 0), kIdYes);  // end of input: default
  EXPECT_NE(out.str().find("[Pemmet Explorer] Delete?"), std::string::npos);
  EXPECT_NE(out.str().find("(Yes/No) [No]"), std::string::npos);
}

TEST(UiServices, ConsoleTakesDefaultsWhenNotInteractive) {
  std::istringstream in("no\n");
  std::ostringstream out;
  ConsoleUiServices ui(in, out, false);
  EXPECT_EQ(ui.MessageBox("Quit?", "X", kMbYesNo, 0), kIdYes);
  EXPECT_EQ(ui.PickFile(false, "Open", "", "a", 0), std::nullopt);
  EXPECT_NE(out.str().find("[X] Quit?"), std::string::npos);
}

TEST(UiServices, ScopedServicesAreRestored) {
  auto before = CurrentUiServices();
  {
    auto mine = std::make_shared<ScriptedUiServices>();
    ScopedUiServices scoped(mine);
    EXPECT_EQ(CurrentUiServices(), mine);
  }
  EXPECT_EQ(CurrentUiServices(), before);
}

}  // namespace
