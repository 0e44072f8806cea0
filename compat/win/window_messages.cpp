// Posts and sends between processes, and what comes in: the real window system's side of messages.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>

#include "compat/base/errors.h"
#include "compat/ipc/file_lock.h"
#include "compat/win/mailbox_writer.h"
#include "compat/win/real_window_system.h"

namespace compat {
namespace {

// How often a waiting send looks whether its receiver still lives.
constexpr auto kSendLivenessSlice = std::chrono::milliseconds(20);
// How long a send may wait for room in a receiver's full ring or socket queue. A post never waits.
constexpr auto kSendRoomWait = std::chrono::milliseconds(2000);

}  // namespace

// The first result wins: a later call finds done set and changes nothing. That is why a waiter may
// read result without the mutex once WaitUntil has returned true.
void PendingSend::Finish(SendResult value) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    done = true;
    result = value;
  }
  done_signal.notify_all();
}

// The predicate covers a Finish that came before the wait and wake-ups without cause. At the time
// limit the answer is simply whether done is set.
bool PendingSend::WaitUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex);
  return done_signal.wait_until(lock, until, [&] { return done; });
}

// Sends one frame as a datagram to the socket of the window's mailbox. On failure the callers read
// *error to tell a vanished receiver from a full one.
bool RealWindowSystem::SendFrame(const WindowEntry& to, const WireFrame& frame, std::chrono::milliseconds room_wait,
                                 int* error) {
  sockaddr_un address;
  try {
    address = folder_.Address(WindowRegistry::SocketName(to.owner, to.mailbox));
  } catch (const InvalidArgument&) {
    *error = ENAMETOOLONG;
    return false;
  }
  if (!SendDatagram(socket_, address, frame, std::chrono::steady_clock::now() + room_wait, error)) return false;
  // The mailbox's thread may sleep on its bell rather than poll the socket.
  if (to.mailbox != 0) {
    // A bell that cannot be opened is no failure, since the datagram has already been sent.
    if (auto bell = Doorbell::Open(registry_.BellPath(to.owner, to.mailbox))) bell->Ring(Doorbell::kSocket);
  }
  return true;
}

// Tries three routes in turn: the queue of a window of this instance, the known window's writer,
// then a bare datagram. Both remote routes get a zero room wait, so a full receiver means false
// rather than a delay.
bool RealWindowSystem::PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam) {
  if (auto queue = QueueOf(window)) {
    return queue->Push([this, window, message, wparam, lparam] { Dispatch(window, message, wparam, lparam); });
  }
  const WireFrame frame{kWireMagic, kWirePost, window, message, wparam, lparam, 0, 0, 0};
  std::optional<WindowEntry> entry;
  // At most two passes: the first may find the window unknown and remember it, the second
  // delivers. If it is still undelivered after that, the datagram below is the last resort.
  for (bool first = true;; first = false) {
    std::optional<WindowEntry> gone;
    switch (known_->Deliver(frame, std::chrono::milliseconds::zero(), &gone)) {
      case KnownWindows::Delivery::kDelivered: return true;
      case KnownWindows::Delivery::kNoRoom: return false;
      case KnownWindows::Delivery::kGone:
        // A window can be gone while its owner lives on, so the registry files are cleared only
        // when the owner's lock is free.
        if (!registry_.OwnerAlive(gone->owner)) registry_.Forget(*gone);
        return false;
      case KnownWindows::Delivery::kUnknown: break;
    }
    entry = known_->Entry(window);
    if (entry || !first) break;
    // A window posted to once is posted to again: it becomes known, so this frame and the later ones go
    // through its mailbox's writer, behind one another.
    entry = registry_.Read(window);
    // QueueOf found no such window here, so an entry naming this very instance leads nowhere.
    if (!entry || entry->owner == owner_) return false;
    known_->Remember(*entry);
  }
  if (!entry) entry = registry_.Read(window);
  if (!entry || entry->owner == owner_) return false;
  int error = 0;
  if (SendFrame(*entry, frame, std::chrono::milliseconds::zero(), &error)) return true;
  // These errors say that nobody listens on the socket; only the free lock shows that the owner is
  // dead.
  if ((error == ECONNREFUSED || error == ENOENT) && !registry_.OwnerAlive(entry->owner)) registry_.Forget(*entry);
  return false;
}

