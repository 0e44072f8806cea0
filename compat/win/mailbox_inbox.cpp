#include "compat/win/mailbox_inbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace compat {
namespace {

enum class Dropped { kDamaged, kRefused, kNameless, kNotARing, kLost, kCount };

// Says on standard error what was dropped: the first time for each kind, then at most once a minute,
// with how many were not told in between.
void TellDropped(Dropped kind, pid_t writer, const std::string& what) {
  struct Told {
    bool ever = false;
    std::chrono::steady_clock::time_point at;
    unsigned long untold = 0;
  };
  static std::mutex mutex;
  static Told told[static_cast<int>(Dropped::kCount)];
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex);
    Told& last = told[static_cast<int>(kind)];
    const auto now = std::chrono::steady_clock::now();
    if (last.ever && now - last.at < std::chrono::minutes(1)) {
      ++last.untold;
      return;
    }
    line = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) +
           "]: window system: process " + std::to_string(writer) + " " + what;
    if (last.untold > 0) line += " (and " + std::to_string(last.untold) + " more such since the last time)";
    line += "\n";
    last = Told{true, now, 0};
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void TellDamaged(pid_t writer) {
  TellDropped(Dropped::kDamaged, writer,
              "wrote a damaged post ring (its indices run past each other): the ring is dropped, unread");
}

// The sender's credentials of a received datagram; nullopt when it carries none.
std::optional<ucred> SenderOf(msghdr& header) {
  for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
        part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
      return credentials;
    }
  }
  return std::nullopt;
}

}  // namespace

void ReadDatagrams(int fd, const SocketFolder& folder, const FrameHandler& serve, MailboxInbox* inbox) {
  static const uid_t me = ::geteuid();
  constexpr unsigned kBatch = 16;
  struct Slot {
    WireFrame frame;
    sockaddr_un from;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
    iovec data;
  };
  Slot slots[kBatch];
  mmsghdr headers[kBatch];
  for (;;) {
    for (unsigned i = 0; i < kBatch; ++i) {
      Slot& slot = slots[i];
      slot.data = {&slot.frame, sizeof slot.frame};
      headers[i] = {};
      msghdr& header = headers[i].msg_hdr;
      header.msg_name = &slot.from;
      header.msg_namelen = sizeof slot.from;
      header.msg_iov = &slot.data;
      header.msg_iovlen = 1;
      header.msg_control = slot.control;
      header.msg_controllen = sizeof slot.control;
    }
    const int got = ::recvmmsg(fd, headers, kBatch, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < got; ++i) {
      msghdr& header = headers[i].msg_hdr;
      const WireFrame& frame = slots[i].frame;
      const std::optional<ucred> sender = SenderOf(header);
      // Only whole frames from this user are taken; a descriptor comes only with a ring (at most one
      // fits; the kernel closes any more).
      const bool whole = sender && sender->uid == me && headers[i].msg_len == sizeof frame &&
                         !(header.msg_flags & MSG_TRUNC) && frame.magic == kWireMagic;
      const bool ring = whole && frame.kind == kWireRing && inbox != nullptr;
      int ring_fd = -1;
      for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(part) + k * sizeof(int), sizeof passed);
          if (ring && ring_fd < 0) {
            ring_fd = passed;
          } else {
            ::close(passed);
          }
        }
      }
      if (!whole || frame.kind == kWireRing) {
        if (ring) {
          inbox->TakeRing(ring_fd, (header.msg_flags & MSG_CTRUNC) != 0, frame, sender->pid,
                          folder.AnswerAddress(slots[i].from, header.msg_namelen));
        } else if (ring_fd >= 0) {
          ::close(ring_fd);
        }
        continue;
      }
      serve(frame, folder.AnswerAddress(slots[i].from, header.msg_namelen));
    }
    if (got < static_cast<int>(kBatch)) return;
  }
}

MailboxInbox::MailboxInbox(int fd, std::shared_ptr<Doorbell> bell, const SocketFolder& folder, FrameHandler serve,
                           std::function<void(pid_t)> watch_writer)
    : fd_(fd), bell_(std::move(bell)), folder_(folder), serve_(std::move(serve)),
      watch_writer_(std::move(watch_writer)) {}

MailboxInbox::~MailboxInbox() = default;

void MailboxInbox::Drain() {
  const std::uint32_t rang = bell_->Take();
  // Datagrams first: a ring is announced behind what its writer sent before it.
  if (rang & Doorbell::kSocket) ReadDatagrams(fd_, folder_, serve_, this);
  if (rang & Doorbell::kSweep) MarkRingsOfEndedWriters();
  ServeRings();
}

void MailboxInbox::ServeFrames(Ring& ring, std::uint32_t count) {
  WireFrame frame;
  for (std::uint32_t served = 0; served < count && ring.ring->Pop(&frame); ++served) {
    if (frame.magic != kWireMagic || (frame.kind != kWirePost && frame.kind != kWireSend)) continue;
    serve_(frame, ring.answer_to);
  }
  TellRoom(ring);
}

