// Drag and drop inside one process: windows register drop targets, and DoDragDrop runs a drag whose
// mouse and keyboard come from a script (the user's hand), calling the source and the targets in the
// order OLE does.
//
// A script is a list of steps: moves over windows (with the keys held), then a release or Escape. Each
// DoDragDrop takes the next queued script; with none queued the user presses Escape at once. Every call
// the loop makes is written to the drag log, which tests and the shell host print.
//
// The loop, per step: the source's QueryContinueDrag(escape, keys); on S_OK the window under the cursor
// decides the target: a new target gets DragLeave (old) and DragEnter (new), the same one DragOver;
// then the source's GiveFeedback with the effect (kDropEffectNone without a target; always within the
// allowed effects). kDragDropSDrop drops on the current target (Drop, or nothing without one) and
// kDragDropSCancel leaves it (DragLeave). A script that ends without either ends with Escape.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/shell/shell_interfaces.h"

namespace compat {

struct DragStep {
  enum class Action { kMove, kRelease, kEscape };
  Action action = Action::kMove;
  Hwnd window = kNoWindow;          // the window under the cursor (moves only)
  std::uint32_t keys = kMkLButton;  // kMk... held during a move; a release holds the rest
  Point point{};
};
using DragScript = std::vector<DragStep>;

// Registers `target` (one reference kept) for a window; kDragDropEAlreadyRegistered when the window has
// one, kDragDropEInvalidHwnd for no window, kEInvalidArg for a null target.
HRESULT RegisterDragDrop(Hwnd window, IDropTarget* target);
// Drops the registration (and its reference); kDragDropENotRegistered when there is none.
HRESULT RevokeDragDrop(Hwnd window);
// The registered target with a reference added, or null.
IDropTarget* RegisteredDropTarget(Hwnd window);

// Queues the script of the next drag.
void QueueDragScript(DragScript script);
// Runs one drag (see the file comment). `effect` receives the effect of the drop (kDropEffectNone when
// cancelled). Returns kDragDropSDrop, kDragDropSCancel, a failure of the source, or kEInvalidArg.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, std::uint32_t allowed, std::uint32_t* effect);

// The calls of the drags so far, one line each ("DragEnter window=5 keys=0x1 effect=0x1 -> 0x0" ...).
std::vector<std::string> DragLog();
// Empties the log and the script queue (registrations stay).
void ResetDragState();

// The registrations, queued scripts and log; a library shares its host's (compat/shell/host_platform.h).
class DragDropState;
std::shared_ptr<DragDropState> CurrentDragDropState();
void SetDragDropState(std::shared_ptr<DragDropState> state);

}  // namespace compat
