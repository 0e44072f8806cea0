#include "manager/web/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "manager/web/connection.h"
#include "manager/web/socket_owner.h"

HttpServer::HttpServer(KernelDevice* device, HttpServerOptions options)
    : device_(device), options_(std::move(options)), accounts_(std::make_shared<const AccountList>()) {
  if (!options_.access_log_path.empty()) access_log_ = std::make_unique<AccessLog>(options_.access_log_path);
}

HttpServer::~HttpServer() {
  Shutdown();
  std::unique_lock lock(connections_mutex_);
  stopping_ = true;
  for (const Accepted& accepted : waiting_) {
    connections_.erase(accepted.socket);
    close(accepted.socket);
  }
  waiting_.clear();
  for (const auto& [socket, accepted] : connections_) shutdown(socket, SHUT_RDWR);
  work_ready_.notify_all();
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
  AccountList accounts;
  std::string path;
  if (options_.settings != nullptr && AccountsFilePath(*options_.settings, path)) accounts = ReadAccountsFile(path);
  {
    std::lock_guard lock(accounts_mutex_);
    accounts_ = std::make_shared<const AccountList>(std::move(accounts));
  }
  port_ = port;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, options_.listen_address.c_str(), &address.sin_addr) != 1) return false;

  int listen_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_socket < 0) return false;
  int on = 1;
  setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listen_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_socket, options_.limits.listen_backlog) != 0) {
    close(listen_socket);
    return false;
  }
  socklen_t size = sizeof address;
  if (getsockname(listen_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);

  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close(listen_socket);
    return false;
  }
  std::lock_guard lock(listener_mutex_);
  listen_socket_ = listen_socket;
  wake_fd_ = wake_fd;
  try {
    listener_ = std::thread([this, listen_socket, wake_fd] { AcceptLoop(listen_socket, wake_fd); });
  } catch (const std::system_error&) {
    close(listen_socket);
    close(wake_fd);
    listen_socket_ = wake_fd_ = -1;
    return false;
  }
  return true;
}

bool HttpServer::Listening() const {
  std::lock_guard lock(listener_mutex_);
  return listen_socket_ >= 0;
}

void HttpServer::Shutdown() {
  std::lock_guard lock(listener_mutex_);
  if (listen_socket_ < 0) return;
  uint64_t one = 1;
  ssize_t written = write(wake_fd_, &one, sizeof one);
  (void)written;
  if (listener_.joinable()) listener_.join();
  shutdown(listen_socket_, SHUT_RDWR);
  close(listen_socket_);
  close(wake_fd_);
  listen_socket_ = wake_fd_ = -1;
}

void HttpServer::AcceptLoop(int listen_socket, int wake_fd) {
  while (true) {
    pollfd fds[2] = {{listen_socket, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ReportError(std::string("web server: poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Take every connection that is waiting.
    while (true) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      int socket = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors or memory: wait a little (or for the shutdown) before trying again.
          pollfd wake = {wake_fd, POLLIN, 0};
          if (poll(&wake, 1, 50) > 0) return;
        }
        break;
      }
      int on = 1;
      setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      Accepted accepted{socket, text, IsLocalClient(socket, peer), false};
      accepted.blocked = !accepted.local && ReadSetting("Skr_BlockRemote") != 0;
      StartConnection(std::move(accepted));
    }
  }
}

bool HttpServer::IsLocalClient(int socket, const sockaddr_in& peer) const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
  const bool this_machine =
      peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) || peer.sin_addr.s_addr == local.sin_addr.s_addr;
  if (!this_machine) return false;
  // Another user of this machine is served as a remote client.
  const std::optional<uint32_t> owner = options_.peer_owner ? options_.peer_owner(peer, local) : peer_owners_.Owner(peer, local);
  return owner && *owner == getuid();
}

void HttpServer::StartConnection(Accepted accepted) {
  const int socket = accepted.socket;
  {
    std::lock_guard lock(connections_mutex_);
    const HttpServerLimits& limits = options_.limits;
    bool refused = stopping_ || static_cast<int>(connections_.size()) >= limits.max_connections;
    if (!accepted.local && !refused) {
      // Remote clients leave slots to local ones, and one address takes only a few.
      refused = remote_connections_ >= limits.max_connections - limits.local_only_connections ||
                remote_per_peer_[accepted.peer] >= limits.max_connections_per_peer;
      if (remote_per_peer_[accepted.peer] == 0 && refused) remote_per_peer_.erase(accepted.peer);
    }
    if (refused) {
      close(socket);
      return;
    }
    if (!accepted.local) {
      ++remote_connections_;
      ++remote_per_peer_[accepted.peer];
    }
    connections_.emplace(socket, accepted);
    if (idle_threads_ > static_cast<int>(waiting_.size())) {
      waiting_.push_back(std::move(accepted));
      work_ready_.notify_one();
      return;
    }
    ++threads_;
  }
  try {
    std::thread([this, accepted] { ServeConnections(accepted); }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(connections_mutex_);
      --threads_;
    }
    ConnectionEnded(socket);
  }
}

void HttpServer::ServeConnections(Accepted accepted) {
  constexpr auto kIdleWait = std::chrono::seconds(5);
  while (true) {
    {
      Connection connection(*this, accepted.socket, accepted.peer, accepted.local, accepted.blocked);
      connection.Run();
    }
    std::unique_lock lock(connections_mutex_);
    ++idle_threads_;
    work_ready_.wait_for(lock, kIdleWait, [this] { return stopping_ || !waiting_.empty(); });
    --idle_threads_;
    if (stopping_ || waiting_.empty()) {
      // The last touch of the server: it may be destroyed as soon as the lock is released.
      --threads_;
      connections_done_.notify_all();
      return;
    }
    accepted = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void HttpServer::ConnectionEnded(int socket) {
  std::lock_guard lock(connections_mutex_);
  auto it = connections_.find(socket);
  if (it != connections_.end() && !it->second.local) {
    --remote_connections_;
    if (--remote_per_peer_[it->second.peer] <= 0) remote_per_peer_.erase(it->second.peer);
  }
  if (it != connections_.end()) connections_.erase(it);
  close(socket);
  connections_done_.notify_all();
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

uint32_t HttpServer::ReadSetting(const char* name) const {
  uint32_t value = 0;
  if (options_.settings != nullptr) options_.settings->ReadDword(name, value);
  return value;
}

void HttpServer::WriteAccessLogEntry(const std::string& peer, const HttpRequest& request, const std::string& user) {
  if (!access_log_) return;
  try {
    const std::string& url = request.GetUrl();
    bool always = url == "/" || url.find("/stream/") != std::string::npos;
    if (!always && !ShouldLogUrl(url, ReadSetting("Skr_LogPages") != 0)) return;
    access_log_->Append(FormatAccessLogEntry(peer, Now(), url, user));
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
