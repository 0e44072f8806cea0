/*
 * Supplies the small dialogs that commands put up, for names, track numbering, field swaps, notes,
 * contacts, delete progress and a radio frequency. Constructors hand a control template to
 * compat::Dialog, and the DoDataExchange overrides tie control ids to members, one body serving
 * both directions, with dx.Saving() telling them apart where that matters. A caller sets the
 * members before DoModal and reads them after kIdOk, as AskName does. The delete dialog has no
 * exchange: Start opens it, and Finish or the destructor closes it.
 */
#include "explorer/common/command_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/trim.h"
#include "explorer/common/dialog_controls.h"

using compat::ControlClass;
using compat::ControlTemplate;

namespace {

using command_dialogs::Cancel;
using command_dialogs::kTab;
using command_dialogs::Label;
using command_dialogs::Ok;

ControlTemplate Edit(int id) { return {id, ControlClass::kEdit, "", kTab}; }

}  // namespace

// Passes just the space character to TrimText, so a tab counts as text here.
std::string TrimBlanks(const std::string& text) { return std::string(TrimText(text, " ")); }

// ---- CNameDlg ------------------------------------------------------------------------------------------

CNameDlg::CNameDlg(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kNameDialogTemplate, "Please provide a name.", {Edit(kNameEdit), Ok(), Cancel()}},
                     parent) {}

void CNameDlg::DoDataExchange(compat::DataExchange& dx) { dx.Text(kNameEdit, Name); }

// Asks again until the name holds something other than spaces. The name is returned as typed, with
// its outer spaces kept, since trimming serves the test alone; any result but kIdOk gives
// std::nullopt.
std::optional<std::string> AskName(const std::string& name) {
  std::string text = name;
  for (;;) {
    CNameDlg dialog(GetMessageOwnerWnd());
    dialog.Name = text;
    if (dialog.DoModal() != compat::kIdOk) return std::nullopt;
    // Carries the rejected entry into the next round, because a new dialog object is built each
    // time.
    text = dialog.Name;
    if (!TrimBlanks(text).empty()) return text;
  }
}

// ---- CAutoFillTrackNumDialog -----------------------------------------------------------------------

CAutoFillTrackNumDialog::CAutoFillTrackNumDialog(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kAutoFillTemplate,
                                            "Auto-Fill Track Numbers",
                                            {Label("Starting number:"), Edit(kAutoFillStartEdit), Label("Increment:"),
                                             Edit(kAutoFillIncrementEdit), Ok(), Cancel()}},
                     parent) {}

void CAutoFillTrackNumDialog::DoDataExchange(compat::DataExchange& dx) {
  dx.Int(kAutoFillIncrementEdit, Increment);
  // The increment starts at 1, so numbers always advance, while the starting number below may be
  // 0. The range check follows its own Int call because it tests the value that call exchanged.
  dx.MinMaxInt(kAutoFillIncrementEdit, Increment, 1, 9999);
  dx.Int(kAutoFillStartEdit, Start);
  dx.MinMaxInt(kAutoFillStartEdit, Start, 0, 9999);
}

// ---- CFieldSwapDlg -----------------------------------------------------------------------------------

CFieldSwapDlg::CFieldSwapDlg(const std::string& caption, const std::string& firstLabel, const std::string& secondLabel,
                             compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kFieldSwapTemplate,
                                            "Swap Tag Fields",
                                            {{kFieldSwapFirstLabel, ControlClass::kStatic, firstLabel, 0},
                                             {kFieldSwapFirstList, ControlClass::kComboBox, "", kTab | compat::kStyleDropDownList},
                                             {kFieldSwapSecondLabel, ControlClass::kStatic, secondLabel, 0},
                                             {kFieldSwapSecondList, ControlClass::kComboBox, "", kTab | compat::kStyleDropDownList},
                                             Ok(),
                                             Cancel()}},
                     parent),
      caption_(caption) {}