std::int32_t RealWindowSystem::WindowProcess(Hwnd window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.count(window)) return static_cast<std::int32_t>(::getpid());
  }
  if (!IsWindow(window)) return 0;
  if (const std::optional<std::int32_t> known = known_->OwnerProcess(window)) return *known;
  const std::optional<WindowEntry> entry = LiveEntry(window);
  return entry ? OwnerProcessOf(*entry) : 0;
}

// Does not use the pid written in the entry: the answer comes from the known window or from
// whoever holds the owner's lock file. It is 0 when that file cannot be opened.
std::int32_t RealWindowSystem::OwnerProcessOf(const WindowEntry& entry) {
  if (entry.owner == owner_) return static_cast<std::int32_t>(::getpid());
  if (const std::optional<std::int32_t> known = known_->OwnerProcess(entry.window)) return *known;
  const int fd = ::open(registry_.LockPath(entry.owner).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  const std::int32_t holder = FileLock::HolderProcess(fd);
  ::close(fd);
  return holder;
}

// A window of the calling thread is dispatched directly, one of another thread here goes through
// its queue, and one of another instance gets a frame whose reply Serve matches by sequence
// number. Both waits run in short slices, so a closed queue, a dead owner or the give-up test can
// end even an infinite send.
SendResult RealWindowSystem::SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                         std::int32_t lparam, std::chrono::milliseconds timeout,
                                         const GiveUpTest& give_up) {
  const bool infinite = timeout == kInfinite;
  if (timeout < std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds::zero();
  // Adding kInfinite to the current time would overflow, so an unlimited send takes the clock's
  // largest time point instead.
  const auto deadline =
      infinite ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + timeout;
  if (auto queue = QueueOf(window)) {
    // Queueing here would deadlock: this thread would wait for a handler that only it can run.
    if (queue == loops_.Current()) return Dispatch(window, message, wparam, lparam);
    // Shared with the queued task, because the handler may finish long after this call has timed
    // out and returned.
    auto pending = std::make_shared<PendingSend>();
    bool queued = queue->Push([this, pending, window, message, wparam, lparam] {
      try {
        pending->Finish(Dispatch(window, message, wparam, lparam));
      } catch (...) {
        // Answers the sender before the exception travels on into the receiving loop; otherwise
        // the sender would wait on for a result that never comes.
        pending->Finish({SendStatus::kFailed, 0});
        throw;
      }
    });
    if (!queued) return {SendStatus::kNoWindow, 0};
    for (;;) {
      // With a timeout of 50 ms the waits end at about 20, 40 and 50 ms, and the last one leads to
      // kTimedOut.
      auto slice = std::min(deadline, std::chrono::steady_clock::now() + kSendLivenessSlice);
      if (pending->WaitUntil(slice)) return pending->result;
      if (queue->Closed()) return {SendStatus::kNoWindow, 0};
      if (give_up && give_up(static_cast<std::int32_t>(::getpid()))) return {SendStatus::kGivenUp, 0};
      if (std::chrono::steady_clock::now() >= deadline) return {SendStatus::kTimedOut, 0};
    }
  }

  auto entry = LiveEntry(window);
  if (!entry || entry->owner == owner_) return {SendStatus::kNoWindow, 0};
  auto pending = std::make_shared<PendingSend>();
  std::uint64_t sequence;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sequence = next_sequence_++;
    // Registered before the frame leaves, since the reply can reach Serve on another thread before
    // the delivery call has returned.
    pending_[sequence] = pending;
  }
  // Each return below runs this first. A reply that comes later finds no entry in pending_ and is
  // dropped by Serve.
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(sequence);
  };
  const WireFrame frame{kWireMagic, kWireSend, window, message, wparam, lparam, sequence, 0, 0};
  // A timeout of 500 ms allows 500 ms for room, an infinite one 2000 ms. This time counts against
  // the deadline, which was fixed at the start.
  const auto room_wait = std::min<std::chrono::milliseconds>(kSendRoomWait, timeout);
  std::optional<WindowEntry> gone;
  KnownWindows::Delivery delivery = known_->Deliver(frame, room_wait, &gone);
  if (delivery == KnownWindows::Delivery::kUnknown) {
    known_->Remember(*entry);
    delivery = known_->Deliver(frame, room_wait, &gone);
  }
  if (delivery == KnownWindows::Delivery::kGone) {
    forget();
    return {SendStatus::kNoWindow, 0};
  }
  if (delivery == KnownWindows::Delivery::kNoRoom) {
    forget();
    return {SendStatus::kTimedOut, 0};
  }
  int error = 0;
  // Still unknown after Remember means that no writer took the frame, so it goes as a datagram.
  if (delivery == KnownWindows::Delivery::kUnknown && !SendFrame(*entry, frame, room_wait, &error)) {
    forget();
    if (error == ECONNREFUSED || error == ENOENT) return {SendStatus::kNoWindow, 0};
    // EAGAIN means the socket queue stayed full for the whole room wait, which counts as a
    // time-out.
    return {error == EAGAIN ? SendStatus::kTimedOut : SendStatus::kFailed, 0};
  }
  // The receiver's process, for the give-up test: looked up at its first question.
  std::optional<std::int32_t> owner_process;
  for (;;) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + kSendLivenessSlice);
    if (pending->WaitUntil(slice)) break;
    if (!registry_.OwnerAlive(entry->owner)) {
      forget();
      return {SendStatus::kNoWindow, 0};
    }
    if (give_up) {
      if (!owner_process) owner_process = OwnerProcessOf(*entry);
      if (give_up(*owner_process)) {
        forget();
        return {SendStatus::kGivenUp, 0};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      forget();
      return {SendStatus::kTimedOut, 0};
    }
  }
  forget();
  return pending->result;
}

