/*
 * Keeps the play order of the device object and steps through it, playing entries and telling
 * listener windows. QueuePosition selects what plays and may rest one outside either end, where
 * PlayQueueCurrent plays nothing; QueueCursor serves the walk by FirstQueueItem and NextQueueItem.
 * Operations that remove or reorder entries stop playback first, and PostPlaybackStopped moves the
 * position on when a track stops.
 */
#include "core/device/active_queue.h"

#include <algorithm>
#include <utility>

#include "core/device/checked_move.h"
#include "core/device/id_ordering.h"
#include "core/device/kernel_device.h"

namespace {

// The sign is tested before the cast, which would turn -1 into a huge index.
bool NamesEntry(int32_t position, std::size_t count) {
  return position >= 0 && static_cast<std::size_t>(position) < count;
}

// A file id on a player is its first two words (on the Oru driver the file id and its generation).
bool SameEntry(const KernelId& a, const KernelId& b) { return a.Id[0] == b.Id[0] && a.Id[1] == b.Id[1]; }

void ReportEntry(const KernelId& entry, KernelId& out) {
  out.Id[0] = entry.Id[0];
  out.Id[1] = entry.Id[1];
}

}  // namespace

void ShuffleQueueEntries(std::vector<KernelId>& queue, uint32_t seed) {
  ShuffleIds(queue, static_cast<int64_t>(queue.size()), seed);
}

// The position is clamped before the step as well, since the queue may have shrunk, and 64-bit
// sums cannot overflow. With 3 entries, 2 plus 1 gives 3, and another step stays at 3.
int32_t StepQueuePosition(int32_t position, int32_t delta, std::size_t count) {
  const int64_t last = static_cast<int64_t>(std::min<std::size_t>(count, INT32_MAX));
  const int64_t from = std::clamp<int64_t>(position, -1, last);
  return static_cast<int32_t>(std::clamp<int64_t>(from + delta, -1, last));
}

int32_t KernelDevice::FirstQueueItem(KernelId& out) {
  if (Queue.empty()) return 0;
  QueueCursor = 1;
  ReportEntry(Queue[0], out);  // the other words are not written
  return static_cast<int32_t>(Queue.size());
}

int32_t KernelDevice::NextQueueItem(KernelId& out) {
  if (!NamesEntry(QueueCursor, Queue.size())) return 0;
  ReportEntry(Queue[static_cast<std::size_t>(QueueCursor++)], out);
  return 1;
}

int32_t KernelDevice::AppendToQueue(const KernelId& id) {
  Queue.push_back(id);
  return 0;
}

int32_t KernelDevice::RemoveFromQueue(const KernelId& id) {
  StopPlayback();
  // Backwards, so that an erase shifts only entries already checked; each duplicate of the id
  // goes.
  for (std::size_t k = Queue.size(); k-- > 0;) {
    if (SameEntry(Queue[k], id)) Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return 0;
}

int32_t KernelDevice::ClearQueue() {
  StopPlayback();
  SetQueuePosition(0);
  Queue.clear();
  return 0;
}

int32_t KernelDevice::ShuffleQueue() {
  StopPlayback();
  SetQueuePosition(0);
  ShuffleQueueEntries(Queue, QueueShuffleSeed ? QueueShuffleSeed() : TickSeed());
  return 0;
}

int32_t KernelDevice::MoveQueueItem(int32_t from, int32_t to) {
  // Stop and reset come before the index check, so a refused move has done both already. From 0 to
  // 2 turns A, B, C into B, A, C.
  StopPlayback();
  SetQueuePosition(0);
  CheckedMoveItem(Queue, from, to, "MoveQueueItem");
  return 0;
}

int32_t KernelDevice::GetQueuePosition() { return QueuePosition; }

int32_t KernelDevice::SetQueuePositionToTrack(const KernelId& id) {
  for (std::size_t k = 0; k < Queue.size(); ++k) {
    if (SameEntry(Queue[k], id)) {
      QueuePosition = static_cast<int32_t>(k);
      break;
    }
  }
  return 0;
}

// An index past the end takes the last entry, so 9 in a queue of 4 gives 3; unlike a step, this
// never leaves the position outside a filled queue.
int32_t KernelDevice::SetQueuePosition(int32_t index) {
  if (!Queue.empty() && index >= 0) {
    const std::size_t last = Queue.size() - 1;
    QueuePosition = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(index), last));
  } else {
    QueuePosition = 0;
  }
  return 0;
}

int32_t KernelDevice::PlayQueueCurrent() {
  if (!NamesEntry(QueuePosition, Queue.size())) return 0;
  const KernelId entry = Queue[static_cast<std::size_t>(QueuePosition)];
  return PlayTrack(entry);
}

int32_t KernelDevice::PlayQueueNext() {
  QueuePosition = StepQueuePosition(QueuePosition, 1, Queue.size());
  return PlayQueueCurrent();
}

int32_t KernelDevice::PlayQueuePrevious() {
  QueuePosition = StepQueuePosition(QueuePosition, -1, Queue.size());
  return PlayQueueCurrent();
}

// ---- Playback notices ---------------------------------------------------------------------------

void KernelDevice::PostToListeners(uint32_t message, uint32_t wparam, int32_t lparam) {
  compat::WindowSystem& windows = compat::TheWindowSystem();
  for (std::size_t k = ListenerWindows.size(); k-- > 0;) {
    const compat::Hwnd window = ListenerWindows[k];
    if (windows.IsWindow(window)) {
      windows.PostMessage(window, message, wparam, lparam);
    } else {
      ListenerWindows.erase(ListenerWindows.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

void KernelDevice::PostPlaybackPosition(int32_t value) {
  PostToListeners(kKernelStatusMessage, static_cast<uint32_t>(CurrentTrack.Id[0]), value);
}

void KernelDevice::PostPlaybackStopped(int32_t flag) {
  PostToListeners(kKernelStatusEndMessage, 0, 0);
  // Only the low byte counts, so 0x100 is taken as zero. Without the flag the position still moves
  // on and CurrentTrack follows it, unplayed; past the last entry CurrentTrack stays.
  if ((flag & 0xFF) != 0) {
    PlayQueueNext();
    return;
  }
  QueuePosition = StepQueuePosition(QueuePosition, 1, Queue.size());
  if (NamesEntry(QueuePosition, Queue.size())) CurrentTrack = Queue[static_cast<std::size_t>(QueuePosition)];
}
