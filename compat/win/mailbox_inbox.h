// The receiving side of the window system: the datagrams waiting on a socket, each checked to come whole
// from this user, and the post rings other processes hand a mailbox. What is dropped (a damaged or
// refused ring, a descriptor that is no ring) is said on standard error, a kind at a time, so that a
// faulty writer can be found and a hostile one cannot flood the log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <vector>

#include "compat/ipc/socket_address.h"
#include "compat/win/doorbell.h"
#include "compat/win/post_ring.h"
#include "compat/win/wire_frame.h"

namespace compat {

// Serves one frame; `answer_to` is where an answer goes (nullopt: nowhere).
using FrameHandler = std::function<void(const WireFrame& frame, const std::optional<sockaddr_un>& answer_to)>;

class MailboxInbox;

// Serves the whole frames of this user waiting on `fd`, read in batches without waiting; datagrams of
// other users and malformed ones are dropped. A batch that is not full ends it: what comes later wakes the
// poll again, so serving one request costs one read. Post rings handed over go to `inbox` (null: none
// are taken).
void ReadDatagrams(int fd, const SocketFolder& folder, const FrameHandler& serve, MailboxInbox* inbox);

// A mailbox with a doorbell: its socket and the post rings handed to it. Used by the one thread that
// drains the mailbox.
class MailboxInbox {
 public:
  // The most post rings one mailbox reads; a writer whose ring is refused sends datagrams.
  static constexpr std::size_t kMaxRings = 512;

  // `fd` is the mailbox's socket (not owned); `watch_writer` is told the process of each ring taken.
  MailboxInbox(int fd, std::shared_ptr<Doorbell> bell, const SocketFolder& folder, FrameHandler serve,
               std::function<void(pid_t)> watch_writer);
  ~MailboxInbox();
  MailboxInbox(const MailboxInbox&) = delete;
  MailboxInbox& operator=(const MailboxInbox&) = delete;

  // Serves what rang: the socket when datagrams came, then the frames of every ring in the order their
  // writers placed them (Doorbell::TakePlace); the rings of writers that ended are read to their end and
  // dropped.
  void Drain();
  // Takes a ring handed over by `sender` (`ring_fd` is taken over; -1: the descriptor did not come along,
  // `truncated` telling whether the kernel could not pass it).
  void TakeRing(int ring_fd, bool truncated, const WireFrame& announce, pid_t sender,
                const std::optional<sockaddr_un>& answer_to);

 private:
  struct Ring {
    std::unique_ptr<PostRing> ring;
    std::optional<sockaddr_un> answer_to;  // the writer's socket, for the answers to its sends
    pid_t writer;
    std::uint64_t number;  // the writer's number of the ring, for its room notices
    bool ended = false;      // the writer let go: the ring goes once read to its end
    std::uint32_t safe = 0;  // of the frames waiting, how many were there at the first look of a drain
    std::uint32_t seen = 0;  // and at the second
  };
  // Serves the frames waiting in the rings in their writers' order, a ring's worth each at most; drops
  // the rings that are finished.
  void ServeRings();
  // Serves the next `count` frames of a ring.
  void ServeFrames(Ring& ring, std::uint32_t count);
  // Serves what a ring holds; false when it is damaged.
  bool ServeRing(Ring& ring);
  // Tells the ring's writer that room came, if it asked for it.
  void TellRoom(Ring& ring);
  // Reads the ring to its end and closes it: what its writer pushed before is served, the rest it sends
  // as datagrams.
  void ServeAndClose(Ring& ring);
  // Marks the rings whose writers let go, to be read to their end and dropped.
  void MarkRingsOfEndedWriters();

  int fd_;
  std::shared_ptr<Doorbell> bell_;
  const SocketFolder& folder_;
  FrameHandler serve_;
  std::function<void(pid_t)> watch_writer_;
  std::vector<Ring> rings_;
};

}  // namespace compat