// Slot 0 is the socket, slot 1 the stop pipe, and the writers' descriptors follow from slot 2. The
// set is rebuilt each turn because the writers' share of it can change.
void RealWindowSystem::Receive() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}});
    const int timeout = writers_.AppendPollSet(fds);
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a stop is not held up by datagrams still waiting.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) ReadDatagrams(socket_, folder_, serve_, nullptr);
    if (writers_.ForgetEnded(fds, 2)) SweepMailboxes();
  }
}

void RealWindowSystem::SweepMailboxes() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [queue, mailbox] : mailboxes_)
    if (mailbox.bell) mailbox.bell->Ring(Doorbell::kSweep);
}

// Takes one incoming frame. Handlers do not run here but are pushed to the queue of the window's
// thread, so a slow handler does not hold up the reading of further frames.
void RealWindowSystem::Serve(const WireFrame& frame, const std::optional<sockaddr_un>& answer_to) {
  if (frame.kind == kWireReply) {
    std::shared_ptr<PendingSend> pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = pending_.find(frame.sequence);
      if (found == pending_.end()) return;  // the sender gave up
      pending = found->second;
    }
    // The number comes from another process, so it is forced into the enum's range: 7 becomes 3,
    // kFailed. kGivenUp lies outside the range because only the sending side decides it.
    pending->Finish({static_cast<SendStatus>(std::clamp(frame.status, 0, 3)), frame.value});
    return;
  }
  if (frame.kind == kWireRingLost) {
    known_->RingLost(frame.sequence);
    return;
  }
  if (frame.kind == kWireRoom) {
    known_->RoomMade();
    return;
  }
  const Hwnd window = frame.window;
  auto queue = QueueOf(window);
  if (frame.kind == kWirePost) {
    if (queue) queue->Push([this, window, frame] { Dispatch(window, frame.message, frame.wparam, frame.lparam); });
    return;
  }
  if (frame.kind != kWireSend || !answer_to) return;
  // Copies the whole frame, so the sequence number goes back unchanged and finds its pending send.
  // The address is copied too, as the handler runs after Serve has returned. MSG_DONTWAIT keeps a
  // full socket from blocking the handler's thread.
  auto reply = [this, frame, to = *answer_to](SendResult result) {
    WireFrame answer = frame;
    answer.kind = kWireReply;
    answer.status = static_cast<std::int32_t>(result.status);
    answer.value = result.value;
    ::sendto(socket_, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  };
  bool queued = queue && queue->Push([this, window, frame, reply] {
    try {
      reply(Dispatch(window, frame.message, frame.wparam, frame.lparam));
    } catch (...) {
      reply({SendStatus::kFailed, 0});
      throw;
    }
  });
  // Covers both a missing queue and one that refused the task, so the sender need not wait out its
  // timeout.
  if (!queued) reply({SendStatus::kNoWindow, 0});
}

}  // namespace compat
