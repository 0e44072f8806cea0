/*
 * Puts a window in front of a Toolbar model: a press by message and a direct Click take the same
 * path, where the model must accept the press before the parent gets its WM_COMMAND.
 */
#include "compat/ui/toolbar_control.h"

namespace compat {

ToolbarControl::ToolbarControl(Hwnd parent, int id) : parent_(parent), id_(id) {
  WindowSystem& windows = TheWindowSystem();
  windows.RegisterClass(kToolbarClass, {});  // false once registered: the class is there either way
  // The handler holds this object's address, so the window must not outlive it; the destructor
  // destroys it.
  window_ = windows.CreateWindow(kToolbarClass, parent,
                                 [this](Hwnd, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
                                   return OnMessage(message, wparam, lparam);
                                 });
}

ToolbarControl::~ToolbarControl() {
  if (window_ != kNoWindow) TheWindowSystem().DestroyWindow(window_);
}

std::int32_t ToolbarControl::Click(int command) {
  if (command == 0 || model_.Press(command) == 0) return -1;
  // Only the low word carries the command: 0x10005 arrives as 5.
  const SendResult sent = TheWindowSystem().SendMessage(parent_, kWmCommand, static_cast<std::uint32_t>(command) & 0xFFFF,
                                                        static_cast<std::int32_t>(window_),
                                                        WindowSystem::kInfinite);
  // An unanswered send gives 0, since -1 tells that nothing was sent.
  return sent.Answered() ? sent.value : 0;
}

std::int32_t ToolbarControl::OnMessage(std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
  switch (message) {
    case kTbButtonCount:
      return model_.Count();
    case kTbGetButton: {
      auto* record = static_cast<ToolbarButtonRecord*>(LentNotify(lparam));
      // Compared unsigned, so an index of -1 (0xFFFFFFFF) is refused too.
      if (record == nullptr || wparam >= static_cast<std::uint32_t>(model_.Count())) return 0;
      record->button = model_.Buttons()[wparam];
      return 1;
    }
    case kTbClickCommand:
      return Click(static_cast<int>(wparam));
    default:
      return 0;
  }
}

}  // namespace compat
