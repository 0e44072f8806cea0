// The window system on Linux: windows of this process in memory, every window also in the per-user
// registry, and datagram sockets on which other processes' posts, sends and replies arrive. Each thread
// that owns windows has a mailbox of its own: a socket and a doorbell its loop sleeps on, so a message
// to its windows wakes that thread alone. A process that writes to a mailbox often hands it a post ring
// (once, over the socket) and from then on writes its posts and sends there and rings the bell: no
// kernel buffer in between. The instance's socket takes the replies to this process's sends, read by
// the receiver thread. Every datagram's sender credentials are checked.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "compat/base/errors.h"
#include "compat/ipc/file_lock.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/win/doorbell.h"
#include "compat/win/message_queue.h"
#include "compat/win/post_ring.h"
#include "compat/win/window_registry.h"
#include "compat/win/window_system.h"

namespace compat {
namespace {

// One message on the wire. Fixed-width fields; both ends are the same build on the same machine.
struct Frame {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t window;
  std::uint32_t message;
  std::uint32_t wparam;
  std::int32_t lparam;
  std::uint64_t sequence;
  std::int32_t status;
  std::int32_t value;
};
static_assert(sizeof(Frame) == 40);
static_assert(std::is_trivially_copyable_v<Frame>);
static_assert(sizeof(Frame) == PostRing::kFrameBytes);

constexpr std::uint32_t kFrameMagic = 0x314D5746;  // "FWM1"
// kRing hands the mailbox a post ring (its descriptor rides along); replies to sends that come through
// the ring go to the socket it came from.
enum FrameKind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3, kRing = 4 };

// The most post rings one mailbox reads; more are refused (their writers then send datagrams).
constexpr std::size_t kMaxRings = 512;

// Counts forks: a child must not write into its parent's rings, which another process reads.
std::atomic<std::uint64_t> fork_generation{0};

// How often a waiting send looks whether its receiver still lives.
constexpr auto kSendLivenessSlice = std::chrono::milliseconds(20);
// How long a post may wait for room in a receiver's full socket queue.
constexpr auto kPostRoomWait = std::chrono::milliseconds(2000);

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

sockaddr_un SocketAddress(const std::filesystem::path& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path)
    throw InvalidArgument("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The receiving side of a thread's mailbox: its socket, its bell and the post rings other processes
// handed it. Used by the one thread that drains the mailbox.
struct MailboxInbox {
  struct Ring {
    std::unique_ptr<PostRing> ring;
    sockaddr_un reply_to;  // the writer's socket, for the answers to its sends
    socklen_t reply_size;
  };
  int fd;
  std::shared_ptr<Doorbell> bell;
  std::vector<Ring> rings;
};

// The way to one mailbox of another process, shared by the known windows behind it.
struct Peer {
  sockaddr_un address {};  // the mailbox's socket
  int owner_lock_fd = -1;
  std::shared_ptr<Doorbell> bell;   // null: the mailbox's thread polls its socket
  std::unique_ptr<PostRing> ring;   // made at the first frame
  bool ring_failed = false;         // none could be made or it was refused: datagrams only
  std::uint64_t ring_generation = 0;

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (owner_lock_fd >= 0) ::close(owner_lock_fd);
  }
};

// A send waiting for its answer.
struct PendingSend {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  SendResult result;

  void Finish(SendResult value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (done) return;
      done = true;
      result = value;
    }
    done_signal.notify_all();
  }
  // Waits until finished or `until`; returns whether finished.
  bool WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    return done_signal.wait_until(lock, until, [&] { return done; });
  }
};

class RealWindowSystem : public WindowSystem {
 public:
  RealWindowSystem();
  ~RealWindowSystem() override;
  // Removes this process's socket and lock file names; the objects stay usable (the process's own
  // window system, at its exit).
  void RemoveNames();

