// CShellView: the right-hand pane the shell shows for a folder of the device namespace. The namespace
// folder makes one per folder (CreateViewObject); the frame (an IShellBrowser) then asks it for its
// window. The view window (class kNamespaceViewClass, a child of the frame's window) holds the list
// view of the folder's children and, for a few folders, an inner toolbar; the view puts its buttons on
// the frame's toolbar, merges its Edit and View items into the frame's menus and writes the frame's
// status bar. Every message of the view window passes through WindowProc: window messages, the list's
// notifications, commands, the device's now-playing message (kKernelStatusMessage) and the view
// commands other windows post (KernelRefreshViewMessage).
//
// All calls come on the thread that owns the frame; the list filling and the item texts take the
// process-wide view lock (theViewLock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "compat/shell/shell_interfaces.h"
#include "compat/ui/list_view_control.h"
#include "compat/ui/menu.h"
#include "compat/ui/toolbar_control.h"
#include "explorer/common/item_record.h"
#include "explorer/shell/view/list_columns.h"

class CShellFolder;

// The ids of the list view and the inner toolbar in the view window, and the toolbar's height in pixels.
inline constexpr int kListViewId = 1001;
inline constexpr int kInnerToolbarId = 1;
inline constexpr int kInnerToolbarHeight = 26;
// The status bar's parts (right edges) that an active view sets.
inline constexpr int32_t kStatusPartEdges[3] = {300, 500, -1};
// The message of the window's creation with its view.
inline constexpr uint32_t kWmNcCreate = 0x0081;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmEraseBackground = 0x0014;

class CShellView;

// The drop target of a data-folder view's list: drops on a data-folder row go to that folder, the
// others to the view's folder. The view owns it and revokes it before it goes.
class CViewDropTarget : public compat::ComObject<compat::IDropTarget> {
 public:
  explicit CViewDropTarget(CShellView* view);

  compat::HRESULT DragEnter(compat::IDataObject* data, uint32_t keyState, compat::Point point, uint32_t* effect) override;
  compat::HRESULT DragOver(uint32_t keyState, compat::Point point, uint32_t* effect) override;
  compat::HRESULT DragLeave() override;
  compat::HRESULT Drop(compat::IDataObject* data, uint32_t keyState, compat::Point point, uint32_t* effect) override;

 protected:
  void* Find(const compat::Guid& iid) override;

 private:
  // Moves the drop highlight to `row` (-1: none).
  void Highlight(int row);

  CShellView* view_;
  int hovered_ = -1;
};

class CShellView : public compat::ComObject<compat::IShellView> {
 public:
  // `owner` (kept with a reference) made the view for its own list `folder` (copied; null at the root).
  CShellView(CShellFolder* owner, const compat::ItemIdList* folder);

  // IOleWindow.
  compat::HRESULT GetWindow(compat::Hwnd* out) override;
  compat::HRESULT ContextSensitiveHelp(int32_t enter) override;
  // IShellView.
  compat::HRESULT TranslateAccelerator(const compat::Msg* message) override;
  compat::HRESULT EnableModeless(int32_t enable) override;
  compat::HRESULT UIActivate(uint32_t state) override;
  compat::HRESULT Refresh() override;
  compat::HRESULT CreateViewWindow(compat::IShellView* previous, const compat::FolderSettings* settings,
                                   compat::IShellBrowser* browser, const compat::Rect* rect, compat::Hwnd* out) override;
  compat::HRESULT DestroyViewWindow() override;
  compat::HRESULT GetCurrentInfo(compat::FolderSettings* out) override;
  compat::HRESULT AddPropertySheetPages(uint32_t reserved, compat::AddPropertySheetPage add,
                                        std::intptr_t context) override;
  compat::HRESULT SaveViewState() override;
  compat::HRESULT SelectItem(const compat::ItemIdList* item, uint32_t flags) override;
  compat::HRESULT GetItemObject(uint32_t item, const compat::Guid& iid, void** out) override;

  // The view window's procedure (the class procedure of every view window of this process). Lets no
  // exception out.
  int32_t WindowProc(compat::Hwnd window, uint32_t message, uint32_t wparam, int32_t lparam);

