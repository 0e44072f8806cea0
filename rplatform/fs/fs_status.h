// Result codes of the platform file system: every command and every module returns one of them, 0 for
// success. Codes without a name here are module-defined or never given by the core.
#pragma once

#include <cstdint>

#include "rplatform/status.h"

namespace oru {

inline constexpr int32_t FsCode(uint32_t low) { return static_cast<int32_t>(0x80820000u | low); }

inline constexpr int32_t FS_BAD_ARGUMENT = FsCode(0x01);
inline constexpr int32_t FS_CACHE_FULL = FsCode(0x02);
inline constexpr int32_t FS_END_OF_LIST = FsCode(0x04);
inline constexpr int32_t FS_NOT_FOUND = FsCode(0x05);
inline constexpr int32_t FS_NOT_EMPTY = FsCode(0x06);
inline constexpr int32_t FS_NOT_A_FILE = FsCode(0x07);
inline constexpr int32_t FS_DEVICE_ERROR = FsCode(0x09);
inline constexpr int32_t FS_NOT_SUPPORTED = FsCode(0x0A);
inline constexpr int32_t FS_CROSS_MOUNT = FsCode(0x0C);
inline constexpr int32_t FS_NO_DEVICE = FsCode(0x0D);
inline constexpr int32_t FS_LEAVES_MOUNT = FsCode(0x0E);
inline constexpr int32_t FS_NO_MODULE = FsCode(0x11);
inline constexpr int32_t FS_NOT_MINE = FsCode(0x13);
inline constexpr int32_t FS_TOO_SMALL = FsCode(0x14);
inline constexpr int32_t FS_READ_ONLY_ATTR = FsCode(0x15);
inline constexpr int32_t FS_END_OF_FILE = FsCode(0x17);
inline constexpr int32_t FS_EXISTS = FsCode(0x18);
inline constexpr int32_t FS_HOST_ERROR = FsCode(0x1A);
inline constexpr int32_t FS_BUSY = FsCode(0x1B);
inline constexpr int32_t FS_IN_USE = FsCode(0x1D);
inline constexpr int32_t FS_OUT_OF_RANGE = FsCode(0x1E);
inline constexpr int32_t FS_NOT_A_DIR = FsCode(0x22);
inline constexpr int32_t FS_ACCESS = FsCode(0x24);
inline constexpr int32_t FS_NOTHING_TO_UNMOUNT = FsCode(0x25);
inline constexpr int32_t FS_BAD_PARTITION = FsCode(0x26);
inline constexpr int32_t FS_LAST_CODE = FsCode(0x2A);

// The runtime's generic code, which the file system gives when an allocation fails.
inline constexpr int32_t FS_OUT_OF_MEMORY = kRStatusInvalidArgument;

// The device library's result code for a file-system code 0x80820001 to 0x8082002A; 0 for any other.
uint32_t FsCodeToLibraryResult(int32_t code);

}  // namespace oru
