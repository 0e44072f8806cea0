// TransferWorkers: the transfer worker threads of a Manager device object. Start hands the work to a
// worker that is idle, or to a new one when all are busy: it never waits for running work (the engine's
// next request may arrive while the last work is still notifying), and uploads one after the other keep
// running on one thread. WaitAll pumps the calling thread's messages until all work has ended (its
// notifications may be addressed to windows of that thread), then ends and joins the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TransferWorkers {
 public:
  TransferWorkers() = default;
  ~TransferWorkers() { WaitAll(); }
  TransferWorkers(const TransferWorkers&) = delete;
  TransferWorkers& operator=(const TransferWorkers&) = delete;

  // Any thread.
  void Start(std::function<void()> work);
  // Not from a worker.
  void WaitAll();
  // True while some work handed over has not ended. Any thread.
  bool Running();

 private:
  void RunWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;  // handed over, not yet taken by a worker
  int unfinished_ = 0;                       // work handed over that has not ended
  int idle_ = 0;                             // workers waiting for work
  bool ending_ = false;
  std::vector<std::thread> threads_;
};