  bool RegisterClass(const std::string& class_name, WindowProc proc) override;
  Hwnd CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc) override;
  bool DestroyWindow(Hwnd window) override;
  Hwnd FindWindow(const std::string& class_name) override;
  std::vector<Hwnd> EnumTopLevelWindows(const std::string& class_name) override;
  std::vector<Hwnd> EnumChildWindows(Hwnd parent, const std::string& class_name) override;
  bool IsWindow(Hwnd window) override;
  std::string GetClassName(Hwnd window) override;
  Hwnd GetParent(Hwnd window) override;
  bool PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                   std::int32_t lparam) override;
  SendResult SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                         std::int32_t lparam, std::chrono::milliseconds timeout) override;
  int RunMessageLoop() override { return loops_.Current()->Run(); }
  void PostQuitMessage(int exit_code) override { loops_.Current()->PushQuit(exit_code); }
  std::size_t PumpMessages() override { return loops_.Current()->Pump(); }
  bool WaitForMessage(std::chrono::milliseconds timeout) override {
    return loops_.Current()->Wait(timeout);
  }
  bool QuitWaiting() override { return loops_.Current()->AtQuit(); }
  bool ShareLoop(std::shared_ptr<SharedLoop> loop) override {
    loops_.Current()->Share(std::move(loop));
    return true;
  }
  bool SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) override;
  bool KillTimer(Hwnd window, std::uint32_t id) override;
  LoopId CurrentLoop() override { return loops_.CurrentId(); }
  bool PostTask(LoopId loop, Task task) override {
    auto queue = loops_.Find(loop);
    return queue && queue->Push(std::move(task));
  }
  LoopId WindowLoop(Hwnd window) override;

 private:
  struct LocalWindow {
    std::string class_name;
    Hwnd parent;
    std::shared_ptr<WindowProc> proc;
    std::shared_ptr<MessageQueue> queue;
  };

  // The procedure of a local window, null when the window is gone.
  std::shared_ptr<WindowProc> ProcOf(Hwnd window);
  // Runs the procedure of a local window on the calling thread.
  SendResult Dispatch(Hwnd window, std::uint32_t message, std::uint32_t wparam, std::int32_t lparam);
  std::shared_ptr<MessageQueue> QueueOf(Hwnd window);
  void DestroyWindowsOf(const MessageQueue* queue);
  // A live registry entry of any process; forgets dead ones.
  std::optional<WindowEntry> LiveEntry(Hwnd window);
  // Whether a window of another process that this instance knows is alive (see KnownWindow); nullopt
  // when it is not known.
  std::optional<bool> KnownAlive(Hwnd window);
  // The entry of a known window whose entry file is still there; nullopt when it is unknown or gone.
  std::optional<WindowEntry> KnownEntry(Hwnd window);
  // Keeps a live entry of another process as known.
  void Remember(const WindowEntry& entry);
  std::vector<WindowEntry> LiveEntries();
  // Sends a datagram from the instance's socket, waiting up to `room_wait` for room in a full queue.
  bool SendFrameTo(const sockaddr_un& address, const Frame& frame, std::chrono::milliseconds room_wait, int* error);
  // The same to a window's mailbox by its path, ringing the mailbox's bell if it has one.
  bool SendFrame(const WindowEntry& to, const Frame& frame, std::chrono::milliseconds room_wait, int* error);
  void Receive();
  // Serves the whole frames of this user waiting on `fd`, read in batches without waiting. Datagrams of
  // other users and malformed ones are dropped. A batch that is not full ends it: what comes later wakes
  // the poll again, so serving one request costs one read. Post rings handed over are taken into
  // `inbox` (null: none are taken).
  void ServeWaiting(int fd, MailboxInbox* inbox);
  // Serves what rang at a mailbox with a bell: its socket when datagrams came, and its post rings.
  void DrainMailbox(MailboxInbox& inbox);
  // Serves the frames waiting in every post ring of the mailbox, ring by ring; drops damaged rings.
  void ServeRings(MailboxInbox& inbox);
  // Takes a post ring handed over on the mailbox's socket (`fd` is taken over).
  void TakeRing(MailboxInbox& inbox, int fd, const sockaddr_un& from, socklen_t from_size);
  // The mailbox of the calling thread's loop, made on first use; 0 when it cannot be made (the windows
  // then use the instance's socket).
  std::uint32_t MailboxOf(const std::shared_ptr<MessageQueue>& queue);
  // Removes the names of one of this instance's mailboxes.
  void UnlinkMailbox(std::uint32_t mailbox) {
    ::unlink(registry_.SocketPath(owner_, mailbox).c_str());
    ::unlink(registry_.BellPath(owner_, mailbox).c_str());
  }
  void Serve(const Frame& frame, const sockaddr_un& from, socklen_t from_size);

  WindowRegistry registry_;
  std::string owner_;
  std::optional<FileLock> owner_lock_;
  int socket_ = -1;
  int stop_pipe_[2] = {-1, -1};
  LoopTable loops_;
  std::thread receiver_;

  // Windows of other processes looked at lately, with their entry file and their owner's lock file
  // kept open: an entry never changes for its handle, a removed entry's file has no link left, and an
  // owner lives while its lock file is linked and locked. So asking after a known window, or posting
  // to it, reads no file and resolves no path: frames go through the peer's post ring, or a socket
  // connected to the mailbox.
  struct KnownWindow {
    WindowEntry entry;
    int entry_fd = -1;
    std::shared_ptr<Peer> peer;
    std::optional<std::uint32_t> seen_gone;  // the bell's count of gone windows when the entry was last seen linked
  };
  static void CloseKnown(const KnownWindow& known);
  enum class Delivery { kUnknown, kDelivered, kGone, kNoRoom };
  // Delivers a post or send to a known window of another process. kUnknown: not known, or its socket
  // refused (the caller then goes by path); kGone: delivered, but the window or its owner is gone, which
  // `*gone` then names (the frame is lost, as a post to a gone window fails); kNoRoom: the mailbox stayed
  // full for `room_wait`.
  Delivery DeliverToKnown(const Frame& frame, std::chrono::milliseconds room_wait, std::optional<WindowEntry>* gone);
  // Puts a frame into the peer's ring (made on first use) or sends it as a datagram; rings the bell.
  // `*woke` tells whether the ring woke the mailbox's sleeping thread. The caller holds known_mutex_.
  bool Deliver(Peer& peer, const Frame& frame, std::chrono::milliseconds room_wait, int* error, bool* woke);
  // Makes the peer's post ring and hands it to the mailbox; leaves none when that fails.
  void OpenRing(Peer& peer);
  static constexpr std::size_t kKnownWindows = 8;
  std::mutex known_mutex_;
  std::vector<KnownWindow> known_;  // oldest first

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowProc>> classes_;
  std::map<Hwnd, LocalWindow> windows_;
  std::map<std::uint64_t, std::shared_ptr<PendingSend>> pending_;
  std::uint64_t next_sequence_ = 1;
  // The mailboxes, by loop: their numbers (their names are removed at the end) and their bells (null:
  // the loop polls its socket).
  struct Mailbox {
    std::uint32_t number;
    std::shared_ptr<Doorbell> bell;
  };
  std::map<const MessageQueue*, Mailbox> mailboxes_;
  std::uint32_t next_mailbox_ = 1;
};

