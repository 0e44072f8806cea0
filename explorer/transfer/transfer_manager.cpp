// The Transfer Manager's sheet, the list pages' shared part, the data and playlist pages and the
// options page. The audio page is in transfer_manager_audio.cpp.
#include "explorer/transfer/transfer_manager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "core/util/messages.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "core/util/watched_tag_read.h"
#include "core/util/watched_tag_write.h"
#include "explorer/shell/commands/command_dialogs.h"
#include "explorer/shell/commands/tag_commands.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/playlist_files.h"
#include "explorer/transfer/report_files.h"

using compat::ControlClass;

namespace {

// The sheet's client area at creation: the page, the tabs above it and the buttons below.
constexpr int kSheetWidth = kPageWidth + 14;
constexpr int kSheetHeight = kPageHeight + 72;

// The band above the list: the audio page's path line; the playlist page's explanation and buttons.
constexpr int kListBand = 30;
constexpr int kPlaylistBand = 75;
constexpr int kMargin = 10;

PageRect ListBelowBand(int width, int height, int band) {
  return {kMargin, band, std::max(0, width - 2 * kMargin), std::max(0, height - band - kMargin)};
}

// The menu items from `first` on.
compat::Menu MenuFrom(const compat::Menu& menu, int first) {
  compat::Menu part;
  for (int i = first; i < menu.Count(); ++i) part.Insert(part.Count(), menu.Items()[static_cast<std::size_t>(i)]);
  return part;
}

}  // namespace

compat::Menu AudioPageMenu() {
  compat::Menu menu;
  menu.Append(kEditTagsCommand, "Edit Tag(s)...");
  menu.AppendSeparator();
  menu.Append(kCopyFieldCommand, "Copy Field to Field...");
  menu.Append(kSwapFieldsCommand, "Swap Two Tag Fields...");
  menu.Append(kAutoFillCommand, "Auto-Fill Track Numbers...");
  menu.AppendSeparator();
  menu.Append(kPrependArtistCommand, "Prepend Artist to Title");
  menu.Append(kPrependTrackCommand, "Prepend Track Number to Title");
  menu.AppendSeparator();
  menu.Append(kRereadTagCommand, "Re-Read Fields from Tag");
  menu.Append(kReparseCommand, "Reparse Fields from Filename");
  menu.AppendSeparator();
  menu.Append(kRemoveCommand, "Remove from Transfer List");
  return menu;
}

compat::Menu DataPageMenu() { return MenuFrom(AudioPageMenu(), 4); }

compat::Menu PlaylistPageMenu() {
  compat::Menu menu;
  menu.Append(kSelectAllButton, "Select All");
  menu.Append(kDeselectAllButton, "Deselect All");
  return menu;
}

// ---- CTMFileListPage -------------------------------------------------------------------------------------

CTMFileListPage::CTMFileListPage(compat::DialogTemplate templ, int band)
    : compat::PropertyPage(std::move(templ)), band_(band) {}

compat::Hwnd CTMFileListPage::Owner() const { return Sheet() != nullptr ? Sheet()->Parent() : compat::kNoWindow; }

void CTMFileListPage::FillList() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.DeleteAllItems();
  for (const ReviewedFile& file : records_) list.InsertItem(list.ItemCount(), Row(file));
}

std::vector<int> CTMFileListPage::SelectedRows() const {
  const compat::Control* control = GetControl(kPageList);
  std::vector<int> rows = control != nullptr ? control->list.SelectedItems() : std::vector<int>{};
  if (rows.empty()) ShowMessage(kNoItemsSelected, compat::kMbIconInformation);
  return rows;
}

void CTMFileListPage::RemoveSelected() {
  std::vector<int> rows = SelectedRows();
  std::sort(rows.rbegin(), rows.rend());
  for (const int row : rows) {
    if (row >= 0 && static_cast<std::size_t>(row) < records_.size()) records_.erase(records_.begin() + row);
  }
  if (!rows.empty()) FillList();
}

