// The console front: a sheet and a dialog worked by typed commands (typing, clicks, radio groups,
// entries, list rows, page switches, validation keeping the page), the end of input cancelling, dialogs
// that code opens reaching the front, menus with their grey and checked items, and input whose wait
// serves the thread's loop as its work comes (in slices where the loop cannot be waited on), ends at
// Ctrl-C, and leaves a terminal alone while another process group has it.
#include "compat/ui/console_front.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/ui/console_answer.h"
#include "compat/win/fake_window_system.h"
#include "tests/compat/isolation.h"

namespace compat {
namespace {

class Page : public PropertyPage {
 public:
  Page()
      : PropertyPage({10,
                      "Numbers",
                      {{1, ControlClass::kEdit, "", 0},
                       {2, ControlClass::kRadioButton, "One", 0},
                       {3, ControlClass::kRadioButton, "Two", 0},
                       {4, ControlClass::kComboBox, "", kStyleDropDownList},
                       {5, ControlClass::kListView, "", 0},
                       {6, ControlClass::kCheckBox, "Secret", kStyleHidden},
                       {7, ControlClass::kButton, "Ask", 0}}}) {}
  int value = 5;
  int choice = 0;
  int asked = 0;
  std::string picked;

 protected:
  bool OnInitDialog() override {
    AddString(4, "red");
    AddString(4, "blue");
    ListView(5)->InsertColumn(0, {"Name", 100});
    ListView(5)->InsertItem(0, {{"row zero"}});
    ListView(5)->InsertItem(1, {{"row one"}});
    return PropertyPage::OnInitDialog();
  }
  void DoDataExchange(DataExchange& dx) override {
    dx.Int(1, value);
    dx.MinMaxInt(1, value, 1, 10);
    dx.Radio({2, 3}, choice);
    dx.ComboText(4, picked);
  }
  void OnCommand(int id, int code) override {
    if (id == 7) {
      Dialog question({20, "Question", {{1, ControlClass::kButton, "OK", 0}}});
      if (question.DoModal() == kIdOk) ++asked;
    }
    PropertyPage::OnCommand(id, code);
  }
};

class ConsoleFrontTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCurrentUiServices(ui_); }
  void TearDown() override {
    SetCurrentUiServices(nullptr);
    SetModalFront(nullptr);
  }
  std::shared_ptr<ScriptedUiServices> ui_ = std::make_shared<ScriptedUiServices>();
};

TEST_F(ConsoleFrontTest, CommandsWorkTheSheetAsAUserWould) {
  Page first, second;
  second.SetTitle("Second");
  PropertySheet sheet("Options");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  std::istringstream in(
      "text 1 42\n"     // refused on leaving: the page stays
      "page 1\n"
      "text 1 7\n"
      "click 3\n"
      "click 2\n"       // the group keeps one choice
      "select 4 1\n"
      "row 5 1\n"
      "click 99\n"      // no such control: said, nothing else
      "frobnicate\n"
      "click 7\n"       // opens a dialog that the front runs too
      "ok\n"
      "page 1\n"
      "ok\n");
  std::ostringstream out;
  SetModalFront(std::make_shared<ConsoleFront>(in, out));
  EXPECT_EQ(sheet.DoModal(), kIdOk);
  EXPECT_EQ(first.value, 7);
  EXPECT_EQ(first.choice, 0);
  EXPECT_EQ(first.picked, "blue");
  EXPECT_EQ(first.asked, 1);
  EXPECT_EQ(second.value, 5);
  const std::string text = out.str();
  EXPECT_NE(text.find("=== Options ===\n *0 Numbers\n  1 Second\n== Numbers ==\n[1] edit \"5\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Secret"), std::string::npos);
  EXPECT_NE(text.find("dialog 10 has no control 99"), std::string::npos);
  EXPECT_NE(text.find("commands: show, page N"), std::string::npos);
  EXPECT_NE(text.find("      *1: row one"), std::string::npos);
  EXPECT_NE(text.find("== Question =="), std::string::npos);
  ASSERT_EQ(ui_->MessageBoxes().size(), 1u);
  EXPECT_EQ(ui_->MessageBoxes()[0].text, "Please enter an integer between 1 and 10.");
}

