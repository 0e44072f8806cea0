#include "compat/win/post_keeper.h"

#include <algorithm>
#include <chrono>

namespace compat {
namespace {

// The pauses between looks at full mailboxes: from 0.1 ms, doubling up to 20 ms while they stay full.
constexpr auto kFirstPause = std::chrono::microseconds(100);
constexpr auto kLongestPause = std::chrono::milliseconds(20);

}  // namespace

PostKeeper::PostKeeper() : generation_(ForkGeneration()) {}

PostKeeper::~PostKeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (!thread_) return;
  if (generation_ != ForkGeneration()) {
    // A forked child's copy: the thread is its parent's.
    (void)thread_.release();
    return;
  }
  thread_->join();
  // What has room now still goes; the rest is lost with this process's window system.
  for (const auto& writer : writers_) writer->PushKept();
}

void PostKeeper::Keep(std::shared_ptr<MailboxWriter> writer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != ForkGeneration()) {
      // A forked child: the parent's thread and what it kept are not this process's.
      (void)thread_.release();
      writers_.clear();
      generation_ = ForkGeneration();
    }
    if (std::find(writers_.begin(), writers_.end(), writer) == writers_.end()) writers_.push_back(std::move(writer));
    poked_ = true;
    if (!thread_) thread_ = std::make_unique<std::thread>([this] { Run(); });
  }
  wake_.notify_all();
}

void PostKeeper::Run() {
  std::chrono::microseconds pause = kFirstPause;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (writers_.empty()) {
      wake_.wait(lock, [&] { return stop_ || !writers_.empty(); });
      continue;
    }
    if (poked_) pause = kFirstPause;
    poked_ = false;
    const std::vector<std::shared_ptr<MailboxWriter>> writers = writers_;
    lock.unlock();
    for (const auto& writer : writers) writer->PushKept();
    lock.lock();
    // Looked at under this lock, so a writer that keeps a frame meanwhile stays.
    std::erase_if(writers_, [](const auto& writer) { return !writer->HasKept(); });
    if (writers_.empty()) continue;
    wake_.wait_for(lock, pause, [&] { return stop_ || poked_; });
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

}  // namespace compat
