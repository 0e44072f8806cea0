// The tag editor ("Edit Track Information"): the fields of one or more tracks, each written only when
// its check box is ticked, and on one template the album art with its loading worker and its look-up.
//
// A compat::Dialog model with its template; the caller presets the members, runs the dialog (DoModal
// takes a queued compat::PushModalScript in place of the user) and reads the members after OK. The
// dialog belongs to the thread that runs it.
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
#include "explorer/media/art_bitmap.h"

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
  // Album art is dropped on the dialog once it is filled.
  bool TakesDrops() const override { return acceptsFiles_; }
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
