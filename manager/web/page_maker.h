// PageMaker: the thread that makes the skin's pages, one after the other in the order they were asked
// for. A page is made whole in memory, under the device's lock; made on the threads that serve the
// connections, every page in flight would be made at the same time (a page lets the others at the device
// between its rows), each in the memory of its own thread, which the allocator keeps after the page. On
// one thread one page is in memory at a time, and the next page reuses its memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class PageMaker {
 public:
  PageMaker();
  // Waits for the page being made, drops the pages not begun.
  ~PageMaker();
  PageMaker(const PageMaker&) = delete;
  PageMaker& operator=(const PageMaker&) = delete;

  // Runs `make` on the page thread once the pages asked for before it are made; rethrows what it threw.
  // Asks `give_up` every `look_every` while the page waits for its turn: once it says so, the page is
  // dropped and Make returns false. A page begun is waited for.
  bool Make(const std::function<void()>& make, const std::function<bool()>& give_up,
            std::chrono::milliseconds look_every);

  // Pages being made now (0 or 1), and pages waiting for their turn.
  int Making() const;
  int Waiting() const;

 private:
  struct Page {
    const std::function<void()>* make = nullptr;
    bool done = false;
    std::exception_ptr failure;
    std::condition_variable finished;
  };

  void Run();

  mutable std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<Page*> waiting_;  // first come, first served
  Page* making_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};
