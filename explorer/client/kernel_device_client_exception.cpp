#include "explorer/client/kernel_device_client_exception.h"

#include <cstdio>

#include "compat/com/com.h"
#include "compat/ui/ui_services.h"
#include "core/device/request_channel.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/utf8.h"

namespace {

std::string Hex(uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", code);
  return buffer;
}

}  // namespace

std::string KernelErrorText(std::string_view sentence, const std::exception& error) {
  const std::string manager = theEdition.ManagerTitle;
  const std::string exe = theEdition.ManagerExe;
  std::string text(sentence);
  if (const auto* client = dynamic_cast<const KernelDeviceClientException*>(&error)) {
    // A failure without a code of its own (the Manager could not be asked) shows none.
    text += "\n\n";
    if (client->Code() != 0) text += "Code: " + Hex(client->Code()) + "\n";
    text += "Source: " + client->Source() + "\nDetail: " + client->Detail();
    if (client->Code() == static_cast<uint32_t>(request_channel::kReplyBusyCode)) {
      // Busy: the same request later is answered; a restart would not help.
    } else if (client->Code() == static_cast<uint32_t>(compat::kENotImpl)) {
      // The player cannot do it: a restart would not change that.
    } else if (dynamic_cast<const ManagerSilentException*>(client) != nullptr) {
      // Its detail says why the Manager does not answer, and what to do.
    } else if (client->Code() == static_cast<uint32_t>(compat::kEUnexpected)) {
      text += "\n\nIf this problem persists, try switching driver modes.\nSelect '" + manager +
              " Options' from the systray\nicon to access this option.  See our Known Issues page for more details.";
    } else {
      text += "\n\nYou may need to terminate and restart " + manager + " (" + exe + ").";
    }
    return text;
  }
  // The message of any other exception, as it would fit a buffer of 256 characters.
  std::string_view message = error.what();
  message = message.substr(0, utf8::CutPoint(message, 255));
  text += "\n\nDetail: " + std::string(message) + "\n\nYou may need to terminate and restart " + manager + " (" +
          exe + ").";
  return text;
}

void ShowKernelError(std::string_view sentence, const std::exception& error) {
  try {
    ShowFailure(KernelErrorText(sentence, error), compat::kMbIconInformation);
  } catch (const std::exception&) {
    // With no box to show, nothing is left to tell the user.
  }
}
