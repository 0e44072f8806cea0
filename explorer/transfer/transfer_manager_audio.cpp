// The Transfer Manager's audio page: the records read from the files' tags, their editing and
// reordering, and the tag write-back on OK.
#include "core/util/message_pump.h"
#include "explorer/transfer/transfer_manager.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/report_files.h"
#include "explorer/common/tag_edit_dialog.h"
#include "explorer/common/tag_fields.h"
#include "explorer/transcode/transcode_rules.h"

using compat::ControlClass;

namespace {

// The list takes a multiple selection, so the commands below work on sets of rows. The path edit
// is read-only because ShowSelectedPath fills it.
compat::DialogTemplate AudioPageTemplate() {
  return {kAudioPageTemplate,
          "Audio Tracks",
          {{compat::kIdStatic, ControlClass::kStatic, "Selected file:", 0},
           {kAudioPathEdit, ControlClass::kEdit, "", compat::kStyleReadOnly},
           {kPageList, ControlClass::kListView, "", compat::kStyleTabStop | compat::kStyleMultiSelect}}};
}

// The record of an audio file for review: its tag, with an empty artist or title taken from the path.
// As the direct loop decides: a read that runs out of time, or a reader that finds no tag while
// "JB_EnableTimedTagReads" is set, gives none (false).
bool ReadForReview(const std::string& path, _AUDIODATA& record, bool skipCorrupt) {
  const WatchedReadResult read = ReadTagWatched(path, record);
  // A timeout drops the file under either setting. With the setting off, a failed reader still
  // passes, and the file gets its row from the fill-in below.
  if (read == WatchedReadResult::kTimedOut || (read == WatchedReadResult::kReaderFailed && skipCorrupt)) return false;
  ReadTagForTransfer(path, record, 1, 1);
  return true;
}

}  // namespace

// Only the paths are stored here. The tags are read in OnInitDialog, so records_ is empty until
// the page is set up.
CTMAudioPage::CTMAudioPage(std::vector<std::string> files)
    : CTMFileListPage(AudioPageTemplate(), kListBand), files_(std::move(files)) {
  Resize(kPageWidth, kPageHeight);
}

// The columns stand in the order in which Row lists its texts; a column added or moved here needs
// the same change there. The records are read before FillList, which shows them.
bool CTMAudioPage::OnInitDialog() {
  compat::ListViewModel& list = *ListView(kPageList);
  const std::pair<const char*, int> columns[] = {{"Artist", 125}, {"Album", 125},  {"#", 30},
                                                 {"Title", 125},  {"Year", 40},    {"Genre", 65},
                                                 {"Comment", 150}, {"Length", 65}, {"Bitrate", 65}};
  for (const auto& [title, width] : columns)
    list.InsertColumn(list.ColumnCount(), {title, width, std::string_view(title) == "#" ? compat::kColumnRight : compat::kColumnLeft});
  ReadRecords();
  FillList();
  return CTMFileListPage::OnInitDialog();
}

// Builds records_ from files_, leaving out what is not audio and what ReadForReview rejects, so
// the two vectors do not share indexes. A list row is an index into records_, not into files_.
void CTMAudioPage::ReadRecords() {
  CDeleteDialog progress(Owner());
  progress.Start("Reading tag information...", static_cast<int>(files_.size()));
  const bool skipCorrupt = RegistryDwordOr("JB_EnableTimedTagReads", 0) != 0;
  int audio = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& path = files_[i];
    if (IsTransferableFile(path) == 0) continue;
    progress.SetText(FileNameOf(path));
    // Updates the bar at the 1st, 26th, 51st audio file and so on, and lets waiting window
    // messages through. The position is the index in files_, so files passed over still move the
    // bar: with two other files in front, the first update sets 2.
    if (audio++ % 25 == 0) {
      progress.SetPosition(static_cast<int>(i));
      PumpMessages();
    }
    ReviewedFile file;
    // The full path is kept beside the record because the record's own FileName may not hold a
    // long one; WriteTagsBack compares the two before it writes.
    file.Path = path;
    file.Record.FileName.Assign(path);
    if (ReadForReview(path, file.Record, skipCorrupt)) records_.push_back(std::move(file));
  }
  progress.Finish();
}

