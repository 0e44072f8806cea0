// Headless dialogs: a template, the state of its controls by id, injected events, data exchange with
// validation, and modal or modeless runs.
//
// A derived dialog overrides the handlers (OnInitDialog, DoDataExchange, OnCommand, OnNotify,
// OnHScroll ...). A host or test drives it with the event functions (Click, SelectEntry, EditText,
// Scroll, ListSetItemState ...), which change the control's state first, as the control would, and
// then call the handler. DoModal runs a script in place of the user; code that opens a dialog itself
// takes the next script queued with PushModalScript. A dialog and its controls belong to one thread.
// Exceptions of handlers reach the caller of the event function.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/base/process_wide.h"
#include "compat/ui/controls.h"
#include "compat/ui/message_codes.h"
#include "compat/ui/ui_services.h"

namespace compat {

// What a WM_NOTIFY carries.
struct NotifyInfo {
  int code = 0;
  int item = -1;
  int subItem = -1;        // column of a column click
  std::uint32_t oldState = 0;
  std::uint32_t newState = 0;
  std::uint32_t changed = 0;  // LVIF_STATE (8) for a state change
  int key = 0;                // key notifications
  int x = 0;
  int y = 0;
};

// The caption of validation boxes (the application's name); empty at first.
void SetApplicationTitle(std::string title);
std::string ApplicationTitle();

class Dialog;
class ModalFront;

// Moves values between members and controls; failures show the standard box and end the exchange.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saving) : dialog_(dialog), saving_(saving) {}
  bool Saving() const { return saving_; }

  void Text(int id, std::string& value);
  // "Please enter an integer." for text that is no 32-bit integer.
  void Int(int id, int& value);
  // After Int: "Please enter an integer between %1 and %2." when outside min..max (saving only).
  void MinMaxInt(int id, int value, int min, int max);
  // Cuts the text at `maxChars` characters when loading; refuses a longer text when saving.
  void MaxChars(int id, const std::string& value, int maxChars);
  void Check(int id, int& value);
  // The checked one of a group of radio buttons, from `firstId` on (-1: none).
  void Radio(const std::vector<int>& ids, int& value);
  void ListIndex(int id, int& index);  // combo and list boxes
  void ComboText(int id, std::string& value);
  void SliderPos(int id, int& position);
  // Shows `text` with the warning icon, puts the focus on `id` and ends the exchange as failed.
  [[noreturn]] void Fail(int id, const std::string& text);

 private:
  Control& At(int id);
  Dialog& dialog_;
  bool saving_;
};

class Dialog {
 public:
  using Script = std::function<void(Dialog&)>;

  explicit Dialog(DialogTemplate templ, Hwnd parent = kNoWindow);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  const DialogTemplate& Template() const { return template_; }
  Hwnd Parent() const { return parent_; }
  std::string Caption() const { return caption_; }
  void SetCaption(std::string caption);

  // Modeless: makes the controls from the template and runs OnInitDialog. Returns false when the
  // dialog is already open.
  bool Create();
  // Create, then `script` (or the next queued script for this template; none: the user closes it),
  // then IDCANCEL when nothing ended the dialog. Returns the end code.
  int DoModal(const Script& script = {});
  // Ends the dialog with `result` (the window is gone; the control state stays readable).
  void EndDialog(int result);
  bool IsOpen() const { return open_; }
  int Result() const { return result_; }
  // Whether the window of an open dialog is shown (true from Create on); a front shows only such.
  void ShowWindow(bool shown) { shown_ = shown; }
  bool WindowShown() const { return open_ && shown_; }
  // Where a front puts the window, above all other windows (a window beside the taskbar): its corner
  // `corner` at the point (x, y) of the screen, whatever size the front gives it.
  struct ScreenPlace {
    enum class Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
    int x = 0;
    int y = 0;
    Corner corner = Corner::kTopLeft;
    bool operator==(const ScreenPlace&) const = default;
  };
  void PlaceWindow(const ScreenPlace& place) { place_ = place; }
  const std::optional<ScreenPlace>& WindowPlace() const { return place_; }

  // A modeless dialog that a person follows (a progress window): Show hands the open dialog to the
  // current front, which follows its changes until it ends. Without a front nothing is shown.
  void Show();
  bool Shown() const { return shownBy_ != nullptr; }
  // Lets the person at the front work the shown dialog until `done` holds. False when no one can
  // answer (not shown, or a front without a user) or the input ended first.
  bool WaitForUser(const std::function<bool()>& done);

