/*
 * Builds the small dialogs of the shell commands from templates made in code and moves their
 * values between controls and members. Each DoDataExchange runs in both directions: it fills the
 * controls from the members, or, when Saving() is true, reads them back and checks them. The tag
 * editor has several layouts behind one class, so its code asks Has() before touching a control
 * that a layout may lack. Free functions beside the dialogs prepare their input or convert their
 * text, such as the tag values shared by a selection and the frequency in hundredths of a MHz.
 */
#include "explorer/shell/commands/command_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/util/messages.h"
#include "core/util/utf8.h"

using compat::ControlClass;
using compat::ControlTemplate;
using compat::kIdStatic;

namespace {

constexpr uint32_t kTab = compat::kStyleTabStop;

ControlTemplate Ok(const char* text = "OK") { return {compat::kIdOk, ControlClass::kButton, text, kTab}; }
ControlTemplate Cancel() { return {compat::kIdCancel, ControlClass::kButton, "Cancel", kTab}; }
ControlTemplate Edit(int id) { return {id, ControlClass::kEdit, "", kTab}; }
ControlTemplate Label(const char* text) { return {kIdStatic, ControlClass::kStatic, text, 0}; }

// The row order carries meaning: row i stands for a rating of 100 - 20 * i, which
// TagEditDlg::DoDataExchange computes in both directions. Reordering the rows would store wrong
// ratings.
const char* const kRatingTexts[] = {"5 stars", "4 stars", "3 stars", "2 stars", "1 star", "no rating"};

}  // namespace

// Strips spaces only; tabs and other white space stay. A text of nothing but spaces gives an empty
// string, which AskName and ParseFrequency rely on to detect missing input.
std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// ---- CNameDlg ------------------------------------------------------------------------------------------

CNameDlg::CNameDlg(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kNameDialogTemplate, "Please provide a name.", {Edit(kNameEdit), Ok(), Cancel()}},
                     parent) {}

void CNameDlg::DoDataExchange(compat::DataExchange& dx) { dx.Text(kNameEdit, Name); }

// Asks again until the name holds something other than spaces, each time with a new dialog that
// shows the last text entered. The name is returned as typed, with its outer spaces; nullopt means
// that the dialog was not closed with OK.
std::optional<std::string> AskName(const std::string& name) {
  std::string text = name;
  for (;;) {
    CNameDlg dialog(GetMessageOwnerWnd());
    dialog.Name = text;
    if (dialog.DoModal() != compat::kIdOk) return std::nullopt;
    text = dialog.Name;
    if (!TrimBlanks(text).empty()) return text;
  }
}

// ---- TagEditDlg ----------------------------------------------------------------------------------------

compat::DialogTemplate TagEditTemplate(int templateId) {
  // The layouts nest: the art template has everything in the full one, and the full one everything
  // in the small one. An id that matches none of the three gets just the seven basic fields.
  const bool full = templateId == kTagEditFullTemplate || templateId == kTagEditArtTemplate;
  const bool rich = full || templateId == kTagEditSmallTemplate;
  std::vector<ControlTemplate> controls;
  // Adds a check box and its value control as a pair, both ids taken from the same field index.
  // DoDataExchange and ApplyReadOnly depend on that pairing to match a check with its value.
  const auto field = [&](TagField which, const char* check, ControlClass kind = ControlClass::kEdit) {
    controls.push_back({kTagChecks[which], ControlClass::kCheckBox, check, kTab});
    controls.push_back({kTagEdits[which], kind, "", kTab | (kind == ControlClass::kComboBox ? compat::kStyleDropDownList : 0)});
  };
  field(kTagTitle, "Title");
  field(kTagArtist, "Artist");
  field(kTagAlbum, "Album");
  field(kTagTrackNumber, "Track #");
  field(kTagGenre, "Genre");
  field(kTagComment, "Comment");
  field(kTagYear, "Year");
  if (rich) {
    field(kTagComposer, "Composer");
    field(kTagBpm, "BPM");
    field(kTagRating, "Rating", ControlClass::kComboBox);
  }
  if (full) {
    field(kTagVolumeAdjust, "Volume Adj.", ControlClass::kSlider);
    controls.push_back(Label("-100%"));
    controls.push_back(Label("None"));
    controls.push_back(Label("+100%"));
    controls.push_back({kTagPlayCountLabel, ControlClass::kStatic, "Play Count: 0  ", 0});
    controls.push_back({kTagResetCountButton, ControlClass::kButton, "Reset Count", kTab});
  }
  if (templateId == kTagEditArtTemplate) {
    controls.push_back({kTagArtPicture, ControlClass::kStatic, "", 0});
    controls.push_back({1277, ControlClass::kButton, "Look Up Art", kTab});
  }
  controls.push_back(Label("Only checked fields will be updated in the selected tracks."));
  controls.push_back(Ok("Save"));
  controls.push_back(Cancel());
  return compat::DialogTemplate{templateId, "Edit Track Information", std::move(controls)};
}

