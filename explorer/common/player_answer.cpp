/*
 * Turns a player's answer code into success or an explained failure, with PlayerTook showing the
 * text that RefusalText builds.
 */
#include "explorer/common/player_answer.h"

#include <exception>

#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/util/message_box.h"

std::string RefusalText(std::string_view sentence, int32_t answer) {
  // Codes other than kKernelCannotDo share the general sentence.
  const char* reason = answer == kKernelCannotDo ? "This player cannot make this change." : "The player refused the change.";
  return std::string(sentence) + "\n\n" + reason;
}

bool PlayerTook(int32_t answer, std::string_view sentence) {
  if (answer == 0) return true;
  // PlayerTook must not throw, even when showing the box fails.
  try {
    ShowFailure(RefusalText(sentence, answer), compat::kMbIconInformation);
  } catch (const std::exception&) {
    // With no box to show, nothing is left to tell.
  }
  return false;
}