compat::ListItem CTMAudioPage::Row(const ReviewedFile& file) const {
  const _AUDIODATA& r = file.Record;
  char length[32];
  // Minutes are not split into hours: a Length of 245 shows as 4:05, and 3725 as 62:05.
  std::snprintf(length, sizeof length, "%d:%02d", r.Length / 60, r.Length % 60);
  compat::ListItem item;
  item.texts = {r.Artist.str(), r.Album.str(),   std::to_string(r.TrackNumber), r.Title.str(),
                std::to_string(r.Year), r.Genre.str(), r.Comment.str(), length,
                std::to_string(r.Bitrate) + " Kbps"};
  // One missing text among artist, album and title is enough for the incomplete image; the other
  // fields do not count.
  item.image = r.Artist.empty() || r.Album.empty() || r.Title.empty() ? kIncompleteTagImage : kCompleteTagImage;
  return item;
}

// Shows a path only for a single selected row that has a record. With no row or several selected
// the edit is emptied, so it never keeps the path of an earlier selection.
void CTMAudioPage::ShowSelectedPath() {
  const std::vector<int> rows = ListView(kPageList)->SelectedItems();
  const bool single = rows.size() == 1 && static_cast<std::size_t>(rows.front()) < records_.size();
  SetItemText(kAudioPathEdit, single ? records_[static_cast<std::size_t>(rows.front())].Path : "");
}

int CTMAudioPage::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id == kPageList) {
    switch (info.code) {
      case compat::kNmClick:
      case compat::kLvnItemChanged:
        ShowSelectedPath();
        return 0;
      case compat::kLvnBeginDrag:
        // A drag only notes its row here. OnMouseMove then marks the row under the pointer, and
        // OnLButtonUp carries out the move.
        dragged_ = info.item;
        return 0;
      case compat::kLvnItemActivate:
        // Activating a row opens the same editor as the command, for the whole selection.
        RunCommand(kEditTagsCommand);
        return 0;
      default:
        break;
    }
  }
  return CTMFileListPage::OnNotify(id, info);
}

void CTMAudioPage::OnMouseMove(int x, int y) {
  if (dragged_ < 0) return;
  compat::ListViewModel& list = *ListView(kPageList);
  const int target = list.HitTest(x, y);
  // Moves within one row change nothing, so the highlight is touched only when the pointer reaches
  // another row or leaves the rows.
  if (target == dropTarget_) return;
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, 0, compat::kItemDropHilited);
  if (target >= 0) list.SetItemState(target, compat::kItemDropHilited, compat::kItemDropHilited);
  dropTarget_ = target;
}

void CTMAudioPage::OnLButtonUp(int x, int y) {
  if (dragged_ < 0) return;
  compat::ListViewModel& list = *ListView(kPageList);
  // The highlight is taken off while dropTarget_ still names the right row, since Drop may refill
  // the list.
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, 0, compat::kItemDropHilited);
  dropTarget_ = -1;
  Drop(list.HitTest(x, y));
  // Cleared after Drop, which reads dragged_ as the row to move.
  dragged_ = -1;
}

// Puts the dragged record in front of the target row. A release outside the rows changes nothing,
// nor does one on the row itself or on the next row, since the record already stands in front of
// that one.
void CTMAudioPage::Drop(int target) {
  const int from = dragged_;
  const int count = static_cast<int>(records_.size());
  if (from < 0 || from >= count || target < 0 || target >= count || target == from || target == from + 1) return;
  ReviewedFile moved = std::move(records_[static_cast<std::size_t>(from)]);
  records_.erase(records_.begin() + from);
  // Erasing shifts later records up by one, so a target below the old place is lowered by one.
  // With A B C D E, dragging row 1 to row 3 leaves A C D E and inserts at 2: A C B D E. Dragging
  // row 3 to row 1 inserts at 1: A D B C E.
  records_.insert(records_.begin() + (target > from ? target - 1 : target), std::move(moved));
  FillList();
}

