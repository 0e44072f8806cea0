#include "compat/ui/dialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace compat {

namespace {

std::mutex theMutex;
std::string theApplicationTitle;
std::shared_ptr<ModalFront> theFront;

// Thrown by DataExchange::Fail, caught by UpdateData.
struct ExchangeFailed {};

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

bool ParseInt(const std::string& text, int& value) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::size_t end = text.find_last_not_of(" \t") + 1;
  std::string digits = text.substr(begin, end - begin);
  std::size_t i = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (i == digits.size()) return false;
  for (std::size_t k = i; k < digits.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(digits[k]))) return false;
  }
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool HasEntries(ControlClass kind) { return kind == ControlClass::kComboBox || kind == ControlClass::kListBox; }

// Hands a line to the installed trace, if any.
void Trace(const std::string& line) {
  if (const std::shared_ptr<DialogTrace> trace = DialogTraces().Get()) trace->Line(line);
}

}  // namespace

void RecordingDialogTrace::Line(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> RecordingDialogTrace::Lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

void RecordingDialogTrace::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.clear();
}

ProcessWide<DialogTrace>& DialogTraces() {
  static ProcessWide<DialogTrace> traces([] { return std::shared_ptr<DialogTrace>(); });
  return traces;
}

void SetApplicationTitle(std::string title) {
  std::lock_guard<std::mutex> guard(theMutex);
  theApplicationTitle = std::move(title);
}

std::string ApplicationTitle() {
  std::lock_guard<std::mutex> guard(theMutex);
  return theApplicationTitle;
}

class ModalScriptQueue {
 public:
  void Push(int templateId, Dialog::Script script) {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_.emplace_back(templateId, std::move(script));
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_.clear();
  }
  // The first script for the template (0 matches any), taken out; empty when none.
  Dialog::Script Take(int templateId) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->first == 0 || it->first == templateId) {
        Dialog::Script script = std::move(it->second);
        scripts_.erase(it);
        return script;
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<int, Dialog::Script>> scripts_;
};

namespace {

std::shared_ptr<ModalScriptQueue>& ScriptSlot() {
  static auto* const slot = new std::shared_ptr<ModalScriptQueue>(std::make_shared<ModalScriptQueue>());
  return *slot;
}

}  // namespace

std::shared_ptr<ModalScriptQueue> CurrentModalScripts() {
  std::lock_guard<std::mutex> guard(theMutex);
  return ScriptSlot();
}

void SetModalFront(std::shared_ptr<ModalFront> front) {
  std::lock_guard<std::mutex> guard(theMutex);
  theFront = std::move(front);
}

std::shared_ptr<ModalFront> CurrentModalFront() {
  std::lock_guard<std::mutex> guard(theMutex);
  return theFront;
}

void SetModalScripts(std::shared_ptr<ModalScriptQueue> queue) {
  std::lock_guard<std::mutex> guard(theMutex);
  ScriptSlot() = queue ? std::move(queue) : std::make_shared<ModalScriptQueue>();
}

void PushModalScript(int templateId, Dialog::Script script) { CurrentModalScripts()->Push(templateId, std::move(script)); }

void ClearModalScripts() { CurrentModalScripts()->Clear(); }

// ---- DataExchange

Control& DataExchange::At(int id) { return dialog_.At(id); }

void DataExchange::Fail(int id, const std::string& text) {
  CurrentUiServices()->MessageBox(text, ApplicationTitle(), kMbOk | kMbIconWarning, dialog_.Parent());
  dialog_.SetFocus(id);
  throw ExchangeFailed{};
}

void DataExchange::Text(int id, std::string& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.text;
  } else {
    c.text = value;
  }
}

void DataExchange::Int(int id, int& value) {
  Control& c = At(id);
  if (!saving_) {
    c.text = std::to_string(value);
    return;
  }
  if (!ParseInt(c.text, value)) Fail(id, "Please enter an integer.");
}

void DataExchange::MinMaxInt(int id, int value, int min, int max) {
  if (!saving_ || (value >= min && value <= max)) return;
  Fail(id, "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
}

void DataExchange::MaxChars(int id, const std::string& value, int maxChars) {
  Control& c = At(id);
  const std::size_t limit = static_cast<std::size_t>(std::max(0, maxChars));
  if (!saving_) {
    if (c.text.size() > limit) c.text.resize(limit);
    return;
  }
  if (value.size() > limit) Fail(id, "Enter no more than " + std::to_string(limit) + " characters.");
}

void DataExchange::Check(int id, int& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.check;
  } else {
    c.check = value;
  }
}

