// The window system on Linux: windows of this process in memory, every window also in the per-user
// registry, and datagram sockets on which other processes' posts, sends and replies arrive. Each thread
// that owns windows has a socket of its own (its mailbox), which its loop waits on and reads: a message
// to its windows wakes that thread alone. The instance's socket takes the replies to this process's
// sends, read by the receiver thread. Every datagram's sender credentials are checked.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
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
#include "compat/win/message_queue.h"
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

constexpr std::uint32_t kFrameMagic = 0x314D5746;  // "FWM1"
enum FrameKind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3 };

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
  bool SendFrame(const WindowEntry& to, const Frame& frame, std::chrono::milliseconds room_wait, int* error);
  void Receive();
  // Serves the whole frames of this user waiting on `fd`, read in batches without waiting. Datagrams of
  // other users and malformed ones are dropped. A batch that is not full ends it: what comes later wakes
  // the poll again, so serving one request costs one read.
  void ServeWaiting(int fd);
  // The mailbox of the calling thread's loop, made on first use; 0 when it cannot be made (the windows
  // then use the instance's socket).
  std::uint32_t MailboxOf(const std::shared_ptr<MessageQueue>& queue);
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
  // to it, reads no file and resolves no path: posts go through a socket connected to the owner's.
  struct KnownWindow {
    WindowEntry entry;
    int entry_fd = -1;
    int owner_lock_fd = -1;
    int post_fd = -1;  // -1 when the connect failed: posts then go by the owner's socket path
  };
  static void CloseKnown(const KnownWindow& known);
  // Posts the frame through the known window's connected socket; false when the window is not known,
  // its entry is gone or the socket did not take the frame (the caller then posts by path).
  bool PostToKnown(const Frame& frame);
  static constexpr std::size_t kKnownWindows = 8;
  std::mutex known_mutex_;
  std::vector<KnownWindow> known_;  // oldest first

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowProc>> classes_;
  std::map<Hwnd, LocalWindow> windows_;
  std::map<std::uint64_t, std::shared_ptr<PendingSend>> pending_;
  std::uint64_t next_sequence_ = 1;
  std::map<const MessageQueue*, std::uint32_t> mailboxes_;  // by loop; their paths are removed at the end
  std::uint32_t next_mailbox_ = 1;
};

RealWindowSystem::RealWindowSystem()
    : registry_(RuntimeDir() / "ferrow-windows"), loops_(SteadyMs, true) {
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
  for (auto& [sequence, send] : pending) send->Finish({SendStatus::kFailed, 0});
  for (auto& queue : loops_.All()) queue->SetInbox(-1, {});
  for (auto& [queue, mailbox] : mailboxes_) ::unlink(registry_.SocketPath(owner_, mailbox).c_str());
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
    for (auto& [queue, mailbox] : mailboxes_) ::unlink(registry_.SocketPath(owner_, mailbox).c_str());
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
        ::unlink(registry_.SocketPath(owner_, found->second).c_str());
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
  }
  return true;
}

std::uint32_t RealWindowSystem::MailboxOf(const std::shared_ptr<MessageQueue>& queue) {
  std::uint32_t mailbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mailboxes_.find(queue.get());
    if (found != mailboxes_.end()) return found->second;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mailboxes_[queue.get()] = mailbox;
  }
  queue->SetInbox(fd, [this, fd] { ServeWaiting(fd); });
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

}  // namespace

std::optional<bool> RealWindowSystem::KnownAlive(Hwnd window) {
  std::optional<WindowEntry> dead;
  {
    std::lock_guard<std::mutex> lock(known_mutex_);
    auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.entry.window == window; });
    if (known == known_.end()) return std::nullopt;
    bool alive = false;
    if (Linked(known->entry_fd) && Linked(known->owner_lock_fd)) {
      // The probe's shared lock is refused while the owner holds its exclusive one.
      if (::flock(known->owner_lock_fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(known->owner_lock_fd, LOCK_UN);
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

void RealWindowSystem::CloseKnown(const KnownWindow& known) {
  ::close(known.entry_fd);
  ::close(known.owner_lock_fd);
  if (known.post_fd >= 0) ::close(known.post_fd);
}

bool RealWindowSystem::PostToKnown(const Frame& frame) {
  std::lock_guard<std::mutex> lock(known_mutex_);
  auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownWindow& k) { return k.entry.window == frame.window; });
  if (known == known_.end() || known->post_fd < 0 || known->entry.owner == owner_) return false;
  // The entry gone: no such window. An owner that ended refuses the send (its socket is closed).
  if (!Linked(known->entry_fd)) {
    CloseKnown(*known);
    known_.erase(known);
    return false;
  }
  for (;;) {
    const ssize_t sent = ::send(known->post_fd, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(sizeof frame)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

void RealWindowSystem::Remember(const WindowEntry& entry) {
  KnownWindow known{entry};
  known.entry_fd = ::open(registry_.EntryPath(entry.window).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  known.owner_lock_fd = ::open(registry_.LockPath(entry.owner).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Handles and owner names are never given twice: files opened by these names are this entry's.
  if (known.entry_fd < 0 || known.owner_lock_fd < 0) {
    if (known.entry_fd >= 0) ::close(known.entry_fd);
    if (known.owner_lock_fd >= 0) ::close(known.owner_lock_fd);
    return;
  }
  try {
    const sockaddr_un address = SocketAddress(registry_.SocketPath(entry.owner, entry.mailbox));
    known.post_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (known.post_fd >= 0 &&
        ::connect(known.post_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(known.post_fd);
      known.post_fd = -1;
    }
  } catch (const InvalidArgument&) {
  }
  std::lock_guard<std::mutex> lock(known_mutex_);
  for (const KnownWindow& other : known_) {
    if (other.entry.window == entry.window) {
      CloseKnown(known);
      return;
    }
  }
  if (known_.size() == kKnownWindows) {
    CloseKnown(known_.front());
    known_.erase(known_.begin());
  }
  known_.push_back(known);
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
  // No lock probe here: a dead owner's socket refuses the datagram, which tells the same.
  Frame frame{kFrameMagic, kPost, window, message, wparam, lparam, 0, 0, 0};
  if (PostToKnown(frame)) return true;
  std::optional<WindowEntry> entry = KnownEntry(window);
  const bool known = entry.has_value();
  if (!entry) entry = registry_.Read(window);
  if (!entry || entry->owner == owner_) return false;
  int error = 0;
  if (SendFrame(*entry, frame, kPostRoomWait, &error)) {
    // A window posted to once is posted to again: later posts go through a connected socket.
    if (!known) Remember(*entry);
    return true;
  }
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
  int error = 0;
  auto room_wait = std::min(kPostRoomWait, timeout);
  if (!SendFrame(*entry, frame, room_wait, &error)) {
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
    ServeWaiting(socket_);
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

void RealWindowSystem::ServeWaiting(int fd) {
  static const uid_t me = ::geteuid();
  constexpr unsigned kBatch = 16;
  struct Slot {
    Frame frame;
    sockaddr_un from;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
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
      // Only whole frames from this user are taken.
      const Frame& frame = slots[i].frame;
      if (SenderUid(header) != me || headers[i].msg_len != sizeof frame || (header.msg_flags & MSG_TRUNC) ||
          frame.magic != kFrameMagic)
        continue;
      Serve(frame, slots[i].from, header.msg_namelen);
    }
    if (got < static_cast<int>(kBatch)) return;
  }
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
