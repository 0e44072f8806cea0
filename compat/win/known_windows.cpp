#include "compat/win/known_windows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {
namespace {

// Whether an open file still has a name.
bool StillLinked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

constexpr std::uint64_t kNotSeen = ~std::uint64_t{0};

}  // namespace

struct KnownWindows::Known {
  WindowEntry entry;
  int entry_fd;
  std::shared_ptr<MailboxWriter> writer;
  // The bell's count of gone windows when the entry was last seen linked (kNotSeen: never).
  std::atomic<std::uint64_t> seen_gone{kNotSeen};

  Known(WindowEntry known_entry, int fd, std::shared_ptr<MailboxWriter> mailbox)
      : entry(std::move(known_entry)), entry_fd(fd), writer(std::move(mailbox)) {}
  ~Known() { ::close(entry_fd); }
  Known(const Known&) = delete;
  Known& operator=(const Known&) = delete;
};

KnownWindows::KnownWindows(const WindowRegistry& registry, const SocketFolder& folder, std::string own_owner, int socket)
    : registry_(registry), folder_(folder), own_owner_(std::move(own_owner)), socket_(socket),
      rings_(PostRingsWanted()) {}

KnownWindows::~KnownWindows() = default;

std::shared_ptr<KnownWindows::Known> KnownWindows::Find(Hwnd window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(known_.begin(), known_.end(), [&](const auto& known) { return known->entry.window == window; });
  return found == known_.end() ? nullptr : *found;
}

void KnownWindows::Forget(const std::shared_ptr<Known>& known) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(known_, known);
}

std::optional<bool> KnownWindows::Alive(Hwnd window) {
  const std::shared_ptr<Known> known = Find(window);
  if (!known) return std::nullopt;
  // An owner lives while its lock file is linked and locked.
  if (StillLinked(known->entry_fd) && StillLinked(known->writer->OwnerLockFd()) && known->writer->OwnerHolds())
    return true;
  Forget(known);
  return false;
}

std::optional<WindowEntry> KnownWindows::Entry(Hwnd window) {
  const std::shared_ptr<Known> known = Find(window);
  if (!known) return std::nullopt;
  if (StillLinked(known->entry_fd)) return known->entry;
  Forget(known);
  return std::nullopt;
}

KnownWindows::Delivery KnownWindows::Deliver(const WireFrame& frame, std::chrono::milliseconds room_wait,
                                             std::optional<WindowEntry>* gone) {
  const std::shared_ptr<Known> known = Find(frame.window);
  if (!known || known->entry.owner == own_owner_) return Delivery::kUnknown;
  int error = 0;
  bool woke = false;
  bool kept = false;
  MailboxWriter& writer = *known->writer;
  const bool delivered = writer.Deliver(frame, room_wait, &error, &woke, &kept);
  if (kept) keeper_.Keep(known->writer);
  if (!delivered) return error == EAGAIN || error == ENOBUFS ? Delivery::kNoRoom : Delivery::kUnknown;
  // Looked at after the frame is on its way, while the receiver wakes: the window gone (its entry has no
  // link left) or its owner dead means the frame is lost. The entry is looked at only when the bell
  // counted a window gone since, the owner only when no thread of it woke.
  bool window_alive = true;
  const std::uint64_t gone_count = writer.Bell() ? writer.Bell()->GoneCount() : kNotSeen - 1;
  if (!writer.Bell() || known->seen_gone.load() != gone_count) {
    window_alive = StillLinked(known->entry_fd);
    known->seen_gone.store(window_alive ? gone_count : kNotSeen);
  }
  if (window_alive && (woke || writer.OwnerHolds())) return Delivery::kDelivered;
  *gone = known->entry;
  Forget(known);
  return Delivery::kGone;
}

void KnownWindows::Remember(const WindowEntry& entry) {
  const std::pair<std::string, std::uint32_t> mailbox{entry.owner, entry.mailbox};
  std::shared_ptr<MailboxWriter> writer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& other : known_)
      if (other->entry.window == entry.window) return;
    if (auto found = writers_.find(mailbox); found != writers_.end()) writer = found->second.lock();
  }
  const int entry_fd = ::open(registry_.EntryPath(entry.window).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (entry_fd < 0) return;
  if (!writer) {
    // Handles and owner names are never given twice: files opened by these names are this entry's.
    const int owner_lock_fd = ::open(registry_.LockPath(entry.owner).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (owner_lock_fd < 0) {
      ::close(entry_fd);
      return;
    }
    sockaddr_un address;
    try {
      address = folder_.Address(registry_.SocketName(entry.owner, entry.mailbox));
    } catch (const InvalidArgument&) {
      // An owner name too long for any address (a damaged entry): the window stays unknown, and a post
      // to it fails.
      ::close(owner_lock_fd);
      ::close(entry_fd);
      return;
    }
    std::shared_ptr<Doorbell> bell;
    if (entry.mailbox != 0) bell = Doorbell::Open(registry_.BellPath(entry.owner, entry.mailbox));
    writer = std::make_shared<MailboxWriter>(socket_, address, owner_lock_fd, std::move(bell), rings_, entry.owner);
  }
  auto known = std::make_shared<Known>(entry, entry_fd, writer);
  std::shared_ptr<Known> oldest;
  std::shared_ptr<MailboxWriter> unused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& other : known_)
      if (other->entry.window == entry.window) return;  // remembered meanwhile by another thread
    // A writer made meanwhile by another thread for the same mailbox is the one.
    std::weak_ptr<MailboxWriter>& slot = writers_[mailbox];
    if (std::shared_ptr<MailboxWriter> other = slot.lock(); other && other != writer) {
      unused = std::move(known->writer);
      known->writer = std::move(other);
    }
    slot = known->writer;
    std::erase_if(writers_, [](const auto& item) { return item.second.expired(); });
    if (known_.size() == kMostKnown) {
      oldest = std::move(known_.front());
      known_.erase(known_.begin());
    }
    known_.push_back(std::move(known));
  }
  // `oldest` (and a writer nothing uses any more, with its ring) goes here, outside the lock.
}

std::vector<std::shared_ptr<MailboxWriter>> KnownWindows::Writers() {
  std::vector<std::shared_ptr<MailboxWriter>> writers;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [mailbox, slot] : writers_)
    if (std::shared_ptr<MailboxWriter> writer = slot.lock()) writers.push_back(std::move(writer));
  return writers;
}

std::optional<std::int32_t> KnownWindows::OwnerProcess(Hwnd window) {
  const std::shared_ptr<Known> known = Find(window);
  if (!known) return std::nullopt;
  return known->writer->OwnerProcess();
}

void KnownWindows::RingLost(std::uint64_t ring) {
  for (const auto& writer : Writers())
    if (writer->RingLost(ring)) keeper_.Keep(writer);
}

void KnownWindows::CloseRings() {
  for (const auto& writer : Writers()) writer->CloseRingIfIdle();
}

}  // namespace compat