// A sheet whose Help button counts its presses.
class HelpSheet : public PropertySheet {
 public:
  using PropertySheet::PropertySheet;
  int helped = 0;

 protected:
  void OnHelp() override { ++helped; }
};

TEST_F(ConsoleFrontTest, HelpPressesTheHelpButtonOfASheetThatHasOne) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "with Help" : "without Help");
    Page page;
    HelpSheet sheet("Options");
    sheet.SetHelpButton(shown);
    sheet.AddPage(&page);
    std::istringstream in("help\nhelp\nnothing\nok\n");
    std::ostringstream out;
    SetModalFront(std::make_shared<ConsoleFront>(in, out));
    EXPECT_EQ(sheet.DoModal(), kIdOk);  // the sheet stays open after Help
    EXPECT_EQ(sheet.helped, shown ? 2 : 0);
    EXPECT_NE(out.str().find(shown ? ", ok, cancel, help\n" : ", ok, cancel\n"), std::string::npos) << out.str();
  }
}

// A list whose rows have check boxes and a context menu.
class ListPage : public PropertyPage {
 public:
  ListPage() : PropertyPage({30, "Rows", {{5, ControlClass::kListView, "", kStyleCheckBoxes | kStyleMultiSelect}}}) {}
  std::vector<std::string> picked;

 protected:
  bool OnInitDialog() override {
    ListView(5)->InsertColumn(0, {"Name", 100});
    for (const char* name : {"zero", "one", "two"}) {
      ListItem item;
      item.texts = {name};
      item.state = kItemChecked;
      ListView(5)->InsertItem(9, std::move(item));
    }
    return PropertyPage::OnInitDialog();
  }
  int OnNotify(int id, const NotifyInfo& info) override {
    if (id == 5 && info.code == kNmRClick) {
      Menu menu;
      menu.Append(601, "Rename");
      menu.Append(602, "Remove", kMenuGrayed);
      menu.Append(603, "By Name", kMenuChecked);
      const int command = TrackPopupMenu(menu);
      std::string rows;
      for (const int row : ListView(5)->SelectedItems()) rows += std::to_string(row);
      picked.push_back(std::to_string(command) + " on " + rows);
    }
    return 0;
  }
};

TEST_F(ConsoleFrontTest, ListRowsAreTickedAndTheirMenusPicked) {
  ListPage page;
  PropertySheet sheet("Rows");
  sheet.AddPage(&page);
  std::istringstream in(
      "check 5 1\n"
      "menu 5 2\n"   // selects row 2 alone, then its menu
      "601\n"
      "row 5 -1\n"
      "row 5 0\n"
      "menu 5 0\n"
      "602\n"        // grayed: dismissed
      "menu 5 -1\n"
      "no\n"
      "ok\n");
  std::ostringstream out;
  MenuPicker kept = [](const Menu&, Hwnd) { return 42; };
  SetMenuPicker(kept);
  SetModalFront(std::make_shared<ConsoleFront>(in, out));
  EXPECT_EQ(sheet.DoModal(), kIdOk);
  EXPECT_EQ(page.picked, (std::vector<std::string>{"601 on 2", "0 on 0", "0 on 0"}));
  const std::string text = out.str();
  EXPECT_NE(text.find("       0: [x] zero\n       1: [ ] one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  [601] Rename\n  [602] Remove (grayed)\n  [603] By Name (checked)\n"), std::string::npos)
      << text;
  // The picker the program had is back.
  EXPECT_EQ(TrackPopupMenu(Menu()), 0);
  ASSERT_TRUE(CurrentMenuPicker());
  EXPECT_EQ(CurrentMenuPicker()(Menu(), kNoWindow), 42);
  SetMenuPicker(nullptr);
}

TEST_F(ConsoleFrontTest, EndOfInputCancels) {
  Page page;
  PropertySheet sheet("Options");
  sheet.AddPage(&page);
  std::istringstream in("text 1 3\n");
  std::ostringstream out;
  ConsoleFront front(in, out);
  EXPECT_EQ(sheet.DoModal([&](PropertySheet& s) { front.RunSheet(s); }), kIdCancel);
  EXPECT_EQ(page.value, 5);
}

