/*
 * Holds the list logic of the fill dialog apart from its controls: fitting files into segments,
 * drawing random tracks, moving one track and formatting a playlist. The functions keep no state
 * and work on the vectors passed in, several of which they shorten or reorder.
 */
#include "explorer/tools/lottrel/lottrel_fit.h"

#include "core/player/stream_playlist.h"

// Rounds up, so a file is not counted smaller than it is: 1024 bytes give 1 and 1025 give 2.
int64_t KilobytesOf(uint64_t bytes) { return static_cast<int64_t>(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)); }

int FitTracks(std::vector<std::string>& tracks, std::vector<int64_t>& sizesKb, std::vector<LottrelSegment>& segments,
              std::vector<int>& assignment) {
  assignment.clear();
  for (LottrelSegment& segment : segments) segment.availableKb = segment.checked ? segment.freeKb : 0;
  std::size_t cursor = 0;
  std::size_t file = 0;
  for (; file < tracks.size() && file < sizesKb.size(); ++file) {
    // The cursor only moves forward. With 10 and 20 KB free, files of 8, 5 and 2 KB go to segments
    // 0, 1 and 1, although segment 0 still has 2 KB left. Each segment's tracks therefore stay
    // together in the list.
    while (cursor < segments.size() && (!segments[cursor].checked || segments[cursor].availableKb < sizesKb[file])) {
      ++cursor;
    }
    // The first file without room ends the fit, and all files after it are dropped too, even
    // smaller ones.
    if (cursor >= segments.size()) break;
    segments[cursor].availableKb -= sizesKb[file];
    assignment.push_back(static_cast<int>(cursor));
  }
  const int dropped = static_cast<int>(tracks.size() - file);
  tracks.resize(file);
  sizesKb.resize(file);
  return dropped;
}

int64_t DrawIndex(Random15& random, int64_t count) {
  if (count <= 0) return 0;
  int64_t index = 0;
  if (count <= 32768) {
    index = random.NextIndex(count);
  } else {
    const int64_t high = random.Next();
    const int64_t value = high * 32768 + random.Next();  // 0 .. 2^30 - 1
    // Scales the 30-bit value to the range: 2^29 with 65536 candidates gives 32768, the middle.
    index = (value * count) >> 30;  // no overflow below 2^33 candidates
  }
  return index < count ? index : count - 1;
}

std::vector<std::string> PickRandomTracks(std::vector<std::string>& candidates, Random15& random, int most) {
  std::vector<std::string> picked;
  while (static_cast<int>(picked.size()) < most && !candidates.empty()) {
    const auto index = static_cast<std::size_t>(DrawIndex(random, static_cast<int64_t>(candidates.size())));
    picked.push_back(std::move(candidates[index]));
    // Removing the pick prevents drawing the same entry twice; the caller's candidates shrink
    // accordingly.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return picked;
}

bool MoveTrack(std::vector<std::string>& tracks, int source, int target) {
  const int count = static_cast<int>(tracks.size());
  if (source < 0 || source >= count || target < 0 || target >= count) return false;
  if (target == source || target == source + 1) return false;
  std::string path = std::move(tracks[static_cast<std::size_t>(source)]);
  tracks.erase(tracks.begin() + source);
  // Erasing the source shifts later rows down by one. Moving B (1) to D (3) in A B C D inserts at
  // 2 and gives A C B D.
  if (target > source) --target;
  tracks.insert(tracks.begin() + target, std::move(path));
  return true;
}

std::string FormatM3u(const std::vector<std::string>& tracks) {
  std::string text = "#EXTM3U\r\n";
  for (const std::string& path : tracks) {
    // A name that cannot be one line of the list is left out.
    if (PlaylistLineText(path) != path) continue;
    text += path + "\r\n";
  }
  return text;
}
