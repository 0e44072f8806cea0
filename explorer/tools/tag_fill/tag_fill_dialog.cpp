#include "explorer/tools/tag_fill/tag_fill_dialog.h"

#include <algorithm>

#include "core/util/message_box.h"
#include "explorer/transfer/transfer_engine.h"

using compat::ControlClass;
using compat::ControlTemplate;

namespace {

ControlTemplate Label(const char* text) { return {compat::kIdStatic, ControlClass::kStatic, text, 0}; }
ControlTemplate Edit(int id) { return {id, ControlClass::kEdit, "", compat::kStyleTabStop}; }

compat::DialogTemplate TagFillTemplate(const std::string& filePath) {
  return compat::DialogTemplate{
      kTagFillTemplate,
      "Edit Tag",
      {Label("This file is missing tag fields.  Fill all fields or skip the file."),
       {kTagFillFileName, ControlClass::kStatic, filePath, 0},
       Label("Title"), Edit(kTagFillTitle),
       Label("Artist"), Edit(kTagFillArtist),
       Label("Album"), Edit(kTagFillAlbum),
       Label("Track"), Edit(kTagFillTrackNumber),
       Label("Genre"), Edit(kTagFillGenre),
       Label("Comment"), Edit(kTagFillComment),
       Label("Year"), Edit(kTagFillYear),
       {compat::kIdOk, ControlClass::kButton, "OK", compat::kStyleTabStop},
       {compat::kIdCancel, ControlClass::kButton, "Skip", compat::kStyleTabStop}}};
}

}  // namespace

CTagFillDlg::CTagFillDlg(const std::string& filePath, const _AUDIODATA& record, compat::Hwnd parent)
    : compat::Dialog(TagFillTemplate(filePath), parent),
      Artist(record.Artist.View()),
      Album(record.Album.View()),
      Title(record.Title.View()),
      Genre(record.Genre.View()),
      Comment(record.Comment.View()),
      TrackNumber(std::clamp(record.TrackNumber, 0, 999)),
      Year(std::clamp(record.Year, 0, 9999)) {}

void CTagFillDlg::DoDataExchange(compat::DataExchange& dx) {
  dx.Text(kTagFillTitle, Title);
  dx.Text(kTagFillArtist, Artist);
  dx.Text(kTagFillAlbum, Album);
  dx.Int(kTagFillTrackNumber, TrackNumber);
  dx.MinMaxInt(kTagFillTrackNumber, TrackNumber, 0, 999);
  dx.Text(kTagFillGenre, Genre);
  dx.Text(kTagFillComment, Comment);
  dx.Int(kTagFillYear, Year);
  dx.MinMaxInt(kTagFillYear, Year, 0, 9999);
}

void CTagFillDlg::ApplyDefaults(_AUDIODATA& record) const {
  record.TrackNumber = TrackNumber;
  record.Year = Year;
  record.Artist.Assign(Artist);
  record.Album.Assign(Album);
  record.Title.Assign(Title);
  record.Genre.Assign(Genre);
  record.Comment.Assign(Comment);
  ApplyTagFillDefaults(record);
}

bool FillMissingTags(const std::string& fileName, _AUDIODATA& record) {
  CTagFillDlg dialog(fileName, record, GetMessageOwnerWnd());
  if (dialog.DoModal() != compat::kIdOk) return false;
  dialog.ApplyDefaults(record);
  return true;
}
