/*
 * Drives dialogs, property sheets, menus, toolbars and message boxes through calls that stand in
 * for a user, then compares the state and event logs they leave. Small subclasses of the dialog
 * and page classes write each callback into a vector of strings, so a test checks the order of
 * calls as well as their results. A scripted service answers message boxes and records them. Modal
 * runs are steered by a lambda passed in, by a script queued earlier, or by an installed front.
 * Scripts, front, menu picker and application title outlive a single dialog, so the tests that set
 * them also clear them.
 */
#include "compat/ui/dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "compat/ui/ui_services.h"

namespace {

using namespace compat;

// The expected event strings below spell these numbers out, such as "command 1004/1" for kCombo,
// so renumbering a control means changing those strings too.
constexpr int kEditCount = 1001;
constexpr int kEditName = 1002;
constexpr int kCheck = 1003;
constexpr int kCombo = 1004;
constexpr int kList = 1005;
constexpr int kSlider = 1006;
constexpr int kReadOnly = 1007;

// The order of the entries matters: kEditCount is the first control with kStyleTabStop and so
// takes the focus on creation. The number 599 is what queued modal scripts are matched against.
// Two labels share kIdStatic.
DialogTemplate NumberTemplate() {
  return DialogTemplate{599,
                        "Auto-Fill Track Numbers",
                        {{kEditCount, ControlClass::kEdit, "", kStyleTabStop},
                         {kEditName, ControlClass::kEdit, "", kStyleTabStop},
                         {kCheck, ControlClass::kCheckBox, "Overwrite", 0},
                         {kCombo, ControlClass::kComboBox, "", kStyleSorted},
                         {kList, ControlClass::kListView, "", kStyleCheckBoxes},
                         {kSlider, ControlClass::kSlider, "", 0},
                         {kReadOnly, ControlClass::kEdit, "fixed", kStyleReadOnly},
                         {kIdStatic, ControlClass::kStatic, "Start at:", 0},
                         {kIdStatic, ControlClass::kStatic, "Increment:", 0}}};
}

// A dialog with an integer field limited to 0..9999, a name and a check box.
class NumberDialog : public Dialog {
 public:
  NumberDialog() : Dialog(NumberTemplate()) {}
  int count = 1;
  std::string name = "first";
  int overwrite = 0;
  // Callbacks in the order they arrived, one string each. Tests clear it before the part they
  // check, because setting up a control may log entries as well.
  std::vector<std::string> events;

 protected:
  // Runs in both directions: it fills the controls from the members on creation and reads them
  // back on saving. MinMaxInt checks the member that Int has just filled, so it has to come after
  // Int: "12a" already fails in Int, while "10000" parses and fails on the range.
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(kEditName, name);
    dx.Int(kEditCount, count);
    dx.MinMaxInt(kEditCount, count, 0, 9999);
    dx.Check(kCheck, overwrite);
  }
  // Logs before calling the base handler, so the entry stands ahead of anything that handler
  // causes.
  void OnCommand(int id, int code) override {
    events.push_back("command " + std::to_string(id) + "/" + std::to_string(code));
    Dialog::OnCommand(id, code);
  }
  // Notifications that concern no row arrive with item -1 and states 0->0, as the slider's and the
  // column header's do.
  int OnNotify(int id, const NotifyInfo& info) override {
    events.push_back("notify " + std::to_string(id) + "/" + std::to_string(info.code) + " item " +
                     std::to_string(info.item) + " " + std::to_string(info.oldState) + "->" +
                     std::to_string(info.newState));
    return 0;
  }
  void OnHScroll(int id, int code, int position) override {
    events.push_back("scroll " + std::to_string(id) + "/" + std::to_string(code) + " at " + std::to_string(position));
  }
};

// Puts a scripted message box service in place for the length of each test. The member order is
// needed: scoped_ is initialised from ui_, and being declared last it is destroyed first, while
// ui_ still holds the service.
class UiTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedUiServices> ui_ = std::make_shared<ScriptedUiServices>();
  ScopedUiServices scoped_{ui_};
};