  // Control state. Control() gives null for an id the dialog does not have.
  Control* GetControl(int id);
  const Control* GetControl(int id) const;
  std::vector<int> ControlIds() const;
  std::string GetItemText(int id) const;
  void SetItemText(int id, const std::string& text);
  // A static's colour (0x00BBGGRR), which a front shows as a sample beside its text; none: no sample.
  void SetItemColour(int id, std::optional<std::uint32_t> colour);
  void EnableItem(int id, bool enable);
  void ShowItem(int id, bool show);
  void SetReadOnly(int id, bool readOnly);
  int IsChecked(int id) const;
  void SetCheck(int id, int check);
  void SetFocus(int id) { focus_ = id; }
  int Focus() const { return focus_; }

  // Combo and list boxes. AddString inserts in order (case-blind) under kStyleSorted, else at the end.
  int AddString(int id, const std::string& text, std::intptr_t data = 0);
  int InsertString(int id, int index, const std::string& text, std::intptr_t data = 0);
  bool DeleteString(int id, int index);
  void ResetContent(int id);
  int EntryCount(int id) const;
  std::string EntryText(int id, int index) const;
  // The first entry after `start` (-1: from the first) whose text equals `text` case-blind, or -1.
  int FindStringExact(int id, int start, const std::string& text) const;
  int GetCurSel(int id) const;
  bool SetCurSel(int id, int index);  // -1 clears
  std::intptr_t GetEntryData(int id, int index) const;
  bool SetEntryData(int id, int index, std::intptr_t data);

  // Sliders and progress bars; the position is kept inside the range.
  void SetRange(int id, int min, int max);
  void SetPos(int id, int position);
  int GetPos(int id) const;
  void SetTick(int id, int position);
  void SetStep(int id, int step);  // progress bars: what StepIt adds (10 until set)
  void StepIt(int id);  // progress bars: position += step, wrapping to the start past the end

  ListViewModel* ListView(int id);

  // Data exchange in both directions; false (after the box and the focus move) when a value is refused.
  bool UpdateData(bool saving = true);

  // Work of the dialog's own that the user waits for before acting (a worker filling a control): a
  // front lets the thread's messages run until it is done. Dialog thread only.
  virtual bool Busy() const { return false; }
  // The outcome in one line, which a console shows in place of the controls when the dialog ends
  // (empty: the controls).
  virtual std::string ConsoleSummary() const { return {}; }
  // Whether files dropped on the dialog are taken now (DragAcceptFiles); a front refuses other drops
  // visibly.
  virtual bool TakesDrops() const { return false; }
  // Why files dropped now are not taken, in a sentence (while TakesDrops is false).
  virtual std::string DropRefusal() const { return "The dialog takes no dropped files."; }
  // Whether list view `id` reorders its rows when one is dragged inside it (LVN_BEGINDRAG, then the
  // pointer's moves and the button's release, ListDragOver and ListDrop).
  virtual bool ReordersRows(int) const { return false; }
  // Whether the work the dialog showed came to nothing or failed, for a host's exit status.
  virtual bool EndedInFailure() const { return false; }

  // Injected events.
  // Buttons; check boxes toggle; a radio button checks itself and clears the radio buttons next to it
  // in the template (its group).
  void Click(int id);
  void SelectEntry(int id, int index);
  void DoubleClickEntry(int id, int index);
  // Typing into an edit field (EN_CHANGE) or an editable combo box (CBN_EDITCHANGE); nothing happens
  // on a read-only or disabled control.
  void EditText(int id, const std::string& text);
  int SendNotify(int id, const NotifyInfo& info);
  void ListClick(int id, int item);
  void ListRightClick(int id, int item);
  void ListActivate(int id, int item);
  // Changes an item's state as the user would and sends LVN_ITEMCHANGED with old and new state.
  void ListSetItemState(int id, int item, std::uint32_t state, std::uint32_t mask);
  void ListToggleCheck(int id, int item);
  void ListBeginDrag(int id, int item);
  // The pointer over row `row` of list view `id` (-1: off the rows) while a row is dragged, and the
  // button let go there: the mouse handlers get the middle of that row in the list's client area.
  void ListDragOver(int id, int row);
  void ListDrop(int id, int row);
  void ListKeyDown(int id, int key);
  void ListColumnClick(int id, int column);
  // Slider: moves the thumb as the code says (position for the thumb codes) and sends WM_HSCROLL.
  void Scroll(int id, int code, int position = 0);
  void ReleaseThumb(int id);  // NM_RELEASEDCAPTURE
  // A key on a slider: NM_KEYDOWN, then the move and its WM_HSCROLL.
  void SliderKey(int id, int key);
  void DropFiles(const std::vector<std::string>& paths);
  // Files dragged over the dialog or let go on it while it takes none (a front that shows the refusal
  // with its cursor alone): the dialog may say why where the user looks.
  void RefuseDrop();
  void Resize(int width, int height);
  void Close();          // the close box
  void PressEnter();     // the default button: OnOK
  void PressEscape();    // OnCancel