void CTMFileListPage::ShowContextMenu() {
  const int command = compat::TrackPopupMenu(ContextMenu(), Owner());
  if (command != 0) RunCommand(command);
}

void CTMFileListPage::RunCommand(int command) {
  if (command == kRemoveCommand) RemoveSelected();
}

int CTMFileListPage::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id != kPageList) return 0;
  if (info.code == compat::kNmRClick) {
    ShowContextMenu();
  } else if (info.code == compat::kLvnKeyDown && info.key == compat::kVkDelete) {
    RunCommand(kRemoveCommand);
  }
  return 0;
}

void CTMFileListPage::OnCommand(int id, int code) {
  const compat::Menu menu = ContextMenu();
  if (code == 0 && menu.Pickable(id)) {
    RunCommand(id);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

void CTMFileListPage::OnSize(int width, int height) { list_ = ListBelowBand(width, height, band_); }

// ---- CTMAudioPage ------------------------------------------------------------------------------------------

namespace {

compat::DialogTemplate AudioPageTemplate() {
  return {kAudioPageTemplate,
          "Audio Tracks",
          {{kAudioPathEdit, ControlClass::kEdit, "", compat::kStyleReadOnly},
           {kPageList, ControlClass::kListView, "", compat::kStyleTabStop | compat::kStyleMultiSelect}}};
}

// The record of an audio file for review: its tag, with an empty artist or title taken from the path.
// As the direct loop decides: a read that runs out of time, or a reader that finds no tag while
// "JB_EnableTimedTagReads" is set, gives none (false).
bool ReadForReview(const std::string& path, _AUDIODATA& record, bool skipCorrupt) {
  const WatchedReadResult read = ReadTagWatched(path, record);
  if (read == WatchedReadResult::kTimedOut || (read == WatchedReadResult::kReaderFailed && skipCorrupt)) return false;
  ReadTagForTransfer(path, record, 1, 1);
  return true;
}

}  // namespace

CTMAudioPage::CTMAudioPage(std::vector<std::string> files)
    : CTMFileListPage(AudioPageTemplate(), kListBand), files_(std::move(files)) {
  Resize(kPageWidth, kPageHeight);
}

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

void CTMAudioPage::ReadRecords() {
  CDeleteDialog progress(Owner());
  progress.Start("Reading tag information...", static_cast<int>(files_.size()));
  const bool skipCorrupt = RegistryDwordOr("JB_EnableTimedTagReads", 0) != 0;
  int audio = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& path = files_[i];
    if (IsTransferableFile(path) == 0) continue;
    progress.SetText(FileNameOf(path));
    if (audio++ % 25 == 0) {
      progress.SetPosition(static_cast<int>(i));
      PumpMessages();
    }
    ReviewedFile file;
    file.Path = path;
    file.Record.FileName.Assign(path);
    if (ReadForReview(path, file.Record, skipCorrupt)) records_.push_back(std::move(file));
  }
  progress.Finish();
}

compat::ListItem CTMAudioPage::Row(const ReviewedFile& file) const {
  const _AUDIODATA& r = file.Record;
  char length[32];
  std::snprintf(length, sizeof length, "%d:%02d", r.Length / 60, r.Length % 60);
  compat::ListItem item;
  item.texts = {r.Artist.str(), r.Album.str(),   std::to_string(r.TrackNumber), r.Title.str(),
                std::to_string(r.Year), r.Genre.str(), r.Comment.str(), length,
                std::to_string(r.Bitrate) + " Kbps"};
  item.image = r.Artist.empty() || r.Album.empty() || r.Title.empty() ? kIncompleteTagImage : kCompleteTagImage;
  return item;
}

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
        dragged_ = info.item;
        return 0;
      case compat::kLvnItemActivate:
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
  if (target == dropTarget_) return;
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, 0, compat::kItemDropHilited);
  if (target >= 0) list.SetItemState(target, compat::kItemDropHilited, compat::kItemDropHilited);
  dropTarget_ = target;
}

