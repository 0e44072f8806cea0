#include "manager/app/transfer_workers.h"

#include <algorithm>

#include "core/util/messages.h"

void TransferWorkers::Start(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([work = std::move(work), finished] {
                              work();
                              finished->store(true);
                            }),
                            finished});
}

void TransferWorkers::WaitAll() {
  const auto running = [this] {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished->load(); });
  };
  while (running()) PumpMessages();
  std::lock_guard<std::mutex> hold(mutex_);
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
}
