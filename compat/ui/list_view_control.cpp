#include "compat/ui/list_view_control.h"

#include <algorithm>

namespace compat {

namespace {

// Characters of a UTF-8 text (continuation bytes do not count).
int Characters(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

ListViewControl::ListViewControl(Hwnd parent, int id, std::uint32_t style) : parent_(parent), id_(id), style_(style) {
  WindowSystem& windows = TheWindowSystem();
  windows.RegisterClass(kListViewClass, {});  // false once registered: the class is there either way
  window_ = windows.CreateWindow(kListViewClass, parent, [](Hwnd, std::uint32_t, std::uint32_t, std::int32_t) { return 0; });
  model_.SetTextCallback([this](int item, int column, std::intptr_t data) {
    ListDispInfo info;
    info.item = item;
    info.subItem = column;
    info.mask = kLvifText;
    info.data = data;
    Notify(info, kLvnGetDispInfoA);
    if (info.text.size() >= info.textMax) info.text.resize(info.textMax > 0 ? info.textMax - 1 : 0);
    if ((info.mask & kLvifDiSetItem) != 0) model_.KeepText(item, column, info.text);
    return info.text;
  });
}

ListViewControl::~ListViewControl() {
  if (window_ != kNoWindow) TheWindowSystem().DestroyWindow(window_);
}

void ListViewControl::SetImageLists(const ImageList* small, const ImageList* normal) {
  small_ = small;
  normal_ = normal;
}

void ListViewControl::SetRedraw(bool on) {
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
  const int rows = model_.rowHeight > 0 ? (height_ - model_.headerHeight) / model_.rowHeight : 0;
  return std::max(1, rows);
}

void ListViewControl::EnsureVisible(int item) {
  if (item < 0 || item >= model_.ItemCount()) return;
  if (item < top_) {
    top_ = item;
  } else if (item >= top_ + RowsPerPage()) {
    top_ = item - RowsPerPage() + 1;
  }
}

void ListViewControl::AutoSizeColumn(int column) {
  int widest = 0;
  for (int item = 0; item < model_.ItemCount(); ++item) widest = std::max(widest, Characters(DisplayText(item, column)));
  model_.SetColumnWidth(column, widest * 7 + 12);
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
  if ((info.mask & kLvifDiSetItem) != 0) model_.SetItemImage(item, info.image);
  return info.image;
}

std::uint32_t ListViewControl::RowBackground(int item) {
  const ListItem* row = model_.Item(item);
  if (row == nullptr) return kClrDefault;
  ListCustomDraw draw;
  draw.stage = kCddsPrePaint;
  if ((Notify(draw, kNmCustomDraw) & kCdrfNotifyItemDraw) == 0) return kClrDefault;
  ListCustomDraw line;
  line.stage = kCddsItemPrePaint;
  line.item = item;
  line.data = row->data;
  const std::int32_t answer = Notify(line, kNmCustomDraw);
  if ((answer & kCdrfNotifyPostPaint) != 0) {
    ListCustomDraw after;
    after.stage = kCddsItemPostPaint;
    after.item = item;
    after.data = row->data;
    Notify(after, kNmCustomDraw);
  }
  return line.textBackground;
}

std::int32_t ListViewControl::Click(int item, bool control) {
  if (control) {
    if (item >= 0 && item < model_.ItemCount()) {
      const std::uint32_t selected = model_.ItemState(item, kItemSelected);
      model_.SetItemState(item, selected ^ kItemSelected, kItemSelected);
    }
  } else {
    for (int row = 0; row < model_.ItemCount(); ++row) {
      const std::uint32_t state = row == item ? kItemSelected | kItemFocused : 0;
      model_.SetItemState(row, state, kItemSelected | kItemFocused);
    }
  }
  ListNotify click;
  click.item = item;
  return Notify(click, kNmClick);
}

std::int32_t ListViewControl::DoubleClick(int item) {
  Click(item);
  ListNotify click;
  click.item = item;
  return Notify(click, kNmDblClk);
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

std::int32_t ListViewControl::Notify(NotifyHeader& header, int code) {
  header.window = window_;
  header.id = id_;
  header.code = code;
  return SendNotify(parent_, header);
}

}  // namespace compat
