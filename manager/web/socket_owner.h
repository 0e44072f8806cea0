// Who owns the other end of a TCP connection made on this machine.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

// The user id that owns the IPv4 TCP socket whose own address is `peer` and whose peer is `local` (the
// other end of a connection this process accepted on `local` from `peer`), as the kernel's socket
// diagnostics report it; nullopt when no such socket is found (the peer is on another machine, or has
// gone).
std::optional<uint32_t> LoopbackPeerOwner(const sockaddr_in& peer, const sockaddr_in& local);

// LoopbackPeerOwner through one diagnostics socket kept open from the first question on, for a caller
// that asks often. One thread at a time.
class LoopbackPeerOwners {
 public:
  LoopbackPeerOwners() = default;
  ~LoopbackPeerOwners();
  LoopbackPeerOwners(const LoopbackPeerOwners&) = delete;
  LoopbackPeerOwners& operator=(const LoopbackPeerOwners&) = delete;

  std::optional<uint32_t> Owner(const sockaddr_in& peer, const sockaddr_in& local);

 private:
  int fd_ = -1;
  uint32_t sequence_ = 0;
};