  // The view object: the frame's buttons, activation, menus and check marks.
  void AddToolbarButtons();
  void OnActivate(uint32_t state);
  void MergeMenus();
  void UpdateToolbarChecks();

  // The list view: creation, layout, view modes, row colours, filling.
  int32_t OnCreate();
  int32_t OnSize(int width, int height);
  void CreateColumnSet();
  // Menu choice 0 large icons, 1 details, 2 small icons, 3 list.
  void SetViewMode(int choice);
  int32_t OnCustomDraw(compat::ListCustomDraw& draw);
  void FillList();
  void Refill();
  void ClearList();

  // Routing: focus, notifications, commands and view commands.
  void OnSetFocus();
  int32_t OnNotify(compat::NotifyHeader& header);
  int32_t OnCommand(int command);
  void OnViewCommand(int32_t command);
  void SelectAll();
  void InvertSelection();
  // The menus at the mouse pointer (compat::GetCursorPos): the header menu over the header, the toolbar
  // commands with Ctrl held, else the items' menu of the selection (of the folder itself when nothing
  // is selected or the view has no focus). Returns 0.
  int32_t OnContextMenu();
  // The media keys (WM_APPCOMMAND): 1 for next, previous, stop and play/pause, else 0.
  int32_t OnAppCommand(int32_t lparam);
  // The keys of the list (LVN_KEYDOWN) with the modifiers held (compat::IsKeyDown).
  void OnListKeyDown(int key);
  // The selection commands.
  void CopySelectionToPc();
  void PasteFiles();
  void DeleteSelection();
  void OpenProperties();

  // Opening rows (NM_DBLCLK, NM_RETURN, view command 3015) and the track default action.
  void OpenSelectedItem();
  void RunDefaultAction();
  // Dragging rows: out of the view (LVN_BEGINDRAG), or reordering them inside a playlist, the Active
  // Queue or a memory segment while the view window holds the mouse capture (WM_MOUSEMOVE,
  // WM_LBUTTONUP, Escape). Each returns 0.
  void OnBeginDrag();
  int32_t OnReorderMouseMove(int32_t lparam);
  int32_t OnReorderDrop();
  int32_t OnReorderKeyDown(int key);
  // The row under the mouse during a reorder, -1 when none.
  int HoveredRow() const { return hovered_; }
  // A row's item-id list (its item data), null when there is no such row.
  const compat::ItemIdList* RowItem(int row) const;
  compat::IDropTarget* FolderDropTarget() const { return folder_drop_target_; }
  // The view's own list (relative to the owner's parent), null at the root.
  const compat::ItemIdList* FolderList() const { return folder_; }

  // Item and status texts.
  void OnGetDispInfo(compat::ListDispInfo& info);
  // The text of a row (its item-id list) in a list column: the folder's display name in the name
  // column, else the column's text. Device failures reach the caller.
  std::string RowText(const compat::ItemIdList* item, int listColumn);
  void UpdateStatusText();
  void UpdateSelectionStatus();
  // The merged View menu's Properties, grey while no row is selected (told to the browser when it
  // changed).
  void UpdateMenuStates();
  int32_t OnNowPlaying(uint32_t trackWord, int32_t position);

  // Sorting: the order of two rows (their item data) by the sort column and direction.
  int CompareListItems(std::intptr_t first, std::intptr_t second);
  // Whether the folder's rows keep the folder's order (for the sort column).
  bool FolderOrdersRows();
  static bool IsLineRow(const compat::ItemIdList* row);
  void SortList();
  // A list of another window that the view's comparison orders (the media-library view): its row
  // texts by list column and its column headings stand in for the view's own.
  struct SortTarget {
    std::function<std::string(const compat::ItemIdList* row, int column)> text;
    std::function<std::string(int column)> heading;
  };
  void SetSortTarget(SortTarget target) { target_ = std::move(target); }
  // A header click: the column becomes the sort column and the direction flips.
  void ClickSortColumn(int column) {
    sort_column_ = column;
    sort_direction_ = -sort_direction_;
  }

