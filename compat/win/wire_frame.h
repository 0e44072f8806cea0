// One message between the window systems of two processes: a datagram on a mailbox's socket, or a slot
// of a post ring. Fixed-width fields; both ends are the same build on the same machine.
#pragma once

#include <cstdint>
#include <type_traits>

#include "compat/win/post_ring.h"

namespace compat {

struct WireFrame {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t window;
  std::uint32_t message;
  std::uint32_t wparam;
  std::int32_t lparam;
  std::uint64_t sequence;  // a send's number; a ring's number for kRing and kRingLost
  union {
    std::int32_t status;  // a reply's
    std::uint32_t place;  // a post's or send's in a post ring: its place among all frames to the mailbox
  };
  std::int32_t value;
};
static_assert(sizeof(WireFrame) == 40);
static_assert(std::is_trivially_copyable_v<WireFrame>);
static_assert(sizeof(WireFrame) == PostRing::kFrameBytes);

inline constexpr std::uint32_t kWireMagic = 0x314D5746;  // "FWM1"

// kRing hands the mailbox a post ring (its descriptor rides along); replies to sends that come through
// the ring go to the socket it came from. kRingLost tells that socket that a ring it handed over did not
// reach its reader, which then never reads it; kRoom, that the reader took frames out of a ring whose
// writer asked for room.
enum WireKind : std::uint32_t {
  kWirePost = 1,
  kWireSend = 2,
  kWireReply = 3,
  kWireRing = 4,
  kWireRingLost = 5,
  kWireRoom = 6,
};

}  // namespace compat