 protected:
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange&) {}
  virtual void OnOK();
  virtual void OnCancel();
  // A WM_COMMAND from a control; the base sends IDOK and IDCANCEL clicks to OnOK and OnCancel.
  virtual void OnCommand(int id, int code);
  virtual int OnNotify(int, const NotifyInfo&) { return 0; }
  virtual void OnHScroll(int, int, int) {}
  virtual void OnDropFiles(const std::vector<std::string>&) {}
  virtual void OnDropRefused() {}
  // The pointer at (x, y) of a list's client area while a row of it is dragged, and the button let go.
  virtual void OnMouseMove(int, int) {}
  virtual void OnLButtonUp(int, int) {}
  virtual void OnSize(int, int) {}
  virtual void OnClose() { OnCancel(); }

 private:
  friend class DataExchange;
  Control& At(int id);
  const Control& At(int id) const;
  void MakeControls();
  void TracePosition(int id, int position) const;
  // Tells the front that shows the dialog of a change (kIdStatic: the caption).
  void Changed(int id);
  void Unshow();

  DialogTemplate template_;
  Hwnd parent_;
  std::string caption_;
  std::vector<Control> controls_;
  int focus_ = kIdStatic;
  bool open_ = false;
  bool shown_ = true;
  std::optional<ScreenPlace> place_;
  int result_ = 0;
  std::shared_ptr<ModalFront> shownBy_;
};

// Thrown for an id the dialog does not have, or a control of the wrong kind.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What dialogs show, one line per change, for hosts and tests (a modeless dialog such as a progress
// window is otherwise out of reach): "open <template> <caption>", "caption <template> <text>",
// "text <template> <control> <text>", "range <template> <control> <min> <max>",
// "pos <template> <control> <position>" (also after a step) and "close <template> <result>".
class DialogTrace {
 public:
  virtual ~DialogTrace() = default;
  virtual void Line(const std::string& line) = 0;
};

// Keeps every line in order. Thread-safe.
class RecordingDialogTrace : public DialogTrace {
 public:
  void Line(const std::string& line) override;
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The process-wide trace (null: nothing is traced).
ProcessWide<DialogTrace>& DialogTraces();
using ScopedDialogTrace = ScopedProcessWide<DialogTrace>;

// Scripts for dialogs that code opens by itself: DoModal without a script takes the first queued one
// whose template id matches (0 matches any). Thread-safe.
void PushModalScript(int templateId, Dialog::Script script);
void ClearModalScripts();

class PropertySheet;

// Whether the user of a front can be asked now.
enum class UserReach {
  kPresent,  // a dialog, sheet or question reaches the user now
  kAbsent,   // no one can be asked: the program has no front (no desktop, no terminal)
  kAway,     // the user is there but not reachable now: a console whose terminal has the program in the
             // background (bringing it to the foreground reaches the user again)
};

// The user of a program: runs the dialogs and property sheets that code opens without a script and
// with no queued script (a host's console front). Without one such a dialog ends with Cancel.
class ModalFront {
 public:
  virtual ~ModalFront() = default;
  // Whether a dialog, sheet or question shown now reaches the user; a front that cannot reach its user
  // lets them end with Cancel and takes the default answer of a box, reading nothing.
  virtual UserReach Reach() { return UserReach::kPresent; }
  // Works the open dialog until it ends; the dialog is cancelled if it is still open afterwards.
  virtual void RunDialog(Dialog& dialog) = 0;
  // The same for a sheet.
  virtual void RunSheet(PropertySheet& sheet) = 0;
  // A dialog was made (Create, also of a modal one and of a sheet's page) and ended (EndDialog, or
  // destroyed while open): a front with windows shows a modeless one as long as it is open.
  virtual void DialogOpened(Dialog&) {}
  virtual void DialogClosed(Dialog&) {}

  // Modeless dialogs shown with Dialog::Show: the front is told when one appears, after each change
  // of one of its controls (kIdStatic: the caption) and when it ends.
  virtual void ShowModeless(Dialog&) {}
  virtual void ModelessChanged(Dialog&, int) {}
  virtual void HideModeless(Dialog&) {}
  // Lets the user work a shown dialog until `done` holds; false when there is no user to wait for or
  // the user's input ended.
  virtual bool WaitModeless(Dialog&, const std::function<bool()>&) { return false; }
};
// The process-wide front; null (the default) leaves such dialogs to end with Cancel. Thread-safe.
void SetModalFront(std::shared_ptr<ModalFront> front);
std::shared_ptr<ModalFront> CurrentModalFront();
// The reach of the process-wide front; kAbsent without one.
UserReach CurrentUserReach();

// The queue behind PushModalScript; a library shares its host's (compat/shell/host_platform.h).
class ModalScriptQueue;
std::shared_ptr<ModalScriptQueue> CurrentModalScripts();
void SetModalScripts(std::shared_ptr<ModalScriptQueue> queue);

}  // namespace compat
