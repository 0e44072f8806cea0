/*
 * Lends a caller's record to a window procedure by passing a 32-bit ticket as the lParam.
 * SendWithRecord enters the pointer in the current table, sends and waits, then removes the entry;
 * during the send the receiver turns the ticket back into the pointer with LentNotify. The table
 * does not own the records.
 */
#include "compat/ui/notify.h"

#include <map>
#include <mutex>

namespace compat {

class NotifyLending {
 public:
  std::int32_t Lend(NotifyHeader* header) {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::int32_t ticket = next_;
    // Wraps to 1 after INT32_MAX, so a ticket is never 0 or negative.
    next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    lent_[ticket] = header;
    return ticket;
  }
  void TakeBack(std::int32_t ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    lent_.erase(ticket);
  }
  NotifyHeader* Find(std::int32_t ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = lent_.find(ticket);
    return found != lent_.end() ? found->second : nullptr;
  }

 private:
  std::mutex mutex_;
  std::map<std::int32_t, NotifyHeader*> lent_;
  std::int32_t next_ = 1;
};

namespace {

std::mutex theLendingMutex;

std::shared_ptr<NotifyLending>& LendingSlot() {
  static auto* const slot = new std::shared_ptr<NotifyLending>(std::make_shared<NotifyLending>());
  return *slot;
}

}  // namespace

std::shared_ptr<NotifyLending> CurrentNotifyLending() {
  std::lock_guard<std::mutex> hold(theLendingMutex);
  return LendingSlot();
}

void SetNotifyLending(std::shared_ptr<NotifyLending> lending) {
  std::lock_guard<std::mutex> hold(theLendingMutex);
  LendingSlot() = lending ? std::move(lending) : std::make_shared<NotifyLending>();
}

std::int32_t SendWithRecord(Hwnd window, std::uint32_t message, std::uint32_t wparam, NotifyHeader& record) {
  // Keeps this table for the whole call, so the ticket is taken back from the table that issued it
  // even if SetNotifyLending swaps tables meanwhile.
  const std::shared_ptr<NotifyLending> lending = CurrentNotifyLending();
  const std::int32_t ticket = lending->Lend(&record);
  SendResult result;
  try {
    result = TheWindowSystem().SendMessage(window, message, wparam, ticket, WindowSystem::kInfinite);
  } catch (...) {
    // The record belongs to the caller and may be gone once the exception leaves, so its entry
    // must go first.
    lending->TakeBack(ticket);
    throw;
  }
  lending->TakeBack(ticket);
  return result.Answered() ? result.value : 0;
}

std::int32_t SendNotify(Hwnd parent, NotifyHeader& header) {
  return SendWithRecord(parent, kWmNotify, static_cast<std::uint32_t>(header.id), header);
}

NotifyHeader* LentNotify(std::int32_t lparam) { return CurrentNotifyLending()->Find(lparam); }

}  // namespace compat