// The commands change records_ alone; the files are written in OnApply. Removal is handled apart
// and does its own work. The others need a selection, and afterwards the list is refilled and the
// path shown anew, even when a dialog was cancelled.
void CTMAudioPage::RunCommand(int command) {
  if (command == kRemoveCommand) {
    RemoveSelected();
    return;
  }
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  const auto each = [&](const auto& change) {
    for (const int row : rows) change(records_[static_cast<std::size_t>(row)]);
  };
  switch (command) {
    case kEditTagsCommand:
      EditTags(rows);
      break;
    case kCopyFieldCommand:
    case kSwapFieldsCommand:
      CopyOrSwapFields(rows, command == kSwapFieldsCommand);
      break;
    case kAutoFillCommand:
      AutoFillTrackNumbers(rows);
      break;
    case kPrependArtistCommand:
      // Builds on the present title, so a second run prepends again: "A" and "B" give "A - B",
      // then "A - A - B".
      each([](ReviewedFile& file) { file.Record.Title.Assign(file.Record.Artist.str() + " - " + file.Record.Title.str()); });
      break;
    case kPrependTrackCommand:
      each([](ReviewedFile& file) {
        char number[16];
        // Track 7 gives "07 - " and 123 gives "123 - ". The longest 32-bit number with its sign
        // takes 14 characters here, so 16 bytes hold it with the ending zero.
        std::snprintf(number, sizeof number, "%02d - ", file.Record.TrackNumber);
        file.Record.Title.Assign(number + file.Record.Title.str());
      });
      break;
    case kRereadTagCommand:
    case kReparseCommand:
      each([command](ReviewedFile& file) {
        // These three are emptied first so that no earlier value or edit passes for a result of
        // the new read. The other fields are not emptied here.
        file.Record.Artist.Assign("");
        file.Record.Album.Assign("");
        file.Record.Title.Assign("");
        // Re-reading takes the tag alone; reparsing takes the path alone.
        const int fromPath = command == kReparseCommand ? 1 : 0;
        ReadTagWithTimeout(file.Path, file.Record, fromPath, fromPath);
      });
      break;
    default:
      return;
  }
  FillList();
  ShowSelectedPath();
}

// Works on one set of flags for all the rows: a field that differs from the first record loses its
// flag, and the dialog opens with the values still shared. After OK, the dialog's Checks decide
// which fields are written to every selected record.
void CTMAudioPage::EditTags(const std::vector<int>& rows) {
  std::array<int32_t, kTagFieldCount> same{};
  for (const TagField field : {kTagArtist, kTagAlbum, kTagTrackNumber, kTagTitle, kTagYear, kTagGenre, kTagComment})
    same[field] = 1;
  const _AUDIODATA& first = records_[static_cast<std::size_t>(rows.front())].Record;
  for (const int row : rows) ClearDifferingTagFields(first, records_[static_cast<std::size_t>(row)].Record, same);
  TagEditDlg dialog(kTagEditTemplate, same, Owner());
  dialog.Values = SharedTagValues(first, same);
  if (dialog.DoModal() != compat::kIdOk) return;
  const TagEditValues& v = dialog.Values;
  const auto& changed = dialog.Checks;
  for (const int row : rows) {
    _AUDIODATA& r = records_[static_cast<std::size_t>(row)].Record;
    // Numbers and the comment are taken as entered, so a zero or an emptied comment does replace
    // the old value.
    if (changed[kTagTrackNumber] != 0) r.TrackNumber = v.TrackNumber;
    if (changed[kTagYear] != 0) r.Year = v.Year;
    if (changed[kTagComment] != 0) r.Comment.Assign(v.Comment);
    // An emptied text is not written: these fields stay filled.
    if (changed[kTagGenre] != 0 && !v.Genre.empty()) r.Genre.Assign(v.Genre);
    if (changed[kTagArtist] != 0 && !v.Artist.empty()) r.Artist.Assign(v.Artist);
    if (changed[kTagTitle] != 0 && !v.Title.empty()) r.Title.Assign(v.Title);
    if (changed[kTagAlbum] != 0 && !v.Album.empty()) r.Album.Assign(v.Album);
  }
}

// One dialog serves both commands and is asked once; the chosen pair of fields is then applied to
// each selected record. For a copy, First is the source and Second the destination.
void CTMAudioPage::CopyOrSwapFields(const std::vector<int>& rows, bool swap) {
  CFieldSwapDlg dialog(swap ? "Swap Tag Fields" : "Copy Tag Field", swap ? "Swap this field..." : "Copy this field...",
                       swap ? "with this field:" : "to this field:", Owner());
  if (dialog.DoModal() != compat::kIdOk) return;
  for (const int row : rows) {
    _AUDIODATA& record = records_[static_cast<std::size_t>(row)].Record;
    if (swap) {
      SwapTagFields(dialog.First, dialog.Second, record);
    } else {
      CopyTagField(dialog.First, dialog.Second, record);
    }
  }
}

