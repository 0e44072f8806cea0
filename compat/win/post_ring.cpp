#include "compat/win/post_ring.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {

// The writer's and the reader's indices on lines of their own, then the slots. Indices count frames in
// 31 bits; the top bit of the tail marks the ring closed. Beside the reader's index, the writer's wish to
// hear of room.
struct PostRing::Header {
  std::uint32_t magic;
  std::uint32_t slots;
  std::uint32_t frame_bytes;
  std::uint32_t reserved;
  alignas(64) std::atomic<std::uint32_t> tail;  // written by the writer, and once by whichever side closes
  alignas(64) std::atomic<std::uint32_t> head;  // written by the reader
  std::atomic<std::uint32_t> room_asked;         // set by the writer, cleared by the reader
};

namespace {

constexpr std::uint32_t kRingMagic = 0x52504657;  // "WFPR"
constexpr std::size_t kSlotsOffset = 192;
constexpr std::size_t kRingBytes = kSlotsOffset + std::size_t{PostRing::kSlots} * PostRing::kFrameBytes;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr std::uint32_t kRingClosed = 0x80000000u;
constexpr std::uint32_t kRingIndexMask = 0x7FFFFFFFu;

// How many frames lie between two indices.
std::uint32_t RingSpan(std::uint32_t from, std::uint32_t to) { return (to - from) & kRingIndexMask; }

}  // namespace

static_assert((PostRing::kSlots & (PostRing::kSlots - 1)) == 0);

PostRing::PostRing(int fd, void* memory) : fd_(fd), memory_(memory) {
  static_assert(sizeof(Header) <= kSlotsOffset);
}

PostRing::~PostRing() {
  ::munmap(memory_, kRingBytes);
  ::close(fd_);
}

PostRing::Header* PostRing::HeaderOf() const { return static_cast<Header*>(memory_); }

unsigned char* PostRing::Slot(std::uint32_t index) const {
  return static_cast<unsigned char*>(memory_) + kSlotsOffset + std::size_t{index & (kSlots - 1)} * kFrameBytes;
}

std::unique_ptr<PostRing> PostRing::Create() {
  const int fd = ::memfd_create("ferrow-post-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) throw SystemError("cannot make a post ring", errno);
  void* memory = MAP_FAILED;
  // A lock of the writer's open file, for its life: it goes when the writer closes the ring or ends.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::ftruncate(fd, kRingBytes) == 0 && ::fcntl(fd, F_ADD_SEALS, kSeals) == 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0)
    memory = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    throw SystemError("cannot make a post ring", error);
  }
  new (memory) Header{kRingMagic, kSlots, kFrameBytes, 0, {0}, {0}, {0}};
  return std::unique_ptr<PostRing>(new PostRing(fd, memory));
}

std::unique_ptr<PostRing> PostRing::Adopt(int fd) {
  struct stat st {};
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Sealed against shrinking, so that the mapping can never lose pages under the reader.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size != static_cast<off_t>(kRingBytes) || seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    ::close(fd);
    return nullptr;
  }
  // The reader keeps an open file of its own: the writer's lock then goes when the writer lets go, and
  // conflicts with a probe through this one even when both live in one process.
  // Without one, the writer is taken to live as long as the ring is held.
  const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  struct stat reopened {};
  const bool own_file =
      own >= 0 && ::fstat(own, &reopened) == 0 && reopened.st_dev == st.st_dev && reopened.st_ino == st.st_ino;
  if (own_file) {
    ::close(fd);
    fd = own;
  } else if (own >= 0) {
    ::close(own);
  }
  void* memory = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<PostRing> ring(new PostRing(fd, memory));
  ring->own_file_ = own_file;
  const Header& header = *ring->HeaderOf();
  if (header.magic != kRingMagic || header.slots != kSlots || header.frame_bytes != kFrameBytes) return nullptr;
  ring->index_ = header.head.load(std::memory_order_acquire) & kRingIndexMask;
  return ring;
}

PostRing::Push PostRing::TryPush(const void* frame) {
  Header& header = *HeaderOf();
  if (header.tail.load(std::memory_order_relaxed) & kRingClosed) return Push::kClosed;
  if (RingSpan(header.head.load(std::memory_order_acquire), index_) >= kSlots) return Push::kFull;
  std::memcpy(Slot(index_), frame, kFrameBytes);
  // The frame is the reader's only if the tail moves over it before either side closes the ring.
  std::uint32_t expected = index_;
  const std::uint32_t next = (index_ + 1) & kRingIndexMask;
  if (!header.tail.compare_exchange_strong(expected, next, std::memory_order_acq_rel, std::memory_order_relaxed))
    return Push::kClosed;
  index_ = next;
  return Push::kDone;
}

bool PostRing::Closed() const { return (HeaderOf()->tail.load(std::memory_order_acquire) & kRingClosed) != 0; }

void PostRing::CloseWriting() {
  std::uint32_t expected = index_;
  HeaderOf()->tail.compare_exchange_strong(expected, index_ | kRingClosed, std::memory_order_acq_rel);
}

bool PostRing::TakeBack(void* frame) {
  Header& header = *HeaderOf();
  const std::uint32_t head = header.head.load(std::memory_order_acquire) & kRingIndexMask;
  if (head == index_ || RingSpan(head, index_) > kSlots) return false;
  std::memcpy(frame, Slot(head), kFrameBytes);
  header.head.store((head + 1) & kRingIndexMask, std::memory_order_release);
  return true;
}

bool PostRing::AskForRoom() {
  Header& header = *HeaderOf();
  header.room_asked.store(1, std::memory_order_relaxed);
  // Either this look finds the reader's newer index, or the reader's look after it finds the asking.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return RingSpan(header.head.load(std::memory_order_acquire), index_) < kSlots;
}

bool PostRing::TakeRoomAsked() {
  Header& header = *HeaderOf();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (header.room_asked.load(std::memory_order_relaxed) == 0) return false;
  return header.room_asked.exchange(0, std::memory_order_acq_rel) != 0;
}

std::uint32_t PostRing::Waiting() {
  if (damaged_) return 0;
  const std::uint32_t waiting = RingSpan(index_, HeaderOf()->tail.load(std::memory_order_acquire));
  if (waiting <= kSlots) return waiting;
  damaged_ = true;
  return 0;
}

bool PostRing::Peek(void* frame) {
  if (Waiting() == 0) return false;
  std::memcpy(frame, Slot(index_), kFrameBytes);
  return true;
}

bool PostRing::Pop(void* frame) {
  if (!Peek(frame)) return false;
  index_ = (index_ + 1) & kRingIndexMask;
  HeaderOf()->head.store(index_, std::memory_order_release);
  return true;
}

bool PostRing::CloseReading() {
  if (damaged_) return true;
  std::uint32_t expected = index_;
  if (HeaderOf()->tail.compare_exchange_strong(expected, index_ | kRingClosed, std::memory_order_acq_rel))
    return true;
  // Closed by the writer already: done once read to that end.
  return expected == (index_ | kRingClosed);
}

bool PostRing::Finished() const {
  return damaged_ || HeaderOf()->tail.load(std::memory_order_acquire) == (index_ | kRingClosed);
}

bool PostRing::WriterAlive() const {
  if (!own_file_) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

}  // namespace compat
