// Loopback helpers of the Manager process tests: a free port and one plain HTTP GET, by hand or by curl.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace manager_test {

// A server's next bytes come within milliseconds alone: past this it hangs, however busy the machine.
inline constexpr int kFetchFarTooLateSeconds = 120;

// A loopback port that was free a moment ago. It lies below the kernel's range for outgoing
// connections, so that no connection of another program takes it before the test's server listens.
inline int FreePort() {
  int low = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  const int first = std::max(1024, low - 12000);
  if (low <= first) return 0;
  std::random_device seed;
  std::uniform_int_distribution<int> pick(first, low - 1);
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = pick(seed);
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (bound) return port;
  }
  return 0;
}

// Everything the server sends for one GET until it closes (or stays silent for kFetchFarTooLateSeconds);
// from `from` (another loopback address, which the server takes for a remote client) when given.
inline std::string Fetch(int port, const std::string& path, const char* from = nullptr) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(socket);
      return {};
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (;;) {
      pollfd ready{socket, POLLIN, 0};
      if (::poll(&ready, 1, kFetchFarTooLateSeconds * 1000) <= 0) break;
      char block[4096];
      const ssize_t got = ::recv(socket, block, sizeof block, 0);
      if (got <= 0) break;
      answer.append(block, static_cast<size_t>(got));
    }
  }
  ::close(socket);
  return answer;
}

// The HTTP status curl gets for the URL ("000" when nothing answers, or nothing within
// kFetchFarTooLateSeconds).
inline std::string CurlStatus(const std::string& url) {
  const std::string command = "curl -s -o /dev/null --max-time " + std::to_string(kFetchFarTooLateSeconds) +
                              " -w '%{http_code}' '" + url + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The body of a response: what follows the blank line.
inline std::string Body(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

}  // namespace manager_test
