/*
 * Runs queued work on threads that are kept for reuse, with one mutex guarding the queue, the
 * counters and the thread list.
 */
#include "manager/app/transfer_workers.h"
#include "core/util/message_pump.h"


void TransferWorkers::Start(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  work_.push_back(std::move(work));
  ++unfinished_;
  // Each piece of work waiting needs a worker of its own.
  if (static_cast<std::size_t>(idle_) >= work_.size()) {
    wake_.notify_one();
  } else {
    threads_.emplace_back([this] { RunWorker(); });
  }
}

void TransferWorkers::RunWorker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return ending_ || !work_.empty(); });
    --idle_;
    // The wait ends with an empty queue only when ending_ is set.
    if (work_.empty()) return;
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    work();
    // Destroys what the work captured before unfinished_ falls, so it is gone when WaitAll sees
    // nothing running.
    work = nullptr;
    lock.lock();
    --unfinished_;
  }
}

bool TransferWorkers::Running() {
  std::lock_guard<std::mutex> hold(mutex_);
  return unfinished_ > 0;
}

void TransferWorkers::WaitAll() {
  while (Running()) PumpMessages();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(mutex_);
  // Makes the object usable again: a later Start creates new workers.
  ending_ = false;
}
