// The frames kept for mailboxes that had no room: a thread of their own delivers them as the mailboxes
// make room, so that no thread that posts ever waits on a mailbox that reads nothing (a stopped or hung
// process). The thread sleeps until a mailbox tells of room (RoomMade, or its socket polls writable) or
// its owner ends; it never looks on a timer while room is told. Started with the first kept frame;
// ended, with a last try, when the keeper goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/win/mailbox_writer.h"

namespace compat {

class PostKeeper {
 public:
  // The name the thread carries (as /proc shows it).
  static constexpr const char* kThreadName = "post keeper";

  PostKeeper();
  ~PostKeeper();
  PostKeeper(const PostKeeper&) = delete;
  PostKeeper& operator=(const PostKeeper&) = delete;

  // `writer` kept frames: they go as its mailbox makes room. Any thread.
  void Keep(std::shared_ptr<MailboxWriter> writer);
  // A mailbox told of room: the writers try again. Any thread.
  void RoomMade();

 private:
  struct Kept {
    std::shared_ptr<MailboxWriter> writer;
    int room = -1;           // what polls writable when its mailbox has room (MailboxWriter::RoomFd)
    bool room_woke = false;  // it did, at the last poll
    int owner_end = -1;      // a descriptor of the owner's process, readable once it ended; -1: none
    bool owner_looked = false;
    bool owner_ended = false;
    // After its room descriptor woke the keeper and nothing moved (others took the room, or this
    // process's own queue is full): a pause in place of the descriptor, doubling while it lasts.
    std::chrono::milliseconds pause{0};
    std::chrono::steady_clock::time_point retry_at = std::chrono::steady_clock::time_point::min();
  };

  void Run();
  // Wakes the thread. Any thread.
  void Poke();
  // Forgets the parent's thread and writers in a forked child. The caller holds mutex_.
  void AdoptAfterFork();

  std::mutex mutex_;
  std::vector<Kept> kept_;  // the writers with frames kept
  std::unique_ptr<std::thread> thread_;
  std::uint64_t generation_;  // the fork generation the thread runs in
  int wake_ = -1;             // an eventfd
  bool stop_ = false;
};

}  // namespace compat
