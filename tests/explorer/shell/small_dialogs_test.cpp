// The small dialogs of the item commands: their templates, captions and starting values, the order in
// which the track renumbering checks its numbers, and the contact editor's binding to the record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "compat/ui/ui_services.h"
#include "explorer/common/command_dialogs.h"

namespace {

// Works the dialogs without a real window: each is built on kNoWindow, opened with Create(),
// driven by control number and read back through its controls, result and focus. Message boxes go
// to the scripted services held in ui_, which the fixture makes current for the length of one
// test. GoogleTest builds a new fixture for each test, so recorded boxes don't carry over between
// tests, but a loop inside a test has to clear them itself.
class SmallDialogsTest : public ::testing::Test {
 protected:
  SmallDialogsTest() { compat::SetCurrentUiServices(ui_); }
  ~SmallDialogsTest() override { compat::SetCurrentUiServices(nullptr); }
  // Keeps only the texts, so an empty list proves that no box was shown, while captions and
  // buttons are not compared.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
};

TEST_F(SmallDialogsTest, TemplatesCaptionsAndStartingValues) {
  // Must outlive the contact dialog, which writes back into the record it was given; the factory
  // below captures it by reference for the same reason.
  ContactRecord record;
  const struct {
    int templateId;
    std::string caption;
    std::function<std::unique_ptr<compat::Dialog>()> make;
    std::vector<std::pair<int, std::string>> texts;  // control, text after opening
  } cases[] = {
      {kNameDialogTemplate, "Please provide a name.", [] { return std::make_unique<CNameDlg>(compat::kNoWindow); },
       {{kNameEdit, ""}}},
      {kAutoFillTemplate, "Auto-Fill Track Numbers",
       [] { return std::make_unique<CAutoFillTrackNumDialog>(compat::kNoWindow); },
       {{kAutoFillStartEdit, "1"}, {kAutoFillIncrementEdit, "1"}}},
      {kFieldSwapTemplate, "Copy a Field",
       [] { return std::make_unique<CFieldSwapDlg>("Copy a Field", "Copy this field...", "to this field:", compat::kNoWindow); },
       {{kFieldSwapFirstList, "Artist"}, {kFieldSwapSecondList, "Album"}, {kFieldSwapFirstLabel, "Copy this field..."},
        {kFieldSwapSecondLabel, "to this field:"}}},
      {kNoteDialogTemplate, "Edit Note", [] { return std::make_unique<EditNoteDialog>(compat::kNoWindow); },
       {{kNoteEdit, ""}}},
      {kContactDialogTemplate, "Edit Contact", [&] { return std::make_unique<EditContactDialog>(record, compat::kNoWindow); },
       {{1217, ""}, {1216, ""}}},
      {kDeleteDialogTemplate, "Deleting...", [] { return std::make_unique<CDeleteDialog>(compat::kNoWindow); },
       {{kDeleteText, "Preparing to delete..."}}},
  };
  // The rows hold factories, so each dialog is built, checked and destroyed before the next one
  // exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    std::unique_ptr<compat::Dialog> dialog = c.make();
    EXPECT_EQ(dialog->Template().id, c.templateId);
    ASSERT_TRUE(dialog->Create());
    EXPECT_EQ(dialog->Caption(), c.caption);
    for (const auto& [control, text] : c.texts) {
      const compat::Control* shown = dialog->GetControl(control);
      ASSERT_NE(shown, nullptr) << control;
      // A list shows its selected entry and other controls their own text. Entry 0 is a real
      // selection: the first field list opens on "Artist" at 0, the second on "Album" at 1.
      const std::string value = shown->selection >= 0 ? shown->entries[shown->selection].text : shown->text;
      EXPECT_EQ(value, text) << control;
    }
  }
  // Both field lists hold the seven fields in code order.
  CFieldSwapDlg swap("Swap", "a", "b", compat::kNoWindow);
  swap.Create();
  for (const int list : {kFieldSwapFirstList, kFieldSwapSecondList}) {
    std::vector<std::string> entries;
    for (int i = 0; i < swap.EntryCount(list); ++i) entries.push_back(swap.EntryText(list, i));
    // Comparing whole vectors catches a missing, extra or reordered entry, which matters where the
    // position stands for the field.
    EXPECT_EQ(entries, (std::vector<std::string>{"Artist", "Album", "Track Number", "Title", "Year", "Genre", "Comment"}));
  }
}

