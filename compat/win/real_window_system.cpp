/*
 * Keeps the windows of this process in a map under one mutex and publishes each in a registry that
 * other processes read. A thread's first window gives its queue a numbered mailbox, a socket with
 * a bell where one can be made, and the queue's close hook later destroys that thread's windows
 * and removes the mailbox names. Questions about a window are answered from the map for local
 * ones, and from registry entries whose owner is still alive for the rest. Messages and timer
 * ticks reach a procedure through Dispatch, which runs it on the calling thread with the mutex
 * free. Callers get either an injected system or one made on first use that lives until the
 * process ends.
 */
#include "compat/win/real_window_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/base/errors.h"
#include "compat/ipc/runtime_dir.h"

namespace compat {
namespace {

// The steady clock does not jump when the wall clock is set, so periods measured with it keep
// their length.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The order matters: the owner's lock is held before the socket's name appears, and the receiver
// thread starts last because it runs on the members set up before it.
RealWindowSystem::RealWindowSystem()
    : registry_(WindowRegistryFolder()), folder_(registry_.Dir()),
      serve_([this](const WireFrame& frame, const std::optional<sockaddr_un>& answer_to) { Serve(frame, answer_to); }),
      loops_(SteadyMs, true) {
  std::random_device random;
  char owner[64];
  // Process 4321 gets a name like p4321-0123abcd89ef4567. The 64 random bits keep apart two
  // instances in one process, and a later process that is given the same number.
  std::snprintf(owner, sizeof owner, "p%d-%08x%08x", static_cast<int>(::getpid()), random(), random());
  owner_ = owner;
  owner_lock_ = FileLock::TryAcquire(registry_.LockPath(owner_));
  if (!owner_lock_) throw SystemError("window system lock taken", EEXIST);
  socket_ = BindSocket(WindowRegistry::SocketName(owner_), false);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    // A destructor does not run for an object whose constructor throws, so the socket and its name
    // are undone here. The error is saved first because these calls may overwrite errno.
    const int error = errno;
    ::close(socket_);
    ::unlink(registry_.SocketPath(owner_).c_str());
    throw SystemError("cannot make a pipe", error);
  }
  known_.emplace(registry_, folder_, owner_, socket_);
  receiver_ = std::thread([this] { Receive(); });
}

RealWindowSystem::~RealWindowSystem() {
  // The hooks capture this instance, so they go first: a thread that ends later must not call into
  // a destroyed object.
  loops_.ClearCloseHooks();
  char byte = 0;
  if (::write(stop_pipe_[1], &byte, 1) < 0) {
    // A pipe with room for a byte takes it; the receiver ends at the byte.
  }
  receiver_.join();
  std::map<Hwnd, LocalWindow> windows;
  std::map<std::uint64_t, std::shared_ptr<PendingSend>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both maps are emptied under the mutex but worked through after it is released, so registry
    // calls and woken senders do not run into a held lock.
    windows.swap(windows_);
    pending.swap(pending_);
  }
  for (auto& [handle, window] : windows) registry_.Remove(handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [queue, mailbox] : mailboxes_)
      if (mailbox.bell) mailbox.bell->CountGone();
  }
  // Threads still waiting for an answer wake with kFailed instead of sitting out their timeout.
  for (auto& [sequence, send] : pending) send->Finish({SendStatus::kFailed, 0});
  // The inbox callbacks refer to members of this instance, so each queue drops its own before
  // those members go.
  for (auto& queue : loops_.All()) queue->SetInbox(-1, {});
  for (auto& [queue, mailbox] : mailboxes_) UnlinkMailbox(mailbox.number);
  // The rings this instance writes are closed: their readers let go of them.
  known_.reset();
  ::close(socket_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(registry_.SocketPath(owner_).c_str());
  ::unlink(registry_.LockPath(owner_).c_str());
  owner_lock_.reset();
}

// Unlike the destructor, this leaves the receiver thread, the sockets and the window map alone,
// because other threads may still use them while the process exits.
void RealWindowSystem::RemoveNames() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [queue, mailbox] : mailboxes_) UnlinkMailbox(mailbox.number);
  }
  ::unlink(registry_.SocketPath(owner_).c_str());
  ::unlink(registry_.LockPath(owner_).c_str());
  known_->CloseRings();
}

