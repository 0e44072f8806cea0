// A post ring: frames of a fixed size that one process writes and another reads, in order, through a
// sealed memory file, so that a message to a mailbox of another process passes no kernel buffer. The
// writer hands the file's descriptor to the reader once, over the mailbox's socket, and holds a lock on
// its open file for as long as it writes, so the reader (which opens the file anew) can tell a ring whose
// writer is gone. Either side may close the ring: a mark in the writer's index that a push must not find,
// so every frame pushed before the close is the reader's to serve and every later one is the writer's to
// send by other means. Neither side trusts the other's indices: a reader finds a damaged ring, a writer
// at worst finds it full.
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

  enum class Push { kDone, kFull, kClosed };
  // Writer: copies a frame of kFrameBytes into the ring. kClosed: the ring was closed first (by its reader,
  // or by this writer), and the frame is not in it.
  Push TryPush(const void* frame);
  // Either side: whether the ring is closed.
  bool Closed() const;
  // Writer: closes the ring; what it holds is still read.
  void CloseWriting();
  // Writer, once the ring is closed and its reader never had it: copies out the next frame the reader did
  // not take, oldest first; false when there is none.
  bool TakeBack(void* frame);
  // Writer, after a push found the ring full: asks the reader to tell when it takes frames out (TakeRoomAsked).
  // Returns whether room came already, so that the writer pushes again rather than wait.
  bool AskForRoom();

  // Reader: copies the next frame out; false when none waits or the ring is damaged (see Damaged).
  bool Pop(void* frame);
  // Reader: how many frames wait now (0 once the ring is damaged).
  std::uint32_t Waiting();
  // Reader: copies the next frame out without taking it; false when none waits or the ring is damaged.
  bool Peek(void* frame);
  bool Damaged() const { return damaged_; }
  // Reader, after taking frames out or closing the ring: whether the writer asked for room since the last
  // call (the asking is then cleared).
  bool TakeRoomAsked();
  // Reader: closes the ring if every frame in it is read (or it is damaged); false when frames came since
  // the last Pop: pop them, then close again.
  bool CloseReading();
  // Reader: whether the ring is closed and read to its end, or damaged: nothing more will come.
  bool Finished() const;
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