void DataExchange::Radio(const std::vector<int>& ids, int& value) {
  if (saving_) {
    value = -1;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (At(ids[i]).check != 0) {
        value = static_cast<int>(i);
        break;
      }
    }
    return;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) At(ids[i]).check = static_cast<int>(i) == value ? 1 : 0;
}

void DataExchange::ListIndex(int id, int& index) {
  if (saving_) {
    index = dialog_.GetCurSel(id);
  } else {
    dialog_.SetCurSel(id, index);
  }
}

void DataExchange::ComboText(int id, std::string& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.text;
    return;
  }
  const int found = dialog_.FindStringExact(id, -1, value);
  if (found >= 0) {
    dialog_.SetCurSel(id, found);
  } else {
    c.text = value;
  }
}

void DataExchange::SliderPos(int id, int& position) {
  if (saving_) {
    position = dialog_.GetPos(id);
  } else {
    dialog_.SetPos(id, position);
  }
}

// ---- Dialog

Dialog::Dialog(DialogTemplate templ, Hwnd parent)
    : template_(std::move(templ)), parent_(parent), caption_(template_.caption) {
  MakeControls();
}

void Dialog::MakeControls() {
  controls_.clear();
  for (const ControlTemplate& t : template_.controls) {
    Control c;
    c.id = t.id;
    c.kind = t.kind;
    c.style = t.style;
    c.visible = (t.style & kStyleHidden) == 0;
    c.enabled = (t.style & kStyleDisabled) == 0;
    c.readOnly = (t.style & kStyleReadOnly) != 0;
    if (!HasEntries(t.kind) && t.kind != ControlClass::kListView) c.text = t.caption;
    if (t.kind == ControlClass::kProgress) c.rangeMax = 100;
    controls_.push_back(std::move(c));
  }
}

Dialog::~Dialog() {
  Unshow();
  if (!open_) return;
  open_ = false;
  if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->DialogClosed(*this);
}

bool Dialog::Create() {
  if (open_) return false;
  MakeControls();
  caption_ = template_.caption;
  open_ = true;
  shown_ = true;
  Trace("open " + std::to_string(template_.id) + " " + caption_);
  result_ = 0;
  focus_ = kIdStatic;
  for (const Control& c : controls_) {
    if (c.id != kIdStatic && c.visible && c.enabled && (c.style & kStyleTabStop) != 0) {
      focus_ = c.id;
      break;
    }
  }
  OnInitDialog();
  if (std::shared_ptr<ModalFront> front = CurrentModalFront(); front && open_) front->DialogOpened(*this);
  return true;
}

int Dialog::DoModal(const Script& script) {
  if (!Create()) return -1;
  Script run = script;
  if (!run) run = CurrentModalScripts()->Take(template_.id);
  if (run && open_) {
    run(*this);
  } else if (!run && open_) {
    if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->RunDialog(*this);
  }
  if (open_) Close();
  if (open_) EndDialog(kIdCancel);
  return result_;
}

void Dialog::EndDialog(int result) {
  const bool was_open = open_;
  result_ = result;
  open_ = false;
  Trace("close " + std::to_string(template_.id) + " " + std::to_string(result));
  Unshow();
  if (!was_open) return;
  if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->DialogClosed(*this);
}

void Dialog::Show() {
  if (!open_ || shownBy_ != nullptr) return;
  shownBy_ = CurrentModalFront();
  if (shownBy_ != nullptr) shownBy_->ShowModeless(*this);
}

void Dialog::Unshow() {
  if (const std::shared_ptr<ModalFront> front = std::exchange(shownBy_, nullptr)) front->HideModeless(*this);
}

bool Dialog::WaitForUser(const std::function<bool()>& done) {
  const std::shared_ptr<ModalFront> front = shownBy_;
  return front != nullptr && front->WaitModeless(*this, done);
}

void Dialog::Changed(int id) {
  if (const std::shared_ptr<ModalFront> front = shownBy_) front->ModelessChanged(*this, id);
}

void Dialog::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Trace("caption " + std::to_string(template_.id) + " " + caption_);
  Changed(kIdStatic);
}

Control& Dialog::At(int id) {
  Control* c = GetControl(id);
  if (c == nullptr) throw ControlError("dialog " + std::to_string(template_.id) + " has no control " + std::to_string(id));
  return *c;
}

const Control& Dialog::At(int id) const { return const_cast<Dialog*>(this)->At(id); }

