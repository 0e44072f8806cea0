// Downloads of the in-memory device: a worker per copy writes the item's content to the host path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testsupport/memory_device.h"

// Takes the threads out under the lock but joins them without it: each worker locks
// download_mutex_ before it ends, so a join under the lock would never return.
MemoryDevice::~MemoryDevice() {
  std::vector<std::thread> workers;
  {
    std::lock_guard hold(download_mutex_);
    stopping_ = true;
    workers.swap(download_workers_);
  }
  download_changed_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

// Reaches only later downloads; a running worker has its own copy of the pace, and of the gate.
void MemoryDevice::SetDownloadPace(DownloadPace pace) {
  std::lock_guard hold(download_mutex_);
  download_pace_ = std::move(pace);
}

void MemoryDevice::SetDownloadGate(std::function<void(const std::string&, int64_t)> gate) {
  std::lock_guard hold(download_mutex_);
  download_gate_ = std::move(gate);
}

// The same number and size give the same bytes: for number 2 they begin 14, 45, 76. A negative
// size gives an empty text.
std::string MemoryDevice::PatternContent(uint64_t number, int64_t size) {
  std::string content(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  for (size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>((i * 31 + number * 7) % 251);
  }
  return content;
}

std::optional<std::string> MemoryDevice::ItemContent(const KernelId& id) {
  if (const Track* track = FindTrack(id)) {
    return track->Content ? *track->Content : PatternContent(id.Number(), track->Data.Size);
  }
  if (const Node* node = FindNode(id); node != nullptr && !node->Folder) {
    // Only the data tree holds downloadable files.
    const Node* root = node;
    // Climbs to the topmost node, whose Parent is 0; notes and contacts end at another root and
    // get no content.
    for (auto up = nodes_.find(root->Parent); root->Parent != 0 && up != nodes_.end(); up = nodes_.find(root->Parent)) {
      root = &up->second;
    }
    if (root->Id.Number() != data_root_.Number()) return std::nullopt;
    return node->Content ? *node->Content : PatternContent(id.Number(), node->Size);
  }
  return std::nullopt;
}

int MemoryDevice::DownloadsStarted() const {
  std::lock_guard hold(download_mutex_);
  return downloads_started_;
}

// Must not be called from a gate: that runs on a worker, which would wait for its own end.
void MemoryDevice::WaitForDownloads() {
  std::unique_lock hold(download_mutex_);
  download_changed_.wait(hold, [this] { return downloads_running_ == 0; });
}

int32_t MemoryDevice::StartDownload(const KernelId& id, const char* path, int32_t) {
  std::optional<std::string> content = ItemContent(id);
  if (!content || path == nullptr || *path == '\0') return 1;
  std::lock_guard hold(download_mutex_);
  ++downloads_started_;
  // Counted before the thread starts, so that a WaitForDownloads right after this call waits for
  // it.
  ++downloads_running_;
  if (!download_pace_.log.empty()) {
    std::ofstream log(download_pace_.log, std::ios::app);
    log << id.NumberText() << " " << path << "\n";
  }
  download_workers_.emplace_back(&MemoryDevice::DownloadWorker, this, id, std::string(path), std::move(*content),
                                 download_pace_, download_gate_);
  return 0;
}

void MemoryDevice::DownloadWorker(KernelId id, std::string path, std::string content, DownloadPace pace,
                                  std::function<void(const std::string&, int64_t)> gate) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  const int64_t size = static_cast<int64_t>(content.size());
  // With 100 bytes, blocks of 16 and stop_after 40, the writes are 16, 16 and 8; the copy then
  // ends as failed.
  const int64_t limit = pace.stop_after >= 0 ? std::min(pace.stop_after, size) : size;
  const int64_t block = pace.block == 0 ? std::max<int64_t>(size, 1) : static_cast<int64_t>(pace.block);
  int64_t written = 0;
  while (ok && written < limit) {
    // Called without the lock, so that a gate that blocks holds up this copy alone.
    if (gate) gate(path, written);
    {
      std::lock_guard hold(download_mutex_);
      if (stopping_) break;
    }
    const int64_t n = std::min(block, limit - written);
    // write may take fewer bytes than asked, so the rest of the block is offered again.
    for (int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, content.data() + written + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    written += n;
    if (ok && written < limit && pace.interval.count() > 0) {
      std::unique_lock hold(download_mutex_);
      // The destructor's notice cuts the pause short; the predicate ignores notices of other
      // copies ending.
      download_changed_.wait_for(hold, pace.interval, [this] { return stopping_; });
    }
  }
  if (gate) gate(path, written);
  // Closed before the end is reported, so that listeners find the file finished.
  if (fd >= 0) ::close(fd);
  ReportDownloadEnded(path, ok && written == size);
  NotifyDone(id, ok && written == size ? 0 : 1);
  std::lock_guard hold(download_mutex_);
  // Counted down last: WaitForDownloads returns only after the reports above.
  --downloads_running_;
  download_changed_.notify_all();
}
