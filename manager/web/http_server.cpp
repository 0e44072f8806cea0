#include "manager/web/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "manager/web/connection.h"
#include "manager/web/socket_owner.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Threads kept waiting in accept() on each listener.
constexpr int kWaitingAcceptors = 1;
// An accept() that waits this long without a connection lets a thread beyond those end.
constexpr int kIdleSeconds = 5;
// A listener whose threads all serve for this long gets another thread.
constexpr auto kCoverDelay = std::chrono::milliseconds(5);
// The watcher looks at the listeners this long after the last one was left uncovered; later, a listener
// left uncovered wakes it.
constexpr auto kWatchQuiet = std::chrono::seconds(1);
constexpr SteadyClock::time_point kCovered = SteadyClock::time_point::max();

// A listening socket on `address` in the port's SO_REUSEPORT group; -1 on failure (errno set).
int OpenListener(const sockaddr_in& address, int backlog) {
  // Blocking: the threads wait in accept() itself, for at most the idle time. Accepted sockets inherit
  // TCP_NODELAY. A connection is taken when its first bytes have come (or after a second without any),
  // so that the thread that takes it does not wait again for the request.
  const int listen_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_socket < 0) return -1;
  int on = 1;
  setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(listen_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  setsockopt(listen_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(listen_socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &on, sizeof on);
  timeval idle = {kIdleSeconds, 0};
  setsockopt(listen_socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  if (bind(listen_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_socket, backlog) != 0) {
    const int error = errno;
    close(listen_socket);
    errno = error;
    return -1;
  }
  return listen_socket;
}

// Whether another socket holds the port: a bind outside any SO_REUSEPORT group is refused then.
bool PortTaken(const sockaddr_in& address) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool taken = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  close(probe);
  return taken;
}

// One listener per processor this process may run on.
size_t ListenerCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return static_cast<size_t>(std::clamp(count, 1, 64));
}

}  // namespace

HttpServer::HttpServer(KernelDevice* device, HttpServerOptions options)
    : device_(device),
      options_(std::move(options)),
      uid_(getuid()),
      accounts_(std::make_shared<const AccountList>()) {
  if (!options_.access_log_path.empty()) access_log_ = std::make_unique<AccessLog>(options_.access_log_path);
}

HttpServer::~HttpServer() {
  Shutdown();
  std::unique_lock lock(connections_mutex_);
  stopping_ = true;
  for (const auto& [socket, accepted] : connections_) shutdown(socket, SHUT_RDWR);
  connections_done_.wait(lock, [this] { return connections_.empty() && threads_ == 0; });
}

Handler& HttpServer::AddHandler(std::unique_ptr<Handler> handler) {
  handlers_.push_back(std::move(handler));
  return *handlers_.back();
}

bool HttpServer::Start(int port) {
  if (port < 1 || port > 65535) return false;
  return Listen(port);
}

int HttpServer::StartOnAnyPort() { return Listen(0) ? port_ : 0; }

bool HttpServer::Listen(int port) {
  Shutdown();
  AccountsFileRead read;
  std::string path;
  if (options_.settings != nullptr && AccountsFilePath(*options_.settings, path)) read = ReadAccountsFileChecked(path);
  if (read.result == AccountsFileRead::kRefused) {
    ReportError("web server: " + read.message + "; remote access is refused, local pages are served");
  }
  {
    std::lock_guard lock(accounts_mutex_);
    accounts_ = std::make_shared<const AccountList>(std::move(read.accounts));
    accounts_refused_ = read.result == AccountsFileRead::kRefused;
  }
  port_ = port;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, options_.listen_address.c_str(), &address.sin_addr) != 1) return false;

  // A port that another program holds is refused, SO_REUSEPORT group or not: the probe binds outside any.
  if (port != 0 && PortTaken(address)) return false;
  std::vector<int> listeners;
  const int first = OpenListener(address, options_.limits.listen_backlog);
  if (first < 0) return false;
  listeners.push_back(first);
  socklen_t size = sizeof address;
  if (getsockname(first, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);
  // The others join the first one's port; one that cannot leaves the rest to serve.
  for (size_t i = 1, count = ListenerCount(); i < count; ++i) {
    const int more = OpenListener(address, options_.limits.listen_backlog);
    if (more < 0) break;
    listeners.push_back(more);
  }

  std::lock_guard listener_lock(listener_mutex_);
  {
    std::lock_guard lock(connections_mutex_);
    listen_sockets_ = listeners;
    bound_ = address;
    // Threads of an earlier Start that still serve keep their listener's count until they end.
    if (acceptors_.size() < listeners.size()) {
      acceptors_.resize(listeners.size(), 0);
      uncovered_since_.resize(listeners.size(), kCovered);
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
      acceptors_[i] += kWaitingAcceptors;
      uncovered_since_[i] = kCovered;
    }
    threads_ += kWaitingAcceptors * static_cast<int>(listeners.size());
    if (!watching_) {
      // The watcher of an earlier Start goes on when it has not ended yet.
      watching_ = true;
      ++threads_;
      try {
        std::thread([this] { WatchListeners(); }).detach();
      } catch (const std::system_error&) {
        watching_ = false;  // without it, a thread that takes its listener's last place starts another
        --threads_;
      }
    }
  }
  int started = 0;
  for (size_t i = 0; i < listeners.size(); ++i) {
    for (int k = 0; k < kWaitingAcceptors; ++k) started += StartAcceptor(i) ? 1 : 0;
  }
  if (started > 0) return true;
  {
    std::lock_guard lock(connections_mutex_);
    listen_sockets_.clear();
    watcher_idle_ = false;
    watch_.notify_all();
  }
  for (int listener : listeners) close(listener);
  return false;
}

