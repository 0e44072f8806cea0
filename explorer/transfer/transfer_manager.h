// The Transfer Manager: the sheet "Prepare for Transfer..." in which the user reviews a transfer before
// it starts. Its pages:
//   - Audio Tracks: one record per audio file, read from its tag; the user edits the records (tag
//     editor, field copy and swap, numbering, prefixes, re-reading), reorders them by dragging and
//     removes them. On OK the edited tags may be written back into the files ("ATM_TWB_Enable"), with
//     every step in the tag write-back log.
//   - Data Files: the other files, which the user may remove or leave out as a whole.
//   - Playlists: one row per group of the expansion's playlist map; the groups left unticked are
//     removed from the map, so no playlist is made of them.
//   - Options: the advanced transfer options.
// After OK the managed loop of the transfer engine sends the records as they were reviewed.
//
// The sheet and its pages belong to the thread that runs them (the transfer's user-interface thread).
#pragma once

#include <string>
#include <vector>

#include "compat/ui/menu.h"
#include "compat/ui/property_sheet.h"
#include "core/device/audio_data.h"
#include "explorer/options/option_pages.h"
#include "explorer/transfer/playlist_source_map.h"

// A file of the transfer as reviewed: its full path and its track record (for a data file, only the
// record's path is set).
struct ReviewedFile {
  std::string Path;
  _AUDIODATA Record;
};

inline constexpr const char* kTransferManagerTitle = "Prepare for Transfer...";

// Templates and controls.
inline constexpr int kAudioPageTemplate = 521;
inline constexpr int kDataPageTemplate = 533;
inline constexpr int kPlaylistPageTemplate = 536;
inline constexpr int kAdvancedOptionsTemplate = 546;
inline constexpr int kPageList = 1101;
inline constexpr int kAudioPathEdit = 1111;
inline constexpr int kSkipDataCheck = 1108;
inline constexpr int kSelectAllButton = 604;
inline constexpr int kDeselectAllButton = 605;
inline constexpr int kOverwritePlaylistsCheck = 1147;

// Commands of the pages' context menus (598 on the audio and data pages, 603 on the playlist page).
inline constexpr int kEditTagsCommand = 5000;
inline constexpr int kAutoFillCommand = 5001;
inline constexpr int kRemoveCommand = 5002;
inline constexpr int kCopyFieldCommand = 609;
inline constexpr int kSwapFieldsCommand = 608;
inline constexpr int kPrependArtistCommand = 626;
inline constexpr int kPrependTrackCommand = 625;
inline constexpr int kRereadTagCommand = 621;
inline constexpr int kReparseCommand = 606;

// Row images of the audio and data lists (bitmap 602).
inline constexpr int kCompleteTagImage = 0;
inline constexpr int kIncompleteTagImage = 1;
inline constexpr int kDataFileImage = 2;

inline constexpr const char* kNoItemsSelected = "No items selected.";

// Menu 598 (the audio page), the same without its first four entries (the data page), menu 603.
compat::Menu AudioPageMenu();
compat::Menu DataPageMenu();
compat::Menu PlaylistPageMenu();

// A rectangle of a page's client area, in pixels.
struct PageRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PageRect&) const = default;
};

// The page size at creation; the sheet grows its pages from there.
inline constexpr int kPageWidth = 600;
inline constexpr int kPageHeight = 340;
// The margin around a page's list and the band above the audio and data pages' lists (the audio
// page's path line).
inline constexpr int kPageMargin = 10;
inline constexpr int kListBand = 30;

// A page whose list 1101 holds the records of files: the records, their removal (command 5002 and the
// Delete key) and the layout of the list below a band at the top.
class CTMFileListPage : public compat::PropertyPage {
 public:
  // The records in list order. The page owns them until TakeRecords.
  const std::vector<ReviewedFile>& Records() const { return records_; }
  std::vector<ReviewedFile> TakeRecords() { return std::move(records_); }
  // The list's place after the last layout.
  PageRect ListRect() const { return list_; }
  // Runs a command of the page's menu.
  virtual void RunCommand(int command);

 protected:
  CTMFileListPage(compat::DialogTemplate templ, int band);
  // The list row of a record.
  virtual compat::ListItem Row(const ReviewedFile& file) const = 0;
  virtual compat::Menu ContextMenu() const = 0;
  // Refills the list from the records.
  void FillList();
  // The selected rows in list order; none shows kNoItemsSelected.
  std::vector<int> SelectedRows() const;
  void RemoveSelected();
  void ShowContextMenu();
  // The owner of the dialogs the page opens: the sheet's owner.
  compat::Hwnd Owner() const;

  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnCommand(int id, int code) override;
  void OnSize(int width, int height) override;

