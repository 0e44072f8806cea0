/*
 * Plays a drag from a queued script in place of a real pointer. DoDragDrop takes the next script
 * and, for each step, first asks the source whether to go on, then moves over the registered
 * targets or ends with a drop or a leave, logging the calls. Targets, scripts and log live in one
 * replaceable state with its own mutex. That mutex is not held while a source's or target's drag
 * methods run, so they may call back into these functions.
 */
#include "compat/shell/drag_drop.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

namespace compat {

class DragDropState {
 public:
  // Guards the three members below. Each entry in targets owns one reference to its target.
  std::mutex mutex;
  std::map<Hwnd, IDropTarget*> targets;
  std::deque<DragScript> scripts;
  std::vector<std::string> log;
};

namespace {

// Guards only the pointer in Slot(). State() takes it while callers hold the state's mutex, so
// code that holds this one must not lock a state's mutex, or two threads could block each other.
std::mutex theSlotMutex;

std::shared_ptr<DragDropState>& Slot() {
  static auto* const slot = new std::shared_ptr<DragDropState>(std::make_shared<DragDropState>());  // outlives every static destructor
  return *slot;
}

DragDropState& State() {
  std::lock_guard<std::mutex> hold(theSlotMutex);
  return *Slot();  // a replaced state stays alive with its host
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  // Longer text is cut to 159 characters.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The mutex is not recursive, so Log must not be called by code that already holds it.
  std::lock_guard<std::mutex> hold(State().mutex);
  State().log.emplace_back(line);
}

// The drag in progress: the target under the cursor and its window.
class Drag {
 public:
  // Takes no references: data and source belong to DoDragDrop's caller and must outlive the drag.
  Drag(IDataObject* data, IDropSource* source, std::uint32_t allowed)
      : data_(data), source_(source), allowed_(allowed) {}
  // Drop and Leave already clear target_; this releases it when an exception ends the drag early.
  ~Drag() {
    if (target_ != nullptr) target_->Release();
  }

  // Moves the cursor over `window`; returns the effect to show.
  std::uint32_t Move(const DragStep& step) {
    // The lookup returns a reference of its own, which is either released at once or kept in
    // target_. A target revoked during the drag is no longer found and so gets its DragLeave, kept
    // alive by the reference held here.
    IDropTarget* target = step.window == kNoWindow ? nullptr : RegisteredDropTarget(step.window);
    std::uint32_t effect = kDropEffectNone;
    if (target != nullptr && target == target_) {
      target->Release();
      effect = allowed_;
      const HRESULT result = target_->DragOver(step.keys, step.point, &effect);
      // The target may answer with more than the source permits: allowed 0x1 and an answer of 0x3
      // leave 0x1.
      effect &= allowed_;
      Log("DragOver window=%u keys=0x%X -> 0x%X effect=0x%X", window_, step.keys, result, effect);
    } else {
      // The old target must hear DragLeave before the new one hears DragEnter.
      Leave();
      target_ = target;
      window_ = step.window;
      if (target_ != nullptr) {
        effect = allowed_;
        const HRESULT result = target_->DragEnter(data_, step.keys, step.point, &effect);
        effect &= allowed_;
        Log("DragEnter window=%u keys=0x%X -> 0x%X effect=0x%X", window_, step.keys, result, effect);
      }
    }
    // Kept because Drop is given no point and uses that of the last move.
    point_ = step.point;
    return effect;
  }

  std::uint32_t Drop(std::uint32_t keys) {
    if (target_ == nullptr) return kDropEffectNone;
    std::uint32_t effect = allowed_;
    const HRESULT result = target_->Drop(data_, keys, point_, &effect);
    effect &= allowed_;
    Log("Drop window=%u keys=0x%X -> 0x%X effect=0x%X", window_, keys, result, effect);
    target_->Release();
    // Cleared so that no DragLeave follows a drop.
    target_ = nullptr;
    return effect;
  }

  void Leave() {
    if (target_ == nullptr) return;
    const HRESULT result = target_->DragLeave();
    Log("DragLeave window=%u -> 0x%X", window_, result);
    target_->Release();
    target_ = nullptr;
  }

  HRESULT Ask(bool escape, std::uint32_t keys) {
    const HRESULT result = source_->QueryContinueDrag(escape ? 1 : 0, keys);
    Log("QueryContinueDrag escape=%d keys=0x%X -> 0x%X", escape ? 1 : 0, keys, result);
    return result;
  }

  void Feedback(std::uint32_t effect) {
    const HRESULT result = source_->GiveFeedback(effect);
    Log("GiveFeedback effect=0x%X -> 0x%X", effect, result);
  }