  // State for the frame's host and tests.
  compat::Hwnd ViewWindow() const { return window_; }
  compat::ListViewControl* List() { return list_.get(); }
  ListColumnSet* Columns() { return columns_.get(); }
  const compat::Toolbar* InnerToolbar() const { return inner_ ? &inner_->Model() : nullptr; }
  const compat::Menu* MergedMenu() const { return merged_.get(); }
  uint32_t ActivationState() const { return activation_; }
  const compat::FolderSettings& Settings() const { return settings_; }
  int SortColumn() const { return sort_column_; }
  int SortDirection() const { return sort_direction_; }
  int LastActedItem() const { return last_acted_; }
  void SetLastActedItem(int item) { last_acted_ = item; }
  bool HasBackgroundImage() const { return background_; }
  bool SpreadsheetView() const { return spreadsheet_ != 0; }
  uint32_t SpreadsheetColour() const { return spreadsheet_colour_; }
  // Presses a button of the inner toolbar: its command goes to the view window, whose answer is returned
  // (0 when no such button).
  int32_t PressInnerButton(int command);

 protected:
  ~CShellView() override;
  void* Find(const compat::Guid& iid) override;

 private:
  // The folder's kind and sub-kind; false at the namespace root (or for an unreadable folder id).
  bool FolderKind(ItemKind& kind, int32_t& subKind) const;
  // A status-bar part of the frame.
  void SetStatusText(int part, const std::string& text);
  void CheckButton(int command, bool checked);
  void FreeRows();
  // The selected rows' items in list order; the last selected row becomes the last acted item when
  // `remember` is set. Throws CPidlException for a row that cannot be read.
  CPidlList SelectedItems(bool remember);
  // A command of the folder's own context menu (the folder's item handed to it).
  void RunFolderMenuCommand(int command);
  // Shows a popup at the mouse pointer; its choice arrives as WM_COMMAND.
  void TrackPopupForCommand(const compat::Menu& menu);
  // The playback commands 2600 to 2607.
  void RunPlaybackCommand(int command);
  void ShowOptionsSheet();
  void ShowReportsSheet();
  void BrowseToRemembered(int command);
  // The owner folder's absolute list.
  const compat::ItemIdList* OwnerList() const;
  void RunActionLine(const CPidlLast& row);
  // A notice's text: opened when it names a folder or a document, else shown.
  void OpenNotice(const std::string& text);
  // Whether rows of this folder are reordered by dragging them.
  bool ReorderFolder() const;
  // Moves the dragged rows before the hovered one on the device (a refusal is told); false where the device
  // has no move.
  bool MoveDraggedRows();

  int sort_column_ = 0;
  SortTarget target_;
  // While SortList runs: each row's compared texts (of the sort column and of column 0), made once.
  std::unordered_map<const compat::ItemIdList*, std::string> sort_texts_[2];
  std::unordered_map<const compat::ItemIdList*, bool> sort_line_rows_;  // IsLineRow of each row
  std::optional<bool> sort_folder_order_;  // FolderOrdersRows
  std::optional<std::string> sort_header_;  // the sort column's heading
  bool sorting_ = false;
  std::unique_ptr<compat::ListViewControl> list_;
  int sort_direction_ = 1;
  std::unique_ptr<ListColumnSet> columns_;
  std::unique_ptr<compat::Menu> merged_;
  uint32_t activation_ = compat::kSvuiaDeactivate;
  compat::FolderSettings settings_;
  compat::Hwnd window_ = compat::kNoWindow;
  compat::Hwnd browser_window_ = compat::kNoWindow;
  compat::IShellBrowser* browser_ = nullptr;
  CPidlAllocator allocator_;
  compat::ItemIdList* folder_ = nullptr;
  CShellFolder* owner_;
  compat::IDropTarget* folder_drop_target_ = nullptr;
  CViewDropTarget* view_drop_target_ = nullptr;
  int first_dragged_ = -1;
  int dragged_count_ = 0;
  int hovered_ = -1;
  int last_acted_ = -1;
  bool first_click_done_ = false;
  bool background_ = false;
  uint32_t spreadsheet_ = 1;
  uint32_t spreadsheet_colour_;
  std::unique_ptr<compat::ToolbarControl> inner_;
  compat::Rect rect_;
};
