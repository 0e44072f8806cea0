// The tar reader of firmware packages: a GNU tar archive held in memory, offered as a read-only FileSystem
// volume whose files and directories are the archive's entries. Only reading exists.
//
// The archive is checked as it is built: every header's checksum, every header and data range inside the
// image, and entry names that could climb out of the tree (a ".." component, an empty inner component or
// a leading "/") refuse the whole package. Nothing is read outside the image.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/device/stream.h"
#include "orulib/msc/file_system.h"

namespace oru {

// 0 when the stream holds a tar package (the GNU magic "ustar  " and a zero byte at 257), 1 when it does
// not (also when it is too short), or a failure of the stream; ORU_E_SHORT when the seek to 257 lands
// elsewhere. The stream is sought back to 0 in every case.
OruResult IsTarPackage(SeekableStream* stream);

// Builds the archive over `image` (`length` bytes) and returns it as a volume. The image is neither
// copied nor owned: it must outlive the volume and every object opened on it. 0; ORU_E_BAD_FORMAT for a
// header with a bad checksum, a negative size, a header or data running past the image, or a refused
// name (nothing is returned then); ORU_E_OUTOFMEMORY.
OruResult CreatePackageArchive(const uint8_t* image, uint32_t length, std::unique_ptr<FileSystem>* out);

}  // namespace oru
