#include "compat/win/mailbox_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "compat/base/errors.h"
#include "compat/ipc/file_lock.h"

namespace compat {
namespace {

// Counts forks: a child must not write into its parent's rings, which another process reads.
std::atomic<std::uint64_t> fork_generation{0};

// The pauses while a full ring or socket queue drains (its reader lives): from 0.1 ms, doubling up to 5 ms.
class RoomPause {
 public:
  void Sleep() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, std::chrono::milliseconds(5));
  }

 private:
  std::chrono::microseconds pause_{100};
};

// Numbers the rings of this process, so that a mailbox can name the one it could not take.
std::atomic<std::uint64_t> next_ring_number{1};

}  // namespace

std::uint64_t ForkGeneration() {
  static std::once_flag fork_counting;
  std::call_once(fork_counting, [] { ::pthread_atfork(nullptr, nullptr, [] { ++fork_generation; }); });
  return fork_generation.load();
}

bool SendDatagram(int socket, const sockaddr_un& address, const WireFrame& frame,
                  std::chrono::steady_clock::time_point deadline, int* error) {
  RoomPause pause;
  for (;;) {
    ssize_t sent = ::sendto(socket, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent == static_cast<ssize_t>(sizeof frame)) return true;
    if (sent < 0 && errno == EINTR) continue;
    *error = sent < 0 ? errno : EMSGSIZE;
    // A full receiver queue drains while its process lives; wait a little for room.
    if ((*error != EAGAIN && *error != ENOBUFS) || std::chrono::steady_clock::now() >= deadline) return false;
    pause.Sleep();
  }
}

bool PostRingsWanted() {
  const char* value = std::getenv("FERROW_POST_RINGS");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

MailboxWriter::MailboxWriter(int socket, const sockaddr_un& address, int owner_lock_fd, std::shared_ptr<Doorbell> bell,
                             bool rings, std::string owner)
    : socket_(socket), address_(address), owner_lock_fd_(owner_lock_fd), bell_(std::move(bell)),
      owner_(std::move(owner)), datagrams_only_(!rings || !bell_), kept_generation_(ForkGeneration()) {}

MailboxWriter::~MailboxWriter() {
  CloseOwnRing();
  if (room_probe_ >= 0) ::close(room_probe_);
  ::close(owner_lock_fd_);
}

std::int32_t MailboxWriter::OwnerProcess() {
  if (const std::int32_t known = owner_process_.load()) return known;
  const std::int32_t holder = FileLock::HolderProcess(owner_lock_fd_);
  owner_process_.store(holder);
  return holder;
}

std::size_t MailboxWriter::KeptCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

int MailboxWriter::RoomFd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ring_ && ring_generation_ == ForkGeneration()) return -1;
  if (room_probe_ < 0) {
    // Connected, a datagram socket polls writable only while its peer's queue has room; nothing is sent
    // through it.
    room_probe_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (room_probe_ >= 0 &&
        ::connect(room_probe_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      ::close(room_probe_);
      room_probe_ = -1;
    }
  }
  return room_probe_;
}

void MailboxWriter::CloseOwnRing() {
  if (!ring_ || ring_generation_ != ForkGeneration()) return;
  ring_->CloseWriting();
  bell_->Ring(Doorbell::kRing);
}

void MailboxWriter::CloseRingIfIdle() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) CloseOwnRing();
}

bool MailboxWriter::OwnerHolds() const {
  if (::flock(owner_lock_fd_, LOCK_SH | LOCK_NB) == 0) {
    ::flock(owner_lock_fd_, LOCK_UN);
    return false;
  }
  return true;
}

MailboxWriter::Try MailboxWriter::TryDeliver(const WireFrame& frame, int* error, bool* woke) {
  if (!datagrams_only_) {
    // A forked child makes a ring of its own: the parent's has one writer.
    if (ring_ && ring_generation_ != ForkGeneration()) ring_.reset();
    if (!ring_) OpenRing();
  }
  if (ring_) {
    WireFrame placed = frame;
    placed.place = bell_->TakePlace();
    PostRing::Push pushed = ring_->TryPush(&placed);
    if (pushed == PostRing::Push::kFull && OwnerHolds() && ring_->AskForRoom()) {
      // Room came while the reader was asked to tell of it.
      placed.place = bell_->TakePlace();
      pushed = ring_->TryPush(&placed);
    }
    if (pushed == PostRing::Push::kDone) {
      *woke = bell_->Ring(Doorbell::kRing);
      return Try::kDone;
    }
    if (pushed == PostRing::Push::kFull) {
      if (!OwnerHolds()) {
        *error = ECONNREFUSED;
        return Try::kFailed;
      }
      // A full ring drains while its reader lives: woken, it makes room, and tells of it.
      bell_->Ring(Doorbell::kRing);
      return Try::kNoRoom;
    }
    // Refused: the reader served what the ring held; this frame and the later ones go as datagrams.
    ring_.reset();
    datagrams_only_ = true;
  }
  // Without a ring, frames go as datagrams from this process's socket, where the answers to sends come back.
  if (SendDatagram(socket_, address_, frame, std::chrono::steady_clock::time_point::min(), error)) {
    if (bell_) *woke = bell_->Ring(Doorbell::kSocket);
    return Try::kDone;
  }
  if (*error != EAGAIN && *error != ENOBUFS) return Try::kFailed;
  if (bell_) bell_->Ring(Doorbell::kSocket);
  return Try::kNoRoom;
}

