// The windows of other processes this process looked at lately, with their entry file and their owner's
// lock file kept open: an entry never changes for its handle, a removed entry's file has no link left,
// and an owner lives while its lock file is linked and locked. So asking after a known window, or posting
// to it, reads no file and resolves no path. Known windows of one mailbox share its writer, and a mailbox
// has one writer whatever is known: a writer with frames kept for its mailbox outlives the windows known,
// and a window known again takes it up.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/ipc/socket_address.h"
#include "compat/win/mailbox_writer.h"
#include "compat/win/post_keeper.h"
#include "compat/win/window_registry.h"
#include "compat/win/wire_frame.h"

namespace compat {

class KnownWindows {
 public:
  static constexpr std::size_t kMostKnown = 8;

  // `own_owner`: this process's owner name (its windows are never known here); `socket`: this process's
  // socket, where frames without a ring go from (not owned).
  KnownWindows(const WindowRegistry& registry, const SocketFolder& folder, std::string own_owner, int socket);
  ~KnownWindows();
  KnownWindows(const KnownWindows&) = delete;
  KnownWindows& operator=(const KnownWindows&) = delete;

  // Whether a known window lives: true while it and its owner do; false when it was known but is gone or
  // no longer answers to its names (it is forgotten, and the registry decides); nullopt when not known.
  std::optional<bool> Alive(Hwnd window);
  // The entry of a known window whose entry file is still there; nullopt when it is unknown or gone.
  std::optional<WindowEntry> Entry(Hwnd window);
  // Keeps a live entry of another process as known (the oldest goes past kMostKnown).
  void Remember(const WindowEntry& entry);

  enum class Delivery { kUnknown, kDelivered, kGone, kNoRoom };
  // Delivers a post or send to a known window. kUnknown: not known, or its mailbox refused the frame (the
  // caller then goes by path); kGone: delivered, but the window or its owner is gone, which `*gone` then
  // names (the frame is lost, as a post to a gone window fails); kNoRoom: a send found the mailbox full
  // for `room_wait`, or a post found it full with as many frames kept as are kept. A post never waits
  // (what finds no room is kept and goes as room comes); a send waits only on the frames to the same
  // mailbox.
  Delivery Deliver(const WireFrame& frame, std::chrono::milliseconds room_wait, std::optional<WindowEntry>* gone);
  // A mailbox could not take the ring numbered `ring`: its writer sends what it pushed as datagrams.
  void RingLost(std::uint64_t ring);
  // A mailbox took frames out of a ring whose writer asked for room: the kept frames go on.
  void RoomMade() { keeper_.RoomMade(); }
  // The process of a known window's owner (MailboxWriter::OwnerProcess); nullopt when it is not known.
  std::optional<std::int32_t> OwnerProcess(Hwnd window);
  // Closes every ring not in use now (at the end of this process), so its readers let go of them.
  void CloseRings();

 private:
  struct Known;
  std::shared_ptr<Known> Find(Hwnd window);
  void Forget(const std::shared_ptr<Known>& known);
  std::vector<std::shared_ptr<MailboxWriter>> Writers();

  const WindowRegistry& registry_;
  const SocketFolder& folder_;
  const std::string own_owner_;
  const int socket_;
  const bool rings_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Known>> known_;  // oldest first
  // Every writer, by owner and mailbox: held by the known windows of its mailbox and, while it keeps
  // frames, by the keeper.
  std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<MailboxWriter>> writers_;
  PostKeeper keeper_;                          // first to go: it holds writers
};

}  // namespace compat