TEST_F(UiTest, TemplateCaptionsAndInitialState) {
  NumberDialog dialog;
  EXPECT_EQ(dialog.Template().CaptionOf(kCheck), "Overwrite");
  EXPECT_FALSE(dialog.Template().CaptionOf(4242).has_value());
  ASSERT_TRUE(dialog.Create());
  // A dialog that is already created refuses a second Create.
  EXPECT_FALSE(dialog.Create());
  EXPECT_EQ(dialog.GetItemText(kEditCount), "1");  // OnInitDialog loads the members
  EXPECT_EQ(dialog.GetItemText(kEditName), "first");
  EXPECT_EQ(dialog.Focus(), kEditCount);            // first tab stop
  EXPECT_TRUE(dialog.GetControl(kReadOnly)->readOnly);
  // EditText acts as the user typing, so a read-only field keeps its text.
  dialog.EditText(kReadOnly, "changed");
  EXPECT_EQ(dialog.GetItemText(kReadOnly), "fixed");
  // The id shared by the two labels yields no control. An id that is not in the template at all
  // makes SetItemText throw, whereas CaptionOf above only returns an empty optional.
  EXPECT_EQ(dialog.GetControl(kIdStatic), nullptr);
  EXPECT_THROW(dialog.SetItemText(4242, "x"), ControlError);
}

TEST_F(UiTest, DataExchangeRefusesBadIntegersWithTheStandardTexts) {
  // The title becomes the caption of the refusal boxes. It is set back to empty at the end so that
  // later tests do not inherit it.
  SetApplicationTitle("Tollwick Explorer");
  // The message is read only for refused texts, so accepted ones carry a null pointer. Blanks
  // around a number are allowed. 99999999999 does not fit a 32-bit int, so it gets the "integer"
  // text and not the range text.
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  } cases[] = {
      {"42", true, nullptr},
      {"  0 ", true, nullptr},
      {"9999", true, nullptr},
      {"10000", false, "Please enter an integer between 0 and 9999."},
      {"-1", false, "Please enter an integer between 0 and 9999."},
      {"12a", false, "Please enter an integer."},
      {"", false, "Please enter an integer."},
      {"99999999999", false, "Please enter an integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the box of the previous case; otherwise the count of exactly one below would fail from
    // the second refusal on.
    ui_->Clear();
    NumberDialog dialog;
    dialog.Create();
    // Moves the focus off the number field first, so that a refusal visibly brings it back there
    // and an accepted value visibly leaves it alone.
    dialog.SetFocus(kEditName);
    dialog.EditText(kEditCount, c.text);
    EXPECT_EQ(dialog.UpdateData(true), c.ok);
    const auto boxes = ui_->MessageBoxes();
    if (c.ok) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(dialog.Focus(), kEditName);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].caption, "Tollwick Explorer");
      EXPECT_EQ(dialog.Focus(), kEditCount);
    }
  }
  SetApplicationTitle("");
}

