// The hand-offs between the namespace and the transfer side: files dropped or pasted on a device folder
// go to the device's launcher in a list file.
#pragma once

#include <string>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "core/device/kernel_id.h"
#include "explorer/common/item_record.h"

// Writes the paths into a new "_txman.dat" list (explorer/common/list_files.h) and starts the launcher
// of the target's suffix (KernelDevice::GetLauncherSuffix) with the list's path. `target` is the memory
// segment or folder that received the files (the empty id for the namespace root). Reports its failures;
// true when the launcher was started.
bool HandOffToLauncher(const KernelId& target, const std::vector<std::string>& paths);
// The same with a "_txdat.dat" list whose first line is the data folder's first id word.
bool HandOffDataToLauncher(const KernelId& folder, const std::vector<std::string>& paths);
