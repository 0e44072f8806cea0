/*
 * Shows message boxes that share one process-wide owner window, kept in an atomic so that threads
 * need no lock. Plain and failure boxes first drop an owner whose window is gone, while the
 * topmost box passes on the stored handle as it is.
 */
#include "core/util/message_box.h"

#include <atomic>
#include <string>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"

namespace {

std::atomic<compat::Hwnd> messageOwner{compat::kNoWindow};

}  // namespace

void SetMessageOwner(compat::Hwnd window) { messageOwner.store(window); }

compat::Hwnd GetMessageOwnerWnd() {
  compat::Hwnd owner = messageOwner.load();
  if (owner != compat::kNoWindow && !compat::TheWindowSystem().IsWindow(owner)) {
    // Clears the owner only while it is still the handle just tested, so a window set meanwhile by
    // another thread stays.
    messageOwner.compare_exchange_strong(owner, compat::kNoWindow);
    return compat::kNoWindow;
  }
  return owner;
}

int ShowMessage(std::string_view text, std::uint32_t flags) {
  compat::Hwnd owner = GetMessageOwnerWnd();
  return compat::CurrentUiServices()->MessageBox(std::string(text), theEdition.ExplorerTitle, flags, owner);
}

int ShowFailure(std::string_view text, std::uint32_t flags) {
  compat::Hwnd owner = GetMessageOwnerWnd();
  return compat::CurrentUiServices()->FailureBox(std::string(text), theEdition.ExplorerTitle, flags, owner);
}

int ShowMessageTopmost(std::string_view text, std::uint32_t flags) {
  return compat::CurrentUiServices()->MessageBox(std::string(text), theEdition.ExplorerTitle,
                                                 flags | compat::kMbTopmost, messageOwner.load());
}

void Inform(std::string_view text) { ShowMessage(text, compat::kMbIconInformation); }
