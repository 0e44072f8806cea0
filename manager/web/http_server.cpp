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
#include <utility>

#include "manager/web/connection.h"
#include "manager/web/socket_owner.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// An accept() that waits this long without a connection lets a thread beyond the pool end.
constexpr int kIdleSeconds = 5;
// A listener whose threads all serve for this long gets another thread.
constexpr auto kCoverDelay = std::chrono::milliseconds(5);
// The watcher looks at the listener this long after it was last left uncovered; later, the listener left
// uncovered wakes it.
constexpr auto kWatchQuiet = std::chrono::seconds(1);

// The listening socket on `address`; -1 on failure (errno set).
int OpenListener(const sockaddr_in& address, int backlog) {
  // Blocking: the threads wait in accept() itself, for at most the idle time. Accepted sockets inherit
  // TCP_NODELAY. A connection is taken when its first bytes have come (or after a second without any),
  // so that the thread that takes it does not wait again for the request.
  const int listen_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_socket < 0) return -1;
  int on = 1;
  setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

// One thread in accept() per processor this process may run on.
int PoolSize() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(count, 1, 64);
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
  for (Serving* serving : serving_) {
    std::lock_guard socket_lock(serving->mutex);
    if (serving->socket >= 0) shutdown(serving->socket, SHUT_RDWR);
  }
  connections_done_.wait(lock, [this] { return open_connections_ == 0 && threads_ == 0; });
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

  const int listener = OpenListener(address, options_.limits.listen_backlog);
  if (listener < 0) return false;
  socklen_t size = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);

  std::lock_guard listener_lock(listener_mutex_);
  const int pool = PoolSize();
  {
    std::lock_guard lock(connections_mutex_);
    listen_socket_ = listener;
    bound_ = address;
    ++generation_;
    pool_size_ = pool;
    // Threads of an earlier Start that still serve come back to this listener.
    acceptors_ += pool;
    threads_ += pool;
    if (!watching_) {
      // The watcher of an earlier Start goes on when it has not ended yet.
      watching_ = true;
      ++threads_;
      try {
        std::thread([this] { WatchListener(); }).detach();
      } catch (const std::system_error&) {
        watching_ = false;
        --threads_;
      }
    }
  }
  int started = 0;
  for (int i = 0; i < pool; ++i) started += StartAcceptor() ? 1 : 0;
  if (started > 0) return true;
  {
    std::lock_guard lock(connections_mutex_);
    listen_socket_ = -1;
    ++generation_;
    watcher_idle_ = false;
    watch_.notify_all();
  }
  close(listener);
  return false;
}

bool HttpServer::StartAcceptor() {
  try {
    std::thread([this] { AcceptAndServe(); }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(connections_mutex_);
    --threads_;
    --acceptors_;  // the watcher tries again later
    connections_done_.notify_all();
    return false;
  }
}

bool HttpServer::Listening() const {
  std::lock_guard lock(connections_mutex_);
  return listen_socket_ >= 0;
}

void HttpServer::Shutdown() {
  std::lock_guard listener_lock(listener_mutex_);
  std::unique_lock lock(connections_mutex_);
  if (listen_socket_ < 0) return;
  const int listener = std::exchange(listen_socket_, -1);
  ++generation_;
  // Wakes every thread in accept() (it fails with EINVAL); one on its way in fails at once.
  shutdown(listener, SHUT_RDWR);
  watcher_idle_ = false;
  watch_.notify_all();
  connections_done_.wait(lock, [this] { return acceptors_ == 0; });
  lock.unlock();
  close(listener);
}

void HttpServer::AcceptAndServe() {
  // This thread's question channel for the owners of local clients' sockets.
  LoopbackPeerOwners owners;
  Serving serving;
  uint64_t generation = generation_ - 1;  // the listener's, as this thread last looked
  int listen_socket = -1;
  sockaddr_in bound{};
  std::unique_lock lock(connections_mutex_);
  serving_.insert(&serving);
  lock.unlock();
  // Counted in acceptors_ at the top of the loop.
  for (;;) {
    if (generation != generation_) {
      lock.lock();
      generation = generation_;
      listen_socket = listen_socket_;
      bound = bound_;
      lock.unlock();
    }
    if (listen_socket < 0) break;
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
      // Idle for the whole wait while the pool waits as well: this thread is not needed.
      if ((error == EAGAIN || error == EWOULDBLOCK) && acceptors_ > pool_size_) {
        lock.lock();
        if (acceptors_ > pool_size_) break;
        lock.unlock();
      }
      continue;
    }

    const Accepted accepted = Classify(socket, peer, bound, owners);
    if (--acceptors_ == 0) ListenerUncovered();
    // Shutdown waits for the threads to leave accept().
    if (generation != generation_) {
      std::lock_guard shutdown_lock(connections_mutex_);
      connections_done_.notify_all();
    }
    if (RegisterConnection(accepted, serving)) {
      Connection connection(*this, accepted.socket, accepted.peer, accepted.local, accepted.blocked);
      connection.SetLocalAddress(accepted.local_address, accepted.local_port);
      connection.Run();
      ConnectionEnded(accepted, serving);
    }
    close(socket);

    // Back into accept(), unless the pool waits already: then this thread is not needed.
    int waiting = acceptors_;
    while (waiting < pool_size_ && !acceptors_.compare_exchange_weak(waiting, waiting + 1)) {
    }
    if (waiting >= pool_size_) {
      lock.lock();
      serving_.erase(&serving);
      --threads_;
      connections_done_.notify_all();
      // The last touch of the server: it may be destroyed as soon as the lock is released.
      return;
    }
    ++entries_;
  }
  if (!lock.owns_lock()) lock.lock();
  serving_.erase(&serving);
  --acceptors_;
  --threads_;
  connections_done_.notify_all();
}

