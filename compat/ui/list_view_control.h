// A list-view control with a window: the list of controls.h (ListViewModel) as a child window of class
// "SysListView32", with its style, image lists, scroll position and the notifications it sends to its
// parent (compat/ui/notify.h): display data for callback rows (LVN_GETDISPINFOA, kept when the answer
// says so), row colours (NM_CUSTOMDRAW) and the user's clicks, keys, header clicks and drags, which
// hosts and tests inject with the event functions.
//
// The control and its window belong to the thread that made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/ui/controls.h"
#include "compat/ui/dialog.h"
#include "compat/ui/image_list.h"
#include "compat/ui/notify.h"
#include "compat/win/window_system.h"

namespace compat {

inline constexpr const char* kListViewClass = "SysListView32";
// Sent to the parent after a right click (wParam the control's window).
inline constexpr std::uint32_t kWmContextMenu = 0x007B;

// Window and list-view styles.
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kLvsIcon = 0x0000;
inline constexpr std::uint32_t kLvsReport = 0x0001;
inline constexpr std::uint32_t kLvsSmallIcon = 0x0002;
inline constexpr std::uint32_t kLvsList = 0x0003;
inline constexpr std::uint32_t kLvsTypeMask = 0x0003;
inline constexpr std::uint32_t kLvsShareImageLists = 0x0040;
inline constexpr std::uint32_t kLvsAutoArrange = 0x0100;
inline constexpr std::uint32_t kLvsExGridLines = 0x0001;
inline constexpr std::uint32_t kLvsExHeaderDragDrop = 0x0010;
inline constexpr std::uint32_t kLvsExFullRowSelect = 0x0020;

// Display-data masks.
inline constexpr std::uint32_t kLvifText = 0x0001;
inline constexpr std::uint32_t kLvifImage = 0x0002;
inline constexpr std::uint32_t kLvifParam = 0x0004;
inline constexpr std::uint32_t kLvifDiSetItem = 0x1000;

// Custom-draw stages, answers and colours (0x00BBGGRR).
inline constexpr std::uint32_t kCddsPrePaint = 0x00001;
inline constexpr std::uint32_t kCddsPostPaint = 0x00002;
inline constexpr std::uint32_t kCddsItemPrePaint = 0x10001;
inline constexpr std::uint32_t kCddsItemPostPaint = 0x10002;
inline constexpr std::int32_t kCdrfDoDefault = 0x00;
inline constexpr std::int32_t kCdrfNotifyPostPaint = 0x10;
inline constexpr std::int32_t kCdrfNotifyItemDraw = 0x20;
inline constexpr std::uint32_t kClrNone = 0xFFFFFFFF;
inline constexpr std::uint32_t kClrDefault = 0xFF000000;
constexpr std::uint32_t Rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return red | (green << 8) | (blue << 16);
}

// NM_CLICK, NM_DBLCLK, NM_RETURN, LVN_KEYDOWN, LVN_BEGINDRAG and HDN_ITEMCLICKA (item: the column).
struct ListNotify : NotifyHeader {
  int item = -1;
  int subItem = -1;
  int key = 0;
};
// LVN_GETDISPINFOA: the parent fills what `mask` asks (text at most textMax - 1 bytes, image) and may
// add kLvifDiSetItem to have the control keep it.
struct ListDispInfo : NotifyHeader {
  int item = -1;
  int subItem = 0;
  std::uint32_t mask = 0;
  std::intptr_t data = 0;
  std::string text;
  std::size_t textMax = 260;
  int image = -1;
};
// NM_CUSTOMDRAW of the list view.
struct ListCustomDraw : NotifyHeader {
  std::uint32_t stage = 0;
  int item = -1;
  std::intptr_t data = 0;
  std::uint32_t textBackground = kClrDefault;
  // Item post-paint: the colour of a dotted line the parent draws along the row's top edge.
  std::uint32_t topLine = kClrDefault;
};
// TTN_NEEDTEXTA: the text of the tooltip of the button whose command is `id`.
struct ToolTipText : NotifyHeader {
  std::string text;
};