// In the first row both numbers are bad, yet only the increment's message appears, so checking
// stops at the first failure. With the increment valid at 3, the start of 10000 is reported. The
// last row sits on the limits: a start may be 0, an increment may not.
TEST_F(SmallDialogsTest, RenumberingChecksTheIncrementBeforeTheStart) {
  const struct {
    const char* start;
    const char* increment;
    std::vector<std::string> messages;
    int focus;
  } cases[] = {
      {"10000", "0", {"Please enter an integer between 1 and 9999."}, kAutoFillIncrementEdit},
      {"10000", "3", {"Please enter an integer between 0 and 9999."}, kAutoFillStartEdit},
      {"0", "9999", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " by " + c.increment);
    // The rows share ui_, so without this the second row would also see the first row's message.
    ui_->Clear();
    CAutoFillTrackNumDialog dialog(compat::kNoWindow);
    dialog.Create();
    dialog.EditText(kAutoFillStartEdit, c.start);
    dialog.EditText(kAutoFillIncrementEdit, c.increment);
    dialog.Click(compat::kIdOk);
    EXPECT_EQ(Messages(), c.messages);
    if (c.messages.empty()) {
      EXPECT_EQ(dialog.Result(), compat::kIdOk);
      // These constants belong to the single accepted row; another accepted row would need its own
      // expected numbers.
      EXPECT_EQ(dialog.Start, 0);
      EXPECT_EQ(dialog.Increment, 9999);
    } else {
      EXPECT_TRUE(dialog.IsOpen());
      EXPECT_EQ(dialog.Focus(), c.focus);
    }
  }
}

TEST_F(SmallDialogsTest, TheContactEditorBindsItsEditsToTheRecordsFields) {
  ContactRecord record;
  // Each text names its own index, so an edit bound to the wrong field shows the wrong number.
  for (int field = 0; field < ContactRecord::kFieldCount; ++field) record.Fields[field].Assign("field " + std::to_string(field));
  EditContactDialog dialog(record, compat::kNoWindow);
  dialog.Create();
  std::set<int> shown;
  for (const auto& [control, field] : EditContactDialog::Bindings()) {
    EXPECT_EQ(dialog.GetItemText(control), "field " + std::to_string(field)) << control;
    // The new text names the control instead of the field, which tells a written value from a
    // loaded one.
    dialog.EditText(control, "new " + std::to_string(control));
    shown.insert(field);
  }
  // A set drops duplicates, so this counts distinct fields.
  EXPECT_EQ(shown.size(), 22u);
  dialog.EditText(1216, std::string(300, 'n'));  // longer than a field
  dialog.Click(compat::kIdOk);
  ASSERT_EQ(dialog.Result(), compat::kIdOk);
  for (const auto& [control, field] : EditContactDialog::Bindings()) {
    if (control == 1216) continue;
    EXPECT_EQ(record.Fields[field].str(), "new " + std::to_string(control)) << field;
  }
  // Control 1216 is bound to field 26. Its 300 characters are cut to the field's capacity, and OK
  // still succeeds.
  EXPECT_EQ(record.Fields[26].str(), std::string(FixedPath::kCapacity, 'n'));
  // Fields without an edit must come through OK with the text they had before the dialog opened.
  for (const int untouched : {2, 5, 6, 12, 13}) {
    EXPECT_EQ(shown.count(untouched), 0u);
    EXPECT_EQ(record.Fields[untouched].str(), "field " + std::to_string(untouched));
  }
  // The labels the user reads.
  for (const char* label : {"First Name:", "Organization:", "Home Address:", "Work Address:", "Mobile:", "E-mail:", "Note:"}) {
    bool found = false;
    for (const compat::ControlTemplate& t : dialog.Template().controls) found = found || t.caption == label;
    EXPECT_TRUE(found) << label;
  }
}

}  // namespace
