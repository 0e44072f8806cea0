// The Manager's questions marked while they wait on its user (AskingMark): a tool that waits on the
// Manager meanwhile waits on, instead of telling that the Manager does not answer.
#pragma once

#include <memory>

#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"

// Puts marking stand-ins in front of the process-wide UI services and modal front for the life of the
// object, and restores them afterwards.
class ScopedAskingFront {
 public:
  ScopedAskingFront();
  ~ScopedAskingFront();
  ScopedAskingFront(const ScopedAskingFront&) = delete;
  ScopedAskingFront& operator=(const ScopedAskingFront&) = delete;

 private:
  std::shared_ptr<compat::UiServices> services_;
  std::shared_ptr<compat::ModalFront> front_;
};