bool HttpServer::StartAcceptor(size_t index) {
  try {
    std::thread([this, index] { AcceptAndServe(index); }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(connections_mutex_);
    --threads_;
    --acceptors_[index];
    // The watcher tries again later.
    if (acceptors_[index] < kWaitingAcceptors && uncovered_since_[index] == kCovered) {
      uncovered_since_[index] = SteadyClock::now();
    }
    connections_done_.notify_all();
    return false;
  }
}

bool HttpServer::Listening() const {
  std::lock_guard lock(connections_mutex_);
  return !listen_sockets_.empty();
}

void HttpServer::Shutdown() {
  std::lock_guard listener_lock(listener_mutex_);
  std::unique_lock lock(connections_mutex_);
  if (listen_sockets_.empty()) return;
  const std::vector<int> listeners = std::move(listen_sockets_);
  listen_sockets_.clear();
  // Wakes every thread in accept() (it fails with EINVAL); one on its way in fails at once.
  for (int listener : listeners) shutdown(listener, SHUT_RDWR);
  watcher_idle_ = false;
  watch_.notify_all();
  connections_done_.wait(lock, [this] {
    return std::all_of(acceptors_.begin(), acceptors_.end(), [](int count) { return count == 0; });
  });
  lock.unlock();
  for (int listener : listeners) close(listener);
}

void HttpServer::AcceptAndServe(size_t index) {
  // This thread's question channel for the owners of local clients' sockets.
  LoopbackPeerOwners owners;
  std::unique_lock lock(connections_mutex_);
  while (true) {
    // Counted in acceptors_[index] here.
    if (listen_sockets_.size() <= index) break;
    const int listen_socket = listen_sockets_[index];
    const sockaddr_in bound = bound_;
    lock.unlock();
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int socket = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error = errno;
    if (socket < 0) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: wait a little before trying again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED &&
                 error != EPROTO && error != EINVAL) {
        ReportError(std::string("web server: accept failed: ") + std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      lock.lock();
      // Idle for the whole wait while others wait as well: this thread is not needed.
      if ((error == EAGAIN || error == EWOULDBLOCK) && acceptors_[index] > kWaitingAcceptors) break;
      continue;
    }
    lock.lock();
    --acceptors_[index];
    bool replace = false;
    if (acceptors_[index] < kWaitingAcceptors && listen_sockets_.size() > index) {
      if (!watching_) {
        replace = true;
        ++threads_;
        ++acceptors_[index];
      } else if (uncovered_since_[index] == kCovered) {
        uncovered_since_[index] = SteadyClock::now();
        if (watcher_idle_) {
          watcher_idle_ = false;
          watch_.notify_all();
        }
      }
    }
    lock.unlock();
    if (replace) StartAcceptor(index);

    const Accepted accepted = Classify(socket, peer, bound, owners);
    if (RegisterConnection(accepted)) {
      Connection connection(*this, accepted.socket, accepted.peer, accepted.local, accepted.blocked);
      connection.SetLocalAddress(accepted.local_address, accepted.local_port);
      connection.Run();
    } else {
      close(socket);
    }

    lock.lock();
    ++acceptors_[index];
    if (acceptors_[index] >= kWaitingAcceptors) uncovered_since_[index] = kCovered;
    // Another thread took this one's place while it served.
    if (acceptors_[index] > kWaitingAcceptors) break;
  }
  // The last touch of the server: it may be destroyed as soon as the lock is released.
  --acceptors_[index];
  --threads_;
  connections_done_.notify_all();
}

void HttpServer::WatchListeners() {
  std::unique_lock lock(connections_mutex_);
  auto quiet_until = SteadyClock::now() + kWatchQuiet;
  while (!listen_sockets_.empty()) {
    const auto now = SteadyClock::now();
    auto next = kCovered;
    std::vector<size_t> starved;
    for (size_t i = 0; i < listen_sockets_.size(); ++i) {
      if (uncovered_since_[i] == kCovered) continue;
      quiet_until = now + kWatchQuiet;
      if (now - uncovered_since_[i] >= kCoverDelay) {
        uncovered_since_[i] = kCovered;
        ++threads_;
        ++acceptors_[i];
        starved.push_back(i);
      } else {
        next = std::min(next, uncovered_since_[i] + kCoverDelay);
      }
    }
    if (!starved.empty()) {
      lock.unlock();
      for (size_t i : starved) StartAcceptor(i);
      lock.lock();
    } else if (next != kCovered) {
      watch_.wait_until(lock, next);
    } else if (now < quiet_until) {
      // Listeners left uncovered do not wake it now: it looks again after the delay.
      watch_.wait_until(lock, std::min(quiet_until, now + kCoverDelay));
    } else {
      watcher_idle_ = true;
      watch_.wait(lock, [this] { return !watcher_idle_; });
      quiet_until = SteadyClock::now() + kWatchQuiet;
    }
  }
  watching_ = false;
  watcher_idle_ = false;
  --threads_;
  connections_done_.notify_all();
}

HttpServer::Accepted HttpServer::Classify(int socket, const sockaddr_in& peer, const sockaddr_in& bound,
                                          LoopbackPeerOwners& owners) const {
  Accepted accepted;
  accepted.socket = socket;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  accepted.peer = text;
  // A listener bound to one address accepts on that address only; one bound to any is asked.
  sockaddr_in local = bound;
  socklen_t size = sizeof local;
  if ((bound.sin_addr.s_addr != htonl(INADDR_ANY) && bound.sin_port != 0) ||
      (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET)) {
    char local_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, local_text, sizeof local_text);
    accepted.local_address = local_text;
    accepted.local_port = ntohs(local.sin_port);
    const bool this_machine =
        peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) || peer.sin_addr.s_addr == local.sin_addr.s_addr;
    if (this_machine) {
      // Another user of this machine is served as a remote client.
      const std::optional<uint32_t> owner =
          options_.peer_owner ? options_.peer_owner(peer, local) : owners.Owner(peer, local);
      accepted.local = owner && *owner == uid_;
    }
  }
  accepted.blocked = !accepted.local && ReadSetting("Skr_BlockRemote") != 0;
  return accepted;
}