void CTMAudioPage::OnLButtonUp(int x, int y) {
  if (dragged_ < 0) return;
  compat::ListViewModel& list = *ListView(kPageList);
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, 0, compat::kItemDropHilited);
  dropTarget_ = -1;
  Drop(list.HitTest(x, y));
  dragged_ = -1;
}

void CTMAudioPage::Drop(int target) {
  const int from = dragged_;
  const int count = static_cast<int>(records_.size());
  if (from < 0 || from >= count || target < 0 || target >= count || target == from || target == from + 1) return;
  ReviewedFile moved = std::move(records_[static_cast<std::size_t>(from)]);
  records_.erase(records_.begin() + from);
  records_.insert(records_.begin() + (target > from ? target - 1 : target), std::move(moved));
  FillList();
}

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
      each([](ReviewedFile& file) { file.Record.Title.Assign(file.Record.Artist.str() + " - " + file.Record.Title.str()); });
      break;
    case kPrependTrackCommand:
      each([](ReviewedFile& file) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d - ", file.Record.TrackNumber);
        file.Record.Title.Assign(number + file.Record.Title.str());
      });
      break;
    case kRereadTagCommand:
    case kReparseCommand:
      each([command](ReviewedFile& file) {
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
  for (const int row : rows) {
    records_[static_cast<std::size_t>(row)].Record.TrackNumber = number;
    number += dialog.Increment;
  }
}

void CTMAudioPage::OnSize(int width, int height) {
  CTMFileListPage::OnSize(width, height);
  path_ = {kMargin, 4, std::max(0, width - 2 * kMargin), 22};
}

bool CTMAudioPage::OnApply() {
  WriteTagsBack();
  return true;
}

void CTMAudioPage::WriteTagsBack() {
  CDeleteDialog progress(Owner());
  progress.Start("Updating tag information...", static_cast<int>(records_.size()));
  TagWriteBackLogFile log;
  log.Begin();
  const auto state = [](bool on) { return std::string(on ? "enabled" : "disabled"); };
  const bool enabled = RegistryDwordOr("ATM_TWB_Enable", 0) != 0;
  log.WriteString("Tag WriteBack is " + state(enabled) + ".");
  if (enabled) {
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
      if (ReadTagWithTimeout(file.Path, current, 1, 0) == 0) {
        verdict = "Tag data could not be read from file, it may be a corrupt file...skipping.";
      } else if (CompareAudioData(current, file.Record) == 0) {
        verdict = "Tag data did not change...skipping.";
      } else {
        const std::string extension = utf8::ToLower(std::filesystem::path(file.Path).extension().string());
        verdict = "File type is " + extension + "...";
        if (extension == ".mp3" || extension == ".wma") {
          // The writer finds the file by the record's path; one too long for it cannot be written.
          _AUDIODATA edited = file.Record;
          edited.FileName.Assign(file.Path);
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
      if (failed) break;
    }
  }
  log.Close();
  progress.Finish();
}

// ---- CTMDataPage -------------------------------------------------------------------------------------------

namespace {

compat::DialogTemplate DataPageTemplate() {
  return {kDataPageTemplate,
          "Data Files",
          {{kSkipDataCheck, ControlClass::kCheckBox, "Check here to SKIP all data files.", compat::kStyleTabStop},
           {kPageList, ControlClass::kListView, "", compat::kStyleTabStop | compat::kStyleMultiSelect}}};
}

}  // namespace

CTMDataPage::CTMDataPage(const std::vector<std::string>& files) : CTMFileListPage(DataPageTemplate(), kListBand) {
  // Made at once, so that a page the user never opens still hands its files to the transfer.
  for (const std::string& path : files) {
    if (IsTransferableFile(path) != 0) continue;
    ReviewedFile file;
    file.Path = path;
    file.Record.FileName.Assign(path);
    records_.push_back(std::move(file));
  }
  Resize(kPageWidth, kPageHeight);
}

void CTMDataPage::DoDataExchange(compat::DataExchange& dx) { dx.Check(kSkipDataCheck, skip_); }

bool CTMDataPage::OnInitDialog() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.InsertColumn(0, {"Filename", 200});
  list.InsertColumn(1, {"Source Path", 400});
  FillList();
  return CTMFileListPage::OnInitDialog();
}

compat::ListItem CTMDataPage::Row(const ReviewedFile& file) const {
  compat::ListItem item;
  item.texts = {std::filesystem::path(file.Path).filename().string(), file.Path};
  item.image = kDataFileImage;
  return item;
}

// ---- CTMPlaylistPage -------------------------------------------------------------------------------------

namespace {

compat::DialogTemplate PlaylistPageTemplate() {
  return {kPlaylistPageTemplate,
          "Playlists",
          {{compat::kIdStatic, ControlClass::kStatic,
            "The following directories and playlist files were detected in your transfer.  Select which playlists "
            "you would like to be created on your player.",
            0},
           {kSelectAllButton, ControlClass::kButton, "Select All", compat::kStyleTabStop},
           {kDeselectAllButton, ControlClass::kButton, "Deselect All", compat::kStyleTabStop},
           {kOverwritePlaylistsCheck, ControlClass::kCheckBox, "Overwrite existing playlists with the same name.",
            compat::kStyleTabStop},
           {kPageList, ControlClass::kListView, "", compat::kStyleTabStop | compat::kStyleCheckBoxes}}};
}

// The paths of a group's value up to the first empty piece.
int CountFiles(const std::string& value) {
  int count = 0;
  for (std::size_t begin = 0; begin < value.size();) {
    std::size_t end = value.find('|', begin);
    if (end == std::string::npos) end = value.size();
    if (end == begin) break;
    ++count;
    begin = end + 1;
  }
  return count;
}

}  // namespace

CTMPlaylistPage::CTMPlaylistPage(PlaylistSourceMap& groups)
    : compat::PropertyPage(PlaylistPageTemplate()), groups_(groups) {
  overwrite_ = static_cast<int>(RegistryDwordOr("JB_Tx_OverwritePlaylists", 0));
  const bool ticked = RegistryDwordOr("JB_Tx_DisableAskAutoPlaylistCreation", 0) == 0;
  std::map<std::string, int> names;
  for (const auto& [key, value] : groups_.Entries()) {
    std::string name(TrimWhiteSpace(key));
    if (name.empty()) continue;
    if (name.back() == '/') name.pop_back();
    ++names[name];
    rows_.push_back({key, name, CountFiles(value), ticked});
  }
  // A folder and a playlist file of the same name: each row says which it is.
  for (Row& row : rows_) {
    if (names[row.Name] > 1) row.Name += TrimWhiteSpace(row.Key).back() == '/' ? " (folder)" : " (playlist file)";
  }
  Resize(kPageWidth, kPageHeight);
}

bool CTMPlaylistPage::OnInitDialog() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.InsertColumn(0, {"Name", 400});
  list.InsertColumn(1, {"Containing", 125});
  for (const Row& row : rows_) {
    compat::ListItem item;
    item.texts = {row.Name, std::to_string(row.Files)};
    item.state = row.Ticked ? compat::kItemChecked : compat::kItemUnchecked;
    list.InsertItem(list.ItemCount(), std::move(item));
  }
  return compat::PropertyPage::OnInitDialog();
}

