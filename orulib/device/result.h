// Result codes of the Oru device library: 32-bit values, negative for failure, 0 for success and 1 for
// "reached the end" or a negative answer where an operation says so.
#pragma once

#include <cstdint>

namespace oru {

using OruResult = int32_t;

constexpr OruResult OruCode(uint32_t bits) { return static_cast<OruResult>(bits); }

inline constexpr OruResult ORU_S_OK = 0;
inline constexpr OruResult ORU_S_FALSE = 1;

// Generic codes shared with the platform.
inline constexpr OruResult ORU_E_NOTIMPL = OruCode(0x80004001u);
inline constexpr OruResult ORU_E_FAIL = OruCode(0x80004005u);
inline constexpr OruResult ORU_E_ACCESSDENIED = OruCode(0x80070005u);
inline constexpr OruResult ORU_E_HANDLE = OruCode(0x80070006u);            // the connection is not open
inline constexpr OruResult ORU_E_OUTOFMEMORY = OruCode(0x8007000Eu);
inline constexpr OruResult ORU_E_INVALIDARG = OruCode(0x80070057u);

// The library's own codes.
inline constexpr OruResult ORU_E_CALLBACK_STOP = OruCode(0xC0004006u);      // enumeration stopped by its callback
inline constexpr OruResult ORU_E_BUSY = OruCode(0xC0004007u);               // another holder has the device
inline constexpr OruResult ORU_E_OPEN_FLAGS = OruCode(0xC0004009u);         // unsupported open flags
inline constexpr OruResult ORU_E_FIELD_TYPE = OruCode(0xC000400Au);         // wrong field type for the operation
inline constexpr OruResult ORU_E_NOT_FOUND = OruCode(0xC0040002u);          // not found / unknown name
inline constexpr OruResult ORU_E_BAD_INDEX = OruCode(0xC004000Au);          // index out of range or bad argument
inline constexpr OruResult ORU_E_TIMEOUT = OruCode(0xC004000Bu);
inline constexpr OruResult ORU_E_SHORT = OruCode(0xC004000Cu);              // short transfer or end of data
inline constexpr OruResult ORU_E_WRONG_KIND = OruCode(0xC004000Du);         // an object of the wrong kind
inline constexpr OruResult ORU_E_BAD_FORMAT = OruCode(0xC0040013u);
inline constexpr OruResult ORU_E_NO_SPACE = OruCode(0xC0049002u);           // out of space on the player ("FULL")
inline constexpr OruResult ORU_E_SHORT_REPLY = OruCode(0xC0049003u);        // control reply shorter than 12 bytes
inline constexpr OruResult ORU_E_NO_STORAGE = OruCode(0xC0049006u);         // the player has no such storage
inline constexpr OruResult ORU_E_NOT_SUPPORTED = OruCode(0xC0049004u);      // the player lacks the capability
inline constexpr OruResult ORU_E_COMMAND_FAILED = OruCode(0xC0049013u);     // refused, failed or unexpected status word
inline constexpr OruResult ORU_E_NOT_READY = OruCode(0xC0049014u);          // player or channel not ready
inline constexpr OruResult ORU_E_BAD_STORAGE_INFO = OruCode(0xC0049016u);   // storage information not valid
inline constexpr OruResult ORU_E_BAD_RESPONSE = OruCode(0xC0049017u);       // response frame not understood
inline constexpr OruResult ORU_E_CRC_FAILED = OruCode(0xC0049018u);         // "CRCF"
inline constexpr OruResult ORU_E_DATA_FAILURE = OruCode(0xC0049019u);       // no "DATA" or "RDY." where due
inline constexpr OruResult ORU_E_FIRMWARE_REFUSED = OruCode(0xC004901Au);   // firmware upgrade refused
inline constexpr OruResult ORU_E_NO_ACCESS = OruCode(0xC004901Bu);          // "NOAC"
inline constexpr OruResult ORU_E_UNSUPPORTED_PRODUCT = OruCode(0xC004901Cu);
inline constexpr OruResult ORU_E_UNKNOWN_DRM = OruCode(0xC004901Du);        // unknown protection scheme
inline constexpr OruResult ORU_E_COMMAND_IGNORED = OruCode(0xC004901Eu);    // the player echoed the setup block
inline constexpr OruResult ORU_E_FILE_EXISTS = OruCode(0xC0049022u);
inline constexpr OruResult ORU_E_NO_FILE = OruCode(0xC0049023u);            // no such file to replace
inline constexpr OruResult ORU_E_NO_DATABASE = OruCode(0xC0049024u);        // "SORUNODB"
inline constexpr OruResult ORU_E_DEVICE_GONE = OruCode(0xC0049026u);
inline constexpr OruResult ORU_E_PLAYER_ERROR = OruCode(0xC0049029u);       // "EROR"
inline constexpr OruResult ORU_E_BAD_DESC_ANSWER = OruCode(0xC004902Au);    // unexpected answer after a descriptor
inline constexpr OruResult ORU_E_LENGTH_MISMATCH = OruCode(0xC004902Bu);
inline constexpr OruResult ORU_E_DB_SIZE_LIMIT = OruCode(0xC004902Cu);      // database size limit
inline constexpr OruResult ORU_E_FIRMWARE_DENIED = OruCode(0xC004902Du);    // firmware update not allowed
inline constexpr OruResult ORU_E_TOO_MANY_FILES = OruCode(0xC004902Eu);     // every file id of the storage taken

constexpr bool OruSucceeded(OruResult r) { return r >= 0; }
constexpr bool OruFailed(OruResult r) { return r < 0; }

// A Windows error folded into a result: 0x80070000 | (error & 0xFFFF).
constexpr OruResult OruFromWin32(uint32_t error) { return OruCode(0x80070000u | (error & 0xFFFFu)); }

// A C run-time error number folded into a result: 0x80041000 | (errno & 0xFFF).
constexpr OruResult OruFromErrno(int error) {
  return OruCode(0x80041000u | (static_cast<uint32_t>(error) & 0xFFFu));
}

}  // namespace oru