// The control's window answers these messages as the list view does, so that a host that holds only
// the window (another module's control) can read and work it. Records go lent (SendWithRecord).
//   LVM_GETITEMCOUNT                          the number of rows
//   LVM_GETNEXTITEM  wParam start, lParam     the next row after `start` (-1: from the first) whose
//                    state holds lParam's     state has every bit of lParam (0: any row), or -1
//                    kItem... bits
//   LVM_GETITEMSTATE wParam row, lParam mask  the row's state bits of the mask
//   LVM_GETITEMTEXTA wParam row, ListItemText the text of `subItem` (the shown text), its length
//   LVM_GETITEMA     wParam row, ListItemData the row's data (the owner's item); 0 for no such row
//   LVM_GETCOLUMNA   wParam column, ListItemText   the column's heading, width and alignment (kColumn...),
//                                             and whether it is as wide as its widest text; 0 for none
//   LVM_GETBKIMAGEA  ListItemText             the background picture's address; 0 for none
//   LVM_GETVIEW                               the style's view type (kLvsIcon, kLvsReport ...)
//   LVM_GETCOLUMNORDERARRAY  ListColumnOrder  the column indexes in display order
//   LVM_GETITEMRECT  wParam row, ListItemRect the row's rectangle in the client area after scrolling
//                                             it into view; 0 for no such row
//   LVM_GETEXTENDEDLISTVIEWSTYLE              the extended style (kLvsEx... bits)
//   LVM_GETROWBACKGROUND  wParam row          this control's own: the text background the parent's
//                                             custom draw gives the row (RowBackground)
//   LVM_GETHEADERPLACE  ListItemRect          this control's own: the column headings' rectangle in
//                                             the parent's client area; 0 when the list shows none
//                                             (not the report view)
//   LVM_SETCOLUMNWIDTH  wParam column, lParam the user's width of the column (its heading's edge
//                       width                 dragged); 0 for no such column
//   LVM_DRAGHEADER  wParam column, lParam     this control's own: the column's heading dragged to that
//                   display position          display position (DragHeader); 0 when refused
// Mouse and keys (lParam x | y << 16 in client co-ordinates): WM_LBUTTONDOWN clicks the row under the
// point (MK_CONTROL toggles it), WM_LBUTTONDBLCLK double-clicks it, WM_MOUSEMOVE with the left button
// held after a press on a row begins dragging it, WM_KEYDOWN Return is NM_RETURN and any other key
// LVN_KEYDOWN. While another window holds the mouse capture (compat/win/focus.h), mouse messages go on
// to it in its parent's co-ordinates (the list's place added).
inline constexpr std::uint32_t kLvmGetItemCount = 0x1004;
inline constexpr std::uint32_t kLvmGetItemA = 0x1005;
inline constexpr std::uint32_t kLvmGetNextItem = 0x100C;
inline constexpr std::uint32_t kLvmGetItemRect = 0x100E;
inline constexpr std::uint32_t kLvmGetColumnA = 0x1019;
inline constexpr std::uint32_t kLvmSetColumnWidth = 0x101E;
inline constexpr std::uint32_t kLvmGetItemState = 0x102C;
inline constexpr std::uint32_t kLvmGetItemTextA = 0x102D;
inline constexpr std::uint32_t kLvmGetExtendedListViewStyle = 0x1037;
inline constexpr std::uint32_t kLvmGetBkImageA = 0x1045;
inline constexpr std::uint32_t kLvmGetColumnOrderArray = 0x103B;
inline constexpr std::uint32_t kLvmGetView = 0x108F;
inline constexpr std::uint32_t kLvmGetRowBackground = 0x10F0;
inline constexpr std::uint32_t kLvmGetHeaderPlace = 0x10F1;
inline constexpr std::uint32_t kLvmDragHeader = 0x10F2;
inline constexpr std::uint32_t kWmMouseMove = 0x0200;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kMkLeftButton = 0x0001;
inline constexpr std::uint32_t kMkControlKey = 0x0008;

struct ListItemText : NotifyHeader {
  int subItem = 0;
  std::string text;
  int width = 0;   // LVM_GETCOLUMNA
  int format = 0;  // LVM_GETCOLUMNA
  bool fitted = false;  // LVM_GETCOLUMNA
  bool sized = false;   // LVM_GETCOLUMNA: a person set the width
};
struct ListItemData : NotifyHeader {
  std::intptr_t data = 0;
};
struct ListColumnOrder : NotifyHeader {
  std::vector<int> order;
};
struct ListItemRect : NotifyHeader {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// lParam of a mouse message at a point.
constexpr std::int32_t PointParam(int x, int y) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(x) & 0xFFFF) | ((static_cast<std::uint32_t>(y) & 0xFFFF) << 16));
}

