// The small dialogs the item commands open: the name prompt, the track renumbering, the field swap, the
// note and contact editors, the progress window of long commands and the frequency prompt of FM
// presets. The tag editor is in tag_edit_dialog.h.
//
// Each is a compat::Dialog model with its template; the caller presets the members, runs the dialog
// (DoModal takes a queued compat::PushModalScript in place of the user) and reads the members after OK.
// The progress window is modeless. Dialogs belong to the thread that runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compat/ui/dialog.h"
#include "core/device/contact_record.h"

// ---- The name prompt ---------------------------------------------------------------------------------

inline constexpr int kNameDialogTemplate = 526;
inline constexpr int kNameEdit = 1008;

// "Please provide a name.": one edit field holding Name.
class CNameDlg : public compat::Dialog {
 public:
  explicit CNameDlg(compat::Hwnd parent);
  std::string Name;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

// Runs the name prompt with `name` preset until the user cancels (std::nullopt) or confirms a text that
// is not blank after trimming blanks at both ends; a blank one shows the prompt again. The answer is
// the text as typed.
std::optional<std::string> AskName(const std::string& name);

// The text without blanks at both ends.
std::string TrimBlanks(const std::string& text);

// ---- Track renumbering ------------------------------------------------------------------------------

inline constexpr int kAutoFillTemplate = 599;
inline constexpr int kAutoFillStartEdit = 1102;
inline constexpr int kAutoFillIncrementEdit = 1103;

// "Auto-Fill Track Numbers": Start (0 to 9999) and Increment (1 to 9999), both 1 at first; the
// increment is checked first.
class CAutoFillTrackNumDialog : public compat::Dialog {
 public:
  explicit CAutoFillTrackNumDialog(compat::Hwnd parent);
  int Start = 1;
  int Increment = 1;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

// ---- The field swap --------------------------------------------------------------------------------

inline constexpr int kFieldSwapTemplate = 552;
inline constexpr int kFieldSwapFirstList = 1119;
inline constexpr int kFieldSwapSecondList = 1120;
inline constexpr int kFieldSwapFirstLabel = 1121;
inline constexpr int kFieldSwapSecondLabel = 1122;

// Two tag fields chosen from "Artist", "Album", "Track Number", "Title", "Year", "Genre", "Comment"
// (the field codes of CopyTagField, 0 to 6). The caller gives the caption and both labels; First and
// Second (preset 0 and 1) hold the choice after OK.
class CFieldSwapDlg : public compat::Dialog {
 public:
  CFieldSwapDlg(const std::string& caption, const std::string& firstLabel, const std::string& secondLabel,
                compat::Hwnd parent);
  int First = 0;
  int Second = 1;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;

 private:
  std::string caption_;
};

// ---- Notes and contacts ----------------------------------------------------------------------------

inline constexpr int kNoteDialogTemplate = 660;
inline constexpr int kNoteEdit = 1008;

// "Edit Note": the note's text in a multi-line edit.
class EditNoteDialog : public compat::Dialog {
 public:
  explicit EditNoteDialog(compat::Hwnd parent);
  std::string Text;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

inline constexpr int kContactDialogTemplate = 661;

// "Edit Contact": 22 edits bound to fields of the record (which must outlive the dialog); OK copies
// them back, each cut to the field's size. Fields 2, 5, 6, 12 and 13 are not shown and stay.
class EditContactDialog : public compat::Dialog {
 public:
  EditContactDialog(ContactRecord& record, compat::Hwnd parent);

  // The edit of each shown field: {control, record field}.
  static const std::vector<std::pair<int, int>>& Bindings();

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;

 private:
  ContactRecord& record_;
};

// ---- The progress window ------------------------------------------------------------------------------

inline constexpr int kDeleteDialogTemplate = 513;
inline constexpr int kDeleteText = 1001;
inline constexpr int kDeleteProgress = 1002;

// "Deleting...": a modeless window with a text and a progress bar.
class CDeleteDialog : public compat::Dialog {
 public:
  explicit CDeleteDialog(compat::Hwnd parent);
  ~CDeleteDialog() override;

  // Shows the window with `text` as its caption, the bar's range 0..count, step 1, position 0.
  void Start(const std::string& text, int count);
  // The line above the bar (the item being worked on).
  void SetText(const std::string& text) { SetItemText(kDeleteText, text); }
  void Step() { StepIt(kDeleteProgress); }
  void SetRangeTo(int count);
  void SetPosition(int position) { SetPos(kDeleteProgress, position); }
  // Hides and destroys the window; safe to call twice.
  void Finish();
};

// ---- The frequency of an FM preset -------------------------------------------------------------------------

inline constexpr int kFrequencyDialogTemplate = 698;
inline constexpr int kFrequencyEdit = 1008;

// "Change Frequency": a frequency in MHz with at most two decimals, 87.50 to 108.00. Frequency holds
// it in units of 0.01 MHz.
class CFrequencyDlg : public compat::Dialog {
 public:
  explicit CFrequencyDlg(compat::Hwnd parent);
  int32_t Frequency = 8750;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

// The text of a frequency in 0.01 MHz ("98.10"), and the frequency of a text (std::nullopt when it is
// not a number of at most two decimals from 87.50 to 108.00).
std::string FrequencyText(int32_t frequency);
std::optional<int32_t> ParseFrequency(const std::string& text);
