// The Transfer Manager's sheet, the list pages' shared part, the data and playlist pages and the
// options page. The audio page is in transfer_manager_audio.cpp.
#include "explorer/transfer/transfer_manager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "core/util/trim.h"
#include "core/util/utf8.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/playlist_files.h"
#include "explorer/common/report_files.h"

using compat::ControlClass;

namespace {

// The sheet's client area at creation: the page, the tabs above it and the buttons below.
constexpr int kSheetWidth = kPageWidth + 14;
// The client area is 614 by 412 at creation. PageWidth and PageHeight subtract these two constants
// again, so the 14 and 72 pixels around the page stay fixed and all growth goes to the page.
constexpr int kSheetHeight = kPageHeight + 72;

// The band above the playlist page's list: its explanation and buttons.
constexpr int kPlaylistBand = 75;

// With the creation size of 600 by 340 and the playlist band of 75, the list lands at (10, 75),
// 580 wide and 255 high. The clamps keep a page smaller than its band and margins from getting a
// negative size.
PageRect ListBelowBand(int width, int height, int band) {
  return {kPageMargin, band, std::max(0, width - 2 * kPageMargin), std::max(0, height - band - kPageMargin)};
}

// The menu items from `first` on.
compat::Menu MenuFrom(const compat::Menu& menu, int first) {
  // Items are copied whole, separators included. A `first` at or past the end gives an empty menu.
  compat::Menu part;
  for (int i = first; i < menu.Count(); ++i) part.Insert(part.Count(), menu.Items()[static_cast<std::size_t>(i)]);
  return part;
}

}  // namespace

// The order of the entries matters: DataPageMenu cuts this menu by position, so an entry added or
// removed among the first four shifts what the data page shows.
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

// Separators count as entries: 0 is Edit Tag(s), 1 a separator, 2 and 3 the field copy and swap,
// so the data page's menu begins at Auto-Fill.
compat::Menu DataPageMenu() { return MenuFrom(AudioPageMenu(), 4); }

// The entries reuse the ids of the page's two buttons, so CTMPlaylistPage::OnCommand serves both.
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

// Row n of the list shows records_[n]. RemoveSelected uses row numbers as record indexes, so the
// list has to be refilled whenever the records change.
void CTMFileListPage::FillList() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.DeleteAllItems();
  for (const ReviewedFile& file : records_) list.InsertItem(list.ItemCount(), Row(file));
}

// An empty result has already been reported to the user, so callers need no message of their own.
// A page whose list control does not exist yet counts as nothing selected.
std::vector<int> CTMFileListPage::SelectedRows() const {
  const compat::Control* control = GetControl(kPageList);
  std::vector<int> rows = control != nullptr ? control->list.SelectedItems() : std::vector<int>{};
  if (rows.empty()) ShowMessage(kNoItemsSelected, compat::kMbIconInformation);
  return rows;
}

void CTMFileListPage::RemoveSelected() {
  std::vector<int> rows = SelectedRows();
  // Erasing runs from the highest row down, because each erase moves the later records up. With
  // rows 1 and 3 selected, erasing 1 first would leave the wanted record at 2, and the erase at 3
  // would hit its neighbour.
  std::sort(rows.rbegin(), rows.rend());
  for (const int row : rows) {
    if (row >= 0 && static_cast<std::size_t>(row) < records_.size()) records_.erase(records_.begin() + row);
  }
  if (!rows.empty()) FillList();
}

void CTMFileListPage::ShowContextMenu() {
  // The menu comes from the derived page, and the pick goes to the virtual RunCommand, so a page
  // with more commands gets them here. Zero stands for no pick.
  const int command = compat::TrackPopupMenu(ContextMenu(), Owner());
  if (command != 0) RunCommand(command);
}

// The shared part knows removal alone; other commands do nothing unless a derived page overrides
// this.
void CTMFileListPage::RunCommand(int command) {
  if (command == kRemoveCommand) RemoveSelected();
}

int CTMFileListPage::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id != kPageList) return 0;
  if (info.code == compat::kNmRClick) {
    ShowContextMenu();
  } else if (info.code == compat::kLvnKeyDown && info.key == compat::kVkDelete) {
    // The key takes the same path as the menu entry, so an override of RunCommand sees both.
    RunCommand(kRemoveCommand);
  }
  return 0;
}

void CTMFileListPage::OnCommand(int id, int code) {
  const compat::Menu menu = ContextMenu();
  // An id counts as a menu command only with code 0 and when this page's menu can pick it.
  // Everything else goes on to the base page.
  if (code == 0 && menu.Pickable(id)) {
    RunCommand(id);
    return;
  }
  compat::PropertyPage::OnCommand(id, code);
}

void CTMFileListPage::OnSize(int width, int height) { list_ = ListBelowBand(width, height, band_); }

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
    // Transferable audio is left to the audio page, which is built from the same file list.
    if (IsTransferableFile(path) != 0) continue;
    ReviewedFile file;
    file.Path = path;
    file.Record.FileName.Assign(path);
    records_.push_back(std::move(file));
  }
  Resize(kPageWidth, kPageHeight);
}

// Ties the check box to skip_, which SkipAll reports and TakeWorkList acts on.
void CTMDataPage::DoDataExchange(compat::DataExchange& dx) { dx.Check(kSkipDataCheck, skip_); }

bool CTMDataPage::OnInitDialog() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.InsertColumn(0, {"Filename", 200});
  list.InsertColumn(1, {"Source Path", 400});
  // The columns come first, since Row supplies one text for each of them.
  FillList();
  return CTMFileListPage::OnInitDialog();
}