// A progress window: a list of finished steps, Cancel while it runs, Close at the end.
class Progress : public Dialog {
 public:
  Progress()
      : Dialog({30,
                "Working",
                {{1, ControlClass::kListBox, "", 0},
                 {2, ControlClass::kProgress, "", 0},
                 {3, ControlClass::kButton, "Cancel", 0},
                 {4, ControlClass::kButton, "Close", kStyleDisabled}}}) {}
  bool cancelled = false;
  bool closed = false;

 protected:
  void OnCommand(int id, int code) override {
    if (id == 4) closed = true;
    Dialog::OnCommand(id, code);
  }
  void OnCancel() override { cancelled = true; }
  void OnClose() override { closed = true; }
};

// Shown through the front: each new entry of the list is a line, the caption the status line, and
// the front leaves the dialog when it ends.
TEST_F(ConsoleFrontTest, AShownDialogIsFollowedLineByLine) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::istringstream in;
    std::ostringstream out;
    SetModalFront(std::make_shared<ConsoleFront>(in, out, false, terminal));
    Progress dialog;
    dialog.Create();
    dialog.Show();
    ASSERT_TRUE(dialog.Shown());
    dialog.SetCaption("10% Working");
    dialog.SetPos(2, 10);
    dialog.SetCaption("10% Working");
    dialog.AddString(1, "a.mp3: complete.");
    dialog.SetCaption("60% Working");
    dialog.AddString(1, "b.mp3: skipped.");
    dialog.ResetContent(1);
    dialog.AddString(1, "c.mp3: complete.");
    dialog.EndDialog(kIdCancel);
    EXPECT_FALSE(dialog.Shown());
    // Its last state closes the output.
    const std::string last = DescribeDialog(dialog);
    ASSERT_GE(out.str().size(), last.size());
    EXPECT_EQ(out.str().substr(out.str().size() - last.size()), last);
    EXPECT_NE(last.find("0=c.mp3: complete."), std::string::npos) << last;
    out.str(out.str().substr(0, out.str().size() - last.size()));
    dialog.SetCaption("after");  // no longer followed
    if (terminal) {
      EXPECT_EQ(out.str(),
                "== Working ==\n\r10% Working\x1b[K\r10% Working\x1b[K\na.mp3: complete.\n\r10% Working\x1b[K"
                "\r60% Working\x1b[K\nb.mp3: skipped.\n\r60% Working\x1b[K\nc.mp3: complete.\n\r60% Working\x1b[K\n");
    } else {
      EXPECT_EQ(out.str(),
                "== Working ==\n10% Working\na.mp3: complete.\n60% Working\nb.mp3: skipped.\nc.mp3: complete.\n");
    }
  }
}

// The wait at the end: the controls are listed; Enter or "close" is the close box, other commands work
// the dialog; without a user, or at the end of the input, the front does not wait.
TEST_F(ConsoleFrontTest, TheUserClosesAShownDialog) {
  struct Case {
    const char* input;
    bool user;
    bool waited;
  };
  for (const Case& c : {Case{"\n", true, true}, Case{"close\n", true, true}, Case{"bogus\nshow\nclose\n", true, true},
                        Case{"", true, false}, Case{"close\n", false, false}}) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    SetModalFront(std::make_shared<ConsoleFront>(in, out, c.user));
    Progress dialog;
    dialog.Create();
    dialog.Show();
    dialog.AddString(1, "a.mp3: complete.");
    EXPECT_EQ(dialog.WaitForUser([&] { return dialog.closed; }), c.waited);
    EXPECT_EQ(dialog.closed, c.waited);
    const std::size_t listed = out.str().size();
    dialog.EndDialog(kIdCancel);
    EXPECT_EQ(out.str().size(), listed) << "listed once";
    EXPECT_NE(out.str().find("[1] list box \"\": 0=a.mp3: complete.\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Enter or \"close\" closes the dialog.") != std::string::npos, c.user) << out.str();
    if (std::string(c.input).find("bogus") != std::string::npos) {
      // A line that is no command, typed while the dialog runs, is answered with the commands there are.
      EXPECT_NE(out.str().find("; at its end: Enter or close\n"), std::string::npos) << out.str();
    }
  }
  // Not shown: nothing to wait with.
  Progress hidden;
  hidden.Create();
  EXPECT_FALSE(hidden.WaitForUser([] { return false; }));
}

