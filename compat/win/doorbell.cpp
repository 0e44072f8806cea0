/*
 * Lets processes wake one another through a small file that each maps as shared memory. One side
 * creates the page and others open it by path; ringers set bits in its state word, and the sleeper
 * collects them with Take and waits in Sleep when there are none. A bit of the same word marks the
 * sleeper, so a ring makes a system call only when that bit is set.
 */
#include "compat/win/doorbell.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {

// The layout is shared between processes, so a change of a field's order or width must reach all
// of them together.
struct Doorbell::Page {
  std::uint32_t magic;
  std::uint32_t size;
  std::atomic<std::uint32_t> state;
  std::atomic<std::uint32_t> gone;
  std::atomic<std::uint32_t> place;
};
// An atomic that used a lock would keep it in one process's memory, where the other processes
// could not see it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

namespace {

constexpr std::uint32_t kPageMagic = 0x4C424657;  // "WFBL"
constexpr std::size_t kPageSize = 4096;

long Futex(std::atomic<std::uint32_t>* word, int operation, std::uint32_t value, const timespec* timeout) {
  // Not FUTEX_PRIVATE_FLAG: sleeper and ringers are different processes.
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

}  // namespace

std::shared_ptr<Doorbell> Doorbell::Create(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SystemError("cannot make " + temporary.string(), errno);
  void* memory = MAP_FAILED;
  if (::ftruncate(fd, kPageSize) == 0)
    memory = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (memory == MAP_FAILED) {
    ::unlink(temporary.c_str());
    throw SystemError("cannot map " + temporary.string(), error);
  }
  auto* page = new (memory) Page{kPageMagic, kPageSize, {0}, {0}, {0}};
  // The page is complete before it gets its real name, so Open never finds a half-made one there.
  // A file already at the path is replaced, while processes that mapped it keep the old page.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::munmap(memory, kPageSize);
    ::unlink(temporary.c_str());
    throw SystemError("cannot make " + path.string(), rename_error);
  }
  return std::shared_ptr<Doorbell>(new Doorbell(page));
}

std::shared_ptr<Doorbell> Doorbell::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Failure is a null pointer here, where Create throws.
  if (fd < 0) return nullptr;
  struct stat st {};
  void* memory = MAP_FAILED;
  // A page of exactly its size, so that no access past the file's end can fault.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_size == static_cast<off_t>(kPageSize))
    memory = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return nullptr;
  auto* page = static_cast<Page*>(memory);
  if (page->magic != kPageMagic || page->size != kPageSize) {
    ::munmap(memory, kPageSize);
    return nullptr;
  }
  return std::shared_ptr<Doorbell>(new Doorbell(page));
}

// Only the mapping goes; the file stays at its path.
Doorbell::~Doorbell() { ::munmap(page_, kPageSize); }

// Bits add up until Take, so two rings of the same bit count as one. True means that a waiting
// thread was really woken.
bool Doorbell::Ring(std::uint32_t what) {
  const std::uint32_t before = page_->state.fetch_or(what, std::memory_order_acq_rel);
  return (before & kSleeping) != 0 && Futex(&page_->state, FUTEX_WAKE, INT_MAX, nullptr) > 0;
}

std::uint32_t Doorbell::GoneCount() const { return page_->gone.load(std::memory_order_acquire); }

void Doorbell::CountGone() { page_->gone.fetch_add(1, std::memory_order_acq_rel); }

// Gives the count before the addition: 0 to the first caller on a new page, 1 to the next.
std::uint32_t Doorbell::TakePlace() { return page_->place.fetch_add(1, std::memory_order_acq_rel); }

std::uint32_t Doorbell::Take() {
  // Cheap when nothing rang: a load, no write to the shared line.
  if (page_->state.load(std::memory_order_acquire) == 0) return 0;
  // Reading and clearing are one step, so a ring at this moment is either returned now or kept for
  // the next Take. It clears kSleeping too, which spares later ringers the system call.
  return page_->state.exchange(0, std::memory_order_acq_rel) & ~kSleeping;
}

// Can return on a ring, a timeout or a signal without telling which, so the caller must look with
// Take afterwards.
void Doorbell::Sleep(int timeout_ms) {
  std::uint32_t state = page_->state.load(std::memory_order_acquire);
  if (state & ~kSleeping) return;
  // A ring since the load makes the exchange fail, and there is no wait. A state of kSleeping left
  // by a sleep that timed out needs no exchange.
  if (state == 0 && !page_->state.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel))
    return;
  timespec timeout {};
  // 1500 ms becomes 1 s and 500000000 ns; a negative timeout waits without limit.
  if (timeout_ms >= 0) {
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  }
  // Returns at once when the word is no longer kSleeping alone: a ring came first.
  Futex(&page_->state, FUTEX_WAIT, kSleeping, timeout_ms >= 0 ? &timeout : nullptr);
}

}  // namespace compat
