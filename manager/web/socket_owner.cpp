/*
 * Asks the kernel over a netlink diagnostics socket which user owns the other end of a TCP
 * connection. Owner opens the socket on first use, sends one request naming both ends, and reads
 * until the reply carrying the request's sequence number arrives. A failed send or receive closes
 * the socket, and the next call opens a new one. The free function does the same with a socket
 * that lives for a single question.
 */
#include "manager/web/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

std::optional<uint32_t> LoopbackPeerOwner(const sockaddr_in& peer, const sockaddr_in& local) {
  LoopbackPeerOwners owners;
  return owners.Owner(peer, local);
}

LoopbackPeerOwners::~LoopbackPeerOwners() {
  if (fd_ >= 0) close(fd_);
}

std::optional<uint32_t> LoopbackPeerOwners::Owner(const sockaddr_in& peer, const sockaddr_in& local) {
  if (fd_ < 0) fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag this asks for the one socket that matches the addresses and ports below,
  // not for a list.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // Ports and addresses are copied as sockaddr_in holds them, in network byte order, which the
  // request uses too.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    close(std::exchange(fd_, -1));
    return std::nullopt;
  }
  // An answer to an earlier question left unread (its reader failed) is passed over.
  for (;;) {
    alignas(nlmsghdr) char reply[8192];
    ssize_t n;
    do {
      n = recv(fd_, reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      close(std::exchange(fd_, -1));
      return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(header, static_cast<unsigned>(n))) continue;
    // Lets a late reply to question 4 be skipped while question 5 is waiting.
    if (header->nlmsg_seq != sequence_) continue;
    // An error reply has another type and ends here as "not found"; the socket stays open for the
    // next question.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // Both ends must match exactly, so a socket that merely shares the port, such as a listener,
    // is not taken for the peer.
    if (found->id.idiag_sport == peer.sin_port && found->id.idiag_src[0] == peer.sin_addr.s_addr &&
        found->id.idiag_dport == local.sin_port && found->id.idiag_dst[0] == local.sin_addr.s_addr) {
      return found->idiag_uid;
    }
    return std::nullopt;
  }
}
