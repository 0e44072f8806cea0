// The way from this process to one mailbox of another: a post ring made at the first frame and handed to
// the mailbox over its socket, then written without the kernel in between, or datagrams from this
// process's socket where no ring can be had (none could be made, the mailbox refused it, or rings are
// off: FERROW_POST_RINGS=0). Frames to one mailbox go one at a time and in order, each with its place
// among the frames of every writer to the mailbox (its bell's), in which the mailbox serves its rings; a
// mailbox that stays full holds up only the frames to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>

#include "compat/win/doorbell.h"
#include "compat/win/post_ring.h"
#include "compat/win/wire_frame.h"

namespace compat {

// Sends a frame as a datagram from `socket` to `address`, waiting until `deadline` for room in a full
// queue. False with `*error` set (EAGAIN: still full) when it could not.
bool SendDatagram(int socket, const sockaddr_un& address, const WireFrame& frame,
                  std::chrono::steady_clock::time_point deadline, int* error);

// Whether post rings are on for this process (FERROW_POST_RINGS is not "0").
bool PostRingsWanted();

class MailboxWriter {
 public:
  // `socket`: this process's socket, where the answers come (not owned); `address`: the mailbox's socket;
  // `owner_lock_fd`: the mailbox owner's open lock file (taken over); `bell`: the mailbox's doorbell (null:
  // its thread polls its socket, and frames go as datagrams).
  MailboxWriter(int socket, const sockaddr_un& address, int owner_lock_fd, std::shared_ptr<Doorbell> bell, bool rings);
  // Closes the ring, whose reader still serves what it holds, and rings the bell so it lets go.
  ~MailboxWriter();
  MailboxWriter(const MailboxWriter&) = delete;
  MailboxWriter& operator=(const MailboxWriter&) = delete;

  // Delivers a frame and rings the bell, waiting up to `room_wait` in all (for the frames to this mailbox
  // ahead of it, and for room). False with `*error`: EAGAIN when the mailbox stayed full, ECONNREFUSED
  // when its owner is gone, else what sending a datagram met. `*woke`: a sleeping thread of the mailbox
  // woke. Any thread.
  bool Deliver(const WireFrame& frame, std::chrono::milliseconds room_wait, int* error, bool* woke);
  // The ring numbered `ring` never reached its reader: what was pushed into it goes again as datagrams,
  // and so does every later frame. Any thread.
  void RingLost(std::uint64_t ring);
  // Closes the ring unless a frame is on its way now (at the end of this process). Any thread.
  void CloseRingIfIdle();

  const std::shared_ptr<Doorbell>& Bell() const { return bell_; }
  int OwnerLockFd() const { return owner_lock_fd_; }
  // Whether the mailbox's owner still holds its lock; an unclear answer counts as held.
  bool OwnerHolds() const;

 private:
  // Makes the ring and hands it to the mailbox; leaves none when that fails. The caller holds mutex_.
  void OpenRing();
  // Sends what the lost ring holds as datagrams and drops the ring. The caller holds mutex_.
  void ResendLostRing(std::chrono::steady_clock::time_point deadline);
  // Closes the ring if this process made it (a forked child's copy is its parent's). The caller holds mutex_.
  void CloseOwnRing();

  const int socket_;
  const sockaddr_un address_;
  const int owner_lock_fd_;
  const std::shared_ptr<Doorbell> bell_;

  std::timed_mutex mutex_;
  std::unique_ptr<PostRing> ring_;
  std::uint64_t ring_number_ = 0;
  std::uint64_t ring_generation_ = 0;  // the fork generation that made the ring
  bool datagrams_only_;                // no ring could be had, or rings are off
  std::atomic<std::uint64_t> lost_ring_{0};
};

}  // namespace compat