Control* Dialog::GetControl(int id) {
  if (id == kIdStatic) return nullptr;
  for (Control& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Control* Dialog::GetControl(int id) const { return const_cast<Dialog*>(this)->GetControl(id); }

std::vector<int> Dialog::ControlIds() const {
  std::vector<int> ids;
  for (const Control& c : controls_) {
    if (c.id != kIdStatic) ids.push_back(c.id);
  }
  return ids;
}

std::string Dialog::GetItemText(int id) const {
  const Control& c = At(id);
  if (c.kind == ControlClass::kComboBox && (c.style & kStyleDropDownList) != 0) {
    return c.selection >= 0 ? c.entries[c.selection].text : std::string();
  }
  return c.text;
}

void Dialog::SetItemText(int id, const std::string& text) {
  At(id).text = text;
  Trace("text " + std::to_string(template_.id) + " " + std::to_string(id) + " " + text);
  Changed(id);
}
void Dialog::EnableItem(int id, bool enable) {
  At(id).enabled = enable;
  Changed(id);
}
void Dialog::ShowItem(int id, bool show) { At(id).visible = show; }
void Dialog::SetReadOnly(int id, bool readOnly) { At(id).readOnly = readOnly; }
int Dialog::IsChecked(int id) const { return At(id).check; }
void Dialog::SetCheck(int id, int check) { At(id).check = check; }

int Dialog::AddString(int id, const std::string& text, std::intptr_t data) {
  Control& c = At(id);
  if ((c.style & kStyleSorted) == 0) return InsertString(id, -1, text, data);
  auto at = std::upper_bound(c.entries.begin(), c.entries.end(), text,
                             [](const std::string& t, const Control::Entry& e) { return LessNoCase(t, e.text); });
  return InsertString(id, static_cast<int>(at - c.entries.begin()), text, data);
}

int Dialog::InsertString(int id, int index, const std::string& text, std::intptr_t data) {
  Control& c = At(id);
  if (!HasEntries(c.kind)) throw ControlError("control " + std::to_string(id) + " has no entries");
  const int count = static_cast<int>(c.entries.size());
  if (index < 0 || index > count) index = count;
  c.entries.insert(c.entries.begin() + index, Control::Entry{text, data});
  if (c.selection >= index) ++c.selection;
  Changed(id);
  return index;
}

bool Dialog::DeleteString(int id, int index) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) return false;
  c.entries.erase(c.entries.begin() + index);
  if (c.selection == index) {
    c.selection = -1;
  } else if (c.selection > index) {
    --c.selection;
  }
  Changed(id);
  return true;
}

void Dialog::ResetContent(int id) {
  Control& c = At(id);
  c.entries.clear();
  c.selection = -1;
  Changed(id);
}

int Dialog::EntryCount(int id) const { return static_cast<int>(At(id).entries.size()); }

std::string Dialog::EntryText(int id, int index) const {
  const Control& c = At(id);
  return index >= 0 && index < static_cast<int>(c.entries.size()) ? c.entries[index].text : std::string();
}

int Dialog::FindStringExact(int id, int start, const std::string& text) const {
  const Control& c = At(id);
  const int count = static_cast<int>(c.entries.size());
  for (int k = 1; k <= count; ++k) {
    const int i = (std::max(start, -1) + k) % count;
    if (EqualNoCase(c.entries[i].text, text)) return i;
  }
  return -1;
}

int Dialog::GetCurSel(int id) const { return At(id).selection; }

bool Dialog::SetCurSel(int id, int index) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) {
    c.selection = -1;
    return index == -1;
  }
  c.selection = index;
  if (c.kind == ControlClass::kComboBox) c.text = c.entries[index].text;
  return true;
}

std::intptr_t Dialog::GetEntryData(int id, int index) const {
  const Control& c = At(id);
  return index >= 0 && index < static_cast<int>(c.entries.size()) ? c.entries[index].data : 0;
}

bool Dialog::SetEntryData(int id, int index, std::intptr_t data) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) return false;
  c.entries[index].data = data;
  return true;
}

void Dialog::SetRange(int id, int min, int max) {
  Control& c = At(id);
  c.rangeMin = min;
  c.rangeMax = std::max(min, max);
  c.position = std::clamp(c.position, c.rangeMin, c.rangeMax);
  Trace("range " + std::to_string(template_.id) + " " + std::to_string(id) + " " + std::to_string(c.rangeMin) + " " +
        std::to_string(c.rangeMax));
}

void Dialog::TracePosition(int id, int position) const {
  Trace("pos " + std::to_string(template_.id) + " " + std::to_string(id) + " " + std::to_string(position));
}

void Dialog::SetPos(int id, int position) {
  Control& c = At(id);
  c.position = std::clamp(position, c.rangeMin, c.rangeMax);
  TracePosition(id, c.position);
  Changed(id);
}

