/*
 * Hands work from calling threads to one worker thread and blocks each caller until its page is
 * done or dropped. Make queues a pointer to a Page on its own stack, so it must not return while
 * the queue or Run still uses that pointer. The queue, the stop flag and each page's done flag are
 * guarded by mutex_, which is released while a page is made or give_up is asked.
 */
#include "manager/web/page_maker.h"

#include <algorithm>
#include <stdexcept>

PageMaker::PageMaker() : thread_([this] { Run(); }) {}

PageMaker::~PageMaker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    asked_.notify_all();
  }
  thread_.join();
}

bool PageMaker::Make(const std::function<void()>& make, const std::function<bool()>& give_up,
                     std::chrono::milliseconds look_every) {
  Page page;
  page.make = &make;
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  waiting_.push_back(&page);
  asked_.notify_all();
  while (!page.done) {
    if (page.finished.wait_for(lock, look_every, [&] { return page.done; })) break;
    auto it = std::find(waiting_.begin(), waiting_.end(), &page);
    if (it == waiting_.end()) continue;  // begun: waited for
    // The look runs unlocked: it may take its time (a client's socket).
    lock.unlock();
    const bool stop = give_up();
    lock.lock();
    // The page may have begun or finished while the lock was free, so the earlier iterator is
    // stale. Only a page still queued can be dropped; otherwise the answer is ignored.
    it = std::find(waiting_.begin(), waiting_.end(), &page);
    if (stop && it != waiting_.end()) {
      waiting_.erase(it);
      return false;
    }
  }
  if (page.failure) std::rethrow_exception(page.failure);
  return true;
}

void PageMaker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    Page* page = waiting_.front();
    waiting_.pop_front();
    making_ = page;
    lock.unlock();
    try {
      (*page->make)();
    } catch (...) {
      // Kept for Make to rethrow on the caller's thread; an exception leaving the thread function
      // would end the process.
      page->failure = std::current_exception();
    }
    lock.lock();
    making_ = nullptr;
    page->done = true;
    // Notified under the lock: once Make can see done it returns and destroys the page, condition
    // variable included.
    page->finished.notify_one();
  }
  // Pages not begun end as dropped: their connections have ended (the server ends before its handlers).
  while (!waiting_.empty()) {
    Page* page = waiting_.front();
    waiting_.pop_front();
    page->failure = std::make_exception_ptr(std::runtime_error("the web server has stopped"));
    page->done = true;
    page->finished.notify_one();
  }
}

int PageMaker::Making() const {
  std::lock_guard lock(mutex_);
  return making_ != nullptr ? 1 : 0;
}

int PageMaker::Waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}
