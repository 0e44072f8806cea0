// "WinFS", a directory of the host served as a volume (for development): it accepts only the block device
// named "WINFS:0" and maps file operations onto host files under a configured root directory. Names with
// "/", "\" or NUL are refused, ".." never leaves the root, and host paths are limited to 1023 bytes. Nodes
// are shared by host path, so an open file counts as in use.
#pragma once

#include <string>

#include "rplatform/fs/fs_module.h"

namespace oru {

extern const RFSModule kWinFsModule;

// The host directory WinFS serves (empty: none, and mounting fails with FS_NOT_FOUND). Set before mounting.
void SetHostDirectoryRoot(const std::string& root);
std::string HostDirectoryRoot();

}  // namespace oru