RealWindowSystem::RealWindowSystem()
    : registry_(RuntimeDir() / "ferrow-windows"), loops_(SteadyMs, true) {
  static std::once_flag fork_counting;
  std::call_once(fork_counting, [] { ::pthread_atfork(nullptr, nullptr, [] { ++fork_generation; }); });
  std::random_device random;
  char owner[64];
  std::snprintf(owner, sizeof owner, "p%d-%08x%08x", static_cast<int>(::getpid()), random(), random());
  owner_ = owner;
  owner_lock_ = FileLock::TryAcquire(registry_.LockPath(owner_));
  if (!owner_lock_) throw SystemError("window system lock taken", EEXIST);

  const sockaddr_un address = SocketAddress(registry_.SocketPath(owner_));
  socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw SystemError("cannot make window socket", errno);
  int on = 1;
  ::unlink(address.sun_path);
  if (::setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(address.sun_path, 0600) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(socket_);
    ::unlink(address.sun_path);
    throw SystemError("cannot set up window socket", error);
  }
  receiver_ = std::thread([this] { Receive(); });
}

RealWindowSystem::~RealWindowSystem() {
  loops_.ClearCloseHooks();
  char byte = 0;
  if (::write(stop_pipe_[1], &byte, 1) < 0) {
  }
  receiver_.join();
  std::map<Hwnd, LocalWindow> windows;
  std::map<std::uint64_t, std::shared_ptr<PendingSend>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windows.swap(windows_);
    pending.swap(pending_);
  }
  for (auto& [handle, window] : windows) registry_.Remove(handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [queue, mailbox] : mailboxes_)
      if (mailbox.bell) mailbox.bell->CountGone();
  }
  for (auto& [sequence, send] : pending) send->Finish({SendStatus::kFailed, 0});
  for (auto& queue : loops_.All()) queue->SetInbox(-1, {});
  for (auto& [queue, mailbox] : mailboxes_) UnlinkMailbox(mailbox.number);
  for (const KnownWindow& known : known_) CloseKnown(known);
  ::close(socket_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(registry_.SocketPath(owner_).c_str());
  ::unlink(registry_.LockPath(owner_).c_str());
  owner_lock_.reset();
}

void RealWindowSystem::RemoveNames() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [queue, mailbox] : mailboxes_) UnlinkMailbox(mailbox.number);
  }
  ::unlink(registry_.SocketPath(owner_).c_str());
  ::unlink(registry_.LockPath(owner_).c_str());
}

bool RealWindowSystem::RegisterClass(const std::string& class_name, WindowProc proc) {
  if (!ValidClassName(class_name)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return classes_.emplace(class_name, std::make_shared<WindowProc>(std::move(proc))).second;
}

Hwnd RealWindowSystem::CreateWindow(const std::string& class_name, Hwnd parent, WindowProc proc) {
  std::shared_ptr<WindowProc> procedure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = classes_.find(class_name);
    if (found == classes_.end()) return kNoWindow;
    procedure = proc ? std::make_shared<WindowProc>(std::move(proc)) : found->second;
  }
  if (parent != kNoWindow && !IsWindow(parent)) return kNoWindow;
  try {
    Hwnd handle = registry_.Allocate();
    if (handle == kNoWindow) return kNoWindow;
    auto queue = loops_.Current();
    const std::uint32_t mailbox = MailboxOf(queue);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      windows_[handle] = LocalWindow{class_name, parent, procedure, queue};
    }
    // The windows of a thread go when the thread ends, and its mailbox with them.
    const MessageQueue* owner = queue.get();
    queue->SetCloseHook([this, owner] {
      DestroyWindowsOf(owner);
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = mailboxes_.find(owner);
      if (found != mailboxes_.end()) {
        UnlinkMailbox(found->second.number);
        mailboxes_.erase(found);
      }
    });
    registry_.Add(
        WindowEntry{handle, class_name, parent, static_cast<std::int32_t>(::getpid()), owner_, mailbox});
    return handle;
  } catch (const std::exception&) {
    return kNoWindow;
  }
}

