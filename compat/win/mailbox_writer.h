// The way from this process to one mailbox of another: a post ring made at the first frame and handed to
// the mailbox over its socket, then written without the kernel in between, or datagrams from this
// process's socket where no ring can be had (none could be made, the mailbox refused it, or rings are
// off: FERROW_POST_RINGS=0). Frames to one mailbox go one at a time and in order, each with its place
// among the frames of every writer to the mailbox (its bell's), in which the mailbox serves its rings. A
// mailbox without room (its process stopped, or its thread hung) never holds up a post: the frame is kept
// and goes, behind the others kept, as the mailbox makes room (PushKept); only a send waits for it. A
// writer is the one way from this process to its mailbox: frames never go to a mailbox by two writers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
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

// Counts the forks of this process: a child copies its parent's rings and kept frames, which stay the
// parent's.
std::uint64_t ForkGeneration();

class MailboxWriter {
 public:
  // The most frames kept for a mailbox without room; past them posts to it are dropped, which is said
  // once on standard error.
  static constexpr std::size_t kMostKept = 8192;

  // `socket`: this process's socket, where the answers come (not owned); `address`: the mailbox's socket;
  // `owner_lock_fd`: the mailbox owner's open lock file (taken over); `bell`: the mailbox's doorbell (null:
  // its thread polls its socket, and frames go as datagrams); `owner`: the owner's name, for the log.
  MailboxWriter(int socket, const sockaddr_un& address, int owner_lock_fd, std::shared_ptr<Doorbell> bell, bool rings,
                std::string owner);
  // Closes the ring, whose reader still serves what it holds, and rings the bell so it lets go.
  ~MailboxWriter();
  MailboxWriter(const MailboxWriter&) = delete;
  MailboxWriter& operator=(const MailboxWriter&) = delete;

  // Delivers a frame and rings the bell. A post never waits: when frames are kept for the mailbox, or it
  // has no room, the post is kept behind them (`*kept`: PushKept must follow), and past kMostKept it is
  // dropped (EAGAIN). A send waits up to `room_wait` for the frames kept ahead of it and for room, holding
  // up no other frame, and is withdrawn if it could not go (EAGAIN). False with `*error`: ECONNREFUSED
  // when the owner is gone, else what sending a datagram met. `*woke`: a sleeping thread of the mailbox
  // woke. Any thread.
  bool Deliver(const WireFrame& frame, std::chrono::milliseconds room_wait, int* error, bool* woke, bool* kept);
  // Delivers what the mailbox has room for now of the kept frames, without waiting; whether frames are
  // still kept. Any thread.
  bool PushKept();
  bool HasKept();
  // The ring numbered `ring` never reached its reader: what was pushed into it goes again as datagrams,
  // and so does every later frame. Whether frames are kept now (PushKept must follow). Any thread.
  bool RingLost(std::uint64_t ring);
  // Closes the ring unless a frame is on its way now (at the end of this process). Any thread.
  void CloseRingIfIdle();

  const std::shared_ptr<Doorbell>& Bell() const { return bell_; }
  int OwnerLockFd() const { return owner_lock_fd_; }
  // Whether the mailbox's owner still holds its lock; an unclear answer counts as held.
  bool OwnerHolds() const;
  // The process of the mailbox's owner: the one that holds its lock; 0 when it cannot be told. Any thread.
  std::int32_t OwnerProcess();
  // How many frames are kept. Any thread.
  std::size_t KeptCount();
  // What to wait on for room while frames are kept: -1 when room is told by a notice to this process's
  // socket (a ring's reader tells it, KnownWindows::RoomMade); else a socket that polls writable once the
  // mailbox's socket has room again (owned by the writer). Any thread.
  int RoomFd();

 private:
  // A send waiting among the kept frames: its outcome once it went or failed (the writer's lock guards it).
  struct KeptSend {
    bool done = false;
    int error = 0;
    bool woke = false;
  };
  struct Kept {
    WireFrame frame;
    std::shared_ptr<KeptSend> send;  // null: a post
  };
  enum class Try { kDone, kNoRoom, kFailed };

  // Delivers a frame if the mailbox has room now. The caller holds mutex_ and has no frames kept ahead.
  Try TryDeliver(const WireFrame& frame, int* error, bool* woke);
  // Delivers kept frames while there is room; whether frames are still kept. The caller holds mutex_.
  bool PushKeptLocked();
  // Makes the ring and hands it to the mailbox; leaves none when that fails. The caller holds mutex_.
  void OpenRing();
  // If the ring was lost, takes back what it holds, ahead of the kept frames, to go as datagrams. The
  // caller holds mutex_.
  void TakeBackLostRing();
  // Says once that posts to the mailbox are dropped. The caller holds mutex_.
  void TellDropping();
  // Closes the ring if this process made it (a forked child's copy is its parent's). The caller holds mutex_.
  void CloseOwnRing();

  const int socket_;
  const sockaddr_un address_;
  const int owner_lock_fd_;
  const std::shared_ptr<Doorbell> bell_;

  const std::string owner_;

  std::mutex mutex_;
  std::unique_ptr<PostRing> ring_;
  std::uint64_t ring_number_ = 0;
  std::uint64_t ring_generation_ = 0;  // the fork generation that made the ring
  bool datagrams_only_;                // no ring could be had, or rings are off
  std::atomic<std::uint64_t> lost_ring_{0};
  std::atomic<std::int32_t> owner_process_{0};
  int room_probe_ = -1;          // a socket connected to the mailbox's, for RoomFd
  std::deque<Kept> kept_;        // in order, for a mailbox that had no room
  std::uint64_t kept_generation_;  // the fork generation that kept them
  bool told_dropping_ = false;
};

}  // namespace compat