TEST_F(UiTest, ModalRunEndsWithOkOnlyWhenTheDataIsAccepted) {
  NumberDialog dialog;
  const int result = dialog.DoModal([](Dialog& d) {
    // 123456 lies above 9999, so OK shows the single message box counted below and the dialog
    // stays open for the corrected value.
    d.EditText(kEditCount, "123456");
    d.Click(kIdOk);                      // refused: stays open
    EXPECT_TRUE(d.IsOpen());
    d.EditText(kEditCount, "12");
    d.EditText(kEditName, "second");
    d.Click(kCheck);
    d.PressEnter();
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(dialog.count, 12);
  EXPECT_EQ(dialog.name, "second");
  EXPECT_EQ(dialog.overwrite, 1);
  EXPECT_EQ(ui_->MessageBoxes().size(), 1u);

  NumberDialog cancelled;
  // The script returns without ending the dialog, which counts as closing it: the result is
  // kIdCancel and the typed 77 never reaches the member.
  EXPECT_EQ(cancelled.DoModal([](Dialog& d) { d.EditText(kEditCount, "77"); }), kIdCancel);
  EXPECT_EQ(cancelled.count, 1);  // closed without saving
}

TEST_F(UiTest, QueuedScriptsDriveDialogsThatCodeOpens) {
  PushModalScript(600, [](Dialog& d) { d.EndDialog(99); });  // another template: left queued
  PushModalScript(599, [](Dialog& d) { d.PressEnter(); });
  NumberDialog dialog;
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  NumberDialog second;
  EXPECT_EQ(second.DoModal(), kIdCancel);  // no script left for 599
  // Removes the script for template 600, which no dialog here consumed, before another test can
  // meet it.
  ClearModalScripts();
}

TEST_F(UiTest, ComboBoxSortedInsertionFindAndSelection) {
  NumberDialog dialog;
  dialog.Create();
  // The first letter goes in as the entry's data, so the later lookup of 'b' shows that data moves
  // with its text when the combo sorts.
  for (const char* text : {"delta", "Alpha", "charlie", "bravo"}) dialog.AddString(kCombo, text, text[0]);
  std::vector<std::string> texts;
  for (int i = 0; i < dialog.EntryCount(kCombo); ++i) texts.push_back(dialog.EntryText(kCombo, i));
  EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  // The search ignores case but needs the whole text, so "char" does not find "charlie". It starts
  // after the given index: -1 begins at entry 0, and 2 looks at entry 3 and then wraps to entry 0.
  EXPECT_EQ(dialog.FindStringExact(kCombo, -1, "CHARLIE"), 2);
  EXPECT_EQ(dialog.FindStringExact(kCombo, -1, "char"), -1);
  EXPECT_EQ(dialog.FindStringExact(kCombo, 2, "alpha"), 0);  // wraps past the end
  dialog.SelectEntry(kCombo, 1);
  EXPECT_EQ(dialog.GetCurSel(kCombo), 1);
  EXPECT_EQ(dialog.GetEntryData(kCombo, 1), 'b');
  EXPECT_EQ(dialog.GetItemText(kCombo), "bravo");
  // Sorts in ahead of "bravo" and pushes it from index 1 to 2. Deleting index 2 then removes the
  // selected entry itself, which leaves no selection.
  dialog.AddString(kCombo, "aardvark");
  EXPECT_EQ(dialog.GetCurSel(kCombo), 2);  // the selection follows its entry
  EXPECT_TRUE(dialog.DeleteString(kCombo, 2));
  EXPECT_EQ(dialog.GetCurSel(kCombo), -1);
  EXPECT_EQ(dialog.events.back(), "command 1004/1");
  dialog.EditText(kCombo, "echo");  // the editable text of the combo
  EXPECT_EQ(dialog.GetItemText(kCombo), "echo");
  EXPECT_EQ(dialog.events.back(), "command 1004/5");
}

TEST_F(UiTest, ListViewColumnsItemsStatesAndNotifications) {
  NumberDialog dialog;
  dialog.Create();
  ListViewModel& list = *dialog.ListView(kList);
  list.InsertColumn(0, {"Title", 200, kColumnLeft});
  list.InsertColumn(1, {"Size", 60, kColumnRight});
  // Inserting at 1 shifts "Size" from index 1 to 2.
  list.InsertColumn(1, {"Artist", 120, kColumnLeft});
  EXPECT_EQ(list.Column(2)->title, "Size");
  EXPECT_EQ(list.ColumnOrder(), (std::vector<int>{0, 1, 2}));
  // The order lists column indexes from left to right and must name each column once. {0, 0, 1}
  // repeats one and is refused, leaving the earlier order in force.
  EXPECT_TRUE(list.SetColumnOrder({2, 0, 1}));
  EXPECT_FALSE(list.SetColumnOrder({0, 0, 1}));
  EXPECT_EQ(list.ColumnOrder(), (std::vector<int>{2, 0, 1}));

  list.SetTextCallback([](int, int column, std::intptr_t data) {
    return "cb" + std::to_string(data) + "/" + std::to_string(column);
  });
  list.InsertItem(0, ListItem{{"b", "x", "30"}, false, 1, 30, kItemUnchecked});
  // Position 9 is past the end, so the item is appended at index 1. The next insertion at 1 moves
  // it to index 2, where its text comes from the callback: data 10 and column 1 give "cb10/1".
  list.InsertItem(9, ListItem{{}, true, 2, 10, kItemUnchecked});
  list.InsertItem(1, ListItem{{"a"}, false, 3, 20, kItemUnchecked});
  EXPECT_EQ(list.ItemText(2, 1), "cb10/1");
  // Item 1 was given a single text, so its other columns read as empty.
  EXPECT_EQ(list.ItemText(1, 2), "");
  // Ascending data gives 10, 20, 30: the callback item comes first and "b" last.
  list.SortItems([](std::intptr_t a, std::intptr_t b) { return static_cast<int>(a - b); });
  EXPECT_EQ(list.ItemData(0), 10);
  EXPECT_EQ(list.ItemText(2, 0), "b");
  // An exception from the comparison reaches the caller and the items keep the order they had.
  EXPECT_THROW(list.SortItems([](std::intptr_t, std::intptr_t) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(list.ItemData(0), 10);

  dialog.events.clear();
  dialog.ListClick(kList, 1);
  dialog.ListClick(kList, 2);  // single selection: item 1 loses it
  EXPECT_EQ(list.SelectedItems(), (std::vector<int>{2}));
  dialog.ListToggleCheck(kList, 0);
  EXPECT_TRUE(list.Checked(0));
  dialog.ListRightClick(kList, 2);
  dialog.ListColumnClick(kList, 1);
  // States are sums of bits. 4096 is the unchecked mark and 8192 the checked one; a click adds 3
  // for selected and focused, giving 4099. The second click first reports item 1 falling back to
  // 4096, then item 2 gaining its bits. Toggling the check of item 0 leaves the selection alone.
  EXPECT_EQ(dialog.events, (std::vector<std::string>{
                               "notify 1005/-101 item 1 4096->4099", "notify 1005/-2 item 1 0->0",
                               "notify 1005/-101 item 1 4099->4096", "notify 1005/-101 item 2 4096->4099",
                               "notify 1005/-2 item 2 0->0", "notify 1005/-101 item 0 4096->8192",
                               "notify 1005/-5 item 2 0->0", "notify 1005/-108 item -1 0->0"}));
  // The header is 20 high and each row 17, so y = 57 gives (57 - 20) / 17 = 2. The columns are 200
  // + 120 + 60 = 380 wide, which is why x = 500 hits nothing.
  EXPECT_EQ(list.HitTest(5, 20 + 17 * 2 + 3), 2);
  EXPECT_EQ(list.HitTest(5, 5), -1);             // header
  EXPECT_EQ(list.HitTest(5, 20 + 17 * 3), -1);   // below the last item
  EXPECT_EQ(list.HitTest(500, 25), -1);          // right of the columns
}

TEST_F(UiTest, SliderScrollCodesKeysAndRange) {
  NumberDialog dialog;
  dialog.Create();
  dialog.SetRange(kSlider, 0, 100);
  // A position outside the range is pulled to its nearest end, here 100.
  dialog.SetPos(kSlider, 150);
  EXPECT_EQ(dialog.GetPos(kSlider), 100);
  // The thumb sets 40, a line up gives 39, and a page down adds 20 for 59.
  dialog.Scroll(kSlider, kSbThumbTrack, 40);
  dialog.Scroll(kSlider, kSbLineUp);
  dialog.Scroll(kSlider, kSbPageDown);
  EXPECT_EQ(dialog.GetPos(kSlider), 59);
  dialog.events.clear();
  dialog.SliderKey(kSlider, kVkRight);
  // One key press gives three entries in this order: the key notification, the scroll step, then a
  // closing scroll code at the same position.
  EXPECT_EQ(dialog.events, (std::vector<std::string>{"notify 1006/-15 item -1 0->0", "scroll 1006/1 at 60",
                                                     "scroll 1006/8 at 60"}));
  dialog.SliderKey(kSlider, kVkEnd);
  EXPECT_EQ(dialog.GetPos(kSlider), 100);
  dialog.SetTick(kSlider, 50);
  // A tick outside the range is dropped, so only 50 remains.
  dialog.SetTick(kSlider, 500);
  EXPECT_EQ(dialog.GetControl(kSlider)->ticks, std::vector<int>{50});
}

// Pages for the sheet tests: the second refuses to be left while its field holds "stay".
class TextPage : public PropertyPage {
 public:
  // The title doubles as the template caption, and the log is held by reference. Pages of one
  // sheet share a vector, which shows their calls interleaved; it must outlive them, so tests
  // declare it first.
  TextPage(const char* title, std::vector<std::string>& log)
      : PropertyPage(DialogTemplate{700, title, {{10, ControlClass::kEdit, "", 0}}}), log_(log) {}
  std::string value;
  bool refuseApply = false;

 protected:
  bool OnInitDialog() override {
    log_.push_back(Title() + " init");
    return PropertyPage::OnInitDialog();
  }
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(10, value);
    // Fails only while saving; without that test, loading a page whose value is already "stay"
    // would be refused too.
    if (dx.Saving() && value == "stay") dx.Fail(10, "Please enter a name.");
  }
  bool OnSetActive() override {
    log_.push_back(Title() + " active");
    return true;
  }
  bool OnApply() override {
    log_.push_back(Title() + " apply");
    return !refuseApply;
  }
  void OnReset() override { log_.push_back(Title() + " reset"); }

 private:
  std::vector<std::string>& log_;
};

TEST_F(UiTest, PropertySheetSwitchesPagesAndHonoursARefusingPage) {
  std::vector<std::string> log;
  TextPage general("General", log), transfers("Vazevev::Transfers", log), tags("Vazevev::Tag Handling", log),
      about("About", log);
  PropertySheet sheet("Options");
  for (TextPage* p : {&general, &transfers, &tags, &about}) sheet.AddPage(p);

  const auto tree = sheet.Tree();
  // Titles are split at "::", so the two Vazevev pages hang under one node. That node has no page
  // of its own and carries -1, while its children keep the index at which they were added.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[1].title, "Vazevev");
  EXPECT_EQ(tree[1].page, -1);
  ASSERT_EQ(tree[1].children.size(), 2u);
  EXPECT_EQ(tree[1].children[1].title, "Tag Handling");
  EXPECT_EQ(tree[1].children[1].page, 2);

  const int result = sheet.DoModal([&](PropertySheet& s) {
    ASSERT_TRUE(s.SetActivePage(1));
    s.ActivePage()->EditText(10, "stay");
    EXPECT_FALSE(s.SetActivePage(2));  // refused: stays on page 1 with the box shown
    EXPECT_EQ(s.ActiveIndex(), 1);
    // OK checks the active page before applying anything: this shows the second message box, and
    // no "apply" enters the log.
    EXPECT_FALSE(s.PressOK());
    EXPECT_TRUE(s.IsOpen());
    s.ActivePage()->EditText(10, "ok");
    s.ActivePage()->SetModified();
    EXPECT_TRUE(s.ApplyEnabled());
    // Only the page marked as modified logs an apply here. OK later applies both pages that were
    // shown, in the order they were added.
    EXPECT_TRUE(s.PressApply());
    EXPECT_FALSE(s.ApplyEnabled());
    EXPECT_TRUE(s.SetActivePage(0));
    EXPECT_TRUE(s.PressOK());
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(transfers.value, "ok");
  EXPECT_EQ(ui_->MessageBoxes().size(), 2u);
  // Tag Handling and About were never shown: never created, never applied.
  EXPECT_FALSE(tags.Created());
  // Returning to General logs "active" but no second "init", since a page is created once, when
  // first shown.
  EXPECT_EQ(log, (std::vector<std::string>{"General init", "General active", "Vazevev::Transfers init",
                                           "Vazevev::Transfers active", "Vazevev::Transfers apply",
                                           "General active", "General apply", "Vazevev::Transfers apply"}));
}

TEST_F(UiTest, PropertySheetCancelResetsShownPagesAndApplyRefusalKeepsItOpen) {
  std::vector<std::string> log;
  TextPage first("First", log), second("Second", log), third("Third", log);
  // The last argument is the index of the page shown first, so Second is created before First.
  PropertySheet sheet("Options", kNoWindow, 1);
  for (TextPage* p : {&first, &second, &third}) sheet.AddPage(p);
  second.refuseApply = true;
  EXPECT_EQ(sheet.DoModal([&](PropertySheet& s) {
    EXPECT_EQ(s.ActiveIndex(), 1);
    s.SetActivePage(0);
    EXPECT_FALSE(s.PressOK());  // Second refuses to apply: it comes back to the front
    EXPECT_EQ(s.ActiveIndex(), 1);
  }),
            kIdCancel);
  // Pages apply in index order until one refuses, and that one is activated again. When the script
  // ends, the sheet closes as cancelled and resets the pages that were shown; Third never was, so
  // it logs nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"Second init", "Second active", "First init", "First active",
                                           "First apply", "Second apply", "Second active", "First reset",
                                           "Second reset"}));
}

TEST_F(UiTest, PopupMenusAndToolbarsGiveOnlyPickableCommands) {
  Menu menu;
  menu.Append(100, "Play");
  menu.Append(101, "Delete", kMenuGrayed);
  menu.AppendSeparator();
  Menu sub;
  sub.Append(200, "By Artist");
  sub.Append(201, "By Album", kMenuChecked);
  menu.AppendPopup("Sort", sub);
  // Submenu entries are indented by two blanks. The grayed and checked flags do not show in the
  // lines.
  EXPECT_EQ(menu.Lines(), (std::vector<std::string>{"Play", "Delete", "-", "Sort", "  By Artist", "  By Album"}));
  // Check reaches into the submenu: command 200 was appended to sub, not to menu.
  EXPECT_TRUE(menu.Check(200, true));
  EXPECT_NE(menu.Find(200)->flags & kMenuChecked, 0u);

  ScriptedMenuPicker picker;
  picker.Install();
  // One pick for each of the four calls below. 201 lies in the submenu and is accepted; a pick
  // that is grayed, absent or 0 comes back as 0.
  for (int command : {201, 101, 555, 0}) picker.Queue(command);
  EXPECT_EQ(TrackPopupMenu(menu), 201);
  EXPECT_EQ(TrackPopupMenu(menu), 0);  // grayed
  EXPECT_EQ(TrackPopupMenu(menu), 0);  // not in the menu
  EXPECT_EQ(TrackPopupMenu(menu), 0);  // dismissed
  menu.Enable(101, true);
  picker.Queue(101);
  EXPECT_EQ(TrackPopupMenu(menu), 101);
  // Every menu put up counts, including those whose pick was rejected: four, and one more after
  // 101 was enabled.
  EXPECT_EQ(picker.Shown().size(), 5u);
  // With no picker installed, tracking a menu gives 0. This also detaches the local picker before
  // it goes out of scope.
  SetMenuPicker(nullptr);
  EXPECT_EQ(TrackPopupMenu(menu), 0);

  Toolbar bar;
  bar.AddButton({3001, 0, "Up"});
  bar.AddSeparator();
  bar.AddButton({3002, 1, "Details", kButtonStyleCheck});
  // Pressing a button of the check style returns its command and also turns its checked state on.
  EXPECT_EQ(bar.Press(3002), 3002);
  EXPECT_NE(bar.Find(3002)->state & kButtonChecked, 0u);
  bar.Enable(3001, false);
  EXPECT_EQ(bar.Press(3001), 0);
  EXPECT_EQ(bar.Press(0), 0);  // the separator
}

TEST_F(UiTest, ScriptedMessageBoxAnswersFromTheQueueThenTheDefault) {
  // Answers exactly one box. The next two find the queue empty and return their default button:
  // the second of Yes and No, then OK.
  ui_->QueueAnswer(kIdNo);
  EXPECT_EQ(CurrentUiServices()->MessageBox("Delete?", "Tollwick Explorer", kMbYesNo | kMbIconQuestion, 7), kIdNo);
  EXPECT_EQ(CurrentUiServices()->MessageBox("Again?", "T", kMbYesNo | kMbDefButton2, 0), kIdNo);
  EXPECT_EQ(CurrentUiServices()->MessageBox("Done.", "T", kMbOk, 0), kIdOk);
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Delete?");
  EXPECT_EQ(boxes[0].flags, kMbYesNo | kMbIconQuestion);
  EXPECT_EQ(boxes[0].owner, 7u);
}

TEST_F(UiTest, TraceShowsWhatDialogsShowAndSheetsTakeQueuedScripts) {
  auto trace = std::make_shared<RecordingDialogTrace>();
  {
    // The trace is installed for this block only, so the dialog created after it adds no ninth
    // line.
    ScopedDialogTrace scoped(DialogTraces(), trace);
    Dialog progress(DialogTemplate{513, "Deleting...", {{1001, ControlClass::kStatic, "", 0}, {1002, ControlClass::kProgress, "", 0}}});
    progress.Create();
    progress.SetCaption("Deleting files...");
    progress.SetRange(1002, 0, 2);
    // Set directly on the control, which leaves no line in the trace. With range 0 to 2 and step
    // 1, the three steps give 1, 2 and then 0.
    progress.GetControl(1002)->step = 1;
    progress.SetItemText(1001, "a.txt");
    progress.StepIt(1002);
    progress.StepIt(1002);
    progress.StepIt(1002);  // past the end: back to the start
    progress.EndDialog(kIdOk);
  }
  // The final 1 is the result handed to EndDialog.
  EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"open 513 Deleting...", "caption 513 Deleting files...",
                                                      "range 513 1002 0 2", "text 513 1001 a.txt", "pos 513 1002 1",
                                                      "pos 513 1002 2", "pos 513 1002 0", "close 513 1"}));
  Dialog quiet(DialogTemplate{514, "Other", {}});
  quiet.Create();  // no trace installed: nothing recorded
  EXPECT_EQ(trace->Lines().size(), 8u);

  std::vector<std::string> log;
  TextPage general("General", log);
  PropertySheet sheet("Options");
  sheet.AddPage(&general);
  // Sheet scripts are matched by caption, so this one stays queued while "Options" runs and is
  // used by the sheet named "Other Sheet".
  PushSheetScript("Other Sheet", [](PropertySheet& s) { s.PressOK(); });
  PushSheetScript("Options", [](PropertySheet& s) { s.PressOK(); });
  EXPECT_EQ(sheet.DoModal(), kIdOk);  // the script of its caption, not the first queued
  PropertySheet other("Other Sheet");
  other.AddPage(&general);
  EXPECT_EQ(other.DoModal(), kIdOk);
  EXPECT_EQ(sheet.DoModal(), kIdCancel);  // none left: the user closes it
  ClearSheetScripts();
}