// Ctrl-C while a dialog is shown presses Escape at its next change; once it is no longer shown, the
// signal's own handling is back.
TEST_F(ConsoleFrontTest, CtrlCPressesEscapeOnTheShownDialog) {
  struct sigaction mine {};
  mine.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, &mine, &before), 0);
  std::istringstream in;
  std::ostringstream out;
  SetModalFront(std::make_shared<ConsoleFront>(in, out, false));
  Progress dialog;
  dialog.Create();
  dialog.Show();
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_FALSE(dialog.cancelled);
  dialog.SetPos(2, 50);
  EXPECT_TRUE(dialog.cancelled);
  EXPECT_NE(out.str().find("Ctrl-C: cancelling\n"), std::string::npos) << out.str();
  dialog.cancelled = false;
  dialog.SetPos(2, 60);
  EXPECT_FALSE(dialog.cancelled) << "one press, one cancel";
  dialog.EndDialog(kIdCancel);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGINT, &before, nullptr);
}

// Files dropped on a dialog, and a dialog busy with a worker whose result comes through the thread's
// message loop: OK does nothing until then.
class DropTarget : public Dialog {
 public:
  DropTarget() : Dialog({40, "Drop here", {{1, ControlClass::kStatic, "Loading...", 0}}}) {}
  ~DropTarget() override {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<std::vector<std::string>> drops;
  bool Busy() const override { return busy_; }
  bool TakesDrops() const override { return true; }

 protected:
  bool OnInitDialog() override {
    const LoopId loop = TheWindowSystem().CurrentLoop();
    worker_ = std::thread([this, loop] {
      TheWindowSystem().PostTask(loop, [this] {
        busy_ = false;
        SetItemText(1, "Loaded");
      });
    });
    return Dialog::OnInitDialog();
  }
  void OnOK() override {
    if (!busy_) Dialog::OnOK();
  }
  void OnDropFiles(const std::vector<std::string>& paths) override { drops.push_back(paths); }

 private:
  bool busy_ = true;  // dialog thread only
  std::thread worker_;
};

TEST_F(ConsoleFrontTest, DropHandsTheFilesToTheDialogOnceItIsNoLongerBusy) {
  FakeWindowSystem windows;
  ScopedWindowSystem scoped(windows);
  std::istringstream in(
      "drop /music/a.png\n"
      "drop \"/my music/b c.jpg\" /x.gif\n"
      "drop\n"  // no file: not a command
      "ok\n");
  std::ostringstream out;
  SetModalFront(std::make_shared<ConsoleFront>(in, out));
  DropTarget dialog;
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  EXPECT_EQ(dialog.drops, (std::vector<std::vector<std::string>>{{"/music/a.png"}, {"/my music/b c.jpg", "/x.gif"}}));
  const std::string text = out.str();
  // Listed while busy, then again once the worker's result arrived, before the first command.
  EXPECT_EQ(text.find("== Drop here ==\n[1] text \"Loading...\"\n== Drop here ==\n[1] text \"Loaded\"\n> "), 0u) << text;
  EXPECT_NE(text.find("drop PATH..."), std::string::npos) << text;
}

// The verbs that reach a dialog's lists and sliders as the mouse and keys do: each event the dialog's
// handlers got, in order; a verb the control cannot take is refused with its reason.
class Gestures : public Dialog {
 public:
  explicit Gestures(bool dropsTaken)
      : Dialog({50,
                "Gestures",
                {{1, ControlClass::kListView, "", kStyleMultiSelect},
                 {2, ControlClass::kListView, "", 0},
                 {3, ControlClass::kSlider, "", 0},
                 {4, ControlClass::kButton, "Close", 0},
                 {5, ControlClass::kButton, "Logs", 0},
                 {6, ControlClass::kListBox, "", 0}}}),
        dropsTaken_(dropsTaken) {}
  std::vector<std::string> events;
  bool TakesDrops() const override { return dropsTaken_; }
  bool ReordersRows(int id) const override { return id == 1; }