 private:
  IDataObject* data_;
  IDropSource* source_;
  std::uint32_t allowed_;
  IDropTarget* target_ = nullptr;
  Hwnd window_ = kNoWindow;
  Point point_{};
};

}  // namespace

HRESULT RegisterDragDrop(Hwnd window, IDropTarget* target) {
  if (window == kNoWindow) return kDragDropEInvalidHwnd;
  if (target == nullptr) return kEInvalidArg;
  try {
    std::lock_guard<std::mutex> hold(State().mutex);
    // emplace does not overwrite, so a second registration fails and the first target stays.
    if (!State().targets.emplace(window, target).second) return kDragDropEAlreadyRegistered;
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
  // Taken last, so that a refused registration leaves the target's count as it was.
  target->AddRef();
  return kSOk;
}

HRESULT RevokeDragDrop(Hwnd window) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> hold(State().mutex);
    const auto it = State().targets.find(window);
    if (it == State().targets.end()) return kDragDropENotRegistered;
    target = it->second;
    State().targets.erase(it);
  }
  // Released after the lock ends, because the last Release may run the target's destructor, which
  // could call back into these functions.
  target->Release();
  return kSOk;
}

IDropTarget* RegisteredDropTarget(Hwnd window) {
  std::lock_guard<std::mutex> hold(State().mutex);
  const auto it = State().targets.find(window);
  if (it == State().targets.end()) return nullptr;
  // Counted while the lock is held; otherwise RevokeDragDrop could drop the last reference before
  // the caller has one. The caller must release it.
  it->second->AddRef();
  return it->second;
}

void QueueDragScript(DragScript script) {
  std::lock_guard<std::mutex> hold(State().mutex);
  State().scripts.push_back(std::move(script));
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, std::uint32_t allowed, std::uint32_t* effect) {
  if (data == nullptr || source == nullptr || effect == nullptr) return kEInvalidArg;
  *effect = kDropEffectNone;
  try {
    DragScript script;
    {
      std::lock_guard<std::mutex> hold(State().mutex);
      if (!State().scripts.empty()) {
        // Each drag uses up one script, oldest first.
        script = std::move(State().scripts.front());
        State().scripts.pop_front();
      }
    }
    Log("DoDragDrop allowed=0x%X steps=%zu", allowed, script.size());
    // A script that is empty or stops on a move gets an Escape, so that the source is asked to end
    // the drag.
    if (script.empty() || script.back().action == DragStep::Action::kMove) {
      script.push_back(DragStep{DragStep::Action::kEscape, kNoWindow, 0, {}});
    }
    Drag drag(data, source, allowed);
    std::uint32_t keys = 0;
    for (const DragStep& step : script) {
      const bool escape = step.action == DragStep::Action::kEscape;
      // A step that is not a move reports the mouse buttons as up, which is how a source usually
      // recognises the drop. A move and a release over one target thus give QueryContinueDrag,
      // DragEnter, GiveFeedback, QueryContinueDrag, Drop.
      keys = step.action == DragStep::Action::kMove ? step.keys : step.keys & ~(kMkLButton | kMkRButton);
      const HRESULT answer = drag.Ask(escape, keys);
      if (answer == kSOk) {
        if (step.action == DragStep::Action::kMove) drag.Feedback(drag.Move(step));
        continue;
      }
      // The source decides on the drop, so this is returned even with no target under the cursor;
      // the effect is then none.
      if (answer == kDragDropSDrop) {
        *effect = drag.Drop(keys);
        return kDragDropSDrop;
      }
      // Any other answer, an error included, ends the drag and goes back to the caller, with the
      // effect still none.
      drag.Leave();
      return answer == kDragDropSCancel ? kDragDropSCancel : answer;
    }
    drag.Leave();  // a source that goes on after Escape: the drag ends anyway
    return kDragDropSCancel;
  } catch (const std::bad_alloc&) {
    return kEOutOfMemory;
  }
}

std::vector<std::string> DragLog() {
  std::lock_guard<std::mutex> hold(State().mutex);
  return State().log;
}

std::shared_ptr<DragDropState> CurrentDragDropState() {
  std::lock_guard<std::mutex> hold(theSlotMutex);
  return Slot();
}

void SetDragDropState(std::shared_ptr<DragDropState> state) {
  std::lock_guard<std::mutex> hold(theSlotMutex);
  // Null becomes a fresh state, because State() dereferences the slot without a check.
  Slot() = state ? std::move(state) : std::make_shared<DragDropState>();
}

void ResetDragState() {
  std::lock_guard<std::mutex> hold(State().mutex);
  // Registered targets stay, since their references are given back only by RevokeDragDrop.
  State().log.clear();
  State().scripts.clear();
}

}  // namespace compat
