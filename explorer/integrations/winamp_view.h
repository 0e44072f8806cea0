// The media-library plug-in's view: a child dialog that lists the items of the namespace's first device
// folder, shows their totals and sends tracks to the host as streams of the Manager's web server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "compat/ui/dialog.h"
#include "explorer/integrations/ml_host.h"

// The view dialog's controls.
inline constexpr int kWinampViewTemplate = 6001;
inline constexpr int kWinampList = 1101;
inline constexpr int kWinampStatus = 6002;
inline constexpr int kWinampPlay = 6005;
inline constexpr int kWinampPlayAll = 6006;
inline constexpr int kWinampEnqueue = 6007;
inline constexpr int kWinampEnqueueAll = 6008;
inline constexpr int kWinampHelp = 6009;

struct WinampColumn {
  const char* title;
  int width;
  int format;  // 0 left, 1 right, 2 centre
};
inline constexpr WinampColumn kWinampColumns[8] = {{"Name", 500, 2},    {"Type", 40, 0},   {"Size", 70, 0},
                                                   {"Length", 60, 1},   {"Bitrate", 70, 1}, {"Genre", 100, 1},
                                                   {"Year", 40, 0},     {"Comment", 200, 1}};
// The host's child resizing: the list stretches, the buttons and the status line stay at the bottom,
// Help at the right.
inline constexpr ChildWndResizeItem kWinampResizeTable[8] = {{1101, 0x0011}, {6004, 0x0101}, {6005, 0x0101},
                                                             {6006, 0x0101}, {6007, 0x0101}, {6008, 0x0101},
                                                             {6002, 0x0101}, {6009, 0x1010}};

compat::DialogTemplate WinampViewTemplate();

class CShellFolder;
class CShellView;

// The view: a child dialog whose list shows the items of the namespace root's first folder. The data
// calls (CellText, UpdateStatus, PlayInWinamp ...) work on the items in list order, also before the
// dialog is created; the window parts (columns, icons, skin, sorting) need Create. `host` is what the
// host's skin functions are handed (the MlView).
class CWinampMLDlg : public compat::Dialog {
 public:
  explicit CWinampMLDlg(compat::Hwnd parent = compat::kNoWindow);
  ~CWinampMLDlg() override;

  void SetHostHandle(void* host) { host_ = host; }

  // Lists the items of the namespace root's first folder in the view's order.
  void FillList();
  // Lists `items` (FillList; a dialog created with items set keeps them).
  void SetItems(std::vector<compat::OwnedItemIdList> items);
  std::size_t Count() const { return items_.size(); }
  const compat::ItemIdList* ItemAt(std::size_t index) const;

  // True when the first item is a message line, message title or help link: the list shows only
  // the Name column.
  bool NameOnly() const;
  // The text of a list cell (column 0 to 7); empty for an index out of range or an unreadable item.
  std::string CellText(std::size_t index, int column) const;
  // The row's icon position in the item image lists (asked of the folder once, then kept); -1 for none.
  int32_t IconOf(std::size_t index);
  // "%d file%s %s(%.2fMB, %02d:%02d:%02d)." over `selected`, or over every item when it is empty.
  std::string UpdateStatus(const std::vector<std::size_t>& selected) const;
  // Builds the records of the selected (or all) tracks and hands them to the host; 0 when nothing
  // was sent.
  intptr_t PlayInWinamp(bool all, bool enqueue, const std::vector<std::size_t>& selected);
  // The first selected item: a help link or a web item opens its detail (http and https only), any
  // other enqueues the selection.
  void OnItemActivate(const std::vector<std::size_t>& selected);
  // A button (6005 to 6009) over `selected`; 0 for any other id.
  intptr_t OnCommandId(int id, const std::vector<std::size_t>& selected);
  // A header click: the view's sort column becomes `column`, its direction flips, and the items are
  // ordered by the view's comparison. Rows move; `selected` is moved with them.
  void OnHeaderClick(int column, std::vector<std::size_t>* selected = nullptr);
  // The list's menu at the cursor: "Play in Winamp" and "Enqueue in Winamp" over the selection.
  void OnRightClick();
  // Opens the page of the setting URL_Help.
  void OnHelp();
  // The host's skin: the child resizing over the table (not when minimised), the border drawing,
  // the dialog-message handler (0 without one).
  void OnSize(int width, int height) override;
  void OnSizeEvent(bool minimised, int width, int height);
  void OnPaint();
  intptr_t DefWindowProc(uint32_t message, intptr_t wparam, intptr_t lparam);
  // Empties the list and gives the list's skin back.
  void OnDestroy();

  uint32_t TextColour() const { return text_colour_; }
  uint32_t BackgroundColour() const { return background_colour_; }
  intptr_t SkinHandle() const { return skin_; }
  int Repaints() const { return repaints_; }

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;

 private:
  // The namespace root's first folder and its view, made once.
  bool OpenFirstFolder();
  // The list's rows from the items, and the column widths that follow from them.
  void LoadRows();
  // Orders the items by the view's comparison at its sort column and direction.
  void SortRows(std::vector<std::size_t>* selected);
  std::vector<std::size_t> SelectedRows();
  void ShowStatus();

  std::vector<compat::OwnedItemIdList> items_;
  std::vector<int32_t> icons_;  // per item: -2 not asked yet
  std::unordered_map<const compat::ItemIdList*, std::size_t> sorting_;  // item to position while sorting
  CShellFolder* root_ = nullptr;
  CShellFolder* folder_ = nullptr;
  CShellView* view_ = nullptr;
  void* host_ = nullptr;
  void* skin_functions_[5] = {};  // colour, dialog messages, borders, resize set-up, resize
  intptr_t skin_ = 0;
  uint32_t text_colour_ = 0xFFFFFF;
  uint32_t background_colour_ = 0;
  int repaints_ = 0;
};
