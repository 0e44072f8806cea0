// The scripts and the front that run dialogs opened by code, and the modal run of a dialog.
#include "compat/ui/dialog.h"

#include <deque>
#include <mutex>
#include <utility>

namespace compat {

namespace {

// Guards the front pointer and the queue slot; the queue's contents have their own mutex.
std::mutex theMutex;
std::shared_ptr<ModalFront> theFront;

}  // namespace

// Holds scripts in push order. Taking one out under the lock means two dialogs opened at once
// cannot run the same script.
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
      // Push order decides, not the closer match: with scripts queued for 0 and then 5, Take(5)
      // returns the one for 0.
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
  // The slot is allocated once and never deleted, so it stays usable while other static objects
  // are destroyed at exit.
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

UserReach CurrentUserReach() {
  const std::shared_ptr<ModalFront> front = CurrentModalFront();
  return front ? front->Reach() : UserReach::kAbsent;
}

void SetModalScripts(std::shared_ptr<ModalScriptQueue> queue) {
  std::lock_guard<std::mutex> guard(theMutex);
  // Null puts in a fresh empty queue, so callers may use CurrentModalScripts() without a null
  // check.
  ScriptSlot() = queue ? std::move(queue) : std::make_shared<ModalScriptQueue>();
}

void PushModalScript(int templateId, Dialog::Script script) { CurrentModalScripts()->Push(templateId, std::move(script)); }

void ClearModalScripts() { CurrentModalScripts()->Clear(); }

int Dialog::DoModal(const Script& script) {
  if (!Create()) return -1;
  Script run = script;
  // The queue is asked only when no script was passed, and only after Create succeeded, so a
  // failed creation leaves the queued script for the next run.
  if (!run) run = CurrentModalScripts()->Take(template_.id);
  if (run && open_) {
    run(*this);
  } else if (!run && open_) {
    if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->RunDialog(*this);
  }
  // A script or front may return with the dialog still open. Close gets the first try; if the
  // dialog stays open, EndDialog ends it with kIdCancel.
  if (open_) Close();
  if (open_) EndDialog(kIdCancel);
  return result_;
}

}  // namespace compat
