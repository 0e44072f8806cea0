// A post ring: frames of a fixed size that one process writes and another reads, in order, through a
// sealed memory file, so that a message to a mailbox of another process passes no kernel buffer. The
// writer hands the file's descriptor to the reader once, over the mailbox's socket, and holds a lock on
// its open file for as long as it writes, so the reader (which opens the file anew) can tell a ring whose
// writer is gone. Neither side
// trusts the other's indices: a reader finds a damaged ring, a writer at worst finds it full.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace compat {

class PostRing {
 public:
  static constexpr std::size_t kFrameBytes = 40;
  static constexpr std::uint32_t kSlots = 1024;

  // The writer's side: a new ring. Throws SystemError.
  static std::unique_ptr<PostRing> Create();
  // The reader's side: the ring behind a received descriptor, which it takes over (closed on failure);
  // null when the file is not a whole, sealed ring of this user.
  static std::unique_ptr<PostRing> Adopt(int fd);
  ~PostRing();
  PostRing(const PostRing&) = delete;
  PostRing& operator=(const PostRing&) = delete;

  // The descriptor to hand to the reader; stays owned by the ring.
  int Fd() const { return fd_; }

  // Writer: copies a frame of kFrameBytes into the ring; false when the ring is full, or when its
  // reader refused it.
  bool TryPush(const void* frame);
  // Writer: whether the reader refused the ring (the writer then sends by other means).
  bool Refused() const;
  // Reader: tells the writer the ring will not be read.
  void Refuse();
  // Reader: copies the next frame out; false when none waits or the ring is damaged (see Damaged).
  bool Pop(void* frame);
  bool Damaged() const { return damaged_; }
  // Reader: whether the writer still holds the ring (it lets go when it closes the ring or ends).
  bool WriterAlive() const;

 private:
  struct Header;
  PostRing(int fd, void* memory);
  Header* HeaderOf() const;
  unsigned char* Slot(std::uint32_t index) const;

  int fd_;
  void* memory_;
  std::uint32_t index_ = 0;  // the writer's tail or the reader's head, kept privately
  bool damaged_ = false;
  bool own_file_ = false;  // the reader's own open file, through which the writer's lock shows
};

}  // namespace compat
