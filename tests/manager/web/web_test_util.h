// Helpers of the web server tests: a private temporary folder and a real TCP client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace webtest {

// The bound of the clients' reads and of WaitFor: it only catches a hang. What is waited on takes
// milliseconds alone and a minute at worst under the sanitizer on two busy cores; the tests of this
// folder have a CTest bound above it (tests/manager/web/CMakeLists.txt).
inline constexpr std::chrono::minutes kHang{5};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "webtest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// A blocking TCP client of 127.0.0.1 (or another server address), optionally bound to another loopback
// address so that the server sees a remote peer.
class Client {
 public:
  explicit Client(int port, const char* bind_address = nullptr, const char* server_address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (bind_address != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, bind_address, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind failed");
    }
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, server_address, &server.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int Fd() const { return fd_; }

  void Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("client send failed");
      done += static_cast<size_t>(n);
    }
  }

  // Reads until the server closes (or the time runs out, which gives what came so far and sets TimedOut).
  // The default limit only bounds a hang (kHang).
  std::string ReadAll(std::chrono::milliseconds limit = kHang) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    timed_out_ = false;
    reset_ = false;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        break;
      }
      pollfd p = {fd_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready == 0) {
        timed_out_ = true;
        break;
      }
      if (ready < 0) break;
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0) reset_ = true;
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads until what came holds `marker` (or the server closes, or the time runs out).
  std::string ReadUntil(const std::string& marker, std::chrono::milliseconds limit = kHang) {
    return ReadUntilItHolds([&](const std::string& out) { return out.find(marker) != std::string::npos; }, limit);
  }
  // Reads until the head and `body_bytes` bytes of body came (or the server closes, or the time runs out);
  // what came.
  std::string ReadHeadAndBody(std::size_t body_bytes, std::chrono::milliseconds limit = kHang) {
    return ReadUntilItHolds(
        [&](const std::string& out) {
          const std::size_t end = out.find("\r\n\r\n");
          return end != std::string::npos && out.size() - (end + 4) >= body_bytes;
        },
        limit);
  }
  // Reads until `enough` holds for what came (or the server closes, or the time runs out); what came.
  template <typename Enough>
  std::string ReadUntilItHolds(Enough enough, std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    while (!enough(out)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p = {fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }
  bool TimedOut() const { return timed_out_; }
  bool WasReset() const { return reset_; }

  // Closes with a reset (SO_LINGER 0).
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool timed_out_ = false;
  bool reset_ = false;
};

// One request on a new connection; returns everything the server sent.
inline std::string Exchange(int port, const std::string& request, const char* bind_address = nullptr) {
  Client client(port, bind_address);
  client.Send(request);
  return client.ReadAll();
}

// Waits until the predicate holds or the time runs out; returns the predicate's last value. The default
// limit only bounds a hang (kHang).
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = kHang) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace webtest