bool RealWindowSystem::DestroyWindow(Hwnd window) {
  std::vector<std::pair<Hwnd, std::shared_ptr<MessageQueue>>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windows_.count(window)) return false;
    std::set<Hwnd> doomed{window};
    // Local descendants; handles rise, so a child always follows its parent.
    for (auto& [handle, local] : windows_)
      if (doomed.count(local.parent)) doomed.insert(handle);
    for (Hwnd handle : doomed) {
      auto found = windows_.find(handle);
      gone.emplace_back(handle, found->second.queue);
      windows_.erase(found);
    }
  }
  for (auto& [handle, queue] : gone) {
    queue->KillTimers(handle);
    registry_.Remove(handle);
    // Senders that know the window look at its entry again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = mailboxes_.find(queue.get()); found != mailboxes_.end() && found->second.bell)
      found->second.bell->CountGone();
  }
  return true;
}

std::uint32_t RealWindowSystem::MailboxOf(const std::shared_ptr<MessageQueue>& queue) {
  std::uint32_t mailbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mailboxes_.find(queue.get());
    if (found != mailboxes_.end()) return found->second.number;
    mailbox = next_mailbox_++;
  }
  sockaddr_un address {};
  try {
    address = SocketAddress(registry_.SocketPath(owner_, mailbox));
  } catch (const InvalidArgument&) {
    return 0;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  int on = 1;
  ::unlink(address.sun_path);
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(address.sun_path, 0600) != 0) {
    ::close(fd);
    ::unlink(address.sun_path);
    return 0;
  }
  // The bell goes up before any window names the mailbox, so every sender finds it.
  std::shared_ptr<Doorbell> bell;
  try {
    bell = Doorbell::Create(registry_.BellPath(owner_, mailbox));
  } catch (const SystemError&) {
    // No bell: the thread polls its socket, and senders, finding none, send datagrams.
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mailboxes_[queue.get()] = Mailbox{mailbox, bell};
  }
  if (bell) {
    auto inbox = std::make_shared<MailboxInbox>(MailboxInbox{fd, bell, {}});
    queue->SetInbox(fd, [this, inbox] { DrainMailbox(*inbox); }, bell);
  } else {
    queue->SetInbox(fd, [this, fd] { ServeWaiting(fd, nullptr); });
  }
  return mailbox;
}

void RealWindowSystem::DestroyWindowsOf(const MessageQueue* queue) {
  std::vector<Hwnd> owned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [handle, local] : windows_)
      if (local.queue.get() == queue) owned.push_back(handle);
  }
  for (Hwnd handle : owned) DestroyWindow(handle);
}

std::optional<WindowEntry> RealWindowSystem::LiveEntry(Hwnd window) {
  auto entry = registry_.Read(window);
  if (!entry) return std::nullopt;
  if (entry->owner == owner_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.count(window)) return entry;
    return std::nullopt;
  }
  if (registry_.OwnerAlive(entry->owner)) return entry;
  registry_.Forget(*entry);
  return std::nullopt;
}

namespace {

// Whether an open file still has a name.
bool Linked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Whether the owner of an open lock file still holds it; an unclear answer counts as held.
bool LockHeld(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

}  // namespace

std::optional<bool> RealWindowSystem::KnownAlive(Hwnd window) {
  std::optional<WindowEntry> dead;
  {
    std::lock_guard<std::mutex> lock(known_mutex_);
    auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.entry.window == window; });
    if (known == known_.end()) return std::nullopt;
    bool alive = false;
    const int owner_lock_fd = known->peer->owner_lock_fd;
    if (Linked(known->entry_fd) && Linked(owner_lock_fd)) {
      // The probe's shared lock is refused while the owner holds its exclusive one.
      if (::flock(owner_lock_fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(owner_lock_fd, LOCK_UN);
        dead = known->entry;
      } else if (errno == EWOULDBLOCK) {
        alive = true;
      }
    }
    if (alive) return true;
    CloseKnown(*known);
    known_.erase(known);
  }
  // The entry itself may still be there (a removed window's is not): the owner is dead, or no longer
  // answers to its names; the registry decides as for an unknown window.
  return LiveEntry(window).has_value();
}

std::optional<WindowEntry> RealWindowSystem::KnownEntry(Hwnd window) {
  std::lock_guard<std::mutex> lock(known_mutex_);
  auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.entry.window == window; });
  if (known == known_.end()) return std::nullopt;
  if (Linked(known->entry_fd)) return known->entry;
  CloseKnown(*known);
  known_.erase(known);
  return std::nullopt;
}

void RealWindowSystem::CloseKnown(const KnownWindow& known) { ::close(known.entry_fd); }