bool MailboxWriter::PushKeptLocked() {
  if (kept_generation_ != ForkGeneration()) {
    // A forked child: what its parent kept is the parent's to deliver.
    kept_.clear();
    kept_generation_ = ForkGeneration();
  }
  TakeBackLostRing();
  while (!kept_.empty()) {
    Kept& next = kept_.front();
    int error = 0;
    bool woke = false;
    const Try tried = TryDeliver(next.frame, &error, &woke);
    if (tried == Try::kNoRoom) return true;
    if (next.send) *next.send = KeptSend{true, tried == Try::kDone ? 0 : error, woke};
    kept_.pop_front();
    // A ring lost meanwhile gives back what it held, ahead of the rest.
    TakeBackLostRing();
  }
  return false;
}

bool MailboxWriter::PushKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return PushKeptLocked();
}

bool MailboxWriter::HasKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !kept_.empty();
}

bool MailboxWriter::Deliver(const WireFrame& frame, std::chrono::milliseconds room_wait, int* error, bool* woke,
                            bool* kept) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!PushKeptLocked()) {
    const Try tried = TryDeliver(frame, error, woke);
    if (tried != Try::kNoRoom) return tried == Try::kDone;
    // The mailbox has no room now: from here on frames to it go in order behind this one.
  }
  if (frame.kind != kWireSend) {
    if (kept_.size() >= kMostKept) {
      TellDropping();
      *error = EAGAIN;
      return false;
    }
    kept_.push_back({frame, nullptr});
    *kept = true;
    return true;
  }
  // A send waits for the frames ahead of it and for room, pushing them itself; the lock is let go between
  // the looks, so posts to the mailbox meanwhile are kept behind it at once.
  auto send = std::make_shared<KeptSend>();
  kept_.push_back({frame, send});
  const auto deadline = std::chrono::steady_clock::now() + room_wait;
  RoomPause pause;
  for (;;) {
    if (send->done) {
      *error = send->error;
      *woke = send->woke;
      return send->error == 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::erase_if(kept_, [&](const Kept& item) { return item.send == send; });
      *error = EAGAIN;
      return false;
    }
    lock.unlock();
    pause.Sleep();
    lock.lock();
    if (!send->done) *kept = PushKeptLocked();
  }
}

void MailboxWriter::TellDropping() {
  if (told_dropping_) return;
  told_dropping_ = true;
  const std::string line = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) +
                           "]: window system: the windows of " + owner_ + " read nothing (a stopped or hung process?): " +
                           std::to_string(kMostKept) + " posts to them are kept, later ones dropped\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

bool MailboxWriter::RingLost(std::uint64_t ring) {
  if (ring == 0) return false;
  lost_ring_.store(ring);
  // A frame just pushed is in the ring, which gives it back now.
  std::lock_guard<std::mutex> lock(mutex_);
  return PushKeptLocked();
}

void MailboxWriter::TakeBackLostRing() {
  if (!ring_ || ring_generation_ != ForkGeneration() || lost_ring_.load() != ring_number_) return;
  ring_->CloseWriting();
  std::deque<Kept> back;
  WireFrame frame;
  while (ring_->TakeBack(&frame)) back.push_back({frame, nullptr});
  kept_.insert(kept_.begin(), back.begin(), back.end());
  ring_.reset();
  datagrams_only_ = true;
}

void MailboxWriter::OpenRing() {
  try {
    ring_ = PostRing::Create();
  } catch (const SystemError&) {
    // No ring (no memory files here): datagrams carry every frame instead, so nothing is lost.
    datagrams_only_ = true;
    return;
  }
  ring_number_ = next_ring_number.fetch_add(1);
  // The ring is announced from this process's socket, behind every datagram sent to the mailbox before.
  WireFrame announce{kWireMagic, kWireRing, 0, 0, 0, 0, ring_number_, 0, 0};
  iovec data{&announce, sizeof announce};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header {};
  header.msg_name = const_cast<sockaddr_un*>(&address_);
  header.msg_namelen = sizeof address_;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* part = CMSG_FIRSTHDR(&header);
  part->cmsg_level = SOL_SOCKET;
  part->cmsg_type = SCM_RIGHTS;
  part->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = ring_->Fd();
  std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
  ssize_t sent;
  do {
    sent = ::sendmsg(socket_, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof announce)) {
    // A full queue tries again at the next frame; anything else sends datagrams from now on.
    const int error = sent < 0 ? errno : EMSGSIZE;
    ring_.reset();
    if (error != EAGAIN && error != ENOBUFS) datagrams_only_ = true;
    return;
  }
  ring_generation_ = ForkGeneration();
  bell_->Ring(Doorbell::kSocket);
}

}  // namespace compat
