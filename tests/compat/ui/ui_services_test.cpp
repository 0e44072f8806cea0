#include "compat/ui/ui_services.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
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

// A colour is shown and typed as #RRGGBB, the '#' optional, and kept as 0x00BBGGRR; anything else is
// said and asked again.
TEST(UiServices, ConsoleColoursAreRedGreenBlue) {
  const struct {
    const char* typed;
    std::optional<std::uint32_t> chosen;
    const char* said;
  } cases[] = {
      {"#FF8000\n", 0x000080FFu, ""},
      {"ff8000\n", 0x000080FFu, ""},
      {"\n", 0x00E6E6FFu, ""},  // the current colour kept
      {"", std::nullopt, ""},    // end of input: cancelled
      {"#FF800\n#0000ff\n", 0x00FF0000u, "not a colour: #FF800 "},
      {"red\n##123456\n#12345678\n123456\n", 0x00563412u, "not a colour: ##123456 "},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.typed);
    std::ostringstream out;
    ConsoleUiServices ui(in, out, true);
    EXPECT_EQ(ui.ChooseColour(0x00E6E6FFu, 0), c.chosen) << c.typed;
    EXPECT_EQ(out.str().rfind("colour as #RRGGBB [#FFE6E6]: ", 0), 0u) << out.str();
    EXPECT_NE(out.str().find(c.said), std::string::npos) << out.str();
  }
}

TEST(UiServices, ConsoleReadsAnswersWhenInteractive) {
  std::istringstream in("maybe\nn\n\nRetry\nc\n/srv/x\n\n");
  std::ostringstream out;
  ConsoleUiServices ui(in, out, true);
  EXPECT_EQ(ui.MessageBox("Delete?", "Pemmet Explorer", kMbYesNo, 0), kIdNo);  // "maybe" asked again
  EXPECT_EQ(ui.MessageBox("Again?", "Pemmet Explorer", kMbYesNo | kMbDefButton2, 0), kIdNo);  // empty: default
  EXPECT_EQ(ui.MessageBox("Failed", "X", kMbRetryCancel, 0), kIdRetry);
  EXPECT_EQ(ui.MessageBox("Failed", "X", kMbRetryCancel, 0), kIdCancel);
  EXPECT_EQ(ui.PickFolder("Folder", "/home", 0), std::optional<std::string>("/srv/x"));
  EXPECT_EQ(ui.PickFolder("Folder", "/home", 0), std::optional<std::string>("/home"));
  EXPECT_EQ(ui.MessageBox("End", "X", kMbYesNo, 0), kIdYes);  // end of input: default
  EXPECT_NE(out.str().find("[Pemmet Explorer] Delete?"), std::string::npos);
  EXPECT_NE(out.str().find("(Yes/No) [No]"), std::string::npos);
}

// Output that raises SIGINT when it is flushed (the prompt has been written), once armed: the Ctrl-C
// comes before the answer's read begins.
class InterruptingOutput : public std::stringbuf {
 public:
  bool armed = false;

 protected:
  int sync() override {
    if (armed) {
      armed = false;
      ::raise(SIGINT);
    }
    return std::stringbuf::sync();
  }
};

// Standard input from a pipe that stays open and empty: a read of it waits until something ends it.
class WaitingStandardInput {
 public:
  WaitingStandardInput() {
    if (::pipe(pipe_) != 0) return;
    saved_ = ::dup(0);
    ::dup2(pipe_[0], 0);
  }
  ~WaitingStandardInput() {
    if (saved_ < 0) return;
    ::dup2(saved_, 0);
    for (int fd : {saved_, pipe_[0], pipe_[1]}) ::close(fd);
    ::clearerr(stdin);
    std::cin.clear();
  }
  bool Ok() const { return saved_ >= 0; }
  bool Type(const std::string& text) const {
    return ::write(pipe_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

// Ctrl-C at a question answers Cancel, else No (Abort for Abort/Retry/Ignore) and cancels a picker, even
// when it comes before the read begins; standard input is read again afterwards and the signal's own
// handling is back.
TEST(UiServices, CtrlCAtAQuestionAnswersCancelOrNo) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, &ignored, &before), 0);
  {
    WaitingStandardInput input;
    ASSERT_TRUE(input.Ok());
    InterruptingOutput buffer;
    std::ostream out(&buffer);
    ConsoleUiServices ui(std::cin, out, true);
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {kMbYesNo, kIdNo}, {kMbYesNoCancel, kIdCancel}, {kMbOkCancel, kIdCancel}, {kMbAbortRetryIgnore, kIdAbort}};
    for (const auto& [flags, answer] : cases) {
      buffer.armed = true;
      EXPECT_EQ(ui.MessageBox("Make playlists?", "X", flags, 0), answer) << flags;
    }
    buffer.armed = true;
    EXPECT_EQ(ui.PickFolder("Folder", "/home", 0), std::nullopt);
    EXPECT_NE(buffer.str().find("[X] Make playlists?\n(Yes/No) [Yes] \nCtrl-C: No\n"), std::string::npos) << buffer.str();
    EXPECT_NE(buffer.str().find("Folder [/home] folder: \nCtrl-C: Cancel\n"), std::string::npos) << buffer.str();
    ASSERT_TRUE(input.Type("yes\n"));
    EXPECT_EQ(ui.MessageBox("Again?", "X", kMbYesNo | kMbDefButton2, 0), kIdYes);
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGINT, &before, nullptr);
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
