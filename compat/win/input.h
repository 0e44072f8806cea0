// The user's pointer and keyboard as the code asks about them: where the mouse pointer stands (screen
// co-ordinates, the frame's client area in the headless model) and which keys are held down
// (GetCursorPos, GetKeyState). Hosts and tests set them before they inject the event that reads them.
// Each thread has its own state, as each has its own input on Windows. A library that a host program
// loads reads the host's state (ShareInputStates), as the pointer belongs to the system.
#pragma once

#include <bitset>
#include <cstdint>

namespace compat {

// Virtual keys of the modifiers and of the keys the views react to (Windows values).
inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;  // Alt
inline constexpr int kVkInsert = 0x2D;

struct CursorPoint {
  int x = 0;
  int y = 0;
};

void SetCursorPos(CursorPoint point);
CursorPoint GetCursorPos();

// Marks a key as held (true) or released. Keys outside 0 to 255 are ignored.
void SetKeyDown(int key, bool down);
bool IsKeyDown(int key);
// Releases every key.
void ReleaseAllKeys();

// The pointer and keys of one thread.
struct InputState {
  CursorPoint cursor;
  std::bitset<256> keys;
};
// Gives the calling thread's state.
using InputStates = InputState& (*)();
// The calling thread's state as this module reads it now: its own, or the host program's after
// ShareInputStates.
InputState& CurrentInputState();
// Reads the states `states` gives (a host program's, living as long as the module) from now on; null
// goes back to the module's own. Not for use while other threads read them.
void ShareInputStates(InputStates states);

}  // namespace compat
