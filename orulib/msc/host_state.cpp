/*
 * Keeps the two folder names for the process and manages marker files, whose names are derived
 * from a disk's identity so that the same disk leads to the same marker in a later run.
 */
#include "orulib/msc/host_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "orulib/base/text.h"

namespace oru {
namespace {

std::string& CopyFolder() {
  // Built on first use, so it is ready even for a caller that runs during static initialisation.
  static std::string folder;
  return folder;
}

std::string& MarkerFolder() {
  static std::string folder;
  return folder;
}

// FNV-1a over the bytes.
uint64_t HashBytes(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

void SetMscHostFolders(const std::string& copies, const std::string& markers) {
  CopyFolder() = copies;
  MarkerFolder() = markers;
}

const std::string& MscHostCopyFolder() { return CopyFolder(); }

std::string VolumeMarkerPath(const DeviceIdentity& identity) {
  if (MarkerFolder().empty()) return {};
  uint64_t h = 0xCBF29CE484222325ull;
  // Fields, order and start value together fix the file name; changing one would orphan the
  // markers already on the host. The texts count only up to their terminator.
  h = HashBytes(h, &identity.sector_count, sizeof identity.sector_count);
  h = HashBytes(h, identity.serial, strnlen(identity.serial, sizeof identity.serial));
  h = HashBytes(h, identity.model, strnlen(identity.model, sizeof identity.model));
  h = HashBytes(h, identity.revision, strnlen(identity.revision, sizeof identity.revision));
  return MarkerFolder() + "/volume-" + StringPrintf("%016llx", static_cast<unsigned long long>(h));
}

bool VolumeMarkerExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

OruResult CreateVolumeMarker(const std::string& path) {
  // Without O_EXCL an existing marker is no failure; a symbolic link at the path is refused.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return OruFromErrno(errno);
  ::close(fd);
  return ORU_S_OK;
}

OruResult RemoveVolumeMarker(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OruFromErrno(errno);
  return ORU_S_OK;
}

}  // namespace oru