 protected:
  bool OnInitDialog() override {
    for (int list : {1, 2}) {
      ListView(list)->InsertColumn(0, {"Name", 100});
      for (const char* name : {"a", "b", "c"}) ListView(list)->InsertItem(9, {{name}});
    }
    SetRange(3, 0, 20);
    for (const char* name : {"x", "y"}) AddString(6, name);
    return Dialog::OnInitDialog();
  }
  int OnNotify(int id, const NotifyInfo& info) override {
    if (info.code == kLvnBeginDrag) events.push_back("begin " + std::to_string(id) + " " + std::to_string(info.item));
    if (info.code == kLvnKeyDown) events.push_back("key " + std::to_string(id) + " " + std::to_string(info.key));
    if (info.code == kLvnItemActivate) {
      std::string selected;
      for (const int row : ListView(id)->SelectedItems()) selected += " " + std::to_string(row);
      events.push_back("activate " + std::to_string(id) + " " + std::to_string(info.item) + ", selected" + selected);
    }
    return 0;
  }
  void OnMouseMove(int, int y) override { events.push_back("move " + std::to_string(ListView(1)->HitTest(1, y))); }
  void OnLButtonUp(int, int y) override { events.push_back("up " + std::to_string(ListView(1)->HitTest(1, y))); }
  void OnHScroll(int id, int code, int position) override {
    events.push_back("scroll " + std::to_string(id) + " " + std::to_string(code) + " " + std::to_string(position));
  }
  void OnDropFiles(const std::vector<std::string>& paths) override { events.push_back("drop " + paths.front()); }
  void OnCommand(int id, int code) override {
    if (id == 4) EndDialog(kIdOk);
    if (id == 6 && code == kLbnDblClk) events.push_back("double-click 6 " + std::to_string(GetCurSel(6)));
    if (id == 5) {
      // A button that opens a popup menu of its own.
      Menu menu;
      menu.Append(801, "Open log");
      menu.Append(802, "Old log", kMenuGrayed);
      events.push_back("popup " + std::to_string(TrackPopupMenu(menu)));
    }
    Dialog::OnCommand(id, code);
  }