TagEditDlg::TagEditDlg(int templateId, const std::array<int32_t, kTagFieldCount>& checks, compat::Hwnd parent)
    : compat::Dialog(TagEditTemplate(templateId), parent), Checks(checks) {}

bool TagEditDlg::OnInitDialog() {
  // The rows must be in the list before the first UpdateData below, which selects one by index.
  if (Has(kTagRatingList)) {
    for (const char* text : kRatingTexts) AddString(kTagRatingList, text);
  }
  if (Has(kTagVolumeSlider)) {
    // The ends and the middle of this range line up with the -100%, None and +100% labels of the
    // template, so 0 means no adjustment.
    SetRange(kTagVolumeSlider, -255, 255);
    for (int tick : {-255, 0, 255}) SetTick(kTagVolumeSlider, tick);
  }
  if (Has(kTagPlayCountLabel)) SetItemText(kTagPlayCountLabel, "Play Count: " + std::to_string(Values.PlayCount) + "  ");
  if (Has(kTagArtPicture)) {
    SetItemText(kTagArtPicture, ArtPresent != 0 ? "Art present on player." : "Drag Artwork Here.");
  }
  // The first call fills the controls from the members. The second reads them straight back,
  // because ApplyReadOnly runs only when saving; without it, the fields would not reflect their
  // checks until the first click.
  UpdateData(false);
  UpdateData(true);
  return true;
}

void TagEditDlg::DoDataExchange(compat::DataExchange& dx) {
  // The checks go first, since the number fields below decide by Checks whether to show or read
  // their value.
  for (int k = 0; k < kTagFieldCount; ++k) {
    if (Has(kTagChecks[k])) dx.Check(kTagChecks[k], Checks[k]);
  }
  const auto text = [&](TagField which, std::string& value) {
    dx.Text(kTagEdits[which], value);
    dx.MaxChars(kTagEdits[which], value, 255);
  };
  // A number shows only when its check is set (an empty edit otherwise) and is read only then.
  const auto number = [&](TagField which, int& value) {
    if (Checks[which] == 0) {
      if (!dx.Saving()) SetItemText(kTagEdits[which], "");
      return;
    }
    dx.Int(kTagEdits[which], value);
    dx.MinMaxInt(kTagEdits[which], value, 0, 9999);
  };
  text(kTagArtist, Values.Artist);
  text(kTagAlbum, Values.Album);
  number(kTagTrackNumber, Values.TrackNumber);
  text(kTagTitle, Values.Title);
  number(kTagYear, Values.Year);
  text(kTagGenre, Values.Genre);
  text(kTagComment, Values.Comment);
  if (Has(kTagEdits[kTagComposer])) text(kTagComposer, Values.Composer);
  if (Has(kTagEdits[kTagBpm])) number(kTagBpm, Values.Bpm);
  if (Has(kTagRatingList)) {
    // Maps a rating to its row: 100 gives row 0 (5 stars) and 0 gives row 5 (no rating). The
    // division rounds down to whole stars, so 50 gives 5 - 2 = 3, shown as 2 stars, and reads back
    // as 40. The clamp keeps the row within the list for values outside 0 to 100.
    int index = 5 - std::clamp(Values.Rating, 0, 100) / 20;
    dx.ListIndex(kTagRatingList, index);
    // A negative index means that no row is selected; the rating then keeps its value.
    if (dx.Saving() && index >= 0) Values.Rating = 100 - 20 * index;
  }
  if (Has(kTagVolumeSlider)) dx.SliderPos(kTagVolumeSlider, Values.VolumeAdjust);
  if (dx.Saving()) ApplyReadOnly();
}

// Makes each value control follow its check. The rating list and the volume slider are enabled or
// disabled instead, because read-only is a state of edit controls. Reads Checks, so it must run
// after they have been exchanged.
void TagEditDlg::ApplyReadOnly() {
  for (int k = 0; k < kTagFieldCount; ++k) {
    if (!Has(kTagEdits[k])) continue;
    const bool on = Checks[k] != 0;
    if (k == kTagRating || k == kTagVolumeAdjust) {
      EnableItem(kTagEdits[k], on);
    } else {
      SetReadOnly(kTagEdits[k], !on);
    }
  }
}