class ListViewControl {
 public:
  // Makes the control's window as a child of `parent`; Window() is kNoWindow when that failed.
  ListViewControl(Hwnd parent, int id, std::uint32_t style);
  // Destroys the window.
  ~ListViewControl();
  ListViewControl(const ListViewControl&) = delete;
  ListViewControl& operator=(const ListViewControl&) = delete;

  Hwnd Window() const { return window_; }
  Hwnd Parent() const { return parent_; }
  int Id() const { return id_; }
  ListViewModel& Model() { return model_; }
  const ListViewModel& Model() const { return model_; }

  std::uint32_t Style() const { return style_; }
  void SetStyle(std::uint32_t style) { style_ = style; }
  std::uint32_t ExtendedStyle() const { return extended_; }
  // Sets the bits of `mask` to those of `bits`.
  void SetExtendedStyle(std::uint32_t mask, std::uint32_t bits) { extended_ = (extended_ & ~mask) | (bits & mask); }
  // Image lists (not owned): small icons and normal icons.
  void SetImageLists(const ImageList* small, const ImageList* normal);
  const ImageList* SmallImages() const { return small_; }
  const ImageList* NormalImages() const { return normal_; }
  // The background picture's address; empty: none.
  void SetBackgroundImage(std::string address) { background_ = std::move(address); }
  const std::string& BackgroundImage() const { return background_; }
  // Drawing on or off (WM_SETREDRAW); how often it was turned on again (each repaints the list).
  void SetRedraw(bool on);
  bool Redraw() const { return redraw_; }
  int Repaints() const { return repaints_; }

  // Place in the parent; the rows a page shows follow from the height.
  void Move(int x, int y, int width, int height);
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The first row shown, and how many whole rows a page shows (at least 1).
  int TopIndex() const { return top_; }
  int RowsPerPage() const;
  // Scrolls as little as needed so that the row shows.
  void EnsureVisible(int item);
  // The row under a point of the client area (after scrolling), or -1.
  int HitTest(int x, int y) const;
  // Sets a column to the width of its widest display text (7 pixels a character and 12 of margin).
  void AutoSizeColumn(int column);

  // Display data: kept or own texts directly, callback texts and images from the parent.
  std::string DisplayText(int item, int column);
  int DisplayImage(int item);
  // What the parent's custom draw gives a row: its text background before the row is drawn and the
  // line drawn on it after (kClrDefault where it leaves them).
  struct RowPaint {
    std::uint32_t background = kClrDefault;
    std::uint32_t topLine = kClrDefault;
  };
  RowPaint PaintRow(int item);
  std::uint32_t RowBackground(int item) { return PaintRow(item).background; }

  // The user's events. Click selects only the row (and focuses it; -1: empty space clears the
  // selection), or with `control` toggles it; then NM_CLICK. DoubleClick: Click, then NM_DBLCLK.
  // Each returns the parent's answer to the last notification.
  std::int32_t Click(int item, bool control = false);
  std::int32_t DoubleClick(int item);
  // A right click: a row that is not selected becomes the only selected one (a selected row keeps the
  // selection; -1, empty space, keeps it too), then NM_RCLICK and WM_CONTEXTMENU to the parent, whose
  // answer is returned.
  std::int32_t RightClick(int item);
  std::int32_t PressReturn();
  std::int32_t KeyDown(int key);
  std::int32_t HeaderClick(int column);
  std::int32_t BeginDrag(int item);
  // A column's heading dragged to display position `position` (from 0): the column shows there, the
  // others keep their order. Only while the extended style has kLvsExHeaderDragDrop; false (nothing
  // moved) otherwise, or for a column or position the list does not have.
  bool DragHeader(int column, int position);

 private:
  std::int32_t Notify(NotifyHeader& header, int code);
  // The window's procedure: the messages of the file comment.
  std::int32_t OnMessage(std::uint32_t message, std::uint32_t wparam, std::int32_t lparam);
  // The row a left button press was on (-1: none), and whether its drag has begun.
  int pressed_ = -1;
  bool dragging_ = false;

  Hwnd parent_;
  int id_;
  Hwnd window_ = kNoWindow;
  ListViewModel model_;
  std::uint32_t style_;
  std::uint32_t extended_ = 0;
  const ImageList* small_ = nullptr;
  const ImageList* normal_ = nullptr;
  std::string background_;
  bool redraw_ = true;
  int repaints_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int top_ = 0;
};

}  // namespace compat