 private:
  bool dropsTaken_;
};

TEST_F(ConsoleFrontTest, ListsAndSlidersAreWorkedAsTheMouseAndKeysWorkThem) {
  struct Case {
    const char* input;
    bool dropsTaken;
    std::vector<std::string> events;
    const char* told;  // in the output, when not empty
  };
  const Case cases[] = {
      // Row 2 dragged onto row 0: the row pressed is selected, the drag begins, the pointer is over row 0 and
      // the button let go there. A row is let go on a row: anywhere else is refused with the rows there are.
      {"drag 1 2 0\n", true, {"begin 1 2", "move 0", "up 0"}, ""},
      {"drag 1 0 -1\n", true, {}, "list 1 has no row -1 to drop on (rows 0 to 2)"},
      {"drag 1 0 3\n", true, {}, "list 1 has no row 3 to drop on (rows 0 to 2)"},
      {"drag 2 0 1\n", true, {}, "The rows of list 2 are not reordered."},
      {"drag 3 0 1\n", true, {}, "control 3 is no list"},
      {"key 1 delete\n", true, {"key 1 46"}, ""},
      {"key 1 insert\n", true, {}, "keys: delete"},
      // The thumb moved, then let go; a position outside the range is refused with the range.
      {"slide 3 7\n", true, {"scroll 3 4 7", "scroll 3 8 7"}, ""},
      {"slide 3 20\n", true, {"scroll 3 4 20", "scroll 3 8 20"}, ""},
      {"slide 3 99\n", true, {}, "slider 3 has no position 99 (it goes from 0 to 20)"},
      {"slide 3 -1\n", true, {}, "slider 3 has no position -1 (it goes from 0 to 20)"},
      {"slide 1 5\n", true, {}, "control 1 is no slider"},
      {"drop /a.mp3\n", true, {"drop /a.mp3"}, ""},
      {"drop /a.mp3\n", false, {}, "The dialog takes no dropped files."},
      // A double click: the list view's row selected alone and activated, the list box's entry chosen.
      {"row 1 0\nopen 1 2\n", true, {"activate 1 2, selected 2"}, ""},
      {"open 2 1\n", true, {"activate 2 1, selected 1"}, ""},
      {"open 6 1\n", true, {"double-click 6 1"}, ""},
      {"open 1 3\n", true, {}, "list 1 has no row 3"},
      {"open 6 2\n", true, {}, "no entry 2"},
      {"open 3 0\n", true, {}, "control 3 is no list"},
      // A button's popup is listed and the next line picks from it; a grayed item or no number dismisses it.
      {"click 5\n801\n", true, {"popup 801"}, "  [801] Open log\n  [802] Old log (grayed)"},
      {"click 5\n802\n", true, {"popup 0"}, ""},
      {"click 5\nclose\n", true, {"popup 0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(std::string(c.input) + "click 4\n");
    std::ostringstream out;
    SetModalFront(std::make_shared<ConsoleFront>(in, out));
    Gestures dialog(c.dropsTaken);
    EXPECT_EQ(dialog.DoModal(), kIdOk);
    EXPECT_EQ(dialog.events, c.events);
    if (*c.told != 0) {
      EXPECT_NE(out.str().find(std::string(c.told) + "\n"), std::string::npos) << out.str();
    }
  }
}

// A line typed while a shown dialog runs is worked on it at its next change (a file dropped on a
// transfer under way); a line that is no command for it (Enter, "close") waits for the wait at the end.
// Input from a file holds the answers of dialogs to come and is not read during the run.
TEST_F(ConsoleFrontTest, ALineTypedDuringARunReachesTheShownDialog) {
  for (const bool user : {true, false}) {
    SCOPED_TRACE(user ? "user" : "file");
    std::istringstream in("drop /b.mp3\nclose\n");
    std::ostringstream out;
    SetModalFront(std::make_shared<ConsoleFront>(in, out, user));
    Gestures dialog(true);
    dialog.Create();
    dialog.Show();
    EXPECT_TRUE(dialog.events.empty());
    dialog.SetPos(3, 5);
    dialog.SetPos(3, 6);
    EXPECT_EQ(dialog.events, user ? std::vector<std::string>{"drop /b.mp3"} : std::vector<std::string>{});
    bool closed = false;
    EXPECT_EQ(dialog.WaitForUser([&] { return closed || !dialog.IsOpen(); }), user);
    EXPECT_EQ(dialog.IsOpen(), !user) << "closed by the line kept for the end";
    if (dialog.IsOpen()) dialog.EndDialog(kIdCancel);
  }
}

// Where the thread's loop cannot be waited on together with the input (a window system that cannot
// share its loops), the idle work runs every slice.
TEST(WaitingInputBufferTest, IdleRunsWhileWaitingAndCanEndTheInput) {
  FakeWindowSystem windows;
  ScopedWindowSystem scoped(windows);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int idle = 0;
  WaitingInputBuffer buffer(fds[0], [&] {
    if (++idle == 3) {
      EXPECT_EQ(write(fds[1], "first line\n", 11), 11);
    }
    return idle < 6;
  }, 1);
  std::istream in(&buffer);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(idle, 3);
  EXPECT_FALSE(std::getline(in, line));  // idle said stop
  EXPECT_EQ(idle, 6);
  // A pipe: input at once only once something is written.
  WaitingInputBuffer piped(fds[0], [] { return true; });
  EXPECT_EQ(piped.in_avail(), 0);
  ASSERT_EQ(write(fds[1], "x\n", 2), 2);
  EXPECT_EQ(piped.in_avail(), 1);
  close(fds[0]);
  close(fds[1]);
}

// A new pseudo-terminal, not the test's controlling one: its master side and the terminal.
struct PseudoTerminal {
  int master = -1;
  int terminal = -1;
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

// A terminal whose foreground is not this process's (here: a terminal that is not the test's controlling
// one) is read only by a buffer that is not kept to the foreground; the other leaves the typed line
// where it is and lets its idle work run, as for a pipe nothing is kept from. The idle work runs before
// every read.
TEST(WaitingInputBufferTest, ABufferKeptToTheForegroundNeverReadsATerminalInTheBackground) {
  FakeWindowSystem windows;
  ScopedWindowSystem scoped(windows);
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0);
  EXPECT_EQ(TerminalReach(pty.terminal), ConsoleReach::kBackground);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(TerminalReach(fds[0]), ConsoleReach::kNoTerminal);
  ASSERT_EQ(write(pty.master, "typed\n", 6), 6);
  for (const bool kept : {true, false}) {
    int idle = 0;
    WaitingInputBuffer buffer(pty.terminal, [&] { return ++idle < 3; }, 1, kept);
    std::istream in(&buffer);
    // Whether a read would find the line at once.
    EXPECT_EQ(in.rdbuf()->in_avail(), kept ? 0 : 1);
    std::string line;
    EXPECT_EQ(static_cast<bool>(std::getline(in, line)), !kept);
    EXPECT_EQ(line, kept ? "" : "typed");
    EXPECT_EQ(idle, kept ? 3 : 1);
  }
  close(fds[0]);
  close(fds[1]);
}

// The thread's loop and its window system, real, on a name prefix of the case's own.
class WaitingInputLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.terminal, 0);
    // The typed lines are not echoed back to a master side that nobody reads.
    termios modes{};
    ASSERT_EQ(tcgetattr(pty_.terminal, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(pty_.terminal, TCSANOW, &modes), 0);
  }
  bool Pump() {
    windows_->PumpMessages();
    return true;
  }

  compat_test::ScopedPrefix prefix_{"input"};
  std::unique_ptr<WindowSystem> windows_ = CreateRealWindowSystem();
  ScopedWindowSystem scoped_{*windows_};
  PseudoTerminal pty_;
};

// Far longer than the case takes, however busy the machine: it bounds only a wait that never ends.
constexpr auto kFarTooLate = std::chrono::minutes(2);

// While nothing is typed, the messages to the reading thread's window are served as they come (the
// slices here are an hour: only the loop's wake ends the wait), each one before the next is posted; the
// line typed afterwards is read.
TEST_F(WaitingInputLoopTest, MessagesAreServedAsTheyComeWhileTheReadWaits) {
  ASSERT_TRUE(windows_->RegisterClass("WaitingInputCounter", {}));
  std::mutex mutex;
  std::condition_variable changed;
  int served = 0;
  const Hwnd window = windows_->CreateWindow("WaitingInputCounter", kNoWindow,
                                             [&](Hwnd, std::uint32_t message, std::uint32_t, std::int32_t) {
                                               if (message == kWmUser) {
                                                 std::lock_guard<std::mutex> hold(mutex);
                                                 ++served;
                                                 changed.notify_all();
                                               }
                                               return 0;
                                             });
  ASSERT_NE(window, kNoWindow);
  constexpr int kRoundTrips = 200;
  std::thread poster([&] {
    for (int i = 1; i <= kRoundTrips; ++i) {
      windows_->PostMessage(window, kWmUser, 0, 0);
      std::unique_lock<std::mutex> hold(mutex);
      if (!changed.wait_for(hold, kFarTooLate, [&] { return served >= i; })) break;
    }
    EXPECT_EQ(write(pty_.master, "typed\n", 6), 6);
  });
  WaitingInputBuffer buffer(pty_.terminal, [this] { return Pump(); }, 3600 * 1000);
  std::istream in(&buffer);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  poster.join();
  EXPECT_EQ(line, "typed");
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(served, kRoundTrips);
}

// Ctrl-C at a question whose read waits on the loop and the terminal ends the wait: the question is
// answered by the interrupt, wherever the signal lands.
TEST_F(WaitingInputLoopTest, CtrlCEndsAQuestionWhoseReadWaitsOnTheLoop) {
  // The question reads standard input, which the interrupt ends: here the terminal, for the case only.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pty_.terminal, 0), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool asking = false;
  std::thread interrupter([&] {
    std::unique_lock<std::mutex> hold(mutex);
    // The task runs inside the question's read: the question's own handling of Ctrl-C is in place.
    if (changed.wait_for(hold, kFarTooLate, [&] { return asking; })) kill(getpid(), SIGINT);
  });
  const LoopId loop = windows_->CurrentLoop();
  windows_->PostTask(loop, [&] {
    std::lock_guard<std::mutex> hold(mutex);
    asking = true;
    changed.notify_all();
  });
  WaitingInputBuffer buffer(0, [this] { return Pump(); }, 3600 * 1000);
  std::istream in(&buffer);
  std::ostringstream out;
  std::string line;
  const ConsoleAnswer answer = AskConsole(in, out, "> ", line);
  interrupter.join();
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(answer, ConsoleAnswer::kInterrupted);
  EXPECT_EQ(out.str(), "> ");
}

}  // namespace
}  // namespace compat