void CTMPlaylistPage::DoDataExchange(compat::DataExchange& dx) { dx.Check(kOverwritePlaylistsCheck, overwrite_); }

void CTMPlaylistPage::TickAll(bool ticked) {
  compat::ListViewModel& list = *ListView(kPageList);
  for (int row = 0; row < list.ItemCount(); ++row)
    list.SetItemState(row, ticked ? compat::kItemChecked : compat::kItemUnchecked, compat::kStateImageMask);
}

void CTMPlaylistPage::OnCommand(int id, int code) {
  if (id == kSelectAllButton || id == kDeselectAllButton) {
    TickAll(id == kSelectAllButton);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

int CTMPlaylistPage::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id == kPageList && info.code == compat::kNmRClick) {
    const int command = compat::TrackPopupMenu(PlaylistPageMenu(), Sheet() != nullptr ? Sheet()->Parent() : compat::kNoWindow);
    if (command != 0) OnCommand(command, 0);
  }
  return 0;
}

void CTMPlaylistPage::OnSize(int width, int height) { list_ = ListBelowBand(width, height, kPlaylistBand); }

bool CTMPlaylistPage::OnApply() {
  const compat::ListViewModel& list = *ListView(kPageList);
  for (std::size_t row = 0; row < rows_.size(); ++row) rows_[row].Ticked = list.Checked(static_cast<int>(row));
  WriteRegistryDword("JB_Tx_OverwritePlaylists", static_cast<uint32_t>(overwrite_));
  return true;
}