RealWindowSystem::Delivery RealWindowSystem::DeliverToKnown(const Frame& frame, std::chrono::milliseconds room_wait,
                                                            std::optional<WindowEntry>* gone) {
  std::lock_guard<std::mutex> lock(known_mutex_);
  auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.entry.window == frame.window; });
  if (known == known_.end() || known->entry.owner == owner_) return Delivery::kUnknown;
  int error = 0;
  bool woke = false;
  Peer& peer = *known->peer;
  if (!Deliver(peer, frame, room_wait, &error, &woke)) {
    return error == EAGAIN || error == ENOBUFS ? Delivery::kNoRoom : Delivery::kUnknown;
  }
  // Looked at after the frame is on its way, while the receiver wakes: the window gone (its entry has no
  // link left) or its owner dead means the frame is lost. The entry is looked at only when the bell
  // counted a window gone since, the owner only when no thread of it woke.
  bool window_alive = true;
  const std::uint32_t gone_count = peer.bell ? peer.bell->GoneCount() : 0;
  if (!peer.bell || known->seen_gone != gone_count) {
    window_alive = Linked(known->entry_fd);
    known->seen_gone = window_alive ? std::optional<std::uint32_t>(gone_count) : std::nullopt;
  }
  if (window_alive && (woke || LockHeld(peer.owner_lock_fd))) return Delivery::kDelivered;
  *gone = known->entry;
  CloseKnown(*known);
  known_.erase(known);
  return Delivery::kGone;
}

bool RealWindowSystem::Deliver(Peer& peer, const Frame& frame, std::chrono::milliseconds room_wait, int* error,
                               bool* woke) {
  if (peer.bell && !peer.ring_failed) {
    // A forked child makes a ring of its own: the parent's has one writer.
    if (peer.ring && peer.ring_generation != fork_generation.load()) peer.ring.reset();
    if (!peer.ring) OpenRing(peer);
  }
  if (peer.ring) {
    const auto deadline = std::chrono::steady_clock::now() + room_wait;
    auto pause = std::chrono::microseconds(100);
    while (!peer.ring->TryPush(&frame)) {
      if (peer.ring->Refused()) {
        peer.ring.reset();
        peer.ring_failed = true;
        break;
      }
      // A full ring drains while its reader lives; wait a little for room.
      if (!LockHeld(peer.owner_lock_fd)) {
        *error = ECONNREFUSED;
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        *error = EAGAIN;
        return false;
      }
      peer.bell->Ring(Doorbell::kRing);
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    if (peer.ring) {
      *woke = peer.bell->Ring(Doorbell::kRing);
      return true;
    }
  }
  // Without a ring, frames go as datagrams from the instance's socket, where the answers to sends come back.
  if (!SendFrameTo(peer.address, frame, room_wait, error)) return false;
  if (peer.bell) *woke = peer.bell->Ring(Doorbell::kSocket);
  return true;
}

void RealWindowSystem::OpenRing(Peer& peer) {
  try {
    peer.ring = PostRing::Create();
  } catch (const SystemError&) {
    peer.ring_failed = true;
    return;
  }
  // The ring is announced from the instance's socket, behind every datagram sent to the mailbox before.
  Frame announce{kFrameMagic, kRing, 0, 0, 0, 0, 0, 0, 0};
  iovec data{&announce, sizeof announce};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header {};
  header.msg_name = &peer.address;
  header.msg_namelen = sizeof peer.address;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* part = CMSG_FIRSTHDR(&header);
  part->cmsg_level = SOL_SOCKET;
  part->cmsg_type = SCM_RIGHTS;
  part->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = peer.ring->Fd();
  std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
  ssize_t sent;
  do {
    sent = ::sendmsg(socket_, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof announce)) {
    // A full queue tries again at the next frame; anything else sends datagrams from now on.
    const int error = sent < 0 ? errno : EMSGSIZE;
    peer.ring.reset();
    if (error != EAGAIN && error != ENOBUFS) peer.ring_failed = true;
    return;
  }
  peer.ring_generation = fork_generation.load();
  peer.bell->Ring(Doorbell::kSocket);
}

void RealWindowSystem::Remember(const WindowEntry& entry) {
  std::lock_guard<std::mutex> lock(known_mutex_);
  std::shared_ptr<Peer> peer;
  for (const KnownWindow& other : known_) {
    if (other.entry.window == entry.window) return;
    if (other.entry.owner == entry.owner && other.entry.mailbox == entry.mailbox) peer = other.peer;
  }
  KnownWindow known{entry, ::open(registry_.EntryPath(entry.window).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW), {}, {}};
  if (known.entry_fd < 0) return;
  if (!peer) {
    // Handles and owner names are never given twice: files opened by these names are this entry's.
    peer = std::make_shared<Peer>();
    peer->owner_lock_fd = ::open(registry_.LockPath(entry.owner).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool addressed = true;
    try {
      peer->address = SocketAddress(registry_.SocketPath(entry.owner, entry.mailbox));
    } catch (const InvalidArgument&) {
      addressed = false;
    }
    if (!addressed || peer->owner_lock_fd < 0) {
      ::close(known.entry_fd);
      return;
    }
    if (entry.mailbox != 0) peer->bell = Doorbell::Open(registry_.BellPath(entry.owner, entry.mailbox));
  }
  known.peer = std::move(peer);
  if (known_.size() == kKnownWindows) {
    CloseKnown(known_.front());
    known_.erase(known_.begin());
  }
  known_.push_back(std::move(known));
}

std::vector<WindowEntry> RealWindowSystem::LiveEntries() {
  std::vector<WindowEntry> live;
  std::map<std::string, bool> owners;
  for (auto& entry : registry_.ReadAll()) {
    bool alive;
    if (entry.owner == owner_) {
      std::lock_guard<std::mutex> lock(mutex_);
      alive = windows_.count(entry.window) != 0;
    } else {
      auto known = owners.find(entry.owner);
      if (known == owners.end()) known = owners.emplace(entry.owner, registry_.OwnerAlive(entry.owner)).first;
      alive = known->second;
      if (!alive) registry_.Forget(entry);
    }
    if (alive) live.push_back(std::move(entry));
  }
  return live;
}

Hwnd RealWindowSystem::FindWindow(const std::string& class_name) {
  auto found = EnumTopLevelWindows(class_name);
  return found.empty() ? kNoWindow : found.front();
}

std::vector<Hwnd> RealWindowSystem::EnumTopLevelWindows(const std::string& class_name) {
  std::vector<Hwnd> result;
  for (const auto& entry : LiveEntries())
    if (entry.parent == kNoWindow && (class_name.empty() || entry.class_name == class_name))
      result.push_back(entry.window);
  return result;
}

std::vector<Hwnd> RealWindowSystem::EnumChildWindows(Hwnd parent, const std::string& class_name) {
  std::vector<Hwnd> result;
  if (parent == kNoWindow) return result;
  std::set<Hwnd> inside{parent};
  // Entries come by rising handle and a child is always newer than its parent.
  for (const auto& entry : LiveEntries()) {
    if (!inside.count(entry.parent)) continue;
    inside.insert(entry.window);
    if (class_name.empty() || entry.class_name == class_name) result.push_back(entry.window);
  }
  return result;
}

bool RealWindowSystem::IsWindow(Hwnd window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.count(window)) return true;
  }
  if (std::optional<bool> alive = KnownAlive(window)) return *alive;
  std::optional<WindowEntry> entry = LiveEntry(window);
  if (!entry) return false;
  if (entry->owner != owner_) Remember(*entry);
  return true;
}

