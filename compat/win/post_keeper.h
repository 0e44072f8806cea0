// The frames kept for mailboxes that had no room: a thread of their own delivers them as the mailboxes
// make room, so that no thread that posts ever waits on a mailbox that reads nothing (a stopped or hung
// process). Started with the first kept frame; ended, with a last try, when the keeper goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/win/mailbox_writer.h"

namespace compat {

class PostKeeper {
 public:
  PostKeeper();
  ~PostKeeper();
  PostKeeper(const PostKeeper&) = delete;
  PostKeeper& operator=(const PostKeeper&) = delete;

  // `writer` kept frames: they go as its mailbox makes room. Any thread.
  void Keep(std::shared_ptr<MailboxWriter> writer);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<MailboxWriter>> writers_;  // those with frames kept
  std::unique_ptr<std::thread> thread_;
  std::uint64_t generation_;  // the fork generation the thread runs in
  bool stop_ = false;
  bool poked_ = false;  // a writer kept a frame since the last look
};

}  // namespace compat