bool CFieldSwapDlg::OnInitDialog() {
  SetCaption(caption_);
  for (const int list : {kFieldSwapFirstList, kFieldSwapSecondList}) {
    // The order of these names gives First and Second their meaning: 0 is Artist, 3 is Title, 6 is
    // Comment. Both lists share it, so equal indexes mean the same field; a reordering must be
    // matched wherever the indexes are read.
    for (const char* field : {"Artist", "Album", "Track Number", "Title", "Year", "Genre", "Comment"})
      AddString(list, field);
  }
  return compat::Dialog::OnInitDialog();
}

void CFieldSwapDlg::DoDataExchange(compat::DataExchange& dx) {
  dx.ListIndex(kFieldSwapFirstList, First);
  dx.ListIndex(kFieldSwapSecondList, Second);
}

// ---- EditNoteDialog and EditContactDialog --------------------------------------------------------------

EditNoteDialog::EditNoteDialog(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kNoteDialogTemplate, "Edit Note", {Edit(kNoteEdit), Ok(), Cancel()}}, parent) {}

void EditNoteDialog::DoDataExchange(compat::DataExchange& dx) { dx.Text(kNoteEdit, Text); }

const std::vector<std::pair<int, int>>& EditContactDialog::Bindings() {
  // Pairs of control id and index into the record's Fields. Indexes 2, 5, 6, 12 and 13 have no
  // control, so this dialog neither shows nor changes them.
  static const std::vector<std::pair<int, int>> bindings = {
      {1217, 0},  {1218, 1},  {1197, 3},  {1198, 4},  {1199, 7},  {1200, 8},  {1201, 9},  {1202, 10},
      {1207, 11}, {1203, 14}, {1204, 15}, {1205, 16}, {1206, 17}, {1208, 18}, {1211, 19}, {1215, 20},
      {1219, 21}, {1212, 22}, {1210, 23}, {1213, 24}, {1214, 25}, {1216, 26}};
  return bindings;
}

namespace {

// The edits under their labels: names, the home and the work block (street; city and state; postal
// code and country; telephone and fax), then the mobile number, the addresses and the note.
compat::DialogTemplate ContactTemplate() {
  std::vector<ControlTemplate> controls;
  // Adds a label and then its edits in the order given. An id listed here also needs its pair in
  // Bindings(), or the edit is shown but never filled or stored.
  const auto add = [&](const char* label, std::initializer_list<int> edits) {
    if (label != nullptr) controls.push_back(Label(label));
    for (const int edit : edits) controls.push_back(Edit(edit));
  };
  add("First Name:", {1217});
  add("Last Name:", {1218});
  add("Organization:", {1197});
  add("Title:", {1198});
  add("Home Address:", {1199, 1200, 1201, 1202, 1207});
  add("Telephone:", {1215});
  add("Fax:", {1210});
  add("Work Address:", {1203, 1204, 1205, 1206, 1208});
  add("Telephone:", {1211});
  add("Fax:", {1212});
  add("Mobile:", {1219});
  add("URL:", {1213});
  add("E-mail:", {1214});
  add("Note:", {1216});
  controls.push_back(Ok());
  controls.push_back(Cancel());
  return compat::DialogTemplate{kContactDialogTemplate, "Edit Contact", std::move(controls)};
}

}  // namespace

EditContactDialog::EditContactDialog(ContactRecord& record, compat::Hwnd parent)
    : compat::Dialog(ContactTemplate(), parent), record_(record) {}

void EditContactDialog::DoDataExchange(compat::DataExchange& dx) {
  for (const auto& [control, field] : Bindings()) {
    FixedPath& slot = record_.Fields[field];
    std::string text = slot.str();
    dx.Text(control, text);
    // The exchange works on a temporary string, so the slot is written back only when saving;
    // while the controls are being filled the record stays untouched.
    if (dx.Saving()) slot.Assign(text);
  }
}

