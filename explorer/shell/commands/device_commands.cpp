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

void FormatMemorySegment(const CPidlList& selection) {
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
    device.SelectMemorySegment(segment);
    device.FormatMemory();
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not format the memory.", error);
  }
}

void SetDeviceClockFromComputer() {
  try {
    NamespaceDevice().SetDeviceClock(ToTime32(std::time(nullptr)));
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
    device.SetOwnerName(TrimBlanks(*name).c_str());
    device.CommitChanges();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not change the owner name.", error);
  }
}
