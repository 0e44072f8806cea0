// The modal front of a console run, noting whether a dialog came to nothing (for the exit status).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "compat/ui/dialog.h"
#include "compat/ui/property_sheet.h"

namespace shell_host {

// The console's front (when there is a user to ask) that also notes whether a dialog that ended came to
// nothing or failed (a copy to the computer), and which dialog nobody could answer, for the exit status.
class OutcomeFront : public compat::ModalFront {
 public:
  explicit OutcomeFront(std::shared_ptr<compat::ModalFront> inner) : inner_(std::move(inner)) {}
  void RunDialog(compat::Dialog& dialog) override {
    if (inner_) {
      inner_->RunDialog(dialog);
    } else {
      unanswered_ = dialog.Caption();
    }
  }
  void RunSheet(compat::PropertySheet& sheet) override {
    if (inner_) {
      inner_->RunSheet(sheet);
    } else {
      unanswered_ = sheet.Caption();
    }
  }
  void DialogOpened(compat::Dialog& dialog) override {
    if (inner_) inner_->DialogOpened(dialog);
  }
  void DialogClosed(compat::Dialog& dialog) override {
    if (inner_) inner_->DialogClosed(dialog);
  }
  void ShowModeless(compat::Dialog& dialog) override {
    if (inner_) inner_->ShowModeless(dialog);
  }
  void ModelessChanged(compat::Dialog& dialog, int id) override {
    if (inner_) inner_->ModelessChanged(dialog, id);
  }
  void HideModeless(compat::Dialog& dialog) override {
    if (dialog.EndedInFailure()) failed_ = true;
    if (inner_) inner_->HideModeless(dialog);
  }
  bool WaitModeless(compat::Dialog& dialog, const std::function<bool()>& done) override {
    return inner_ && inner_->WaitModeless(dialog, done);
  }
  bool Failed() const { return failed_; }
  // The caption of the last dialog or sheet that was cancelled because nobody could answer it (no
  // terminal, no script); empty when none was. The thread that runs the dialogs reads it.
  const std::optional<std::string>& Unanswered() const { return unanswered_; }

 private:
  std::shared_ptr<compat::ModalFront> inner_;
  std::atomic<bool> failed_{false};
  std::optional<std::string> unanswered_;
};

}  // namespace shell_host