std::string RealWindowSystem::GetClassName(Hwnd window) {
  auto entry = LiveEntry(window);
  return entry ? entry->class_name : std::string();
}

Hwnd RealWindowSystem::GetParent(Hwnd window) {
  auto entry = LiveEntry(window);
  return entry ? entry->parent : kNoWindow;
}

std::shared_ptr<WindowProc> RealWindowSystem::ProcOf(Hwnd window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second.proc;
}

std::shared_ptr<MessageQueue> RealWindowSystem::QueueOf(Hwnd window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second.queue;
}

SendResult RealWindowSystem::Dispatch(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                      std::int32_t lparam) {
  auto proc = ProcOf(window);
  if (!proc) return {SendStatus::kNoWindow, 0};
  if (!*proc) return {SendStatus::kAnswered, 0};
  return {SendStatus::kAnswered, (*proc)(window, message, wparam, lparam)};
}

bool RealWindowSystem::SendFrame(const WindowEntry& to, const Frame& frame, std::chrono::milliseconds room_wait,
                                 int* error) {
  sockaddr_un address {};
  try {
    address = SocketAddress(registry_.SocketPath(to.owner, to.mailbox));
  } catch (const InvalidArgument&) {
    *error = ENAMETOOLONG;
    return false;
  }
  if (!SendFrameTo(address, frame, room_wait, error)) return false;
  // The mailbox's thread may sleep on its bell rather than poll the socket.
  if (to.mailbox != 0) {
    if (auto bell = Doorbell::Open(registry_.BellPath(to.owner, to.mailbox))) bell->Ring(Doorbell::kSocket);
  }
  return true;
}

