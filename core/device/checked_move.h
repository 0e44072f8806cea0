// The checked move of a run of list entries, shared by every device implementation: the Active
// Queue's MoveQueueItem and the playlists' MovePlaylistTracks.
//
// The indexes come from another process, so a move out of range is refused with a
// KernelDeviceException (E_INVALIDARG) that the Manager's request handler turns into the error reply,
// and the list stays as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Throws KernelDeviceException (kDeviceErrorInvalidArgument, `source`) unless first >= 0, count >= 0,
// first + count <= size and 0 <= destination <= size.
void CheckMoveRange(std::size_t size, int64_t first, int64_t count, int64_t destination, const char* source);
// Throws the refusal of an out-of-range move.
[[noreturn]] void ThrowMoveOutOfRange(const char* source);

// Moves the run of `count` entries that begins at `first` so that it stands just before the entry that
// held index `destination` before the move; destination == size moves the run to the end, and a
// destination from `first` to first + count leaves the list as it was. Refused as CheckMoveRange says.
template <class T>
void CheckedMoveRun(std::vector<T>& items, int64_t first, int64_t count, int64_t destination, const char* source) {
  CheckMoveRange(items.size(), first, count, destination, source);
  const auto begin = items.begin();
  if (destination < first) {
    std::rotate(begin + destination, begin + first, begin + (first + count));
  } else if (destination > first + count) {
    std::rotate(begin + first, begin + (first + count), begin + destination);
  }
}

// Moves one entry from index `from` (which must name an entry) to `to` (0 to size): the entry ends
// before the one that held index `to`, so a move forward ends at to - 1. Refused out of range.
template <class T>
void CheckedMoveItem(std::vector<T>& items, int64_t from, int64_t to, const char* source) {
  if (from < 0 || from >= static_cast<int64_t>(items.size())) {
    ThrowMoveOutOfRange(source);
  }
  CheckedMoveRun(items, from, 1, to, source);
}