void HttpServer::ListenerUncovered() {
  if (!watching_) {
    // Without a watcher the listener is never left without a thread.
    {
      std::lock_guard lock(connections_mutex_);
      if (listen_socket_ < 0) return;
      ++threads_;
      ++acceptors_;
    }
    StartAcceptor();
  } else if (watcher_idle_) {
    std::lock_guard lock(connections_mutex_);
    watcher_idle_ = false;
    watch_.notify_all();
  }
}

void HttpServer::CoverBeforeWait() {
  if (acceptors_ > 0) return;
  {
    std::lock_guard lock(connections_mutex_);
    if (acceptors_ > 0 || listen_socket_ < 0) return;
    ++threads_;
    ++acceptors_;
  }
  StartAcceptor();
}

void HttpServer::WatchListener() {
  std::unique_lock lock(connections_mutex_);
  auto quiet_until = SteadyClock::now() + kWatchQuiet;
  bool uncovered = false;  // no thread was in accept() at the last look
  uint64_t entries = 0;    // entries_ then
  while (listen_socket_ >= 0) {
    const auto now = SteadyClock::now();
    if (acceptors_ == 0) {
      quiet_until = now + kWatchQuiet;
      // Left uncovered since the last look, kCoverDelay ago: another thread.
      if (uncovered && entries == entries_) {
        uncovered = false;
        ++threads_;
        ++acceptors_;
        lock.unlock();
        StartAcceptor();
        lock.lock();
        continue;
      }
      uncovered = true;
      entries = entries_;
      watch_.wait_for(lock, kCoverDelay);
    } else if (now < quiet_until) {
      uncovered = false;
      watch_.wait_for(lock, kCoverDelay);
    } else {
      // A thread that leaves the listener uncovered from here on wakes it.
      uncovered = false;
      watcher_idle_ = true;
      if (acceptors_ == 0) {
        watcher_idle_ = false;
        continue;
      }
      watch_.wait(lock, [this] { return !watcher_idle_ || listen_socket_ < 0; });
      watcher_idle_ = false;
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

bool HttpServer::RegisterConnection(const Accepted& accepted, Serving& serving) {
  const HttpServerLimits& limits = options_.limits;
  int open = open_connections_;
  do {
    if (open >= limits.max_connections) return false;
  } while (!open_connections_.compare_exchange_weak(open, open + 1));
  if (!accepted.local) {
    // Remote clients leave slots to local ones, and one address takes only a few.
    std::lock_guard lock(connections_mutex_);
    auto it = remote_per_peer_.find(accepted.peer);
    const int from_peer = it == remote_per_peer_.end() ? 0 : it->second;
    if (remote_connections_ >= limits.max_connections - limits.local_only_connections ||
        from_peer >= limits.max_connections_per_peer) {
      --open_connections_;
      return false;
    }
    ++remote_connections_;
    ++remote_per_peer_[accepted.peer];
  }
  {
    std::lock_guard socket_lock(serving.mutex);
    serving.socket = accepted.socket;
  }
  // The destructor shuts down what the threads serve once it stops them.
  if (stopping_) {
    ConnectionEnded(accepted, serving);
    return false;
  }
  return true;
}

void HttpServer::ConnectionEnded(const Accepted& accepted, Serving& serving) {
  {
    std::lock_guard socket_lock(serving.mutex);
    serving.socket = -1;
  }
  if (!accepted.local) {
    std::lock_guard lock(connections_mutex_);
    --remote_connections_;
    if (--remote_per_peer_[accepted.peer] <= 0) remote_per_peer_.erase(accepted.peer);
  }
  --open_connections_;
}

int HttpServer::ActiveConnections() const { return open_connections_; }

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
  } catch (const std::exception& e) {
    // The answer goes out all the same; the lost entry is told where the server's errors go.
    ReportError(std::string("The access log entry could not be written: ") + e.what());
  }
}

void HttpServer::ReportError(const std::string& text) const {
  if (options_.error_log) {
    options_.error_log(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