void MailboxInbox::TellRoom(Ring& ring) {
  if (!ring.ring->TakeRoomAsked() || !ring.answer_to) return;
  const WireFrame room{kWireMagic, kWireRoom, 0, 0, 0, 0, ring.number, 0, 0};
  ::sendto(fd_, &room, sizeof room, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*ring.answer_to),
           sizeof *ring.answer_to);
}

bool MailboxInbox::ServeRing(Ring& ring) {
  // A ring's worth at most: a writer that keeps pushing is served again at the next drain, which its
  // pushes ring for.
  ServeFrames(ring, PostRing::kSlots);
  if (!ring.ring->Damaged()) return true;
  TellDamaged(ring.writer);
  return false;
}

void MailboxInbox::ServeRings() {
  // Two looks at every ring. A frame that was pushed before one the first look found (into whichever
  // ring) had its place taken earlier, and the second look finds it at the latest; so the frames the
  // first look found are served in place order, up to the first frame in that order it did not find.
  // That one's ring rings for it again.
  for (Ring& ring : rings_) ring.safe = ring.ring->Waiting();
  Ring* holding = nullptr;
  bool several = false;
  for (Ring& ring : rings_) {
    ring.seen = ring.ring->Waiting();
    if (ring.seen == 0) continue;
    several = several || holding != nullptr;
    holding = &ring;
  }
  if (holding != nullptr && !several) {
    ServeFrames(*holding, holding->safe);
  } else if (several) {
    for (;;) {
      Ring* first = nullptr;
      std::uint32_t first_place = 0;
      for (Ring& ring : rings_) {
        WireFrame next;
        if (ring.seen == 0 || !ring.ring->Peek(&next)) continue;
        // Places wrap around: the earlier of two is the one the other is ahead of.
        if (first == nullptr || static_cast<std::int32_t>(next.place - first_place) < 0) {
          first = &ring;
          first_place = next.place;
        }
      }
      if (first == nullptr || first->safe == 0) break;
      ServeFrames(*first, 1);
      --first->safe;
      --first->seen;
    }
  }
  // Rings their writers closed, read to their end, rings of ended writers read to their end, and
  // damaged ones.
  std::erase_if(rings_, [](const Ring& ring) {
    if (ring.ring->Damaged()) {
      TellDamaged(ring.writer);
      return true;
    }
    return ring.ring->Finished() || (ring.ended && ring.ring->Waiting() == 0);
  });
}

void MailboxInbox::ServeAndClose(Ring& ring) {
  // A writer that pushes on while the ring closes only delays the close; one that never stops is cut off.
  for (int round = 0; round < 4; ++round) {
    if (!ServeRing(ring)) return;
    if (ring.ring->CloseReading()) break;
  }
  ring.ring->CloseReading();
  // A writer waiting for room finds the ring closed, and sends as datagrams.
  TellRoom(ring);
}

void MailboxInbox::MarkRingsOfEndedWriters() {
  // A writer that has let go pushes no more: what it left is served with the rest.
  for (Ring& ring : rings_) ring.ended = ring.ended || !ring.ring->WriterAlive();
}

void MailboxInbox::TakeRing(int ring_fd, bool truncated, const WireFrame& announce, pid_t sender,
                            const std::optional<sockaddr_un>& answer_to) {
  Ring taken{ring_fd >= 0 ? PostRing::Adopt(ring_fd) : nullptr, answer_to, sender, announce.sequence};
  if (!taken.ring) {
    if (ring_fd >= 0) {
      TellDropped(Dropped::kNotARing, sender, "handed over a descriptor that is not a post ring: it is closed");
    } else {
      TellDropped(Dropped::kLost, sender,
                  truncated ? "handed over a post ring that could not be received (no descriptor left?): its "
                              "writer is told to send datagrams"
                            : "announced a post ring without its descriptor: its writer is told to send datagrams");
    }
    // A writer of this window system pushes into the ring it announced: told that no one will read it,
    // it sends what it pushed as datagrams.
    if (answer_to) {
      const WireFrame lost{kWireMagic, kWireRingLost, 0, 0, 0, 0, announce.sequence, 0, 0};
      ::sendto(fd_, &lost, sizeof lost, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*answer_to),
               sizeof *answer_to);
    }
    return;
  }
  // The answers to sends through the ring go to the socket it came from, which must have a name.
  if (!answer_to) {
    TellDropped(Dropped::kNameless, sender,
                "handed over a post ring from a socket without a name: it is refused (what it holds is served)");
    ServeAndClose(taken);
    return;
  }
  if (rings_.size() >= kMaxRings) {
    // Rings whose writers closed them or ended are read to their end and let go first.
    MarkRingsOfEndedWriters();
    ServeRings();
  }
  if (rings_.size() >= kMaxRings) {
    TellDropped(Dropped::kRefused, sender,
                "handed over a post ring to a mailbox that reads " + std::to_string(kMaxRings) +
                    " already: it is refused (what it holds is served, its writer sends datagrams)");
    ServeAndClose(taken);
    return;
  }
  if (sender != ::getpid() && watch_writer_) watch_writer_(sender);
  // A writer gone before it was watched (its process number may name another process now): its frames
  // are served in their places among the others', and the ring goes.
  taken.ended = !taken.ring->WriterAlive();
  rings_.push_back(std::move(taken));
}

}  // namespace compat