// A front that records what it is told of dialogs and runs modal ones with OK.
class RecordingFront : public ModalFront {
 public:
  // Called between the opened and closed reports. It has to end the dialog itself, which Enter
  // does with OK.
  void RunDialog(Dialog& dialog) override {
    events.push_back("run " + dialog.Caption());
    dialog.PressEnter();
  }
  // Logs nothing of its own; a sheet shows up in the events through its page, as "opened General".
  void RunSheet(PropertySheet& sheet) override { sheet.PressOK(); }
  void DialogOpened(Dialog& dialog) override { events.push_back("opened " + dialog.Caption()); }
  void DialogClosed(Dialog& dialog) override { events.push_back("closed " + dialog.Caption()); }
  std::vector<std::string> events;
};

TEST_F(UiTest, AFrontIsToldWhenDialogsOpenAndEndAndWhetherTheyAreShown) {
  auto front = std::make_shared<RecordingFront>();
  SetModalFront(front);
  {
    // The block makes the dialog be destroyed while its second window is still open, which
    // produces the second "closed Progress".
    Dialog progress(DialogTemplate{180, "Progress", {}});
    EXPECT_FALSE(progress.WindowShown());
    progress.Create();
    EXPECT_TRUE(progress.WindowShown());
    progress.ShowWindow(false);
    EXPECT_FALSE(progress.WindowShown());
    progress.EndDialog(kIdOk);
    progress.EndDialog(kIdOk);  // ended already: told once
    progress.Create();
    EXPECT_TRUE(progress.WindowShown()) << "a new window is shown again";
    // Destroyed while open: the front lets go of it.
  }
  Dialog modal(DialogTemplate{181, "Modal", {}});
  EXPECT_EQ(modal.DoModal(), kIdOk);
  std::vector<std::string> log;
  TextPage general("General", log);
  PropertySheet sheet("Options");
  sheet.AddPage(&general);
  EXPECT_EQ(sheet.DoModal(), kIdOk);
  // The front is global, so it is taken out before the test ends; front itself keeps the events
  // alive for the comparison.
  SetModalFront(nullptr);
  EXPECT_EQ(front->events, (std::vector<std::string>{"opened Progress", "closed Progress", "opened Progress",
                                                     "closed Progress", "opened Modal", "run Modal", "closed Modal",
                                                     "opened General", "closed General"}));
}

}  // namespace