void CTMAudioPage::AutoFillTrackNumbers(const std::vector<int>& rows) {
  CAutoFillTrackNumDialog dialog(Owner());
  if (dialog.DoModal() != compat::kIdOk) return;
  int32_t number = dialog.Start;
  // Numbers follow the order of the rows: a Start of 1 and an Increment of 2 give three rows 1, 3
  // and 5.
  for (const int row : rows) {
    records_[static_cast<std::size_t>(row)].Record.TrackNumber = number;
    number += dialog.Increment;
  }
}

void CTMAudioPage::OnSize(int width, int height) {
  CTMFileListPage::OnSize(width, height);
  // The width is what remains between the two margins, held at zero when the page is narrower than
  // both.
  path_ = {kPageMargin, 4, std::max(0, width - 2 * kPageMargin), 22};
}

// The outcome of the write-back does not hold up OK; what happened to each file is told in the
// log.
bool CTMAudioPage::OnApply() {
  WriteTagsBack();
  return true;
}

// Reads each file's tag again and writes only where it differs from the reviewed record, so
// unchanged files are left alone. Each file gets one verdict in the log. The log is opened and
// closed even when write-back is disabled, to say so.
void CTMAudioPage::WriteTagsBack() {
  CDeleteDialog progress(Owner());
  progress.Start("Updating tag information...", static_cast<int>(records_.size()));
  TagWriteBackLogFile log;
  log.Begin();
  const auto state = [](bool on) { return std::string(on ? "enabled" : "disabled"); };
  const bool enabled = RegistryDwordOr("ATM_TWB_Enable", 0) != 0;
  log.WriteString("Tag WriteBack is " + state(enabled) + ".");
  if (enabled) {
    // Here the two format settings only feed the log; they are not passed to the writer below.
    const bool v1 = RegistryDwordOr("ATM_TWB_UseV1", 0) != 0;
    const bool v2 = RegistryDwordOr("ATM_TWB_UseV2", 0) != 0;
    log.WriteString("ID3V1 format is " + state(v1) + ".");
    log.WriteString("ID3V2 format is " + state(v2) + ".");
    if (!v1 && !v2) log.WriteString("Defaulting to ID3V1 format for write-back.");
    for (const ReviewedFile& file : records_) {
      log.WriteString(file.Path + ":");
      bool failed = false;
      _AUDIODATA current;
      current.FileName.Assign(file.Path);
      std::string verdict;
      // An unreadable file is skipped without counting as failed, so the loop goes on to the next
      // one.
      if (ReadTagWithTimeout(file.Path, current, 1, 0) == 0) {
        verdict = "Tag data could not be read from file, it may be a corrupt file...skipping.";
      } else if (CompareAudioData(current, file.Record) == 0) {
        verdict = "Tag data did not change...skipping.";
      } else {
        // Lowered so that "Song.MP3" is treated as .mp3.
        const std::string extension = utf8::ToLower(std::filesystem::path(file.Path).extension().string());
        verdict = "File type is " + extension + "...";
        if (extension == ".mp3" || extension == ".wma") {
          // The writer finds the file by the record's path; one too long for it cannot be written.
          _AUDIODATA edited = file.Record;
          edited.FileName.Assign(file.Path);
          // The path comparison comes first, so the writer is never called with a shortened path,
          // which could name a different file.
          failed = edited.FileName.View() != file.Path || WriteTagWithTimeout(edited, 0) == 0;
          verdict += failed ? "writing...error." : "writing...done.";
        } else {
          verdict += "skipping.";
        }
      }
      log.WriteString(verdict);
      progress.SetText(FileNameOf(file.Path));
      progress.Step();
      PumpMessages();
      // The first failed write ends the run and leaves later records unwritten. The break comes
      // after the logging, so the log still names the file that failed.
      if (failed) break;
    }
  }
  log.Close();
  progress.Finish();
}