  std::vector<ReviewedFile> records_;

 private:
  int band_;
  PageRect list_;
};

// Dialog 521 "Audio Tracks".
class CTMAudioPage : public CTMFileListPage {
 public:
  // `files`: the transfer's file list; the transferable audio files become records when the page is
  // first shown.
  explicit CTMAudioPage(std::vector<std::string> files);

  void RunCommand(int command) override;
  // The pointer while a row is dragged (client co-ordinates of the list): the row under it is
  // highlighted as the drop target; the button's release drops the row there.
  void OnMouseMove(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  bool ReordersRows(int id) const override { return id == kPageList; }
  int DraggedRow() const { return dragged_; }
  PageRect PathRect() const { return path_; }

 protected:
  bool OnInitDialog() override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnSize(int width, int height) override;
  // OK: the tag write-back.
  bool OnApply() override;
  compat::ListItem Row(const ReviewedFile& file) const override;
  compat::Menu ContextMenu() const override { return AudioPageMenu(); }

 private:
  void ReadRecords();
  void ShowSelectedPath();
  void EditTags(const std::vector<int>& rows);
  void CopyOrSwapFields(const std::vector<int>& rows, bool swap);
  void AutoFillTrackNumbers(const std::vector<int>& rows);
  void Drop(int target);
  void WriteTagsBack();

  std::vector<std::string> files_;
  int dragged_ = -1;
  int dropTarget_ = -1;
  PageRect path_;
};

// Dialog 533 "Data Files": every file of the list that is not transferable audio.
class CTMDataPage : public CTMFileListPage {
 public:
  explicit CTMDataPage(const std::vector<std::string>& files);
  // Check box 1108: the data files stay behind.
  bool SkipAll() const { return skip_ != 0; }

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  bool OnInitDialog() override;
  compat::ListItem Row(const ReviewedFile& file) const override;
  compat::Menu ContextMenu() const override { return DataPageMenu(); }

 private:
  int skip_ = 0;
};

// Dialog 536 "Playlists": one row per group of the map whose name is not blank. A group's name is its
// key without the trailing "/" of a folder; where a folder and a playlist file share a name, their rows
// read "<name> (folder)" and "<name> (playlist file)". Rows are ticked unless
// "JB_Tx_DisableAskAutoPlaylistCreation" is set.
class CTMPlaylistPage : public compat::PropertyPage {
 public:
  struct Row {
    std::string Key;   // the group's key in the map
    std::string Name;  // as shown
    int Files = 0;     // "Containing"
    bool Ticked = true;
  };
  // `groups` must outlive the page; Settle edits it.
  explicit CTMPlaylistPage(PlaylistSourceMap& groups);
  const std::vector<Row>& Rows() const { return rows_; }
  // Removes from the map every group that has no ticked row (a page never shown keeps its first
  // ticks).
  void Settle();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnSize(int width, int height) override;
  // OK: takes the ticks and stores "JB_Tx_OverwritePlaylists".
  bool OnApply() override;

 private:
  void TickAll(bool ticked);

  PlaylistSourceMap& groups_;
  std::vector<Row> rows_;
  int overwrite_ = 0;
  PageRect list_;
};

class CTransferManagerSheet : public compat::PropertySheet {
 public:
  // `files` the transfer's list; `groups` the expansion's playlist map, which OK edits (it must
  // outlive the sheet); `owner` the window the sheet and its dialogs belong to.
  CTransferManagerSheet(std::vector<std::string> files, PlaylistSourceMap& groups, compat::Hwnd owner);

  // Runs the sheet (DoModal) and returns IDOK or IDCANCEL; after OK the playlist map holds only the
  // groups left ticked.
  int Run(const Script& script = {});
  // After OK: the audio page's records, then the data page's unless they are left out. The sheet
  // gives them up.
  std::vector<ReviewedFile> TakeWorkList();

  CTMAudioPage& AudioPage() { return audio_; }
  CTMDataPage& DataPage() { return data_; }
  CTMPlaylistPage& PlaylistPage() { return playlists_; }

  // The Help button: the page of "URL_HelpATM", else of "URL_Help", opened with the shell.
  void OnHelp() override;
  // While the sheet runs: its client area takes this size (never below its size at creation) and the
  // pages grow or shrink by the change.
  void Resize(int width, int height);
  // The size a page has now (at creation kPageWidth by kPageHeight).
  int PageWidth() const;
  int PageHeight() const;
  // Tab images, in page order.
  static const std::vector<int>& TabImages();

 private:
  CTMAudioPage audio_;
  CTMDataPage data_;
  CTMPlaylistPage playlists_;
  OptTransfersAdvanced options_;
  int width_;
  int height_;
};
