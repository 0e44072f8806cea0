// The transfers that the namespace starts. The transfer code is a floor beside the namespace, so the
// namespace reaches it through these pointers, which the frame fills at load
// (explorer/frame/quorvix_app.cpp); one that is not filled does nothing.
#pragma once

#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/device/kernel_id.h"

class CPidlLast;

struct TransferCommands {
  // Copies the selection's device items into `targetFolder` (an existing folder, ending with '/') with
  // the transfer dialog shown, and appends the path of every copy that exists (a track file, a
  // playlist's folder, a data folder) to `paths`, each once; true when there is one. Device failures
  // while preparing reach the caller.
  bool (*CopySelection)(KernelDevice& device, const std::vector<CPidlLast>& selection,
                        const std::string& targetFolder, std::vector<std::string>& paths) = nullptr;
  // Plays the tracks on the computer with the transfer dialog shown.
  void (*PlayOnComputer)(KernelDevice& device, const std::vector<KernelId>& tracks) = nullptr;
  // The synchronisation analysis and its transfer, in the process's transfer dialog.
  void (*Synchronise)() = nullptr;
  // Whether the process's transfer dialog was cancelled.
  bool (*Cancelled)() = nullptr;
};

extern TransferCommands theTransferCommands;