// The texts follow the column order of OnInitDialog: file name, then full path.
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
  // Paths are separated by "|". "a|b" counts 2 and "a|" counts 1, while "a||b" also counts 1
  // because the empty piece ends the count. An empty value or a leading "|" gives 0.
  int count = 0;
  for (std::size_t begin = 0; begin < value.size();) {
    std::size_t end = value.find('|', begin);
    // The last path needs no closing "|": its end is the end of the value, and `begin` then passes
    // the size and ends the loop.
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
  // Counts how often each shown name occurs, after the slash is gone: the keys "Rock/" and "Rock"
  // both count under "Rock", making 2.
  std::map<std::string, int> names;
  for (const auto& [key, value] : groups_.Entries()) {
    std::string name(TrimText(key));
    // A blank key gets no row, and so Settle removes its group from the map.
    if (name.empty()) continue;
    if (name.back() == '/') name.pop_back();
    ++names[name];
    // The key is stored as it stands in the map, untrimmed, because Settle compares it exactly.
    rows_.push_back({key, name, CountFiles(value), ticked});
  }
  // A folder and a playlist file of the same name: each row says which it is.
  for (Row& row : rows_) {
    // This needs a second pass, as the counts are complete only after the first. The slash is
    // looked up in the key because Name has lost it: "Rock/" becomes "Rock (folder)" and "Rock"
    // becomes "Rock (playlist file)".
    if (names[row.Name] > 1) row.Name += TrimText(row.Key).back() == '/' ? " (folder)" : " (playlist file)";
  }
  Resize(kPageWidth, kPageHeight);
}

bool CTMPlaylistPage::OnInitDialog() {
  compat::ListViewModel& list = *ListView(kPageList);
  list.InsertColumn(0, {"Name", 400});
  list.InsertColumn(1, {"Containing", 125});
  // Rows go in with the order of rows_, which OnApply relies on when it reads the ticks back by
  // index.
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
  // Changes the list's boxes alone; rows_ follows in OnApply. The mask limits the change to the
  // check state, so a row's selection is left as it was.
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
    // The pick is handled as if the button with that id had been pressed.
    if (command != 0) OnCommand(command, 0);
  }
  return 0;
}

void CTMPlaylistPage::OnSize(int width, int height) { list_ = ListBelowBand(width, height, kPlaylistBand); }

bool CTMPlaylistPage::OnApply() {
  const compat::ListViewModel& list = *ListView(kPageList);
  // Until this point ticks set by the user exist only in the list, and Settle looks at rows_.
  for (std::size_t row = 0; row < rows_.size(); ++row) rows_[row].Ticked = list.Checked(static_cast<int>(row));
  // The constructor reads this value back, so the next sheet starts with the same choice.
  WriteRegistryDword("JB_Tx_OverwritePlaylists", static_cast<uint32_t>(overwrite_));
  return true;
}

void CTMPlaylistPage::Settle() {
  // The keys are gathered first and removed afterwards, so that the map is not changed while its
  // entries are being walked.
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
  SetHelpButton(true);
  options_.SetTitle("Options");
  // The order here sets the order of the tabs and must match TabImages. The pages are members of
  // the sheet, so the pointers stay good as long as it does.
  for (compat::PropertyPage* page : {static_cast<compat::PropertyPage*>(&audio_), static_cast<compat::PropertyPage*>(&data_),
                                     static_cast<compat::PropertyPage*>(&playlists_),
                                     static_cast<compat::PropertyPage*>(&options_)})
    AddPage(page);
}

// One image per page in the order the constructor adds them: audio, data, playlists, options. The
// static vector keeps the returned reference valid.
const std::vector<int>& CTransferManagerSheet::TabImages() {
  static const std::vector<int> images = {9, 10, 13, 22};
  return images;
}

// The map is edited only after OK; any other result leaves every group in place.
int CTransferManagerSheet::Run(const Script& script) {
  const int result = DoModal(script);
  if (result == compat::kIdOk) playlists_.Settle();
  return result;
}

// Audio records come first in the run, then data files. The records are moved out, so this is
// meant to be called once, after the sheet has closed. With the skip box ticked, the data page
// keeps its records.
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
  // An address that is present but empty counts as unset too, and falls through to the general
  // one.
  if (address.empty()) ReadRegistryString("URL_Help", address);
  if (address.empty()) {
    ShowMessage("Could not read url for help page from the registry.\n\n" + UnsetAddressText("URL_HelpATM or URL_Help"),
                compat::kMbIconInformation);
    return;
  }
  ShellOpenDocument(address);
}

// The page takes the sheet's growth one for one: a sheet 700 wide gives 600 + 700 - 614 = 686.
int CTransferManagerSheet::PageWidth() const { return kPageWidth + width_ - kSheetWidth; }
int CTransferManagerSheet::PageHeight() const { return kPageHeight + height_ - kSheetHeight; }

void CTransferManagerSheet::Resize(int width, int height) {
  if (!IsOpen()) return;
  // The two directions are limited separately. A request for 500 by 900 is kept as 614 by 900,
  // which makes the pages 600 by 828.
  width_ = std::max(width, kSheetWidth);
  height_ = std::max(height, kSheetHeight);
  // Pages only keep the places of their controls: those not made yet take them too.
  for (int i = 0; i < PageCount(); ++i) Page(i)->Resize(PageWidth(), PageHeight());
}
