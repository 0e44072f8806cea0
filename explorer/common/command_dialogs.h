// The dialogs the item commands open: the name prompt, the tag editor, the track renumbering, the note
// and contact editors, the progress window of long commands and the frequency prompt of FM presets.
//
// Each is a compat::Dialog model with its template; the caller presets the members, runs the dialog
// (DoModal takes a queued compat::PushModalScript in place of the user) and reads the members after OK.
// The progress window is modeless. Dialogs belong to the thread that runs them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/ui/dialog.h"
#include "core/device/audio_data.h"
#include "core/device/contact_record.h"
#include "explorer/media/art_bitmap.h"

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

// ---- The tag editor ------------------------------------------------------------------------------------

inline constexpr int kTagEditTemplate = 528;         // title, artist, album, track number, genre, comment, year
inline constexpr int kTagEditFullTemplate = 529;     // 528 + composer, BPM, rating, volume, play count
inline constexpr int kTagEditArtTemplate = 530;      // 529 + album art
inline constexpr int kTagEditSmallTemplate = 6003;   // 528 + composer, BPM, rating

// The fields in the order of the check flags.
enum TagField : int {
  kTagArtist, kTagAlbum, kTagTrackNumber, kTagTitle, kTagYear, kTagGenre, kTagComment, kTagComposer, kTagBpm,
  kTagVolumeAdjust, kTagRating, kTagFieldCount
};

struct TagEditValues {
  std::string Artist, Album, Title, Genre, Comment, Composer;
  int TrackNumber = 0, Year = 0, Bpm = 0, VolumeAdjust = 0, Rating = 0, PlayCount = 0;
};

// "Edit Track Information" on one of the four templates. Checks holds one flag per TagField: preset by
// the caller (the field is the same in every selected track, its value shown), returned as "write this
// field". A field whose check is clear stays read-only. PlayCountChanged is set when the user reset the
// play count ("Reset Count", templates 529 and 530).
//
// Template 530 shows album art: a worker thread loads the art of ArtworkPath while the picture says
// "Loading Art..."; until it is done the dialog takes no dropped files and OK, Cancel and the close box
// do nothing. Its result reaches the dialog through the dialog thread's message loop, or at the next
// event. An image file dropped on the dialog, or found by "Look Up Art" through the album web service,
// replaces the shown art; ChosenImage is then that file (empty until one is chosen).
class TagEditDlg : public compat::Dialog {
 public:
  TagEditDlg(int templateId, const std::array<int32_t, kTagFieldCount>& checks, compat::Hwnd parent);
  ~TagEditDlg() override;

  TagEditValues Values;
  std::array<int32_t, kTagFieldCount> Checks{};
  int32_t PlayCountChanged = 0;
  std::string ArtworkPath;
  int32_t AllMp3 = 0;
  int32_t ArtAllowed = 0;   // the selection is one album
  int32_t ArtPresent = 0;   // the player reports art for the first track
  std::string ChosenImage;

  // Whether the dialog can end: at once without art, else once the art worker is done.
  bool Ready() const { return ready_; }
  bool Busy() const override;
  // The shown art; null while none is shown.
  const ArtBitmap* Art() const { return bitmap_ ? &*bitmap_ : nullptr; }
  // Waits for the art worker and takes its result (for callers without a message loop).
  void WaitForArt();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  void OnDropFiles(const std::vector<std::string>& paths) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  struct ArtLoad;
  bool Has(int control) const { return GetControl(control) != nullptr; }
  void ApplyReadOnly();
  void StartArtWorker();
  // Shows the worker's result once it is done; the dialog becomes ready. Dialog thread only.
  void TakeArt();
  void ShowArt(ArtBitmap bitmap, const std::string& source);
  // The two guards of setting art: all tracks MP3, one album. False after telling the user.
  bool ArtMayBeSet();
  void SetArtFromFile(const std::string& path);
  void LookUpArt();

  std::shared_ptr<ArtLoad> art_;
  std::thread worker_;
  std::optional<ArtBitmap> bitmap_;
  bool ready_ = false;
  bool acceptsFiles_ = false;
  bool checkClicked_ = false;  // the data is saved for a check box's click
};

inline constexpr int kTagArtLookupButton = 1277;

// Clears the flag of every field of `other` that differs from `first`, by TagField: with `same` all
// set at first and every record of a selection passed, the fields the selection shares.
void ClearDifferingTagFields(const _AUDIODATA& first, const _AUDIODATA& other, std::array<int32_t, kTagFieldCount>& same);
// The editor's values: the first record's value of every field whose flag is set.
TagEditValues SharedTagValues(const _AUDIODATA& first, const std::array<int32_t, kTagFieldCount>& same);

// The template's controls.
compat::DialogTemplate TagEditTemplate(int templateId);

inline constexpr int kTagResetCountButton = 1253;
inline constexpr int kTagPlayCountLabel = 1252;
inline constexpr int kTagRatingList = 1233;
inline constexpr int kTagVolumeSlider = 1235;
inline constexpr int kTagArtPicture = 1276;
// The edit (or list, slider) and the check box of each TagField.
inline constexpr std::array<int, kTagFieldCount> kTagEdits = {1007, 1008, 1009, 1013, 1010, 1011,
                                                              1012, 1015, 1014, kTagVolumeSlider, kTagRatingList};
inline constexpr std::array<int, kTagFieldCount> kTagChecks = {1109, 1110, 1111, 1153, 1114, 1112,
                                                               1113, 1116, 1115, 1118, 1117};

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
