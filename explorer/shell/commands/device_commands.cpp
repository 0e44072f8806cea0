/*
 * Carries out the commands on the device itself, each in the same pattern: make the call, let
 * PlayerTook judge the returned status, refresh the views and confirm only if it was accepted.
 * Thrown failures take the other way, through ShowKernelError.
 */
#include "explorer/shell/commands/device_commands.h"

#include <ctime>
#include <exception>
#include <optional>

#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/time32.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/session/namespace_device.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/player_answer.h"

void FormatMemorySegment(const CPidlList& selection) {
  // Only the first selected item counts; if it is not a segment folder, the command ends silently.
  if (selection.empty() || selection.front().Kind() != ItemKind::SegmentFolder) return;
  const KernelId segment = selection.front().Id();
  try {
    KernelDevice& device = NamespaceDevice();
    if (device.CanFormatMemory() == 0) {
      ShowMessage("This device cannot format its memory.", compat::kMbIconInformation);
      return;
    }
    const std::string name = device.GetMemorySegmentName(segment);
    if (ShowMessage("Format " + name + "? Every file on it will be erased.", compat::kMbIconQuestion | compat::kMbYesNo) !=
        compat::kIdYes) {
      return;
    }
    // FormatMemory takes no segment argument, so the agreed segment has to be selected right
    // before it, or the format would not be tied to the one named in the question.
    device.SelectMemorySegment(segment);
    const bool formatted = PlayerTook(device.FormatMemory(), "Could not format " + name + ".");
    // Done after a refusal too, so that the views show what the device now holds.
    device.CommitChanges();
    RefreshExplorerViews();
    if (formatted) Inform(name + " was formatted.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not format the memory.", error);
  }
}

void SetDeviceClockFromComputer() {
  try {
    if (PlayerTook(NamespaceDevice().SetDeviceClock(ToTime32(std::time(nullptr))), "Could not set the device's clock.")) {
      Inform("The device's clock was set to the computer's time.");
    }
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not set the device's clock.", error);
  }
}

void ChangeOwnerName() {
  try {
    KernelDevice& device = NamespaceDevice();
    const std::optional<std::string> name = AskName(device.GetOwnerName());
    if (!name) return;
    const std::string owner = TrimBlanks(*name);
    const int32_t answer = device.SetOwnerName(owner.c_str());
    // Tested before PlayerTook, so that a player without this feature gets its own explanation and
    // no commit or refresh follows.
    if (answer == kKernelCannotDo) {
      Inform("This player keeps no owner name: it cannot be changed.");
      return;
    }
    const bool changed = PlayerTook(answer, "Could not change the owner name.");
    device.CommitChanges();
    RefreshExplorerViews();
    if (changed) Inform("The owner name is now '" + owner + "'.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not change the owner name.", error);
  }
}
