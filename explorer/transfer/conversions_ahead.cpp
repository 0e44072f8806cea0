/*
 * Converts source files ahead of their use, each by a decoding into a temporary WAV and then an
 * encoding started from the decoding's own end event. The owner calls Room before Start, polls
 * FirstDone and collects with TakeDone, or drops a file with Forget. The entry list has no lock
 * and belongs to the owner's thread; job threads touch only their own Entry and report through its
 * atomics.
 */
#include "explorer/transfer/conversions_ahead.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/device/audio_type.h"
#include "core/util/paths.h"
#include "explorer/transcode/transcode_jobs.h"

// Its address is the jobs' owner pointer, so it must neither move nor be freed before Done is set.
struct ConversionsAhead::Entry {
  std::string Source;
  AheadTarget Target;
  std::string Wav;
  std::string Output;
  bool Forgotten = false;
  // Written by the jobs' events; Done is stored last.
  std::atomic<bool> Encoding{false};
  std::atomic<int32_t> DecodeError{0};
  std::atomic<int32_t> EncodeError{0};
  std::atomic<bool> Done{false};
};

namespace {


}  // namespace

// Counts the processors this process may run on, which can be fewer than the machine has, then
// falls back to the hardware count and at last to 1.
unsigned ConversionsAhead::WorkersForThisMachine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

ConversionsAhead::ConversionsAhead(std::string folder, unsigned workers)
    : folder_(std::move(folder)), workers_(workers > 0 ? workers : 1) {}

// Waits for every job, forgotten ones included, because they still write to their entries. Outputs
// already handed out by TakeDone are no longer listed and survive.
ConversionsAhead::~ConversionsAhead() {
  for (const auto& entry : entries_) {
    while (!entry->Done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RemoveFileQuietly(entry->Output);
  }
}

int ConversionsAhead::OnEvent(void* owner, int event, int32_t wParam, int32_t) {
  auto& entry = *static_cast<Entry*>(owner);
  if (event != kTranscodeDone && event != kTranscodeFailed) return 1;
  // Both jobs report here, and this flag tells whose end event it is.
  const bool encoding = entry.Encoding.load(std::memory_order_acquire);
  if (event == kTranscodeFailed) {
    (encoding ? entry.EncodeError : entry.DecodeError).store(wParam != 0 ? wParam : kTranscodeNoJobs);
  } else if (!encoding) {
    // Set before the encoding starts, since its failure can arrive inside StartEncodeJob and must
    // be stored as EncodeError. Once that call returns the entry may already be done and freed, so
    // it is not touched again.
    entry.Encoding.store(true, std::memory_order_release);
    // The encoding's own events end the entry (a job that cannot start reports before this returns).
    StartEncodeJob(entry.Wav, entry.Output, entry.Target.Type, entry.Target.Vbr, entry.Target.Value,
                   &ConversionsAhead::OnEvent, &entry);
    return 1;
  }
  RemoveFileQuietly(entry.Wav);
  // The last access to the entry: from here on the owner may erase it. The release store also
  // makes the error codes visible to a thread that sees Done.
  entry.Done.store(true, std::memory_order_release);
  return 1;
}

// With 4 workers it needs fewer than 4 running and fewer than 8 entries held, so finished outputs
// nobody has taken cannot pile up.
bool ConversionsAhead::Room() {
  Reap();
  return Running() < workers_ && entries_.size() < 2 * static_cast<std::size_t>(workers_);
}

std::size_t ConversionsAhead::Running() {
  std::size_t running = 0;
  for (const auto& entry : entries_) running += entry->Done.load(std::memory_order_acquire) ? 0 : 1;
  return running;
}

void ConversionsAhead::Start(const std::string& source, const AheadTarget& target) {
  auto entry = std::make_unique<Entry>();
  const std::string stem = folder_ + "/conv-" + std::to_string(next_++);
  entry->Source = source;
  entry->Target = target;
  entry->Wav = stem + ".wav";
  entry->Output = stem + "." + AudioTypeToExtension(target.Type);
  RemoveFileQuietly(entry->Wav);
  RemoveFileQuietly(entry->Output);
  Entry& started = *entry;
  // Listed before the job starts, as an event may come before StartDecodeJob returns. `started`
  // stays valid because only the pointer is moved.
  entries_.push_back(std::move(entry));
  StartDecodeJob(started.Source, started.Wav, &ConversionsAhead::OnEvent, &started);
}

bool ConversionsAhead::Holds(const std::string& source) const {
  for (const auto& entry : entries_)
    if (!entry->Forgotten && entry->Source == source) return true;
  return false;
}

// Drops the first match only. A job still running is not stopped; its entry and output go in a
// later Reap.
void ConversionsAhead::Forget(const std::string& source) {
  for (const auto& entry : entries_) {
    if (!entry->Forgotten && entry->Source == source) {
      entry->Forgotten = true;
      break;
    }
  }
  Reap();
}

void ConversionsAhead::Reap() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((*it)->Forgotten && (*it)->Done.load(std::memory_order_acquire)) {
      RemoveFileQuietly((*it)->Output);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

// True for an unknown source as well, so a caller waiting on it does not wait forever; TakeDone
// then answers kTranscodeNoJobs.
bool ConversionsAhead::FirstDone(const std::string& source) {
  for (const auto& entry : entries_)
    if (!entry->Forgotten && entry->Source == source) return entry->Done.load(std::memory_order_acquire);
  return true;
}

// Call only once FirstDone is true, because the entry is erased without a check of Done. On
// success the output file passes to the caller, who must delete it; after an error it is removed
// here and Output stays empty.
AheadResult ConversionsAhead::TakeDone(const std::string& source) {
  AheadResult result;
  result.DecodeError = kTranscodeNoJobs;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    Entry& entry = **it;
    if (entry.Forgotten || entry.Source != source) continue;
    result.DecodeError = entry.DecodeError.load();
    result.EncodeError = entry.EncodeError.load();
    if (result.DecodeError == 0 && result.EncodeError == 0) {
      result.Output = entry.Output;
    } else {
      RemoveFileQuietly(entry.Output);
    }
    entries_.erase(it);
    break;
  }
  return result;
}
