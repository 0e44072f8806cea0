// The file system's part of the runtime's construction and tear-down: the "IRVirtualDisk" interface, the
// disk scan, the host-directory module, the directory discovery on the mounts and the unmounting of all.
// The core itself is started and stopped by "IRFileSystem"; the steps below use it when it runs.
#pragma once

#include "rplatform/host.h"

namespace oru {

class IRPlatformImpl;

// Creates "IRVirtualDisk" over the block-device registry.
bool StepVirtualDisk(IRPlatformImpl& platform);
// Builds the virtual disks from the registered devices' labels, then mounts every disk ("IRFileSystem").
bool StepScanDisks(IRPlatformImpl& platform);
// Serves the options' host directory through "WinFS", registered with the running core.
bool StepHostDirectories(IRPlatformImpl& platform);
// Sets the storage and mpeg directories from mount names "storage" and "mpeg", and checks that the user
// directory opens (else tries "/name/user", printing "new userDir: %s\n" when that opens).
void DiscoverDirectories(IRPlatformImpl& platform, DirectoryRecord& record);
// Unmounts mount after mount until one cannot be unmounted.
void UnmountAllMounts(IRPlatformImpl& platform);

}  // namespace oru
