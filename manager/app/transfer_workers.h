// TransferWorkers: the transfer worker threads of a Manager device object. Start never waits for a
// running worker (the engine's next request may arrive while the last worker is still notifying); it
// joins the workers that have ended. WaitAll pumps the calling thread's messages until every worker has
// ended (their notifications may be addressed to windows of that thread), then joins them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TransferWorkers {
 public:
  TransferWorkers() = default;
  ~TransferWorkers() { WaitAll(); }
  TransferWorkers(const TransferWorkers&) = delete;
  TransferWorkers& operator=(const TransferWorkers&) = delete;

  void Start(std::function<void()> work);
  void WaitAll();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;  // set after the worker's last notification
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};