// A name left over from before would make bind fail with EADDRINUSE, so it is unlinked first. Each
// failure closes the descriptor, and the caller owns the one returned.
int RealWindowSystem::BindSocket(const std::string& name, bool nonblocking) {
  const sockaddr_un address = folder_.Address(name);
  const std::string path = folder_.Path(name).string();
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) throw SystemError("cannot make a window socket", errno);
  int on = 1;
  ::unlink(path.c_str());
  // Set before bind, so that no datagram can arrive under the name without its sender's
  // credentials.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    throw SystemError("cannot make a window socket", error);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    throw SystemError(folder_.BindProblem(name, error), error);
  }
  // Bind creates the name with a mode that depends on the umask. Sending to a socket file needs
  // write permission, so 0600 keeps other ordinary users out.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw SystemError("cannot protect " + path, error);
  }
  return fd;
}

void RealWindowSystem::UnlinkMailbox(std::uint32_t mailbox) {
  ::unlink(registry_.SocketPath(owner_, mailbox).c_str());
  ::unlink(registry_.BellPath(owner_, mailbox).c_str());
}

// A second registration of a name returns false and leaves the first procedure in place.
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
    // A procedure given here replaces the class's for this window alone; otherwise the window
    // shares the one registered.
    procedure = proc ? std::make_shared<WindowProc>(std::move(proc)) : found->second;
  }
  // Checked with the mutex released, because IsWindow takes it and it is not recursive. MailboxOf
  // below needs the same.
  if (parent != kNoWindow && !IsWindow(parent)) return kNoWindow;
  try {
    Hwnd handle = registry_.Allocate();
    if (handle == kNoWindow) return kNoWindow;
    auto queue = loops_.Current();
    const std::uint32_t mailbox = MailboxOf(queue);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The window enters the map before its registry entry is written, so whoever reads the entry
      // names a window that ProcOf already finds.
      windows_[handle] = LocalWindow{class_name, parent, procedure, queue};
    }
    // The windows of a thread go when the thread ends, and its mailbox with them.
    const MessageQueue* owner = queue.get();
    // The hook holds a plain pointer, since a shared one stored in the queue itself would keep the
    // queue alive for good. It serves as a map key. DestroyWindowsOf locks the mutex itself, so it
    // runs before the lock here.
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

// Returns false for windows of other processes too, as they are not in the map.
bool RealWindowSystem::DestroyWindow(Hwnd window) {
  std::vector<std::pair<Hwnd, std::shared_ptr<MessageQueue>>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windows_.count(window)) return false;
    // With window 5, then 7 whose parent is 5, then 9 whose parent is 7, one pass over the rising
    // handles collects all three.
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
  // The entry is removed before the bell counts the loss; in the other order a sender could look
  // again and still find the old entry. The shared queue pointers keep the queues alive through
  // this loop.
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

// The mutex is released between the lookup and the insertion. That makes no duplicate as long as a
// queue is passed by its own thread, as CreateWindow does.
std::uint32_t RealWindowSystem::MailboxOf(const std::shared_ptr<MessageQueue>& queue) {
  std::uint32_t mailbox;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mailboxes_.find(queue.get());
    if (found != mailboxes_.end()) return found->second.number;
    // Numbers start at 1, which leaves 0 to mean the instance's own socket. A number whose bind
    // fails is not used again.
    mailbox = next_mailbox_++;
  }
  int fd;
  try {
    fd = BindSocket(WindowRegistry::SocketName(owner_, mailbox), true);
  } catch (const std::exception&) {
    // The thread's windows take the instance's socket instead, which the receiver thread reads: nothing
    // is lost.
    return 0;
  }
  // The bell goes up before any window names the mailbox, so every sender finds it.
  std::shared_ptr<Doorbell> bell;
  try {
    bell = Doorbell::Create(registry_.BellPath(owner_, mailbox));
  } catch (const SystemError&) {
    // No bell: the thread polls its socket, and senders, finding none, send datagrams: nothing is lost.
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mailboxes_[queue.get()] = Mailbox{mailbox, bell};
  }
  if (bell) {
    // The callback shares ownership of the inbox, so the inbox lasts as long as the queue keeps
    // the callback.
    auto inbox = std::make_shared<MailboxInbox>(fd, bell, folder_, serve_, [this](pid_t pid) { writers_.Watch(pid); });
    queue->SetInbox(fd, [inbox] { inbox->Drain(); }, bell);
  } else {
    queue->SetInbox(fd, [this, fd] { ReadDatagrams(fd, folder_, serve_, nullptr); });
  }
  return mailbox;
}

// Handles are gathered first because DestroyWindow takes the mutex and erases from the map. A
// handle that already went as a descendant of an earlier one just returns false.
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
  // For this instance's own windows the map decides, since its own lock is held whether or not the
  // window still exists.
  if (entry->owner == owner_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.count(window)) return entry;
    return std::nullopt;
  }
  if (registry_.OwnerAlive(entry->owner)) return entry;
  registry_.Forget(*entry);
  return std::nullopt;
}

