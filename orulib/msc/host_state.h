// The mass-storage channel's files on the host, in folders its host program names (the Manager: private
// folders of its working folder): the host copies of players' databases, and a marker per player disk
// whose data volume a channel holds, so that the next holder knows the last one stopped without letting it
// go. Without folders the copies go to the temporary folder and no marker is kept.
#pragma once

#include <string>

#include "orulib/device/result.h"
#include "orulib/msc/block_device.h"

namespace oru {

// Names the folders (empty: none). Called before any channel works, from one thread; the folders must
// exist and be the caller's own.
void SetMscHostFolders(const std::string& copies, const std::string& markers);

// The folder of database host copies, or empty for the temporary folder.
const std::string& MscHostCopyFolder();

// The marker's path for the disk `identity` names, or empty when no marker folder is set.
std::string VolumeMarkerPath(const DeviceIdentity& identity);

// Whether the marker file is there; creates it (0 or OruFromErrno); removes it (a missing one is no failure).
bool VolumeMarkerExists(const std::string& path);
OruResult CreateVolumeMarker(const std::string& path);
OruResult RemoveVolumeMarker(const std::string& path);

}  // namespace oru
