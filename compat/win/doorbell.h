// A doorbell: one word in a small page shared between processes, on which the thread of a mailbox
// sleeps and other threads and processes ring. Waking a thread through a futex costs a fraction of
// what a datagram or an eventfd does on this kind of machine, since nothing passes a kernel buffer.
// The page lives in the window registry's private folder, so only this user can map it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace compat {

class Doorbell {
 public:
  // What a ring says is waiting (bits; a sleeper sets kSleeping itself).
  static constexpr std::uint32_t kSleeping = 1u;
  static constexpr std::uint32_t kLocal = 2u;   // work of the owner's process, or a stop
  static constexpr std::uint32_t kSocket = 4u;  // datagrams in the mailbox's socket
  static constexpr std::uint32_t kRing = 8u;    // frames in a post ring
  static constexpr std::uint32_t kSweep = 16u;  // a process that wrote into a post ring ended

  // Makes the page at `path` (mode 0600; it appears whole, through a rename). Throws SystemError.
  static std::shared_ptr<Doorbell> Create(const std::filesystem::path& path);
  // Maps the page at `path`; null when there is none or the file is not a doorbell page.
  static std::shared_ptr<Doorbell> Open(const std::filesystem::path& path);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Marks `what` as waiting and wakes the sleeper if it sleeps; true when a sleeper woke (so one lives).
  // Any thread of any process.
  bool Ring(std::uint32_t what);
  // What has rung since the last take (never kSleeping). The sleeper's thread only.
  std::uint32_t Take();
  // Sleeps until a ring or `timeout_ms` (negative: no limit); returns at once when something rang since
  // the last take. The sleeper's thread only.
  void Sleep(int timeout_ms);

  // How many windows of the mailbox have gone: a sender that saw a count looks again at a window it
  // writes to only when the count moved.
  std::uint32_t GoneCount() const;
  void CountGone();

  // The next place in the order of the frames written into the mailbox's post rings, which every writer
  // takes for a frame before it pushes it: a frame pushed after another was pushed (by any process)
  // has a later place, and the mailbox serves frames of different rings in this order. Any process.
  std::uint32_t TakePlace();

 private:
  struct Page;
  explicit Doorbell(Page* page) : page_(page) {}
  Page* page_;
};

}  // namespace compat
