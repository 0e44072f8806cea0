// "Edit Tag" (template 535): the prompt a transfer shows for a file missing tag fields, where the user
// fills them or skips the file.
#pragma once

#include <string>

#include "compat/ui/dialog.h"
#include "core/device/audio_data.h"

inline constexpr int kTagFillTemplate = 535;
inline constexpr int kTagFillFileName = 1001;
inline constexpr int kTagFillArtist = 1007;
inline constexpr int kTagFillAlbum = 1008;
inline constexpr int kTagFillTrackNumber = 1009;
inline constexpr int kTagFillYear = 1010;
inline constexpr int kTagFillGenre = 1011;
inline constexpr int kTagFillComment = 1012;
inline constexpr int kTagFillTitle = 1013;

class CTagFillDlg : public compat::Dialog {
 public:
  // The fields start from the record; the file-name line shows `filePath`.
  CTagFillDlg(const std::string& filePath, const _AUDIODATA& record, compat::Hwnd parent);

  // Writes the fields into the record, then ApplyTagFillDefaults: artist, album and genre trimmed,
  // and JB_Tx_ITagFillWith ("<Unknown>" when empty) in each that is left empty.
  void ApplyDefaults(_AUDIODATA& record) const;

  std::string Artist, Album, Title, Genre, Comment;
  int TrackNumber = 0;
  int Year = 0;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

// The transfer's tag-fill service: shows the dialog for the file and, on OK, fills the record
// (true); Skip leaves the record and answers false.
bool FillMissingTags(const std::string& fileName, _AUDIODATA& record);
