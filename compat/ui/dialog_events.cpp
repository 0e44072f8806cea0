// Injected events: each changes the control's state as the control would, then calls the handler.
#include "compat/ui/dialog.h"

#include <utility>

namespace compat {

// A dialog without its own OK or Cancel button still gets the command, because both ids are sent
// on when GetControl finds nothing. Any other missing id goes on to At.
void Dialog::Click(int id) {
  Control* c = GetControl(id);
  if (c == nullptr && (id == kIdOk || id == kIdCancel)) {
    OnCommand(id, kBnClicked);
    return;
  }
  Control& control = At(id);
  // A disabled control swallows the click: no check changes, the focus stays where it was and no
  // command is sent.
  if (!control.enabled) return;
  if (control.kind == ControlClass::kCheckBox) control.check = control.check == 0 ? 1 : 0;
  if (control.kind == ControlClass::kRadioButton) {
    // An automatic radio button clears the others of its group: the run of radio buttons around it.
    const auto at = static_cast<std::size_t>(&control - controls_.data());
    // The index is tested before it is decremented, so the body starts at the left neighbour and
    // does not run when the clicked button is the first control. With radio buttons at 3, 4 and 5,
    // a click on 4 clears 3 here and 5 in the next loop. A control of another kind ends the group.
    for (std::size_t i = at; i-- > 0 && controls_[i].kind == ControlClass::kRadioButton;) controls_[i].check = 0;
    for (std::size_t i = at + 1; i < controls_.size() && controls_[i].kind == ControlClass::kRadioButton; ++i) {
      controls_[i].check = 0;
    }
    control.check = 1;
  }
  // Focus and check are set before the command, so the handler already reads the new state.
  focus_ = id;
  OnCommand(id, kBnClicked);
}

void Dialog::SelectEntry(int id, int index) {
  // A refused selection throws before OnCommand, so the handler never hears of an entry that could
  // not be selected.
  if (!SetCurSel(id, index)) throw ControlError("no entry " + std::to_string(index));
  OnCommand(id, kCbnSelChange);
}

void Dialog::DoubleClickEntry(int id, int index) {
  // The selection change is reported first, then the double click. If the entry does not exist,
  // SelectEntry throws and neither is sent.
  SelectEntry(id, index);
  OnCommand(id, kLbnDblClk);
}

void Dialog::EditText(int id, const std::string& text) {
  Control& c = At(id);
  // Text for a read-only or disabled control is dropped silently, without a command.
  if (c.readOnly || !c.enabled) return;
  c.text = text;
  OnCommand(id, c.kind == ControlClass::kComboBox ? kCbnEditChange : kEnChange);
}

// Passes back what the handler returned. The list and slider events below ignore it.
int Dialog::SendNotify(int id, const NotifyInfo& info) {
  At(id);
  return OnNotify(id, info);
}

void Dialog::ListClick(int id, int item) {
  // Selecting comes before the click notice, so change notices for items that lose or gain the
  // selection arrive ahead of kNmClick. ListRightClick leaves the selection alone.
  ListSetItemState(id, item, kItemSelected | kItemFocused, kItemSelected | kItemFocused);
  SendNotify(id, NotifyInfo{.code = kNmClick, .item = item});
}

void Dialog::ListRightClick(int id, int item) { SendNotify(id, NotifyInfo{.code = kNmRClick, .item = item}); }

void Dialog::ListActivate(int id, int item) { SendNotify(id, NotifyInfo{.code = kLvnItemActivate, .item = item}); }

// The mask names the bits to change and state gives their new values.
void Dialog::ListSetItemState(int id, int item, std::uint32_t state, std::uint32_t mask) {
  ListViewModel* list = ListView(id);
  if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list view");
  const Control& c = At(id);
  // In a list without multiple selection, selecting one item first clears the others, each with
  // its own change notice. The item itself is skipped, or it would be reported as deselected and
  // selected again.
  if ((state & mask & kItemSelected) != 0 && (c.style & kStyleMultiSelect) == 0) {
    for (int other : list->SelectedItems()) {
      if (other == item) continue;
      const auto old = list->SetItemState(other, 0, kItemSelected | kItemFocused);
      SendNotify(id, NotifyInfo{.code = kLvnItemChanged, .item = other, .oldState = *old,
                                .newState = list->ItemState(other), .changed = 8});
    }
  }
  const auto old = list->SetItemState(item, state, mask);
  if (!old) throw ControlError("no item " + std::to_string(item));
  // Only a real difference is reported: setting bits an item already has sends nothing.
  if (*old != list->ItemState(item)) {
    SendNotify(id, NotifyInfo{.code = kLvnItemChanged, .item = item, .oldState = *old,
                              .newState = list->ItemState(item), .changed = 8});
  }
}

void Dialog::ListToggleCheck(int id, int item) {
  ListViewModel* list = ListView(id);
  if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list view");
  ListSetItemState(id, item, list->Checked(item) ? kItemUnchecked : kItemChecked, kStateImageMask);
}

void Dialog::ListBeginDrag(int id, int item) { SendNotify(id, NotifyInfo{.code = kLvnBeginDrag, .item = item}); }

namespace {

// The middle of a row in the list's client area, above the rows for -1.
std::pair<int, int> RowPoint(const ListViewModel& list, int row) {
  if (row < 0) return {1, 0};
  // With a header of 20 and rows of 16, row 2 gives 20 + 32 + 8 = 60.
  return {1, list.headerHeight + row * list.rowHeight + list.rowHeight / 2};
}

}  // namespace

void Dialog::ListDragOver(int id, int row) {
  ListViewModel* list = ListView(id);
  if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list view");
  const auto [x, y] = RowPoint(*list, row);
  OnMouseMove(x, y);
}

void Dialog::ListDrop(int id, int row) {
  // The pointer is moved to the row before the release, as in a real drag. This call has also
  // thrown already if the control is no list view, so the pointer is not tested again below.
  ListDragOver(id, row);
  const auto [x, y] = RowPoint(*ListView(id), row);
  OnLButtonUp(x, y);
}

void Dialog::ListKeyDown(int id, int key) { SendNotify(id, NotifyInfo{.code = kLvnKeyDown, .key = key}); }

void Dialog::ListColumnClick(int id, int column) {
  SendNotify(id, NotifyInfo{.code = kLvnColumnClick, .subItem = column});
}

// The position argument counts only for the two thumb codes; the others work it out from the
// control.
void Dialog::Scroll(int id, int code, int position) {
  Control& c = At(id);
  switch (code) {
    case kSbLineUp: SetPos(id, c.position - c.lineSize); break;
    case kSbLineDown: SetPos(id, c.position + c.lineSize); break;
    case kSbPageUp: SetPos(id, c.position - c.pageSize); break;
    case kSbPageDown: SetPos(id, c.position + c.pageSize); break;
    case kSbThumbPosition:
    case kSbThumbTrack: SetPos(id, position); break;
    case kSbTop: SetPos(id, c.rangeMin); break;
    case kSbBottom: SetPos(id, c.rangeMax); break;
    // Other codes, such as kSbEndScroll, move nothing but still reach OnHScroll. The handler is
    // given the position read after SetPos, not the one asked for.
    default: break;
  }
  OnHScroll(id, code, c.position);
}

void Dialog::ReleaseThumb(int id) { SendNotify(id, NotifyInfo{.code = kNmReleasedCapture}); }

void Dialog::SliderKey(int id, int key) {
  // The key notice goes out before the slider moves, and a key outside the list below sends
  // nothing more. A moving key sends three calls in order: the key notice, the scroll, then
  // kSbEndScroll with the final position.
  SendNotify(id, NotifyInfo{.code = kNmKeyDown, .key = key});
  switch (key) {
    case kVkLeft:
    case kVkUp: Scroll(id, kSbLineUp); break;
    case kVkRight:
    case kVkDown: Scroll(id, kSbLineDown); break;
    case kVkPrior: Scroll(id, kSbPageUp); break;
    case kVkNext: Scroll(id, kSbPageDown); break;
    case kVkHome: Scroll(id, kSbTop); break;
    case kVkEnd: Scroll(id, kSbBottom); break;
    default: return;
  }
  OnHScroll(id, kSbEndScroll, At(id).position);
}

void Dialog::DropFiles(const std::vector<std::string>& paths) { OnDropFiles(paths); }

void Dialog::RefuseDrop() { OnDropRefused(); }

void Dialog::Resize(int width, int height) { OnSize(width, height); }

void Dialog::Close() { OnClose(); }

void Dialog::PressEnter() { OnOK(); }

void Dialog::PressEscape() { OnCancel(); }

}  // namespace compat
