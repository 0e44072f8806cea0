#include "compat/ui/notify.h"

#include <map>
#include <mutex>

namespace compat {

namespace {

std::mutex theLendingMutex;
std::map<std::int32_t, NotifyHeader*> theLent;
std::int32_t theNextTicket = 1;

std::int32_t Lend(NotifyHeader* header) {
  std::lock_guard<std::mutex> hold(theLendingMutex);
  const std::int32_t ticket = theNextTicket;
  theNextTicket = theNextTicket == INT32_MAX ? 1 : theNextTicket + 1;
  theLent[ticket] = header;
  return ticket;
}

void TakeBack(std::int32_t ticket) {
  std::lock_guard<std::mutex> hold(theLendingMutex);
  theLent.erase(ticket);
}

}  // namespace

std::int32_t SendNotify(Hwnd parent, NotifyHeader& header) {
  const std::int32_t ticket = Lend(&header);
  SendResult result;
  try {
    result = TheWindowSystem().SendMessage(parent, kWmNotify, static_cast<std::uint32_t>(header.id), ticket,
                                           WindowSystem::kInfinite);
  } catch (...) {
    TakeBack(ticket);
    throw;
  }
  TakeBack(ticket);
  return result.Answered() ? result.value : 0;
}

NotifyHeader* LentNotify(std::int32_t lparam) {
  std::lock_guard<std::mutex> hold(theLendingMutex);
  const auto found = theLent.find(lparam);
  return found != theLent.end() ? found->second : nullptr;
}

}  // namespace compat
