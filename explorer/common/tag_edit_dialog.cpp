/*
 * Builds and runs the dialog that edits the tags of one or several tracks, where a check beside
 * each field says whether it is to be changed. UpdateData moves values between the controls and
 * Values through DoDataExchange, which also locks the unchecked fields. Cover art is loaded on a
 * worker thread that shares just an ArtLoad with the dialog; TakeArt collects the result on the
 * dialog's thread, and until then the dialog cannot be closed by Save or Cancel. The two functions
 * at the end work out which fields several tracks have in common and the values to start from.
 */
#include "explorer/common/tag_edit_dialog.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "compat/win/window_system.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/utf8.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/dialog_controls.h"
#include "explorer/media/album_art.h"
#include "explorer/media/album_service.h"

using compat::ControlClass;
using compat::ControlTemplate;

namespace {

using command_dialogs::Cancel;
using command_dialogs::kTab;
using command_dialogs::Label;
using command_dialogs::Ok;

// The order matters: DoDataExchange turns index 0 into rating 100 and each further index into 20
// less, down to 0 for "no rating".
const char* const kRatingTexts[] = {"5 stars", "4 stars", "3 stars", "2 stars", "1 star", "no rating"};

}  // namespace

compat::DialogTemplate TagEditTemplate(int templateId) {
  // The templates build on each other: the art one has everything of the full one, and the full
  // one everything of the small one. Another id gets the seven basic fields.
  const bool full = templateId == kTagEditFullTemplate || templateId == kTagEditArtTemplate;
  const bool rich = full || templateId == kTagEditSmallTemplate;
  std::vector<ControlTemplate> controls;
  // Adds a check and its edit control as a pair; both id tables are indexed by the same TagField.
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
    controls.push_back({compat::kIdStatic, ControlClass::kStatic, "+100%", compat::kStyleRightAlign});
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

// What the art worker hands to the dialog. `owner` is the dialog while it lives (dialog thread only).
struct TagEditDlg::ArtLoad {
  // Guards `done` and `bitmap`, which the worker writes and the dialog reads.
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::optional<ArtBitmap> bitmap;
  TagEditDlg* owner = nullptr;
};

TagEditDlg::TagEditDlg(int templateId, const std::array<int32_t, kTagFieldCount>& checks, compat::Hwnd parent)
    : compat::Dialog(TagEditTemplate(templateId), parent), Checks(checks) {}

TagEditDlg::~TagEditDlg() {
  // Clearing the owner first makes a task that is still queued do nothing when it runs after the
  // dialog is gone; the task's own reference keeps the ArtLoad alive.
  if (art_) art_->owner = nullptr;
  // A joinable std::thread must be joined before it is destroyed, so closing waits for a load
  // still running.
  if (worker_.joinable()) worker_.join();
}

bool TagEditDlg::OnInitDialog() {
  if (Has(kTagRatingList)) {
    for (const char* text : kRatingTexts) AddString(kTagRatingList, text);
  }
  if (Has(kTagVolumeSlider)) {
    SetRange(kTagVolumeSlider, -255, 255);
    for (int tick : {-255, 0, 255}) SetTick(kTagVolumeSlider, tick);
  }
  if (Has(kTagPlayCountLabel)) SetItemText(kTagPlayCountLabel, "Play Count: " + std::to_string(Values.PlayCount) + "  ");
  if (Has(kTagArtPicture)) {
    StartArtWorker();
  } else {
    // Without an art picture there is nothing to wait for, so OnOK and OnCancel work at once.
    ready_ = true;
  }
  UpdateData(false);
  // Reading straight back runs the saving pass, which ends in ApplyReadOnly and so locks the
  // unchecked fields from the start.
  UpdateData(true);
  return true;
}

void TagEditDlg::StartArtWorker() {
  SetItemText(kTagArtPicture, "Loading Art...");
  art_ = std::make_shared<ArtLoad>();
  art_->owner = this;
  // Taken on the dialog's thread, so that the worker can post its result back to this loop.
  const compat::LoopId loop = compat::TheWindowSystem().CurrentLoop();
  // The worker captures copies of the path and the shared pointer and not `this`, so it does not
  // touch the dialog's members.
  worker_ = std::thread([state = art_, source = ArtworkPath, loop] {
    std::optional<ArtBitmap> bitmap;
    if (!source.empty()) bitmap = LoadCoverArtBitmap(source, 150, 150);
    {
      const std::lock_guard<std::mutex> hold(state->lock);
      state->bitmap = std::move(bitmap);
      state->done = true;
    }
    // Wakes WaitForArt, which blocks the dialog's thread and so cannot wait for the posted task.
    state->finished.notify_all();
    compat::TheWindowSystem().PostTask(loop, [state] {
      if (state->owner != nullptr) state->owner->TakeArt();
    });
  });
}

// True just while the worker is still loading; a finished load that TakeArt has not collected yet
// is not busy.
bool TagEditDlg::Busy() const {
  if (ready_ || !art_) return false;
  const std::lock_guard<std::mutex> hold(art_->lock);
  return !art_->done;
}

void TagEditDlg::WaitForArt() {
  if (art_) {
    std::unique_lock<std::mutex> hold(art_->lock);
    // The predicate returns at once when the load ended before the wait began.
    art_->finished.wait(hold, [&] { return art_->done; });
  }
  TakeArt();
}

// Can be called at any time on the dialog's thread: it does nothing before the load is done, and
// nothing again once ready_ is set. The posted task, WaitForArt, the closing buttons and a file
// drop can therefore all call it.
void TagEditDlg::TakeArt() {
  if (ready_ || !art_) return;
  std::optional<ArtBitmap> bitmap;
  {
    const std::lock_guard<std::mutex> hold(art_->lock);
    if (!art_->done) return;
    // Moved out under the lock, so that the controls are updated without holding it.
    bitmap = std::move(art_->bitmap);
  }
  if (bitmap && bitmap->Drawn) {
    ShowArt(std::move(*bitmap), ArtworkPath);
  } else {
    SetItemText(kTagArtPicture, ArtPresent != 0 ? "Art present on player." : "Drag Artwork Here.");
  }
  // Dropped files are taken from here on, so the loaded art cannot replace an image the person has
  // just chosen.
  acceptsFiles_ = true;
  ready_ = true;
}

void TagEditDlg::ShowArt(ArtBitmap bitmap, const std::string& source) {
  bitmap_ = std::move(bitmap);
  if (compat::Control* picture = GetControl(kTagArtPicture)) {
    picture->kind = compat::ControlClass::kImage;
    // The control holds the address of the bitmap inside bitmap_, so bitmap_ must keep its value
    // as long as the control shows it.
    picture->image = reinterpret_cast<std::uintptr_t>(&*bitmap_);
    picture->picture = std::make_shared<compat::ControlPicture>(
        compat::ControlPicture{bitmap_->Width, bitmap_->Height, bitmap_->Pixels});
  }
  SetItemText(kTagArtPicture, source);
}

void TagEditDlg::OnOK() {
  // Collects a load that is finished but whose posted task has not run yet; while the load is
  // still running the button does nothing.
  TakeArt();
  if (ready_) compat::Dialog::OnOK();
}

void TagEditDlg::OnCancel() {
  TakeArt();
  if (ready_) compat::Dialog::OnCancel();
}

void TagEditDlg::DoDataExchange(compat::DataExchange& dx) {
  // The checks are exchanged first because the number fields and ApplyReadOnly below depend on
  // their new state.
  for (int k = 0; k < kTagFieldCount; ++k) {
    if (Has(kTagChecks[k])) dx.Check(kTagChecks[k], Checks[k]);
  }
  const auto text = [&](TagField which, std::string& value) {
    dx.Text(kTagEdits[which], value);
    dx.MaxChars(kTagEdits[which], value, 255);
  };
  // A number shows only when its check is set (an empty edit otherwise) and is read only then. A
  // field whose values differ is empty when ticked: a check's click takes it as it is, Save does not.
  const auto number = [&](TagField which, int& value) {
    if (Checks[which] == 0) {
      if (!dx.Saving()) SetItemText(kTagEdits[which], "");
      return;
    }
    // Keeps the old value when a check is clicked with the edit still empty, where reading a
    // number would fail.
    if (dx.Saving() && checkClicked_ && TrimBlanks(GetItemText(kTagEdits[which])).empty()) return;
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
    // Ratings are rounded down to whole stars: 80 gives index 1, "4 stars", and 70 gives index 2,
    // which is read back as 60.
    int index = 5 - std::clamp(Values.Rating, 0, 100) / 20;
    dx.ListIndex(kTagRatingList, index);
    // A negative index means that no entry is selected, and the rating stays as it was.
    if (dx.Saving() && index >= 0) Values.Rating = 100 - 20 * index;
  }
  if (Has(kTagVolumeSlider)) dx.SliderPos(kTagVolumeSlider, Values.VolumeAdjust);
  // Done in the saving pass, when Checks has just been read from the controls.
  if (dx.Saving()) ApplyReadOnly();
}

void TagEditDlg::ApplyReadOnly() {
  for (int k = 0; k < kTagFieldCount; ++k) {
    if (!Has(kTagEdits[k])) continue;
    const bool on = Checks[k] != 0;
    // The rating list and the slider are disabled instead, as read-only is a state of edit
    // controls.
    if (k == kTagRating || k == kTagVolumeAdjust) {
      EnableItem(kTagEdits[k], on);
    } else {
      SetReadOnly(kTagEdits[k], !on);
    }
  }
}

void TagEditDlg::OnCommand(int id, int code) {
  if (code == compat::kBnClicked && std::find(kTagChecks.begin(), kTagChecks.end(), id) != kTagChecks.end()) {
    // The flag is set just for this read, so that number fields may be empty here but not when
    // saving.
    checkClicked_ = true;
    UpdateData(true);
    checkClicked_ = false;
    return;
  }
  if (code == compat::kBnClicked && id == kTagArtLookupButton) {
    LookUpArt();
    return;
  }
  if (code == compat::kBnClicked && id == kTagResetCountButton) {
    Values.PlayCount = 0;
    // Records the reset itself, since a count of 0 in Values could also be the track's own.
    PlayCountChanged = 1;
    SetItemText(kTagPlayCountLabel, "Play Count: 0  ");
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

void TagEditDlg::OnDropFiles(const std::vector<std::string>& paths) {
  // A finished load is collected first, so the drop is not refused merely because its task is
  // still queued.
  TakeArt();
  if (!acceptsFiles_) return;
  if (paths.size() != 1) {
    ShowMessage("Please drag and drop one image file.", compat::kMbIconInformation);
    return;
  }
  SetArtFromFile(paths.front());
}

// Shows the reason itself, so callers simply stop on false; the file type is judged before the
// album.
bool TagEditDlg::ArtMayBeSet() {
  if (AllMp3 == 0) {
    ShowMessage("Album art insertion is currently only supported for MP3 files.", compat::kMbIconInformation);
    return false;
  }
  if (ArtAllowed == 0) {
    ShowMessage("You have selected tracks from different albums.  Please select only tracks from a single album to set "
                "artwork.",
                compat::kMbIconInformation);
    return false;
  }
  return true;
}

void TagEditDlg::SetArtFromFile(const std::string& path) {
  if (!ArtMayBeSet()) return;
  const std::size_t dot = path.find_last_of('.');
  // The extension includes its dot and is lower-cased, so "Cover.JPG" passes; a name without a dot
  // gives "" and is refused.
  const std::string extension = dot == std::string::npos ? "" : utf8::ToLower(path.substr(dot));
  if (extension != ".gif" && extension != ".png" && extension != ".jpeg" && extension != ".jpg") {
    ShowMessage("Only GIF, PNG, and JPEG images are supported.", compat::kMbIconInformation);
    return;
  }
  const AlbumArtCache cache;
  if (!cache.Ready()) {
    ShowMessage("Album art cannot be set: no folder for album art is set up.", compat::kMbIconInformation);
    return;
  }
  std::optional<ArtBitmap> bitmap = LoadImageAsBitmap(path, 150, 150);
  if (!bitmap || !bitmap->Drawn) {
    ShowMessage("The image " + path + " could not be read.", compat::kMbIconInformation);
    return;
  }
  ShowArt(std::move(*bitmap), path);
  // Set last, so a refused or unreadable image leaves an earlier choice in place.
  ChosenImage = path;
}

void TagEditDlg::LookUpArt() {
  if (!ArtMayBeSet()) return;
  // Read from the controls and not from Values, so text typed since the last exchange counts.
  const std::string artist = GetItemText(kTagEdits[kTagArtist]);
  const std::string album = GetItemText(kTagEdits[kTagAlbum]);
  std::optional<std::string> url;
  const std::optional<AlbumServiceSettings> settings = ReadAlbumServiceSettings();
  const bool answered =
      settings && QueryAlbumService(*settings, AlbumArtQuery(*settings, artist, album), [&](const std::string& line) {
        // Keeps the first address found and ignores those in later lines.
        if (!url) url = AlbumServiceElement(line, "ImageUrlMedium");
      });
  // Missing settings end up here too, because `answered` is false without them.
  if (!answered) {
    ShowMessage("The album web service could not be reached to look up album art.", compat::kMbIconInformation);
    return;
  }
  // Only web addresses are downloaded.
  if (!url || !IsWebAddress(*url)) {
    ShowMessage("Could not find art for this artist and album.", compat::kMbIconInformation);
    return;
  }
  const std::string file = GetTempFolder("art") + "lookup.jpg";
  if (!DownloadAlbumArt(*url, file)) {
    ShowMessage("The album web service could not be reached to get album art.", compat::kMbIconInformation);
    return;
  }
  // The downloaded file takes the same path as a dropped one, including the checks of type, cache
  // and content.
  SetArtFromFile(file);
}

// Clears flags and sets none, so calling it for each further track against the same first one
// leaves set just the fields that were set at the start and are equal in all of them.
void ClearDifferingTagFields(const _AUDIODATA& first, const _AUDIODATA& other, std::array<int32_t, kTagFieldCount>& same) {
  // The entries must stand in the order of the TagField values, because the loop uses one index
  // for both arrays.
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

// A field whose flag is 0 keeps the default of TagEditValues instead of showing one track's value
// for all.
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
  // The play count has no flag, so it is the first track's even when the others differ.
  values.PlayCount = first.PlayCount;
  return values;
}
