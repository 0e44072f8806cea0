/*
 * Drives the device's play queue from the selection and opens the contact synchronisation log. The
 * commands that take a whole selection first gather its track ids through CollectSelectedIds and
 * then append them one at a time; device exceptions are caught and shown with ShowKernelError.
 */
#include "explorer/shell/commands/queue_commands.h"

#include <exception>
#include <filesystem>

#include "compat/ui/ui_services.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/shell_open.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/report_files.h"
#include "explorer/common/selection_ids.h"
#include "explorer/session/namespace_device.h"

void PlaySelectionOnDevice(const compat::ItemIdList*, const CPidlList& selection) {
  try {
    KernelDevice& device = NamespaceDevice();
    SortableKernelIdArray tracks(&device);
    CollectSelectedIds(selection, tracks);
    // Cleared only once the ids are collected, so that a failure while collecting leaves the old
    // queue in place. A selection without tracks still empties the queue, and then nothing is
    // played.
    device.ClearQueue();
    for (const KernelId& track : tracks) device.AppendToQueue(track);
    if (!tracks.empty()) device.PlayQueueCurrent();
  } catch (const std::exception& error) {
    ShowKernelError("Could not play first track.", error);
  }
}

void QueueSelection(const compat::ItemIdList*, const CPidlList& selection) {
  try {
    KernelDevice& device = NamespaceDevice();
    SortableKernelIdArray tracks(&device);
    CollectSelectedIds(selection, tracks);
    for (const KernelId& track : tracks) device.AppendToQueue(track);
  } catch (const std::exception& error) {
    ShowKernelError("Could not queue tracks.", error);
  }
}

void SkipToTrack(const compat::ItemIdList*, const CPidlList& selection) {
  if (selection.empty()) {
    ShowMessage("No track selected.", compat::kMbIconInformation);
    return;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    device.SetQueuePositionToTrack(selection.front().Id());
    device.PlayQueueCurrent();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not skip to track.", error);
  }
}

void ViewSyncLog() {
  const std::string path = GetOutlookSyncLogPath();
  std::error_code error;
  // The overload with an error code answers false instead of throwing, so a missing or unreachable
  // path ends in the message.
  if (!std::filesystem::is_regular_file(path, error)) {
    ShowMessage("Could not find log file.", compat::kMbIconInformation);
    return;
  }
  ShellOpenDocument(path);
}