bool RealWindowSystem::SendFrameTo(const sockaddr_un& address, const Frame& frame, std::chrono::milliseconds room_wait,
                                   int* error) {
  const auto deadline = std::chrono::steady_clock::now() + room_wait;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    ssize_t sent = ::sendto(socket_, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent == static_cast<ssize_t>(sizeof frame)) return true;
    if (sent < 0 && errno == EINTR) continue;
    *error = sent < 0 ? errno : EMSGSIZE;
    // A full receiver queue drains while its process lives; wait a little for room.
    if ((*error != EAGAIN && *error != ENOBUFS) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

bool RealWindowSystem::PostMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                   std::int32_t lparam) {
  if (auto queue = QueueOf(window)) {
    return queue->Push([this, window, message, wparam, lparam] {
      Dispatch(window, message, wparam, lparam);
    });
  }
  Frame frame{kFrameMagic, kPost, window, message, wparam, lparam, 0, 0, 0};
  std::optional<WindowEntry> entry;
  for (bool first = true;; first = false) {
    std::optional<WindowEntry> gone;
    switch (DeliverToKnown(frame, kPostRoomWait, &gone)) {
      case Delivery::kDelivered: return true;
      case Delivery::kNoRoom: return false;
      case Delivery::kGone:
        if (!registry_.OwnerAlive(gone->owner)) registry_.Forget(*gone);
        return false;
      case Delivery::kUnknown: break;
    }
    entry = KnownEntry(window);
    if (entry || !first) break;
    // A window posted to once is posted to again: it becomes known, so this frame and the later ones
    // go through the peer's ring, behind one another.
    entry = registry_.Read(window);
    if (!entry || entry->owner == owner_) return false;
    Remember(*entry);
  }
  if (!entry) entry = registry_.Read(window);
  if (!entry || entry->owner == owner_) return false;
  int error = 0;
  if (SendFrame(*entry, frame, kPostRoomWait, &error)) return true;
  if ((error == ECONNREFUSED || error == ENOENT) && !registry_.OwnerAlive(entry->owner))
    registry_.Forget(*entry);
  return false;
}

SendResult RealWindowSystem::SendMessage(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                         std::int32_t lparam, std::chrono::milliseconds timeout) {
  const bool infinite = timeout == kInfinite;
  if (timeout < std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds::zero();
  const auto deadline = infinite ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() + timeout;
  if (auto queue = QueueOf(window)) {
    if (queue == loops_.Current()) return Dispatch(window, message, wparam, lparam);
    auto pending = std::make_shared<PendingSend>();
    bool queued = queue->Push([this, pending, window, message, wparam, lparam] {
      try {
        pending->Finish(Dispatch(window, message, wparam, lparam));
      } catch (...) {
        pending->Finish({SendStatus::kFailed, 0});
        throw;
      }
    });
    if (!queued) return {SendStatus::kNoWindow, 0};
    for (;;) {
      auto slice = std::min(deadline, std::chrono::steady_clock::now() + kSendLivenessSlice);
      if (pending->WaitUntil(slice)) return pending->result;
      if (queue->Closed()) return {SendStatus::kNoWindow, 0};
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
    pending_[sequence] = pending;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(sequence);
  };
  Frame frame{kFrameMagic, kSend, window, message, wparam, lparam, sequence, 0, 0};
  auto room_wait = std::min(kPostRoomWait, timeout);
  std::optional<WindowEntry> gone;
  Delivery delivery = DeliverToKnown(frame, room_wait, &gone);
  if (delivery == Delivery::kUnknown) {
    Remember(*entry);
    delivery = DeliverToKnown(frame, room_wait, &gone);
  }
  if (delivery == Delivery::kGone) {
    forget();
    return {SendStatus::kNoWindow, 0};
  }
  if (delivery == Delivery::kNoRoom) {
    forget();
    return {SendStatus::kTimedOut, 0};
  }
  int error = 0;
  if (delivery == Delivery::kUnknown && !SendFrame(*entry, frame, room_wait, &error)) {
    forget();
    if (error == ECONNREFUSED || error == ENOENT) return {SendStatus::kNoWindow, 0};
    return {error == EAGAIN ? SendStatus::kTimedOut : SendStatus::kFailed, 0};
  }
  for (;;) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + kSendLivenessSlice);
    if (pending->WaitUntil(slice)) break;
    if (!registry_.OwnerAlive(entry->owner)) {
      forget();
      return {SendStatus::kNoWindow, 0};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      forget();
      return {SendStatus::kTimedOut, 0};
    }
  }
  forget();
  return pending->result;
}

bool RealWindowSystem::SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) {
  if (period_ms == 0) return false;
  auto queue = QueueOf(window);
  if (!queue) return false;
  queue->SetTimer(window, id, period_ms, [this, window, id] { Dispatch(window, kWmTimer, id, 0); });
  return true;
}

bool RealWindowSystem::KillTimer(Hwnd window, std::uint32_t id) {
  auto queue = QueueOf(window);
  return queue && queue->KillTimer(window, id);
}

LoopId RealWindowSystem::WindowLoop(Hwnd window) {
  auto queue = QueueOf(window);
  return queue ? loops_.IdOf(queue.get()) : 0;
}

void RealWindowSystem::Receive() {
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ServeWaiting(socket_, nullptr);
  }
}

namespace {

// The user a received datagram's credentials name; -1 (no user) when it carries none.
uid_t SenderUid(msghdr& header) {
  for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
        part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
      return credentials.uid;
    }
  }
  return static_cast<uid_t>(-1);
}

}  // namespace

void RealWindowSystem::ServeWaiting(int fd, MailboxInbox* inbox) {
  static const uid_t me = ::geteuid();
  constexpr unsigned kBatch = 16;
  struct Slot {
    Frame frame;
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
      const Frame& frame = slots[i].frame;
      // Only whole frames from this user are taken; a descriptor comes only with a ring (at most one
      // fits; the kernel closes any more).
      const bool whole = SenderUid(header) == me && headers[i].msg_len == sizeof frame &&
                         !(header.msg_flags & MSG_TRUNC) && frame.magic == kFrameMagic;
      int ring_fd = -1;
      for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(part) + k * sizeof(int), sizeof passed);
          if (ring_fd < 0 && whole && frame.kind == kRing && inbox != nullptr) {
            ring_fd = passed;
          } else {
            ::close(passed);
          }
        }
      }
      if (!whole) {
        if (ring_fd >= 0) ::close(ring_fd);
        continue;
      }
      if (frame.kind == kRing) {
        if (ring_fd >= 0) TakeRing(*inbox, ring_fd, slots[i].from, header.msg_namelen);
        continue;
      }
      Serve(frame, slots[i].from, header.msg_namelen);
    }
    if (got < static_cast<int>(kBatch)) return;
  }
}