bool HttpServer::RegisterConnection(const Accepted& accepted) {
  std::lock_guard lock(connections_mutex_);
  const HttpServerLimits& limits = options_.limits;
  bool refused = stopping_ || static_cast<int>(connections_.size()) >= limits.max_connections;
  if (!accepted.local && !refused) {
    // Remote clients leave slots to local ones, and one address takes only a few.
    auto it = remote_per_peer_.find(accepted.peer);
    const int from_peer = it == remote_per_peer_.end() ? 0 : it->second;
    refused = remote_connections_ >= limits.max_connections - limits.local_only_connections ||
              from_peer >= limits.max_connections_per_peer;
  }
  if (refused) return false;
  if (!accepted.local) {
    ++remote_connections_;
    ++remote_per_peer_[accepted.peer];
  }
  connections_.emplace(accepted.socket, accepted);
  return true;
}

void HttpServer::ConnectionEnded(int socket) {
  {
    std::lock_guard lock(connections_mutex_);
    auto it = connections_.find(socket);
    if (it != connections_.end() && !it->second.local) {
      --remote_connections_;
      if (--remote_per_peer_[it->second.peer] <= 0) remote_per_peer_.erase(it->second.peer);
    }
    if (it != connections_.end()) connections_.erase(it);
    connections_done_.notify_all();
  }
  close(socket);
}

int HttpServer::ActiveConnections() const {
  std::lock_guard lock(connections_mutex_);
  return static_cast<int>(connections_.size());
}

Handler& HttpServer::FindHandler(const HttpRequest& request) const {
  Handler* best = nullptr;
  int best_value = -1;
  for (const auto& handler : handlers_) {
    int value = handler->Match(request);
    if (value > best_value) {
      best_value = value;
      best = handler.get();
    }
  }
  if (best == nullptr) throw HttpException(404);
  return *best;
}

std::time_t HttpServer::Now() const { return options_.clock ? options_.clock() : std::time(nullptr); }

std::shared_ptr<const AccountList> HttpServer::Accounts() const {
  std::lock_guard lock(accounts_mutex_);
  return accounts_;
}

bool HttpServer::AccountsRefused() const {
  std::lock_guard lock(accounts_mutex_);
  return accounts_refused_;
}

uint32_t HttpServer::ReadSetting(const char* name) const {
  uint32_t value = 0;
  if (options_.settings != nullptr) options_.settings->ReadDword(name, value);
  return value;
}

void HttpServer::ReadSettings(std::initializer_list<const char*> names, uint32_t* values) const {
  std::fill(values, values + names.size(), 0);
  if (options_.settings != nullptr) options_.settings->ReadDwords(names, values);
}

void HttpServer::WriteAccessLogEntry(const std::string& peer, const HttpRequest& request, const std::string& user,
                                     bool log_pages) {
  if (!access_log_) return;
  try {
    const std::string& url = request.GetUrl();
    if (!ShouldLogUrl(url, log_pages)) return;
    access_log_->Post(FormatAccessLogEntry(peer, Now(), url, user));
  } catch (...) {
  }
}

void HttpServer::ReportError(const std::string& text) const {
  if (options_.error_log) {
    options_.error_log(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
