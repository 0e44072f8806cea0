/*
 * Runs a dialog from opening to closing and tells the host's front about it. Create remakes the
 * controls, fills them through OnInitDialog and reports the opening; EndDialog, or the destructor
 * of a dialog still open, reports the closing. Show stores the current front in shownBy_, and
 * later changes and waits go to that same front even if another becomes current. The application
 * title and the recorded trace lines are guarded by mutexes; the dialog's own state is not.
 */
#include "compat/ui/dialog.h"

#include <mutex>
#include <utility>

#include "compat/ui/dialog_trace_line.h"

namespace compat {

namespace {

std::mutex theTitleMutex;
std::string theApplicationTitle;

}  // namespace

void RecordingDialogTrace::Line(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> RecordingDialogTrace::Lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The copy is made under the lock, so the caller can read it while other threads add lines.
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
  std::lock_guard<std::mutex> guard(theTitleMutex);
  theApplicationTitle = std::move(title);
}

std::string ApplicationTitle() {
  std::lock_guard<std::mutex> guard(theTitleMutex);
  return theApplicationTitle;
}

// ---- Dialog

Dialog::Dialog(DialogTemplate templ, Hwnd parent)
    : template_(std::move(templ)), parent_(parent), caption_(template_.caption) {
  MakeControls();
}

Dialog::~Dialog() {
  Unshow();
  if (!open_) return;
  // Cleared first, so the front already sees a closed dialog when it is told.
  open_ = false;
  if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->DialogClosed(*this);
}

bool Dialog::Create() {
  if (open_) return false;
  // Made again although the constructor did so, so that a reopened dialog starts from its
  // template.
  MakeControls();
  caption_ = template_.caption;
  open_ = true;
  shown_ = true;
  TraceDialogLine("open " + std::to_string(template_.id) + " " + caption_);
  // Reset before OnInitDialog, whose handler may already end the dialog with a result that must
  // survive.
  result_ = 0;
  focus_ = kIdStatic;
  // Focus goes to the first visible, enabled tab stop in template order, or stays at kIdStatic.
  for (const Control& c : controls_) {
    if (c.id != kIdStatic && c.visible && c.enabled && (c.style & kStyleTabStop) != 0) {
      focus_ = c.id;
      break;
    }
  }
  OnInitDialog();
  // A dialog that OnInitDialog has ended is not announced as opened.
  if (std::shared_ptr<ModalFront> front = CurrentModalFront(); front && open_) front->DialogOpened(*this);
  return true;
}

void Dialog::EndDialog(int result) {
  // A second EndDialog still replaces the result and traces a line, but the front hears of the
  // closing once.
  const bool was_open = open_;
  result_ = result;
  open_ = false;
  TraceDialogLine("close " + std::to_string(template_.id) + " " + std::to_string(result));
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
  // The member is emptied before the call, so a nested or repeated Unshow does nothing, while the
  // local pointer keeps the front alive.
  if (const std::shared_ptr<ModalFront> front = std::exchange(shownBy_, nullptr)) front->HideModeless(*this);
}

bool Dialog::WaitForUser(const std::function<bool()>& done) {
  // A copy, because the user may end the dialog during the wait, which empties shownBy_.
  const std::shared_ptr<ModalFront> front = shownBy_;
  return front != nullptr && front->WaitModeless(*this, done);
}

void Dialog::Changed(int id) {
  if (const std::shared_ptr<ModalFront> front = shownBy_) front->ModelessChanged(*this, id);
}

void Dialog::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  TraceDialogLine("caption " + std::to_string(template_.id) + " " + caption_);
  Changed(kIdStatic);
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  // A refused value leaves the dialog open for correction.
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

void Dialog::OnCommand(int id, int code) {
  if (code != kBnClicked) return;
  if (id == kIdOk) OnOK();
  if (id == kIdCancel) OnCancel();
}

}  // namespace compat
