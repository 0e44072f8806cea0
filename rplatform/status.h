// Status codes of the platform runtime: 0 for success, otherwise a code with the top bit set whose high
// half names the service.
#pragma once

#include <cstdint>

namespace oru {

// General codes shared by every service.
inline constexpr int32_t kRStatusTimedOutOrBusy = static_cast<int32_t>(0x80000001);
inline constexpr int32_t kRStatusInvalidArgument = static_cast<int32_t>(0x80000002);
inline constexpr int32_t kRStatusNotAvailable = static_cast<int32_t>(0x80000005);
inline constexpr int32_t kRStatusFailure = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kRStatusOutOfMemory = static_cast<int32_t>(0x8007000E);

// Platform core.
inline constexpr int32_t kRCoreDirectoriesReadOnly = static_cast<int32_t>(0x80640002);
inline constexpr int32_t kRCoreUnknownInfo = static_cast<int32_t>(0x80640004);
inline constexpr int32_t kRCoreInfoWrongLength = static_cast<int32_t>(0x80640005);

// Block devices.
inline constexpr int32_t kRBlockFailure = static_cast<int32_t>(0x806E0001);
inline constexpr int32_t kRBlockNoDevice = static_cast<int32_t>(0x806E0002);
inline constexpr int32_t kRBlockNoSuchName = static_cast<int32_t>(0x806E0003);
inline constexpr int32_t kRBlockBufferTooSmall = static_cast<int32_t>(0x806E0004);
inline constexpr int32_t kRBlockEndOfList = static_cast<int32_t>(0x806E0005);
inline constexpr int32_t kRBlockDeviceFailed = static_cast<int32_t>(0x806E0006);
inline constexpr int32_t kRBlockUnsupported = static_cast<int32_t>(0x806E0007);
inline constexpr int32_t kRBlockDeviceError = static_cast<int32_t>(0x806E0008);
inline constexpr int32_t kRBlockMissingArgument = static_cast<int32_t>(0x806E0009);

// Time.
inline constexpr int32_t kRTimeInvalidArgument = static_cast<int32_t>(0x80780003);
inline constexpr int32_t kRTimeNoSuchTimer = static_cast<int32_t>(0x80780004);

// File system: the code the runtime's own path forming gives for a buffer that is too small.
inline constexpr int32_t kRFsTooSmall = static_cast<int32_t>(0x80820014);

// Event flags, message queues, mutexes.
inline constexpr int32_t kREventWaitFailed = static_cast<int32_t>(0x80C80001);
inline constexpr int32_t kRQueueIndexOutOfRange = static_cast<int32_t>(0x80D20001);
inline constexpr int32_t kRMutexFailure = static_cast<int32_t>(0x80DC0001);
inline constexpr int32_t kRMutexNoHandle = static_cast<int32_t>(0x80DC0002);

// Threads.
inline constexpr int32_t kRThreadFailure = static_cast<int32_t>(0x80E60001);
inline constexpr int32_t kRThreadUnknown = static_cast<int32_t>(0x80E60002);
inline constexpr int32_t kRThreadNoThread = static_cast<int32_t>(0x80E60003);
inline constexpr int32_t kRThreadAlreadyRunning = static_cast<int32_t>(0x80E60004);
inline constexpr int32_t kRThreadJoinSelf = static_cast<int32_t>(0x80E60006);

// Control bits and the system log.
inline constexpr int32_t kRControlBitsNoSuchName = static_cast<int32_t>(0x945A0001);
inline constexpr int32_t kRSysLogRecordTooLarge = static_cast<int32_t>(0x94640001);

}  // namespace oru