std::vector<WindowEntry> RealWindowSystem::LiveEntries() {
  std::vector<WindowEntry> live;
  // Each foreign owner is checked once per call: thirty entries of three owners cost three checks,
  // and all entries of one owner get the same verdict.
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

// Takes the lowest matching handle. An empty class name matches any class, so it yields the first
// top-level window.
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
  // Top-level windows have kNoWindow as their parent, so without this test they would all count as
  // children.
  if (parent == kNoWindow) return result;
  std::set<Hwnd> inside{parent};
  // Entries come by rising handle and a child is always newer than its parent.
  for (const auto& entry : LiveEntries()) {
    if (!inside.count(entry.parent)) continue;
    // Noted before the class is compared, so that matching windows below a parent of another class
    // are still found.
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
  // A known window that is gone, or whose owner no longer answers to its names, is looked up anew.
  if (std::optional<bool> alive = known_->Alive(window); alive && *alive) return true;
  std::optional<WindowEntry> entry = LiveEntry(window);
  if (!entry) return false;
  // Own windows are left out, because the map above already answers for them.
  if (entry->owner != owner_) known_->Remember(*entry);
  return true;
}

std::string RealWindowSystem::GetClassName(Hwnd window) {
  auto entry = LiveEntry(window);
  return entry ? entry->class_name : std::string();
}

// kNoWindow means either a top-level window or one that is gone.
Hwnd RealWindowSystem::GetParent(Hwnd window) {
  auto entry = LiveEntry(window);
  return entry ? entry->parent : kNoWindow;
}

// The caller shares ownership, so a procedure that destroys its own window stays alive until it
// returns.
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

// No lock is held during the call, so the procedure may create or destroy windows itself. A window
// with an empty procedure answers 0, which differs from kNoWindow for a missing window.
SendResult RealWindowSystem::Dispatch(Hwnd window, std::uint32_t message, std::uint32_t wparam,
                                      std::int32_t lparam) {
  auto proc = ProcOf(window);
  if (!proc) return {SendStatus::kNoWindow, 0};
  if (!*proc) return {SendStatus::kAnswered, 0};
  return {SendStatus::kAnswered, (*proc)(window, message, wparam, lparam)};
}

bool RealWindowSystem::SetTimer(Hwnd window, std::uint32_t id, std::uint32_t period_ms) {
  if (period_ms == 0) return false;
  auto queue = QueueOf(window);
  if (!queue) return false;
  // The callback keeps the handle, not the procedure: each tick looks the window up again, and one
  // that comes after its destruction finds nothing to run.
  queue->SetTimer(window, id, period_ms, [this, window, id] { Dispatch(window, kWmTimer, id, 0); });
  return true;
}

bool RealWindowSystem::KillTimer(Hwnd window, std::uint32_t id) {
  auto queue = QueueOf(window);
  return queue && queue->KillTimer(window, id);
}

// 0 also for windows of other processes, which have no queue here.
LoopId RealWindowSystem::WindowLoop(Hwnd window) {
  auto queue = QueueOf(window);
  return queue ? loops_.IdOf(queue.get()) : 0;
}

namespace {

std::mutex instance_mutex;
WindowSystem* injected = nullptr;

// The process's own window system lives until the process ends; its names go at exit (not in a child
// forked from this process, which shares them).
RealWindowSystem* process_system = nullptr;
pid_t process_system_owner = 0;

void RemoveProcessSystemNames() {
  if (process_system != nullptr && ::getpid() == process_system_owner) process_system->RemoveNames();
}

// The exit handler is registered after construction succeeds, so it cannot meet a half-built
// system. If the constructor throws, the static in TheWindowSystem stays unset and the next call
// tries again.
RealWindowSystem* MakeProcessSystem() {
  process_system = new RealWindowSystem();
  process_system_owner = ::getpid();
  std::atexit(RemoveProcessSystemNames);
  return process_system;
}

}  // namespace

// Makes a separate instance with its own owner name and sockets, which the caller destroys.
std::unique_ptr<WindowSystem> CreateRealWindowSystem() { return std::make_unique<RealWindowSystem>(); }

WindowSystem& TheWindowSystem() {
  std::lock_guard<std::mutex> lock(instance_mutex);
  // Tested before the static below, so that while a system is injected no real one is made.
  if (injected) return *injected;
  // Made once and never destroyed: loops and windows may be in use until the process ends.
  static WindowSystem* real = MakeProcessSystem();
  return *real;
}

// Null brings back the process's own system. The pointer is not owned, so the caller keeps the
// object alive while it is set.
void SetWindowSystem(WindowSystem* system) {
  std::lock_guard<std::mutex> lock(instance_mutex);
  injected = system;
}

}  // namespace compat
