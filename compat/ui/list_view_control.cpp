/*
 * Runs a list view as a child window between a model that holds rows and columns and a parent that
 * supplies what the model lacks. Messages arrive in OnMessage, which answers queries from the
 * model or turns mouse and key input into the same event methods a host can call directly. Events
 * that change the selection do so before they report through Notify, and the parent's answer goes
 * back to the caller. The scroll position lives here as top_, not in the model, so hit tests add
 * it and row rectangles subtract it.
 */
#include "compat/ui/list_view_control.h"

#include <algorithm>

#include "compat/win/focus.h"
#include "compat/win/input.h"

namespace compat {

namespace {

// Characters of a UTF-8 text (continuation bytes do not count).
int Characters(const std::string& text) {
  // Continuation bytes have the top bits 10. The two bytes C3 A9 count as one character: C3 & C0
  // is C0 and counts, A9 & C0 is 80 and does not.
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

ListViewControl::ListViewControl(Hwnd parent, int id, std::uint32_t style) : parent_(parent), id_(id), style_(style) {
  WindowSystem& windows = TheWindowSystem();
  windows.RegisterClass(kListViewClass, {});  // false once registered: the class is there either way
  // This lambda and the text callback below hold `this`, so the control must stay at its address;
  // the deleted copy operations also rule out moving it.
  window_ = windows.CreateWindow(kListViewClass, parent, [this](Hwnd, std::uint32_t message, std::uint32_t wparam,
                                                                std::int32_t lparam) { return OnMessage(message, wparam, lparam); });
  model_.SetTextCallback([this](int item, int column, std::intptr_t data) {
    ListDispInfo info;
    info.item = item;
    info.subItem = column;
    info.mask = kLvifText;
    info.data = data;
    Notify(info, kLvnGetDispInfoA);
    // textMax leaves room for a terminating zero: with 260, a text of 300 bytes is cut to 259. A
    // textMax of 0 gives an empty text.
    if (info.text.size() >= info.textMax) info.text.resize(info.textMax > 0 ? info.textMax - 1 : 0);
    // Kept only after the cut, so the model holds the same text that this call returns.
    if ((info.mask & kLvifDiSetItem) != 0) model_.KeepText(item, column, info.text);
    return info.text;
  });
}

ListViewControl::~ListViewControl() {
  // The members outlive this body, so a message that arrives during the destruction still finds
  // the model. kNoWindow means the creation failed and there is nothing to destroy.
  if (window_ != kNoWindow) TheWindowSystem().DestroyWindow(window_);
}

void ListViewControl::SetImageLists(const ImageList* small, const ImageList* normal) {
  small_ = small;
  normal_ = normal;
}

void ListViewControl::SetRedraw(bool on) {
  // Only the change from off to on counts as a repaint; turning drawing on twice counts once.
  if (on && !redraw_) ++repaints_;
  redraw_ = on;
}

void ListViewControl::Move(int x, int y, int width, int height) {
  x_ = x;
  y_ = y;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
}

int ListViewControl::RowsPerPage() const {
  // Partly visible rows do not count: height 200, heading 20 and row height 17 give 180 / 17 = 10
  // rows.
  const int rows = model_.rowHeight > 0 ? (height_ - model_.headerHeight) / model_.rowHeight : 0;
  // With 0 rows EnsureVisible would set top_ to item + 1 and scroll past the row it has to show.
  return std::max(1, rows);
}

void ListViewControl::EnsureVisible(int item) {
  if (item < 0 || item >= model_.ItemCount()) return;
  if (item < top_) {
    top_ = item;
  } else if (item >= top_ + RowsPerPage()) {
    // Makes the row the last one on the page: with 10 rows a page and top_ 0, item 12 gives top_
    // 3, which shows rows 3 to 12.
    top_ = item - RowsPerPage() + 1;
  }
}

int ListViewControl::HitTest(int x, int y) const {
  // The model's hit test takes no scroll position, so its row counts from the top of the page and
  // top_ turns it into an item.
  const int row = model_.HitTest(x, y);
  if (row < 0) return -1;
  const int scrolled = row + top_;
  return scrolled < model_.ItemCount() ? scrolled : -1;
}

void ListViewControl::AutoSizeColumn(int column) {
  int widest = 0;
  // Goes through DisplayText, so callback rows may each send the parent a notification. A widest
  // text of 5 characters gives 47 pixels; a list without rows gives 12.
  for (int item = 0; item < model_.ItemCount(); ++item) widest = std::max(widest, Characters(DisplayText(item, column)));
  model_.SetColumnWidth(column, widest * 7 + 12, true);
}

std::string ListViewControl::DisplayText(int item, int column) { return model_.ItemText(item, column); }

int ListViewControl::DisplayImage(int item) {
  const ListItem* row = model_.Item(item);
  if (row == nullptr) return -1;
  if (!row->callbackImage) return row->image;
  ListDispInfo info;
  info.item = item;
  info.mask = kLvifImage;
  info.data = row->data;
  Notify(info, kLvnGetDispInfoA);
  // The parent's image is stored only when it sets the keep bit; otherwise the next call asks the
  // parent again.
  if ((info.mask & kLvifDiSetItem) != 0) model_.SetItemImage(item, info.image);
  return info.image;
}

ListViewControl::RowPaint ListViewControl::PaintRow(int item) {
  RowPaint paint;
  const ListItem* row = model_.Item(item);
  if (row == nullptr) return paint;
  ListCustomDraw draw;
  draw.stage = kCddsPrePaint;
  // Custom draw is a handshake: the parent is first asked about the whole list, and unless it
  // wants to hear of items, no row notification is sent and both colours stay kClrDefault.
  if ((Notify(draw, kNmCustomDraw) & kCdrfNotifyItemDraw) == 0) return paint;
  ListCustomDraw line;
  line.stage = kCddsItemPrePaint;
  line.item = item;
  line.data = row->data;
  const std::int32_t answer = Notify(line, kNmCustomDraw);
  paint.background = line.textBackground;
  // The line colour comes from a second record, sent only when the answer for the row asked for
  // it.
  if ((answer & kCdrfNotifyPostPaint) != 0) {
    ListCustomDraw after;
    after.stage = kCddsItemPostPaint;
    after.item = item;
    after.data = row->data;
    Notify(after, kNmCustomDraw);
    paint.topLine = after.topLine;
  }
  return paint;
}

std::int32_t ListViewControl::Click(int item, bool control) {
  if (control) {
    if (item >= 0 && item < model_.ItemCount()) {
      const std::uint32_t selected = model_.ItemState(item, kItemSelected);
      // The exclusive or flips the selected bit of this row alone; the focus and the other rows
      // stay as they are.
      model_.SetItemState(item, selected ^ kItemSelected, kItemSelected);
    }
  } else {
    for (int row = 0; row < model_.ItemCount(); ++row) {
      // An item of -1 matches no row, so a click on empty space clears selection and focus
      // everywhere.
      const std::uint32_t state = row == item ? kItemSelected | kItemFocused : 0;
      model_.SetItemState(row, state, kItemSelected | kItemFocused);
    }
  }
  ListNotify click;
  click.item = item;
  return Notify(click, kNmClick);
}

std::int32_t ListViewControl::DoubleClick(int item) {
  // Selects without the control key and sends NM_CLICK first; that answer is dropped.
  Click(item);
  ListNotify click;
  click.item = item;
  return Notify(click, kNmDblClk);
}

std::int32_t ListViewControl::RightClick(int item) {
  // A row that is already selected leaves the whole selection alone, so a context menu can act on
  // several rows.
  if (item >= 0 && item < model_.ItemCount() && model_.ItemState(item, kItemSelected) == 0) {
    for (int row = 0; row < model_.ItemCount(); ++row) {
      const std::uint32_t state = row == item ? kItemSelected | kItemFocused : 0;
      model_.SetItemState(row, state, kItemSelected | kItemFocused);
    }
  }
  ListNotify click;
  click.item = item;
  Notify(click, kNmRClick);
  // Sent after NM_RCLICK, whose answer is not used. The result is 0 when the parent does not
  // answer.
  const SendResult answer = TheWindowSystem().SendMessage(parent_, kWmContextMenu, window_, 0, WindowSystem::kInfinite);
  return answer.Answered() ? answer.value : 0;
}

std::int32_t ListViewControl::PressReturn() {
  ListNotify press;
  return Notify(press, kNmReturn);
}

std::int32_t ListViewControl::KeyDown(int key) {
  ListNotify press;
  press.key = key;
  return Notify(press, kLvnKeyDown);
}

std::int32_t ListViewControl::HeaderClick(int column) {
  ListNotify click;
  click.item = column;
  return Notify(click, kHdnItemClickA);
}

std::int32_t ListViewControl::BeginDrag(int item) {
  ListNotify drag;
  drag.item = item;
  return Notify(drag, kLvnBeginDrag);
}

bool ListViewControl::DragHeader(int column, int position) {
  if ((extended_ & kLvsExHeaderDragDrop) == 0 || column < 0 || column >= model_.ColumnCount() || position < 0 ||
      position >= model_.ColumnCount())
    return false;
  std::vector<int> order = model_.ColumnOrder();
  order.erase(std::find(order.begin(), order.end(), column));
  // The position counts after the column is taken out: in order 0 1 2 3, moving column 0 to
  // position 2 leaves 1 2 3 and then gives 1 2 0 3. The last position is then the end of the
  // shortened list, where inserting is still valid.
  order.insert(order.begin() + position, column);
  return model_.SetColumnOrder(order);
}

std::int32_t ListViewControl::OnMessage(std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
  // The 16-bit cast keeps the sign, so a point left of or above the window, such as 0xFFFF, reads
  // as -1 and not 65535.
  const int x = static_cast<std::int16_t>(lparam & 0xFFFF);
  const int y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
  const int row = static_cast<std::int32_t>(wparam);
  const bool mouse = message >= kWmMouseMove && message <= kWmLButtonDblClk;
  // Forwarding comes before the switch, so while another window holds the capture no press, click
  // or drag state changes here.
  if (mouse) {
    const Hwnd capture = GetCapture();
    if (capture != kNoWindow && capture != window_) {
      const SendResult forwarded =
          TheWindowSystem().SendMessage(capture, message, wparam, PointParam(x + x_, y + y_), WindowSystem::kInfinite);
      return forwarded.Answered() ? forwarded.value : 0;
    }
  }
  switch (message) {
    case kLvmGetItemCount:
      return model_.ItemCount();
    case kLvmGetNextItem: {
      const auto mask = static_cast<std::uint32_t>(lparam);
      // The search begins after the given row, so a caller can pass each result back in to walk
      // the matches; a start of 2 looks from row 3 on.
      for (int item = row < 0 ? 0 : row + 1; item < model_.ItemCount(); ++item) {
        if (mask == 0 || model_.ItemState(item, mask) == mask) return item;
      }
      return -1;
    }
    case kLvmGetItemState:
      return static_cast<std::int32_t>(model_.ItemState(row, static_cast<std::uint32_t>(lparam)));
    case kLvmGetItemTextA: {
      // The message alone decides the record's type, so the sender must lend a ListItemText here;
      // the other record messages likewise need their own struct.
      auto* record = static_cast<ListItemText*>(LentNotify(lparam));
      if (record == nullptr || row < 0 || row >= model_.ItemCount()) return 0;
      record->text = DisplayText(row, record->subItem);
      return static_cast<std::int32_t>(record->text.size());
    }
    case kLvmGetColumnA: {
      auto* record = static_cast<ListItemText*>(LentNotify(lparam));
      const ListColumn* column = model_.Column(row);
      if (record == nullptr || column == nullptr) return 0;
      record->text = column->title;
      record->width = column->width;
      record->format = column->format;
      record->fitted = column->fitted;
      record->sized = column->sized;
      return 1;
    }
    case kLvmSetColumnWidth:
      // The message is the heading's edge dragged: the width is the person's.
      if (!model_.SetColumnWidth(row, std::clamp(lparam, 0, 0xFFFF))) return 0;
      model_.MarkColumnSized(row);
      return 1;
    case kLvmDragHeader:
      return DragHeader(row, lparam) ? 1 : 0;
    case kLvmGetItemA: {
      auto* record = static_cast<ListItemData*>(LentNotify(lparam));
      const ListItem* item = model_.Item(row);
      if (record == nullptr || item == nullptr) return 0;
      record->data = item->data;
      return 1;
    }
    case kLvmGetBkImageA: {
      auto* record = static_cast<ListItemText*>(LentNotify(lparam));
      if (record == nullptr) return 0;
      record->text = background_;
      return background_.empty() ? 0 : 1;
    }
    case kLvmGetView:
      return static_cast<std::int32_t>(style_ & kLvsTypeMask);
    case kLvmGetExtendedListViewStyle:
      return static_cast<std::int32_t>(extended_);
    case kLvmGetRowBackground:
      // Not a plain read: it goes through PaintRow and sends custom-draw notifications to the
      // parent.
      return static_cast<std::int32_t>(RowBackground(row));
    case kLvmGetColumnOrderArray: {
      auto* record = static_cast<ListColumnOrder*>(LentNotify(lparam));
      if (record == nullptr) return 0;
      record->order = model_.ColumnOrder();
      return 1;
    }
    case kLvmGetHeaderPlace: {
      auto* record = static_cast<ListItemRect*>(LentNotify(lparam));
      if (record == nullptr || (style_ & kLvsTypeMask) != kLvsReport) return 0;
      // These are the parent's co-ordinates, so the control's place is added; the row rectangle
      // below is in the control's own client area.
      record->left = x_;
      record->top = y_;
      record->right = x_ + width_;
      record->bottom = y_ + model_.headerHeight;
      return 1;
    }
    case kLvmGetItemRect: {
      auto* record = static_cast<ListItemRect*>(LentNotify(lparam));
      if (record == nullptr || row < 0 || row >= model_.ItemCount()) return 0;
      // Must come before the top is worked out, since it may change top_. With heading 20, row
      // height 17 and top_ 3, row 12 runs from 20 + 9 * 17 = 173 to 190.
      EnsureVisible(row);
      int width = 0;
      for (int c = 0; c < model_.ColumnCount(); ++c) width += model_.Column(c)->width;
      record->left = 0;
      // Keeps the rectangle from being empty when the list has no columns or all are 0 wide.
      record->right = std::max(width, 1);
      record->top = model_.headerHeight + (row - top_) * model_.rowHeight;
      record->bottom = record->top + model_.rowHeight;
      return 1;
    }
    case kWmLButtonDown:
      // Remembers the row for a later drag; a press on empty space stores -1, which the move case
      // below refuses.
      pressed_ = HitTest(x, y);
      dragging_ = false;
      return Click(pressed_, (wparam & kMkControlKey) != 0);
    case kWmMouseMove:
      if ((wparam & kMkLeftButton) != 0 && pressed_ >= 0 && !dragging_) {
        // Set before the parent is told, so a move that arrives while it is still answering does
        // not begin a second drag.
        dragging_ = true;
        return BeginDrag(pressed_);
      }
      return 0;
    case kWmLButtonUp:
      pressed_ = -1;
      dragging_ = false;
      return 0;
    case kWmLButtonDblClk:
      return DoubleClick(HitTest(x, y));
    case kWmKeyDown: {
      // Every key is told first; Enter is then the list's Return, unless Alt holds it (Alt+Enter).
      const bool return_key = static_cast<int>(wparam) == kVkReturn && !IsKeyDown(kVkMenu);
      const std::int32_t told = KeyDown(static_cast<int>(wparam));
      return return_key ? PressReturn() : told;
    }
    default:
      return 0;
  }
}

// Stamps the sender's window, id and code on the record. The caller's own record is passed on, so
// it can read the parent's changes after the return.
std::int32_t ListViewControl::Notify(NotifyHeader& header, int code) {
  header.window = window_;
  header.id = id_;
  header.code = code;
  return SendNotify(parent_, header);
}

}  // namespace compat
