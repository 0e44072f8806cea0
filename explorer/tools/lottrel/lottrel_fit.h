// The random fill's list work: fitting files into memory segments in list order, random picks,
// reordering and the .m3u text of the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"
#include "core/util/random15.h"

struct LottrelSegment {
  KernelId id;
  int64_t freeKb = 0;       // as the device reported it when the dialog opened
  int64_t availableKb = 0;  // left in the current fit
  bool checked = true;
};

// Whole kilobytes of a file, rounded up.
int64_t KilobytesOf(uint64_t bytes);

// Next-fit in list order: each file goes to the segment under the cursor when it has room, else the
// cursor moves on and never comes back. Unchecked segments are never used. The files from the first
// that does not fit on are removed from `tracks` and `sizesKb`; returns their number. `assignment`
// gets each remaining file's segment index.
int FitTracks(std::vector<std::string>& tracks, std::vector<int64_t>& sizesKb, std::vector<LottrelSegment>& segments,
              std::vector<int>& assignment);

// An index below `count` (0 when count <= 0): one draw of `random` up to 32768 candidates, two
// draws combined above.
int64_t DrawIndex(Random15& random, int64_t count);
// Takes up to `most` candidates out of `candidates` in drawn order.
std::vector<std::string> PickRandomTracks(std::vector<std::string>& candidates, Random15& random, int most = 100);

// Moves the track at `source` before the row `target` (the row after the source counts as no move).
// False when nothing moved: target equal to the source or right after it, or either out of range.
bool MoveTrack(std::vector<std::string>& tracks, int source, int target);

// "#EXTM3U" and each path, every line ending in CR LF. A path that PlaylistLineText would change (it
// holds a line break or another control character) cannot be a line and is left out.
std::string FormatM3u(const std::vector<std::string>& tracks);
