/*
 * Answers pointer and key questions from one state per thread, or from what a shared function
 * returns; the accessors all go through CurrentInputState, so sharing switches them together.
 */
#include "compat/win/input.h"

#include <atomic>

namespace compat {

namespace {

thread_local InputState theInput;
std::atomic<InputStates> theSharedStates{nullptr};

}  // namespace

InputState& CurrentInputState() {
  const InputStates shared = theSharedStates.load();
  return shared != nullptr ? shared() : theInput;
}

void ShareInputStates(InputStates states) { theSharedStates = states; }

void SetCursorPos(CursorPoint point) { CurrentInputState().cursor = point; }
CursorPoint GetCursorPos() { return CurrentInputState().cursor; }

void SetKeyDown(int key, bool down) {
  // The range check also keeps a negative key from becoming a huge index.
  if (key >= 0 && key < 256) CurrentInputState().keys.set(static_cast<std::size_t>(key), down);
}

bool IsKeyDown(int key) { return key >= 0 && key < 256 && CurrentInputState().keys.test(static_cast<std::size_t>(key)); }

void ReleaseAllKeys() { CurrentInputState().keys.reset(); }

}  // namespace compat