int Dialog::GetPos(int id) const { return At(id).position; }

void Dialog::SetTick(int id, int position) {
  Control& c = At(id);
  if (position >= c.rangeMin && position <= c.rangeMax) c.ticks.push_back(position);
}

void Dialog::StepIt(int id) {
  Control& c = At(id);
  const long long next = static_cast<long long>(c.position) + c.step;
  c.position = next > c.rangeMax ? c.rangeMin + static_cast<int>((next - c.rangeMin) % (c.rangeMax - c.rangeMin + 1))
                                 : static_cast<int>(next);
  TracePosition(id, c.position);
}

ListViewModel* Dialog::ListView(int id) {
  Control* c = GetControl(id);
  return c != nullptr && c->kind == ControlClass::kListView ? &c->list : nullptr;
}

bool Dialog::UpdateData(bool saving) {
  DataExchange exchange(*this, saving);
  try {
    DoDataExchange(exchange);
  } catch (const ExchangeFailed&) {
    return false;
  }
  return true;
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

void Dialog::OnCommand(int id, int code) {
  if (code != kBnClicked) return;
  if (id == kIdOk) OnOK();
  if (id == kIdCancel) OnCancel();
}

void Dialog::Click(int id) {
  Control* c = GetControl(id);
  if (c == nullptr && (id == kIdOk || id == kIdCancel)) {
    OnCommand(id, kBnClicked);
    return;
  }
  Control& control = At(id);
  if (!control.enabled) return;
  if (control.kind == ControlClass::kCheckBox) control.check = control.check == 0 ? 1 : 0;
  if (control.kind == ControlClass::kRadioButton) {
    // An automatic radio button clears the others of its group: the run of radio buttons around it.
    const auto at = static_cast<std::size_t>(&control - controls_.data());
    for (std::size_t i = at; i-- > 0 && controls_[i].kind == ControlClass::kRadioButton;) controls_[i].check = 0;
    for (std::size_t i = at + 1; i < controls_.size() && controls_[i].kind == ControlClass::kRadioButton; ++i) {
      controls_[i].check = 0;
    }
    control.check = 1;
  }
  focus_ = id;
  OnCommand(id, kBnClicked);
}

void Dialog::SelectEntry(int id, int index) {
  if (!SetCurSel(id, index)) throw ControlError("no entry " + std::to_string(index));
  OnCommand(id, kCbnSelChange);
}

void Dialog::DoubleClickEntry(int id, int index) {
  SelectEntry(id, index);
  OnCommand(id, kLbnDblClk);
}

void Dialog::EditText(int id, const std::string& text) {
  Control& c = At(id);
  if (c.readOnly || !c.enabled) return;
  c.text = text;
  OnCommand(id, c.kind == ControlClass::kComboBox ? kCbnEditChange : kEnChange);
}

int Dialog::SendNotify(int id, const NotifyInfo& info) {
  At(id);
  return OnNotify(id, info);
}

void Dialog::ListClick(int id, int item) {
  ListSetItemState(id, item, kItemSelected | kItemFocused, kItemSelected | kItemFocused);
  SendNotify(id, NotifyInfo{.code = kNmClick, .item = item});
}

void Dialog::ListRightClick(int id, int item) { SendNotify(id, NotifyInfo{.code = kNmRClick, .item = item}); }

void Dialog::ListActivate(int id, int item) { SendNotify(id, NotifyInfo{.code = kLvnItemActivate, .item = item}); }

void Dialog::ListSetItemState(int id, int item, std::uint32_t state, std::uint32_t mask) {
  ListViewModel* list = ListView(id);
  if (list == nullptr) throw ControlError("control " + std::to_string(id) + " is no list view");
  const Control& c = At(id);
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

void Dialog::ListKeyDown(int id, int key) { SendNotify(id, NotifyInfo{.code = kLvnKeyDown, .key = key}); }

void Dialog::ListColumnClick(int id, int column) {
  SendNotify(id, NotifyInfo{.code = kLvnColumnClick, .subItem = column});
}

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
    default: break;
  }
  OnHScroll(id, code, c.position);
}

void Dialog::ReleaseThumb(int id) { SendNotify(id, NotifyInfo{.code = kNmReleasedCapture}); }

void Dialog::SliderKey(int id, int key) {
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
void Dialog::Resize(int width, int height) { OnSize(width, height); }
void Dialog::Close() { OnClose(); }
void Dialog::PressEnter() { OnOK(); }
void Dialog::PressEscape() { OnCancel(); }

}  // namespace compat
