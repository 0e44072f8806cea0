/*
 * Wraps the process-wide UI services and modal front in forwarding objects that hold an AskingMark
 * during the calls that wait on the user. Each wrapper passes its arguments and results through
 * unchanged, so dialogs behave as before. ScopedAskingFront installs the wrappers when it is built
 * and puts the earlier objects back when it is destroyed. The wrappers share ownership of what
 * they wrap.
 */
#include "manager/app/asking_front.h"

#include "compat/ui/property_sheet.h"
#include "core/util/manager_answer.h"

namespace {

class AskingServices : public compat::UiServices {
 public:
  explicit AskingServices(std::shared_ptr<compat::UiServices> inner) : inner_(std::move(inner)) {}

  std::int32_t MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags,
                          compat::Hwnd owner) override {
    // The mark is a local object, so it lasts until the inner call has returned, also when that
    // call throws.
    const AskingMark mark;
    return inner_->MessageBox(text, caption, flags, owner);
  }
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial,
                                        compat::Hwnd owner) override {
    const AskingMark mark;
    return inner_->PickFolder(title, initial, owner);
  }
  std::optional<std::string> PickFile(bool save, const std::string& title, const std::string& filter,
                                      const std::string& initial, compat::Hwnd owner) override {
    const AskingMark mark;
    return inner_->PickFile(save, title, filter, initial, owner);
  }
  std::optional<std::uint32_t> ChooseColour(std::uint32_t initial, compat::Hwnd owner) override {
    const AskingMark mark;
    return inner_->ChooseColour(initial, owner);
  }
  // Opening a file, giving a notice and telling how to change a setting are forwarded without a
  // mark, as they return no answer chosen by the user.
  bool ShellOpen(const std::string& file, const std::string& parameters) override {
    return inner_->ShellOpen(file, parameters);
  }
  bool ShellOpenWatched(const std::string& file, std::function<void(int status)> ended) override {
    return inner_->ShellOpenWatched(file, std::move(ended));
  }
  void Notice(const std::string& title, const std::string& text) override { inner_->Notice(title, text); }
  std::string HowTo(const compat::SettingChange& change) const override { return inner_->HowTo(change); }

 private:
  std::shared_ptr<compat::UiServices> inner_;
};

class AskingModalFront : public compat::ModalFront {
 public:
  explicit AskingModalFront(std::shared_ptr<compat::ModalFront> inner) : inner_(std::move(inner)) {}

  compat::UserReach Reach() override { return inner_->Reach(); }
  void RunDialog(compat::Dialog& dialog) override {
    const AskingMark mark;
    inner_->RunDialog(dialog);
  }
  void RunSheet(compat::PropertySheet& sheet) override {
    const AskingMark mark;
    inner_->RunSheet(sheet);
  }
  // These calls report or change a dialog's state. The waiting itself happens in RunDialog,
  // RunSheet and WaitModeless, which carry the mark.
  void DialogOpened(compat::Dialog& dialog) override { inner_->DialogOpened(dialog); }
  void DialogClosed(compat::Dialog& dialog) override { inner_->DialogClosed(dialog); }
  void ShowModeless(compat::Dialog& dialog) override { inner_->ShowModeless(dialog); }
  void ModelessChanged(compat::Dialog& dialog, int control) override { inner_->ModelessChanged(dialog, control); }
  void HideModeless(compat::Dialog& dialog) override { inner_->HideModeless(dialog); }
  bool WaitModeless(compat::Dialog& dialog, const std::function<bool()>& done) override {
    const AskingMark mark;
    return inner_->WaitModeless(dialog, done);
  }

 private:
  std::shared_ptr<compat::ModalFront> inner_;
};

}  // namespace

ScopedAskingFront::ScopedAskingFront()
    : services_(compat::CurrentUiServices()), front_(compat::CurrentModalFront()) {
  // A Manager that ended with a question open, or while it connected, left its mark.
  ClearStaleManagerMarks();
  compat::SetCurrentUiServices(std::make_shared<AskingServices>(services_));
  // Without a front such dialogs end with Cancel at once: nothing to mark.
  if (front_) compat::SetModalFront(std::make_shared<AskingModalFront>(front_));
}

// Puts back exactly what the constructor found, so nested objects must end in reverse order.
// Without a front at the start none was installed, and none is reset.
ScopedAskingFront::~ScopedAskingFront() {
  compat::SetCurrentUiServices(services_);
  if (front_) compat::SetModalFront(front_);
}
