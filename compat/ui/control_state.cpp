// The state of a dialog's controls: texts, checks, entries of combo and list boxes, ranges and positions.
#include "compat/ui/dialog.h"

#include <algorithm>
#include <cctype>

#include "compat/ui/dialog_trace_line.h"

namespace compat {

namespace {

// The sizes are compared first because std::equal walks b for as many characters as a has and
// would run past the end of a shorter b. The casts are needed because std::tolower is undefined
// for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Orders by the same folding as EqualNoCase, so texts that differ only in case count as equal and
// neither sorts before the other.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

bool HasEntries(ControlClass kind) { return kind == ControlClass::kComboBox || kind == ControlClass::kListBox; }

}  // namespace

// Rebuilds the controls from the template. Whatever was set on the earlier ones is lost, and
// pointers or references to them, as handed out by GetControl, At or ListView, dangle afterwards.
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
    // Combo boxes, list boxes and list views do not take the template's caption as their text.
    if (!HasEntries(t.kind) && t.kind != ControlClass::kListView) c.text = t.caption;
    if (t.kind == ControlClass::kProgress) c.rangeMax = 100;
    controls_.push_back(std::move(c));
  }
}

// For callers that need the control to exist: an unknown id throws ControlError, and so does
// kIdStatic, which GetControl never finds.
Control& Dialog::At(int id) {
  Control* c = GetControl(id);
  if (c == nullptr) throw ControlError("dialog " + std::to_string(template_.id) + " has no control " + std::to_string(id));
  return *c;
}

const Control& Dialog::At(int id) const { return const_cast<Dialog*>(this)->At(id); }

// With duplicate ids the first control in template order wins. Controls with kIdStatic cannot be
// reached by id, and ControlIds leaves them out for the same reason.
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

// A drop-down list shows its chosen entry, so its text comes from the selection and is empty when
// nothing is selected.
std::string Dialog::GetItemText(int id) const {
  const Control& c = At(id);
  if (c.kind == ControlClass::kComboBox && (c.style & kStyleDropDownList) != 0) {
    return c.selection >= 0 ? c.entries[c.selection].text : std::string();
  }
  return c.text;
}

void Dialog::SetItemText(int id, const std::string& text) {
  At(id).text = text;
  TraceDialogLine("text " + std::to_string(template_.id) + " " + std::to_string(id) + " " + text);
  Changed(id);
}

void Dialog::SetItemColour(int id, std::optional<std::uint32_t> colour) {
  At(id).colour = colour;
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

// In a sorted list the text goes after entries equal to it but for case: adding "b" to "a", "B",
// "c" gives index 2. The binary search relies on the entries being in that order already, which
// InsertString at a chosen index does not ensure.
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
  // An index out of range appends; AddString passes -1 for this.
  if (index < 0 || index > count) index = count;
  c.entries.insert(c.entries.begin() + index, Control::Entry{text, data});
  // Keeps the same entry selected: with entry 2 selected, an insert at 1 makes it 3, while an
  // insert at 3 leaves it. No selection (-1) stays so, as index is at least 0 here.
  if (c.selection >= index) ++c.selection;
  Changed(id);
  return index;
}

bool Dialog::DeleteString(int id, int index) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) return false;
  c.entries.erase(c.entries.begin() + index);
  // Deleting the selected entry leaves none selected. Deleting one before it moves the selection
  // down with its entry, so 3 becomes 2 when entry 1 goes.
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

// Searches in a circle from the entry after start, which itself comes last: with 4 entries and
// start 2 the order is 3, 0, 1, 2. A start of -1 begins at entry 0. Without entries the loop never
// runs, so there is no division by zero.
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

// Any index out of range clears the selection, but only -1, the request to do so, returns true.
bool Dialog::SetCurSel(int id, int index) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.entries.size())) {
    c.selection = -1;
    return index == -1;
  }
  c.selection = index;
  // A combo box keeps its own copy of the chosen text, which remains when the entry is later
  // deleted or the list is reset.
  if (c.kind == ControlClass::kComboBox) c.text = c.entries[index].text;
  return true;
}

// Returns 0 for an index out of range, which a caller cannot tell from an entry whose data is 0.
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
  // A max below min shrinks the range to min alone (10 and 5 give 10 to 10), since std::clamp
  // needs its bounds in order. The position is then pulled into the new range.
  c.rangeMax = std::max(min, max);
  c.position = std::clamp(c.position, c.rangeMin, c.rangeMax);
  TraceDialogLine("range " + std::to_string(template_.id) + " " + std::to_string(id) + " " +
                  std::to_string(c.rangeMin) + " " + std::to_string(c.rangeMax));
}

void Dialog::TracePosition(int id, int position) const {
  TraceDialogLine("pos " + std::to_string(template_.id) + " " + std::to_string(id) + " " + std::to_string(position));
}

void Dialog::SetPos(int id, int position) {
  Control& c = At(id);
  c.position = std::clamp(position, c.rangeMin, c.rangeMax);
  // Traces the position after clamping, not the one asked for.
  TracePosition(id, c.position);
  Changed(id);
}

int Dialog::GetPos(int id) const { return At(id).position; }

// A tick outside the current range is dropped, so the range must be set before the ticks.
void Dialog::SetTick(int id, int position) {
  Control& c = At(id);
  if (position >= c.rangeMin && position <= c.rangeMax) c.ticks.push_back(position);
}

void Dialog::SetStep(int id, int step) { At(id).step = step; }

void Dialog::StepIt(int id) {
  Control& c = At(id);
  // The sum is taken in long long so that a position near the int limit does not overflow before
  // the check against rangeMax.
  const long long next = static_cast<long long>(c.position) + c.step;
  // Past the end the position wraps, counting both ends of the range: from 95 in 0 to 100, a step
  // of 10 gives 105 % 101 = 4. Landing exactly on rangeMax does not wrap.
  c.position = next > c.rangeMax ? c.rangeMin + static_cast<int>((next - c.rangeMin) % (c.rangeMax - c.rangeMin + 1))
                                 : static_cast<int>(next);
  TracePosition(id, c.position);
}

// Unlike At, answers null for an unknown id or a control of another kind, so callers must check.
// The model belongs to the control and lasts only as long as it does.
ListViewModel* Dialog::ListView(int id) {
  Control* c = GetControl(id);
  return c != nullptr && c->kind == ControlClass::kListView ? &c->list : nullptr;
}

}  // namespace compat