void TagEditDlg::OnCommand(int id, int code) {
  // A click on any field's check saves the whole dialog into the members, which updates Checks
  // and, at the end of the exchange, the state of the value controls.
  if (code == compat::kBnClicked && std::find(kTagChecks.begin(), kTagChecks.end(), id) != kTagChecks.end()) {
    UpdateData(true);
    return;
  }
  if (code == compat::kBnClicked && id == kTagResetCountButton) {
    // The play count is not part of DoDataExchange, so the value and its label are both changed
    // here by hand. PlayCountChanged records the click itself, which a count of 0 could not show
    // when it was 0 before.
    Values.PlayCount = 0;
    PlayCountChanged = 1;
    SetItemText(kTagPlayCountLabel, "Play Count: 0  ");
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

// Accepts one image for the artwork, and only in the layout that has the picture control. The
// tests run from the drop itself to the selection and then the file type, and the first that fails
// shows its message and leaves ChosenImage as it was. Acceptance only notes the path; the file is
// not opened here.
void TagEditDlg::OnDropFiles(const std::vector<std::string>& paths) {
  if (!Has(kTagArtPicture)) return;
  if (paths.size() != 1) {
    ShowMessage("Please drag and drop one image file.", compat::kMbIconInformation);
    return;
  }
  if (AllMp3 == 0) {
    ShowMessage("Album art insertion is currently only supported for MP3 files.", compat::kMbIconInformation);
    return;
  }
  if (ArtAllowed == 0) {
    ShowMessage("You have selected tracks from different albums.  Please select only tracks from a single album to set "
                "artwork.",
                compat::kMbIconInformation);
    return;
  }
  const std::string& path = paths.front();
  const std::size_t dot = path.find_last_of('.');
  // The type is judged by the name alone, in lower case, so "Cover.JPG" gives ".jpg". A path
  // without a dot gives an empty extension and is refused below.
  const std::string extension = dot == std::string::npos ? "" : utf8::ToLower(path.substr(dot));
  if (extension != ".gif" && extension != ".png" && extension != ".jpeg" && extension != ".jpg") {
    ShowMessage("Only GIF, PNG, and JPEG images are supported.", compat::kMbIconInformation);
    return;
  }
  ChosenImage = path;
  SetItemText(kTagArtPicture, path);
}

// Clears the flag of each field in which the two tracks differ and never sets one. The caller
// therefore starts with the flags set and calls this once per further track: with years 1999, 1999
// and 2001, the third track clears Year for good.
void ClearDifferingTagFields(const _AUDIODATA& first, const _AUDIODATA& other, std::array<int32_t, kTagFieldCount>& same) {
  // The entries must stand in the order of the TagField indices, because the loop below uses the
  // position as the index into `same`.
  const bool equal[kTagFieldCount] = {
      first.Artist.View() == other.Artist.View(),     first.Album.View() == other.Album.View(),
      first.TrackNumber == other.TrackNumber,         first.Title.View() == other.Title.View(),
      first.Year == other.Year,                       first.Genre.View() == other.Genre.View(),
      first.Comment.View() == other.Comment.View(),   first.Composer.View() == other.Composer.View(),
      first.Bpm == other.Bpm,                         first.DeviceVolumeAdjust == other.DeviceVolumeAdjust,
      first.Rating == other.Rating};
  for (int k = 0; k < kTagFieldCount; ++k) {
    if (!equal[k]) same[k] = 0;
  }
}

// Copies from the first track only the fields whose flag survived ClearDifferingTagFields; the
// others keep the defaults of TagEditValues.
TagEditValues SharedTagValues(const _AUDIODATA& first, const std::array<int32_t, kTagFieldCount>& same) {
  TagEditValues values;
  if (same[kTagArtist]) values.Artist = first.Artist.str();
  if (same[kTagAlbum]) values.Album = first.Album.str();
  if (same[kTagTrackNumber]) values.TrackNumber = first.TrackNumber;
  if (same[kTagTitle]) values.Title = first.Title.str();
  if (same[kTagYear]) values.Year = first.Year;
  if (same[kTagGenre]) values.Genre = first.Genre.str();
  if (same[kTagComment]) values.Comment = first.Comment.str();
  if (same[kTagComposer]) values.Composer = first.Composer.str();
  if (same[kTagBpm]) values.Bpm = first.Bpm;
  if (same[kTagVolumeAdjust]) values.VolumeAdjust = first.DeviceVolumeAdjust;
  if (same[kTagRating]) values.Rating = first.Rating;
  // The play count has no flag, so it is the first track's count even when the tracks differ.
  values.PlayCount = first.PlayCount;
  return values;
}

// ---- CAutoFillTrackNumDialog -----------------------------------------------------------------------

CAutoFillTrackNumDialog::CAutoFillTrackNumDialog(compat::Hwnd parent)
    : compat::Dialog(compat::DialogTemplate{kAutoFillTemplate,
                                            "Auto-Fill Track Numbers",
                                            {Label("Starting number:"), Edit(kAutoFillStartEdit), Label("Increment:"),
                                             Edit(kAutoFillIncrementEdit), Ok(), Cancel()}},
                     parent) {}

// Each range check follows the exchange of its own field, as it tests the value just read. The
// start may be 0, but the increment must be at least 1, or successive tracks would get the same
// number.
void CAutoFillTrackNumDialog::DoDataExchange(compat::DataExchange& dx) {
  dx.Int(kAutoFillIncrementEdit, Increment);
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
  // Both lists get the same names in the same order, so First and Second index the same set of
  // fields: 0 is Artist and 6 is Comment. They are filled before the base call because an index
  // can select only a row that exists.
  for (const int list : {kFieldSwapFirstList, kFieldSwapSecondList}) {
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

// Pairs a control id with an index into ContactRecord::Fields. The template and the exchange both
// walk this table, so a new pair adds the edit and its transfer together. Indices 2, 5, 6, 12 and
// 13 have no control, and the dialog leaves those fields unchanged.
const std::vector<std::pair<int, int>>& EditContactDialog::Bindings() {
  static const std::vector<std::pair<int, int>> bindings = {
      {1217, 0},  {1218, 1},  {1197, 3},  {1198, 4},  {1199, 7},  {1200, 8},  {1201, 9},  {1202, 10},
      {1207, 11}, {1203, 14}, {1204, 15}, {1205, 16}, {1206, 17}, {1208, 18}, {1211, 19}, {1215, 20},
      {1219, 21}, {1212, 22}, {1210, 23}, {1213, 24}, {1214, 25}, {1216, 26}};
  return bindings;
}

namespace {

compat::DialogTemplate ContactTemplate() {
  std::vector<ControlTemplate> controls;
  for (const auto& [control, field] : EditContactDialog::Bindings()) {
    (void)field;
    controls.push_back(Edit(control));
  }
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
    // The exchange works on a string copy, and the slot is written only when saving, so filling
    // the controls does not alter the record.
    std::string text = slot.str();
    dx.Text(control, text);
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

// Closes the window when the object goes out of scope, also when an exception ends the deletion
// early. A Finish before that does no harm, since it acts only on an open window.
CDeleteDialog::~CDeleteDialog() { Finish(); }

// Opens the dialog without a modal loop, so the caller goes on with its work while it shows. The
// bar runs from 0 to `count` in steps of 1, one per item. Messages are pumped at the end so that
// the window can paint before the work begins. If it cannot be created, nothing is shown.
void CDeleteDialog::Start(const std::string& text, int count) {
  if (!Create()) return;
  SetCaption(text);
  SetRange(kDeleteProgress, 0, count);
  if (compat::Control* bar = GetControl(kDeleteProgress)) bar->step = 1;
  SetPos(kDeleteProgress, 0);
  PumpMessages();
}

// Changes the bar's end once the number of items is known better; the caption and the step from
// Start stay.
void CDeleteDialog::SetRangeTo(int count) { SetRange(kDeleteProgress, 0, count); }

void CDeleteDialog::Finish() {
  if (IsOpen()) EndDialog(compat::kIdOk);
}

// ---- CFrequencyDlg -------------------------------------------------------------------------------------

std::string FrequencyText(int32_t frequency) {
  char text[32];
  // Two digits with a leading zero keep the hundredths readable: 10005 gives "100.05", not
  // "100.5". The remainder of a negative number is negative too, so abs keeps a second minus sign
  // out of the text.
  std::snprintf(text, sizeof text, "%d.%02d", frequency / 100, std::abs(frequency % 100));
  return text;
}

// Reads a frequency in MHz as hundredths, without floating point and its rounding. Outer spaces
// are ignored; anything but digits with at most one dot gives nullopt, as does a value out of
// range.
std::optional<int32_t> ParseFrequency(const std::string& input) {
  const std::string text = TrimBlanks(input);
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // The length limits also keep std::stoi from overflowing, and the digit test rules out signs and
  // a second dot, which would end up in `part`.
  if (whole.empty() || whole.size() > 3 || part.size() > 2 || !digits(whole) || !digits(part)) return std::nullopt;
  // Refuses a dot with nothing after it, such as "99.", while "99" passes.
  if (dot != std::string::npos && part.empty()) return std::nullopt;
  // A single decimal counts tenths, so it is multiplied by 10: "87.5" gives 8700 + 50 = 8750, the
  // same as "87.50".
  const int32_t hundredths = std::stoi(whole) * 100 + (part.empty() ? 0 : std::stoi(part) * (part.size() == 1 ? 10 : 1));
  // Both ends of the band are allowed: 8750 and 10800 pass.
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
  if (!dx.Saving()) return;
  const std::optional<int32_t> value = ParseFrequency(text);
  // Fail must not return, because the next line reads `value`. Frequency thus changes only when
  // the text was valid.
  if (!value) dx.Fail(kFrequencyEdit, "Please enter a frequency between 87.50 and 108.00 MHz.");
  Frequency = *value;
}