void CTMPlaylistPage::Settle() {
  std::vector<std::string> dropped;
  for (const auto& [key, value] : groups_.Entries()) {
    const bool kept = std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) { return row.Ticked && row.Key == key; });
    if (!kept) dropped.push_back(key);
  }
  for (const std::string& key : dropped) groups_.Remove(key);
}

// ---- CTransferManagerSheet ---------------------------------------------------------------------------------

CTransferManagerSheet::CTransferManagerSheet(std::vector<std::string> files, PlaylistSourceMap& groups, compat::Hwnd owner)
    : compat::PropertySheet(kTransferManagerTitle, owner),
      audio_(files),
      data_(files),
      playlists_(groups),
      options_(),
      width_(kSheetWidth),
      height_(kSheetHeight) {
  SetApplyButton(false);
  options_.SetTitle("Options");
  for (compat::PropertyPage* page : {static_cast<compat::PropertyPage*>(&audio_), static_cast<compat::PropertyPage*>(&data_),
                                     static_cast<compat::PropertyPage*>(&playlists_),
                                     static_cast<compat::PropertyPage*>(&options_)})
    AddPage(page);
}

const std::vector<int>& CTransferManagerSheet::TabImages() {
  static const std::vector<int> images = {9, 10, 13, 22};
  return images;
}

int CTransferManagerSheet::Run(const Script& script) {
  const int result = DoModal(script);
  if (result == compat::kIdOk) playlists_.Settle();
  return result;
}

std::vector<ReviewedFile> CTransferManagerSheet::TakeWorkList() {
  std::vector<ReviewedFile> work = audio_.TakeRecords();
  if (!data_.SkipAll()) {
    std::vector<ReviewedFile> data = data_.TakeRecords();
    work.insert(work.end(), std::make_move_iterator(data.begin()), std::make_move_iterator(data.end()));
  }
  return work;
}

void CTransferManagerSheet::OnHelp() {
  std::string address;
  ReadRegistryString("URL_HelpATM", address);
  if (address.empty()) ReadRegistryString("URL_Help", address);
  ShellOpenDocument(address);
}

int CTransferManagerSheet::PageWidth() const { return kPageWidth + width_ - kSheetWidth; }
int CTransferManagerSheet::PageHeight() const { return kPageHeight + height_ - kSheetHeight; }

void CTransferManagerSheet::Resize(int width, int height) {
  if (!IsOpen()) return;
  width_ = std::max(width, kSheetWidth);
  height_ = std::max(height, kSheetHeight);
  // Pages only keep the places of their controls: those not made yet take them too.
  for (int i = 0; i < PageCount(); ++i) Page(i)->Resize(PageWidth(), PageHeight());
}