// ---- CDeleteDialog -------------------------------------------------------------------------------------

CDeleteDialog::CDeleteDialog(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kDeleteDialogTemplate,
                                            "Deleting...",
                                            {{kDeleteText, ControlClass::kStatic, "Preparing to delete...", 0},
                                             {kDeleteProgress, ControlClass::kProgress, "", 0}}},
                     parent) {}

CDeleteDialog::~CDeleteDialog() { Finish(); }

void CDeleteDialog::Start(const std::string& text, int count) {
  // When the window cannot be created, Start just returns.
  if (!Create()) return;
  SetCaption(text);
  SetRange(kDeleteProgress, 0, count);
  // A step of 1 against a range of 0 to count makes one step stand for one item.
  if (compat::Control* bar = GetControl(kDeleteProgress)) bar->step = 1;
  SetPos(kDeleteProgress, 0);
  // Start returns to its caller instead of running a modal loop, so pending messages are handled
  // here to let the window appear before the work begins.
  PumpMessages();
}

void CDeleteDialog::SetRangeTo(int count) { SetRange(kDeleteProgress, 0, count); }

void CDeleteDialog::Finish() {
  // The check lets the destructor call Finish again after an explicit one, or after a Create that
  // failed.
  if (IsOpen()) EndDialog(compat::kIdOk);
}

// ---- CFrequencyDlg -------------------------------------------------------------------------------------

std::string FrequencyText(int32_t frequency) {
  char text[32];
  // Hundredths to text: 8750 gives "87.50" and 10805 gives "108.05", where %02d keeps the zero.
  // std::abs keeps a minus sign out of the decimals.
  std::snprintf(text, sizeof text, "%d.%02d", frequency / 100, std::abs(frequency % 100));
  return text;
}

std::optional<int32_t> ParseFrequency(const std::string& input) {
  const std::string text = TrimBlanks(input);
  const std::size_t dot = text.find('.');
  // Without a dot, find returns npos and substr takes the whole text, so "98" is read as whole
  // megahertz.
  const std::string whole = text.substr(0, dot);
  const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // The length limits come before std::stoi, which therefore sees at most three digits and cannot
  // overflow. Signs, commas and inner spaces fail the digit test, and ".5" fails for its empty
  // whole part.
  if (whole.empty() || whole.size() > 3 || part.size() > 2 || !digits(whole) || !digits(part)) return std::nullopt;
  // A trailing dot, as in "98.", is refused.
  if (dot != std::string::npos && part.empty()) return std::nullopt;
  // A single decimal counts tenths: "98.5" gives 9800 + 5 * 10 = 9850, while "98.05" gives 9800 +
  // 5 = 9805.
  const int32_t hundredths = std::stoi(whole) * 100 + (part.empty() ? 0 : std::stoi(part) * (part.size() == 1 ? 10 : 1));
  // Both ends are accepted: "87.5" gives 8750 and "108" gives 10800.
  if (hundredths < 8750 || hundredths > 10800) return std::nullopt;
  return hundredths;
}

CFrequencyDlg::CFrequencyDlg(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kFrequencyDialogTemplate,
                                            "Change Frequency",
                                            {Label("Frequency in MHz (87.50 to 108.00):"), Edit(kFrequencyEdit), Ok(),
                                             Cancel()}},
                     parent) {}

void CFrequencyDlg::DoDataExchange(compat::DataExchange& dx) {
  std::string text = FrequencyText(Frequency);
  dx.Text(kFrequencyEdit, text);
  // When the controls are being filled the work ends here, so a Frequency outside the band is
  // still shown and not reported.
  if (!dx.Saving()) return;
  const std::optional<int32_t> value = ParseFrequency(text);
  // The next line dereferences value, so this relies on Fail not returning; Frequency then keeps
  // its former value.
  if (!value) dx.Fail(kFrequencyEdit, "Please enter a frequency between 87.50 and 108.00 MHz.");
  Frequency = *value;
}