void RealWindowSystem::DrainMailbox(MailboxInbox& inbox) {
  // Datagrams first: a ring is announced behind what its writer sent before it.
  if (inbox.bell->Take() & Doorbell::kSocket) ServeWaiting(inbox.fd, &inbox);
  ServeRings(inbox);
}

void RealWindowSystem::ServeRings(MailboxInbox& inbox) {
  bool damaged = false;
  for (std::size_t i = 0; i < inbox.rings.size(); ++i) {
    MailboxInbox::Ring& ring = inbox.rings[i];
    Frame frame;
    while (ring.ring->Pop(&frame)) {
      if (frame.magic != kFrameMagic || (frame.kind != kPost && frame.kind != kSend)) continue;
      Serve(frame, ring.reply_to, ring.reply_size);
    }
    damaged = damaged || ring.ring->Damaged();
  }
  if (damaged) {
    std::erase_if(inbox.rings, [](const MailboxInbox::Ring& ring) { return ring.ring->Damaged(); });
  }
}

void RealWindowSystem::TakeRing(MailboxInbox& inbox, int fd, const sockaddr_un& from, socklen_t from_size) {
  std::unique_ptr<PostRing> ring = PostRing::Adopt(fd);
  if (!ring) return;
  // The answers to sends through the ring go to the socket it came from, which must have a name.
  if (from_size <= sizeof(sa_family_t)) {
    ring->Refuse();
    return;
  }
  // Rings whose writers closed them or ended are read to the end and let go.
  ServeRings(inbox);
  std::erase_if(inbox.rings, [](const MailboxInbox::Ring& held) { return !held.ring->WriterAlive(); });
  if (inbox.rings.size() >= kMaxRings) {
    ring->Refuse();
    return;
  }
  inbox.rings.push_back(MailboxInbox::Ring{std::move(ring), from, from_size});
}

void RealWindowSystem::Serve(const Frame& frame, const sockaddr_un& from, socklen_t from_size) {
  if (frame.kind == kReply) {
    std::shared_ptr<PendingSend> pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = pending_.find(frame.sequence);
      if (found == pending_.end()) return;  // the sender gave up
      pending = found->second;
    }
    pending->Finish({static_cast<SendStatus>(std::clamp(frame.status, 0, 3)), frame.value});
    return;
  }
  const Hwnd window = frame.window;
  auto queue = QueueOf(window);
  if (frame.kind == kPost) {
    if (queue) {
      queue->Push([this, window, frame] { Dispatch(window, frame.message, frame.wparam, frame.lparam); });
    }
    return;
  }
  if (frame.kind != kSend || from_size <= sizeof(sa_family_t)) return;
  auto reply = [this, frame, from, from_size](SendResult result) {
    Frame answer = frame;
    answer.kind = kReply;
    answer.status = static_cast<std::int32_t>(result.status);
    answer.value = result.value;
    ::sendto(socket_, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&from), from_size);
  };
  bool queued = queue && queue->Push([this, window, frame, reply] {
    try {
      reply(Dispatch(window, frame.message, frame.wparam, frame.lparam));
    } catch (...) {
      reply({SendStatus::kFailed, 0});
      throw;
    }
  });
  if (!queued) reply({SendStatus::kNoWindow, 0});
}

std::mutex instance_mutex;
WindowSystem* injected = nullptr;

// The process's own window system lives until the process ends; its names go at exit (not in a child
// forked from this process, which shares them).
RealWindowSystem* process_system = nullptr;
pid_t process_system_owner = 0;

void RemoveProcessSystemNames() {
  if (process_system != nullptr && ::getpid() == process_system_owner) process_system->RemoveNames();
}

RealWindowSystem* MakeProcessSystem() {
  process_system = new RealWindowSystem();
  process_system_owner = ::getpid();
  std::atexit(RemoveProcessSystemNames);
  return process_system;
}

}  // namespace

std::unique_ptr<WindowSystem> CreateRealWindowSystem() { return std::make_unique<RealWindowSystem>(); }

WindowSystem& TheWindowSystem() {
  std::lock_guard<std::mutex> lock(instance_mutex);
  if (injected) return *injected;
  // Made once and never destroyed: loops and windows may be in use until the process ends.
  static WindowSystem* real = MakeProcessSystem();
  return *real;
}

void SetWindowSystem(WindowSystem* system) {
  std::lock_guard<std::mutex> lock(instance_mutex);
  injected = system;
}

}  // namespace compat
