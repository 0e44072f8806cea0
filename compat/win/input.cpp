#include "compat/win/input.h"

#include <bitset>

namespace compat {

namespace {

thread_local CursorPoint theCursor;
thread_local std::bitset<256> theKeys;

}  // namespace

void SetCursorPos(CursorPoint point) { theCursor = point; }
CursorPoint GetCursorPos() { return theCursor; }

void SetKeyDown(int key, bool down) {
  if (key >= 0 && key < 256) theKeys.set(static_cast<std::size_t>(key), down);
}

bool IsKeyDown(int key) { return key >= 0 && key < 256 && theKeys.test(static_cast<std::size_t>(key)); }

void ReleaseAllKeys() { theKeys.reset(); }

}  // namespace compat
